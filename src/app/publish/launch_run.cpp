#include "publish/launch_run.h"

#include <exception>

#include <QElapsedTimer>

#include <QCoroTimer>

#include "protocol/chunk_packer.h"
#include "protocol/request_codec.h"
#include "protocol/response_decoder.h"
#include "publish/build_runner.h"
#include "publish/launch_service.h"
#include "publish/missing_parts_request_body.h"
#include "publish/parallel_uploader.h"
#include "publish/upload_formatting.h"
#include "publish/upload_progress_meter.h"
#include "util/background.h"
#include "util/errors.h"

namespace vok {

namespace {

QString filesText(qint64 count) {
    return formatCount(count, QStringLiteral("file"), QStringLiteral("files"));
}

// What the bundle holds, and how much of it had to be read: "3 files, 1.2 MB", and when files
// were known from the last launch, "; 1 read, the others unchanged".
QString bundleSummary(const Bundle& bundle) {
    QString text =
        QStringLiteral("%1, %2").arg(filesText(bundle.fileCount), formatBytes(bundle.fileBytes));
    if (bundle.hashedFiles < bundle.fileCount)
        text += QStringLiteral("; %1 read, the others unchanged since the last launch")
                    .arg(bundle.hashedFiles);
    return text;
}

const QString kCancelled = QStringLiteral("Cancelled");

// How long the service's messages are logged before the event loop gets a turn.
constexpr std::chrono::milliseconds kLogSlice{10};

// An endpoint's record read from its answer on a worker: a list of missing hashes may hold a
// million of them.
template <typename Record> QCoro::Task<Record> readRecord(ApiResponse response) {
    auto read = [response = std::move(response)] { return Record::from(response); };
    co_return co_await runInBackground(std::move(read));
}

} // namespace

LaunchRun::LaunchRun(LaunchService& service, BuildRunner& builds, QString key, QString apiKey,
                     ProjectPtr project, SitePtr site, LaunchStepCallback onStep,
                     TeamSelectionCallback onTeamSelection, Mode mode)
    : m_service(&service), m_builds(builds), m_key(std::move(key)), m_apiKey(std::move(apiKey)),
      m_project(std::move(project)), m_site(std::move(site)),
      m_onTeamSelection(std::move(onTeamSelection)), m_steps(std::move(onStep)), m_mode(mode) {}

bool LaunchRun::cancelled() const {
    return m_service && m_service->isCancelled(m_key);
}

void LaunchRun::stopIfCancelled() const {
    if (cancelled())
        throw Stopped{};
}

void LaunchRun::ensureAlive() const {
    // A launch whose service was destroyed (after dispose) ends as cancelled without touching
    // it.
    if (!m_service)
        throw Exception(kLaunchCancelled);
}

QString LaunchRun::url(const QString& path) const {
    return m_baseUrl + QLatin1String(kApiPrefix) + path;
}

QCoro::Task<LaunchResult> LaunchRun::run() {
    LaunchResult result = LaunchResult::failure();
    std::exception_ptr error;
    try {
        result = co_await runSteps();
    } catch (const Stopped&) {
        m_steps.failIfRunning(kCancelled);
        result = LaunchResult::failure();
    } catch (const StepFailed& failed) {
        m_steps.fail(failed.message);
        result = LaunchResult::failure();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // Whatever went wrong ends the step it happened in, and only the launch.
        m_steps.fail(displayText(error));
        result = LaunchResult::failure();
    }
    result.preview = m_mode == Mode::preview;
    result.bundleHash = m_bundle.hash;
    result.files = m_bundle.fileCount;
    result.bytes = m_bundle.fileBytes;
    result.partsSent = m_partsSent;
    result.bytesSent = m_bytesSent;
    if (const LaunchStepPtr& step = m_steps.current();
        !result.success && step && step->status() == LaunchStepStatus::failed) {
        result.failedStep = step->title();
        result.message = step->message().value_or(QString());
    }
    co_return result;
}

QCoro::Task<LaunchResult> LaunchRun::runSteps() {
    co_await build();
    stopIfCancelled();
    // The bundle is made while the service is found: neither needs the other, and for a large
    // site over a slow link both take a while. Its step still comes after discovery's; when
    // discovery fails, the bundle is left to finish on its own.
    QCoro::Task<Bundle> making = BundleBuilder::createBundle(
        m_project->path(), m_project->directory(), m_service->hashCacheFolder());
    co_await discover();
    co_await createBundle(std::move(making));

    // Does the service hold the bundle, and which parts does it lack?
    const SuggestResponse suggestion = co_await suggest();
    const bool present = suggestion.present;
    const QStringList missing = suggestion.missingHashes;
    std::optional<QString> summary;
    if (present && !missing.isEmpty())
        summary = QStringLiteral("Bundle present, %1 missing parts").arg(missing.size());
    else if (present)
        summary = QStringLiteral("Bundle already present on server");
    else if (!missing.isEmpty())
        summary = QStringLiteral("%1 missing parts").arg(missing.size());
    m_steps.reportCompletedSummary(summary);
    if (m_mode == Mode::preview)
        co_return preview(suggestion);
    if (!missing.isEmpty())
        co_await uploadMissingParts(missing);
    if (present)
        co_return co_await finalize(m_bundle.hashBytes(), /*afterBundleUpload=*/false);

    // The service does not hold the bundle: send it, then what it still lacks, then finalize
    // with the hash the service computed.
    const UploadResponse uploaded = co_await uploadBundle();
    if (!uploaded.success) {
        m_steps.fail(QStringLiteral("Failed"));
        co_return LaunchResult::failure();
    }
    m_steps.reportCompletedSummary(std::nullopt);
    if (!uploaded.missingHashes.isEmpty())
        co_await uploadMissingParts(uploaded.missingHashes);
    co_return co_await finalize(uploaded.bundleHash, /*afterBundleUpload=*/true);
}

QCoro::Task<void> LaunchRun::build() {
    // Only when the project has a task named exactly "build". A cancellation lets the build run
    // to its end and is noticed then.
    TaskPtr buildTask;
    for (const TaskPtr& task : m_project->tasks()) {
        if (task->name() == QStringLiteral("build")) {
            buildTask = task;
            break;
        }
    }
    if (!buildTask)
        co_return;
    stopIfCancelled();
    m_steps.start(QStringLiteral("Running build task"));
    const bool built = co_await m_builds.runBuild(m_project, buildTask);
    ensureAlive();
    stopIfCancelled();
    if (!built)
        throw StepFailed{QStringLiteral("Build task failed")};
    m_steps.complete();
}

QCoro::Task<void> LaunchRun::discover() {
    m_steps.start(QStringLiteral("Discovering protocol"));
    m_steps.log(QStringLiteral("Discovering protocol from ") + m_site->service());
    const DiscoveryResult discovery =
        co_await m_service->discoverProtocol(m_site->service(), m_key);
    ensureAlive();
    m_baseUrl = discovery.baseUrl;
    m_keyInHeader = discovery.apiKeyHeader;
    m_steps.log(QStringLiteral("\u2705 Protocols: ") +
                discovery.protocols.join(QStringLiteral(", ")));
    m_steps.log(QStringLiteral("\u2705 Base URL: ") + m_baseUrl);
    stopIfCancelled();
    m_steps.complete();
}

QCoro::Task<void> LaunchRun::createBundle(QCoro::Task<Bundle> making) {
    m_steps.start(QStringLiteral("Creating bundle"));
    m_bundle = co_await std::move(making);
    ensureAlive();
    m_steps.log(bundleSummary(m_bundle));
    for (const QString& warning : m_bundle.warnings)
        m_steps.log(QStringLiteral("\u26A0\uFE0F ") + warning);
    stopIfCancelled();
    m_steps.complete();
}

QCoro::Task<SuggestResponse> LaunchRun::suggest() {
    m_steps.start(QStringLiteral("Suggesting bundle"));
    stopIfCancelled();
    const QCborMap fields{{5, m_site->domain()}, {6, m_bundle.hashBytes()}};
    // The suggestion's and the bundle's answers list the parts that the service lacks.
    const qsizetype hashListLimit = maxDecodedHashListBytes(m_bundle.parts.size());
    SuggestResponse suggestion = co_await readRecord<SuggestResponse>(
        co_await send(QStringLiteral("/suggest"), fields, hashListLimit));
    ensureAlive();
    m_steps.log(QStringLiteral("Server responded: %1").arg(suggestion.statusCode));
    if (co_await logServiceMessages(suggestion.messages)) {
        m_steps.log(QStringLiteral("\U0001F510 Domain requires team ID authentication"));
        m_steps.pause(QStringLiteral("Waiting for team selection"));
        const std::optional<QString> teamId = co_await chooseTeam();
        ensureAlive();
        if (!teamId || teamId->isEmpty())
            throw StepFailed{QStringLiteral("Team selection cancelled or unavailable")};
        m_teamId = teamId;
        m_steps.resume();
        m_steps.log(QStringLiteral("\u2705 Using team: ") + *teamId);
        m_steps.log(QStringLiteral("Retrying bundle suggestion"));
        suggestion = co_await readRecord<SuggestResponse>(
            co_await send(QStringLiteral("/suggest"), fields, hashListLimit));
        ensureAlive();
        m_steps.log(QStringLiteral("Server responded: %1").arg(suggestion.statusCode));
        if (co_await logServiceMessages(suggestion.messages))
            throw StepFailed{QStringLiteral("Team authentication failed")};
        m_steps.log(QStringLiteral("\u2705 Team authentication successful"));
    }
    stopIfCancelled();
    co_return suggestion;
}

LaunchResult LaunchRun::preview(const SuggestResponse& suggestion) {
    qsizetype parts = 0;
    qint64 bytes = 0;
    QString sent;
    if (!suggestion.present && suggestion.missingHashes.isEmpty()) {
        // The service learns which parts it lacks from the bundle itself: at most all of them.
        parts = m_bundle.parts.size();
        bytes = m_bundle.parts.totalSize();
        sent =
            QStringLiteral("Up to %1, %2 would be sent").arg(filesText(parts), formatBytes(bytes));
    } else {
        for (const QString& hash : suggestion.missingHashes) {
            if (const PartMap::Part* part = m_bundle.parts.find(hash)) {
                ++parts;
                bytes += part->size;
            }
        }
        sent =
            parts == 0
                ? QStringLiteral("Nothing would be sent: the service holds it all")
                : QStringLiteral("%1, %2 would be sent").arg(filesText(parts), formatBytes(bytes));
    }
    m_steps.start(QStringLiteral("Preview"), sent);
    m_steps.log(QStringLiteral("Bundle: ") + bundleSummary(m_bundle));
    if (!m_bundle.warnings.isEmpty())
        m_steps.log(formatCount(m_bundle.warnings.size(), QStringLiteral("warning"),
                                QStringLiteral("warnings")) +
                    QStringLiteral(": see \"Creating bundle\""));
    m_steps.complete();
    return LaunchResult::succeeded();
}

QCoro::Task<std::optional<QString>> LaunchRun::chooseTeam() {
    const QString cancelledLine = QStringLiteral("Team selection cancelled");
    while (true) {
        if (cancelled()) {
            m_steps.log(cancelledLine);
            co_return std::nullopt;
        }
        m_steps.log(QStringLiteral("Fetching available teams"));
        TeamListResponse list;
        TeamSelectionResult answer = TeamSelectionResult::cancelled();
        bool cancelledMeanwhile = false;
        std::exception_ptr error;
        try {
            list = co_await m_service->listTeams(m_baseUrl, m_apiKey);
            ensureAlive();
            if (cancelled()) {
                cancelledMeanwhile = true;
            } else {
                if (!list.teams.isEmpty()) {
                    m_steps.log(QStringLiteral("Found %1 team(s)").arg(list.teams.size()));
                } else {
                    m_steps.log(QStringLiteral("No teams found for this account"));
                    m_steps.log(QStringLiteral("Create a team at ") + list.adminUrl);
                }
                if (m_onTeamSelection)
                    answer = co_await m_onTeamSelection(list);
            }
        } catch (...) {
            error = std::current_exception();
        }
        ensureAlive();
        if (error) {
            m_steps.log(QStringLiteral("Failed to fetch teams: ") + displayText(error));
            co_return std::nullopt;
        }
        if (cancelledMeanwhile || cancelled()) {
            m_steps.log(cancelledLine);
            co_return std::nullopt;
        }
        switch (answer.kind) {
        case TeamSelectionResult::Kind::selected:
            co_return std::optional<QString>(answer.teamId);
        case TeamSelectionResult::Kind::refresh:
            m_steps.log(QStringLiteral("Refreshing team list"));
            break;
        case TeamSelectionResult::Kind::createNew:
            m_steps.log(QStringLiteral("Please create a team at ") + list.adminUrl);
            m_steps.log(QStringLiteral("Then select \"Refresh\" to see the new team"));
            break;
        case TeamSelectionResult::Kind::cancelled:
            co_return std::nullopt;
        }
    }
}

QCoro::Task<UploadResponse> LaunchRun::uploadBundle() {
    m_steps.start(QStringLiteral("Uploading bundle"));
    stopIfCancelled();
    m_steps.log(
        QStringLiteral("Uploading %1KB bundle").arg(formatKilobytes(m_bundle.bytes.size())));
    const UploadResponse uploaded = co_await readRecord<UploadResponse>(co_await send(
        QStringLiteral("/bundle"), QCborMap{{5, m_site->domain()}, {6, m_bundle.bytes}},
        maxDecodedHashListBytes(m_bundle.parts.size())));
    ensureAlive();
    m_steps.log(QStringLiteral("Upload complete"));
    if (co_await logServiceMessages(uploaded.messages))
        throw StepFailed{QStringLiteral("Team authentication required for upload")};
    stopIfCancelled();
    co_return uploaded;
}

QCoro::Task<LaunchResult> LaunchRun::finalize(QByteArray bundleHash, bool afterBundleUpload) {
    m_steps.start(QStringLiteral("Finalizing launch"));
    if (afterBundleUpload)
        m_steps.log(QStringLiteral("Requesting finalization"));
    const FinalizeResponse finalized = co_await readRecord<FinalizeResponse>(
        co_await send(QStringLiteral("/finalize"), QCborMap{{5, m_site->domain()}, {6, bundleHash}},
                      kMaxDecodedResponseBytes));
    ensureAlive();
    if (afterBundleUpload)
        m_steps.log(QStringLiteral("Launch finalized"));
    if (co_await logServiceMessages(finalized.messages))
        throw StepFailed{QStringLiteral("Team authentication required for finalization")};
    if (!finalized.success) {
        m_steps.fail(QStringLiteral("Failed"));
        co_return LaunchResult::failure();
    }
    m_steps.complete();
    co_return LaunchResult::succeeded();
}

QCoro::Task<ApiResponse> LaunchRun::send(QString path, QCborMap fields, qsizetype maxDecodedBytes) {
    // A bundle body can take a while to compress; it is built off the event loop.
    auto encode = [fields = std::move(fields), apiKey = m_apiKey, teamId = m_teamId] {
        return encodeRequest(fields, apiKey, teamId);
    };
    const QByteArray body = co_await runInBackground(std::move(encode));
    // The service may have gone with its window while the body was built.
    ensureAlive();
    co_return co_await m_service->makeApiRequest(m_key, url(path), body, maxDecodedBytes);
}

QCoro::Task<bool> LaunchRun::logServiceMessages(ResponseMessageLines messages,
                                                QString cancelledMessage) {
    QElapsedTimer slice;
    slice.start();
    while (const std::optional<QString> line = messages.next()) {
        m_steps.log(*line);
        if (slice.elapsed() < kLogSlice.count())
            continue;
        // A service may send millions of messages: the loop turns between slices of them, so
        // that the window redraws and a cancellation (the stop button, SIGTERM) is heard.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        ensureAlive();
        if (cancelled())
            throw Exception(cancelledMessage);
        slice.restart();
    }
    co_return messages.teamRequired();
}

QCoro::Task<void> LaunchRun::uploadMissingParts(QStringList missingHashes) {
    m_steps.start(QStringLiteral("Uploading missing parts"),
                  QStringLiteral("%1 parts").arg(missingHashes.size()));
    QList<PartMap::Part> parts;
    qint64 total = 0;
    for (const QString& hash : missingHashes) {
        const PartMap::Part* part = m_bundle.parts.find(hash);
        if (!part)
            throw Exception(QStringLiteral("Missing content for hash: %1. This indicates a bug in "
                                           "bundle creation.")
                                .arg(hash));
        parts.append(*part);
        total += part->size;
    }
    const qsizetype partCount = parts.size();
    const QList<QList<PartMap::Part>> chunks = packIntoChunks(parts);
    parts.clear();
    const qsizetype chunkCount = chunks.size();
    const QString totalText = formatBytes(total);
    m_steps.log(QStringLiteral("0/%1 chunks (%2)").arg(chunkCount).arg(totalText));

    const LaunchTimeLimits& limits = m_service->timeLimits();
    ParallelUploader uploader(
        limits.request, [this] { return !m_service || cancelled(); }, limits.chunkRetries);
    // Each chunk's body is read from the parts' files and compressed when a worker gets to it,
    // so only the chunks on their way are in memory, and of a part larger than a chunk only the
    // slice on its way.
    QList<ParallelUploader::BodyBuilder> builders;
    QList<qint64> chunkBytes;
    for (const QList<PartMap::Part>& chunk : chunks) {
        builders.append([domain = m_site->domain(), apiKey = m_apiKey, teamId = m_teamId, chunk,
                         spool = m_service->spoolFolder()] {
            return missingPartsRequestBody(domain, chunk, apiKey, teamId, spool);
        });
        qint64 bytes = 0;
        for (const PartMap::Part& part : chunk)
            bytes += part.size;
        chunkBytes.append(bytes);
    }

    // The step shows how far the upload has come between its log lines, a few times a second.
    QElapsedTimer clock;
    clock.start();
    UploadProgressMeter meter(chunkBytes, clock.elapsed());
    LaunchStepReporter& steps = m_steps;
    const auto reportProgress = [&meter, &clock, &steps](bool always) {
        const qint64 now = clock.elapsed();
        if (meter.takeReportSlot(now) || always)
            steps.progress(meter.snapshot(now));
    };
    QObject::connect(
        &uploader, &ParallelUploader::chunkProgress, &uploader,
        [&meter, &clock, reportProgress](int index, qint64 bodySent, qint64 bodyTotal) {
            meter.chunkProgress(index, bodySent, bodyTotal, clock.elapsed());
            reportProgress(false);
        });
    QObject::connect(&uploader, &ParallelUploader::chunkRetrying, &uploader,
                     [&steps](int index, int retry, const QString& reason) {
                         steps.log(QStringLiteral("Chunk %1: retry %2 after %3")
                                       .arg(index + 1)
                                       .arg(retry)
                                       .arg(reason));
                     });
    reportProgress(true);
    // Where the service checks the key before it reads a body, it goes in the head as well, so
    // that the parts are taken as they come instead of within what an unknown caller may send.
    const QByteArray authorization =
        m_keyInHeader ? QByteArrayLiteral("Bearer ") + m_apiKey.toUtf8() : QByteArray();
    uploader.uploadChunksParallel(std::move(builders), QUrl(url(QStringLiteral("/missing"))),
                                  authorization);

    std::exception_ptr error;
    try {
        QStringList failures;
        int received = 0;
        while (uploader.hasMoreResults()) {
            // Waits in short slices, so that a cancelled launch stops its upload promptly even
            // while a chunk is slow.
            const std::optional<ChunkUploadResult> result =
                co_await uploader.nextResult(limits.cancellationLook);
            ensureAlive();
            if (cancelled())
                throw Exception(QStringLiteral("Upload cancelled"));
            if (!result)
                continue;
            ++received;
            const QString number = QString::number(result->index + 1);
            if (!result->success) {
                const QString reason = result->error
                                           ? *result->error
                                           : QStringLiteral("HTTP %1").arg(result->statusCode);
                failures.append(QStringLiteral("Chunk %1: %2").arg(number, reason));
                steps.log(QStringLiteral("\u274C Chunk %1 failed: %2").arg(number, reason));
                continue;
            }
            // The service's messages are advisory here; a body that cannot be read does not
            // undo the upload.
            std::optional<QCborMap> answer;
            try {
                auto decode = [body = result->responseBody.value_or(QByteArray())] {
                    return decodeResponseBody(body);
                };
                answer = co_await runInBackground(std::move(decode));
            } catch (...) {
            }
            ensureAlive();
            if (answer)
                co_await logServiceMessages(ResponseMessageLines(*answer),
                                            QStringLiteral("Upload cancelled"));
            meter.chunkDone(result->index, clock.elapsed());
            reportProgress(true);
            steps.log(QStringLiteral("Chunk %1 done in %2")
                          .arg(number, formatDuration(result->duration)));
            steps.log(
                QStringLiteral("%1/%2 chunks (%3)").arg(received).arg(chunkCount).arg(totalText));
        }
        if (!failures.isEmpty())
            throw Exception(QStringLiteral("Some chunks failed to upload: ") +
                            failures.join(QStringLiteral(", ")));
        steps.log(QStringLiteral("\u2705 All %1 chunks uploaded").arg(chunkCount));
    } catch (...) {
        error = std::current_exception();
    }
    uploader.close();
    if (error)
        std::rethrow_exception(error);
    m_partsSent += partCount;
    m_bytesSent += total;
    m_steps.complete();
}

} // namespace vok
