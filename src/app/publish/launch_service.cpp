#include "publish/launch_service.h"

#include <exception>

#include <QElapsedTimer>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <QCoroTimer>

#include "build_settings.h"
#include "protocol/chunk_packer.h"
#include "protocol/endpoint_responses.h"
#include "protocol/missing_parts_body.h"
#include "publish/parallel_uploader.h"
#include "net/network_client.h"
#include "net/reply_wait.h"
#include "net/cbor_post_request.h"
#include "protocol/request_codec.h"
#include "protocol/team_list.h"
#include "publish/upload_formatting.h"
#include "publish/upload_progress_meter.h"
#include "protocol/response_decoder.h"
#include "util/background.h"
#include "util/errors.h"
#include "util/timeout.h"

namespace vok {

namespace {

const QString kLaunchCancelled = QStringLiteral("Launch cancelled");
const QString kClientClosedMidRequest =
    QStringLiteral("The HTTP client was closed before the response arrived");

QString secondsText(std::chrono::milliseconds limit) {
    return QString::number(static_cast<double>(limit.count()) / 1000.0);
}

const QString kApiPrefix = QStringLiteral("/api/0");
const QString kCancelled = QStringLiteral("Cancelled");

// A launch whose service was destroyed (after dispose) ends as cancelled without touching it.
void ensureAlive(const QPointer<LaunchService>& service) {
    if (!service)
        throw Exception(kLaunchCancelled);
}

// An endpoint's record read from its answer on a worker: a list of missing hashes may hold a
// million of them.
template <typename Record> QCoro::Task<Record> readRecord(ApiResponse response) {
    auto read = [response = std::move(response)] { return Record::from(response); };
    co_return co_await runInBackground(std::move(read));
}

// How long the service's messages are logged before the event loop gets a turn.
constexpr std::chrono::milliseconds kLogSlice{10};

} // namespace

LaunchService::LaunchService(std::shared_ptr<BuildRunner> builds, LaunchTimeLimits limits,
                             std::unique_ptr<QNetworkAccessManager> client, QObject* parent)
    : QObject(parent), m_limits(limits),
      m_defaultAdminUrl(QString::fromUtf8(build::kDefaultAdminUrl)), m_builds(std::move(builds)),
      m_client(client ? client.release() : NetworkClient::create()) {
    m_client->setParent(this);
}

LaunchService::~LaunchService() = default;

void LaunchService::cancelLaunch(const QString& launchKey) {
    m_cancelled[launchKey] = true;
}

bool LaunchService::isCancelled(const QString& launchKey) const {
    return m_cancelled.value(launchKey, false);
}

void LaunchService::beginLaunch(const QString& launchKey) {
    m_cancelled[launchKey] = false;
}

void LaunchService::endLaunch(const QString& launchKey) {
    m_cancelled.remove(launchKey);
}

void LaunchService::dispose() {
    for (auto it = m_cancelled.begin(); it != m_cancelled.end(); ++it)
        it.value() = true;
    m_closed = true;
    releaseConnectionsWhenIdle();
}

void LaunchService::releaseConnectionsWhenIdle() {
    // Clearing the connection cache stops the client's network thread, which would break
    // transfers still running, so it waits for the last of them.
    for (const QNetworkReply* reply : m_client->findChildren<QNetworkReply*>()) {
        if (!reply->isFinished())
            return;
    }
    m_client->clearConnectionCache();
}

QNetworkReply* LaunchService::startRequest(const RequestStarter& start, const QUrl& url) {
    if (m_closed)
        throw Exception(QStringLiteral("The HTTP client is closed"));
    QNetworkReply* reply = start(*m_client, url);
    if (!reply)
        throw Exception(QStringLiteral("The request could not be started"));
    connect(reply, &QNetworkReply::finished, this, [this] {
        if (m_closed)
            QTimer::singleShot(0, this, &LaunchService::releaseConnectionsWhenIdle);
    });
    return reply;
}

QCoro::Task<DiscoveryResult> LaunchService::discoverProtocol(QString service) {
    std::exception_ptr error;
    DiscoveryResult result;
    try {
        const QUrl url(discoveryUrl(service));
        QNetworkReply* reply =
            startRequest([](QNetworkAccessManager& client,
                            const QUrl& target) { return client.get(QNetworkRequest(target)); },
                         url);
        const QString timeoutMessage = QStringLiteral("No discovery response within %1 seconds")
                                           .arg(secondsText(m_limits.discovery));
        const HttpResponse response =
            co_await awaitReply(reply, std::nullopt, m_limits.discovery, timeoutMessage);
        if (response.statusCode != 200)
            throw Exception(
                QStringLiteral("Failed to discover protocol: HTTP %1").arg(response.statusCode));
        auto parse = [text = response.bodyAsUtf8()] { return parseDiscoveryDocument(text); };
        result = co_await runInBackground(std::move(parse));
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        throw Exception(QStringLiteral("Protocol discovery failed: ") + displayText(error));
    co_return result;
}

QCoro::Task<HttpResponse> LaunchService::makeRequest(QString launchKey, QString url,
                                                     RequestStarter start, qint64 maxBodyBytes) {
    if (isCancelled(launchKey))
        throw Exception(kLaunchCancelled);
    QNetworkReply* reply = startRequest(start, QUrl(url));
    co_return co_await awaitReply(reply, launchKey, m_limits.request,
                                  QStringLiteral("Request timed out"), maxBodyBytes);
}

QCoro::Task<ApiResponse> LaunchService::makeApiRequest(QString launchKey, QString url,
                                                       QByteArray body, qsizetype maxDecodedBytes) {
    const RequestStarter post = [body](QNetworkAccessManager& client, const QUrl& target) {
        return client.post(cborPostRequest(target), body);
    };
    const HttpResponse response = co_await makeRequest(std::move(launchKey), std::move(url), post,
                                                       maxEncodedBytes(maxDecodedBytes));
    if (response.statusCode != 200)
        throw Exception(QStringLiteral("Request failed: %1").arg(response.statusCode));
    // Unpacking and decoding megabytes of answer takes long enough to be felt.
    auto decode = [body = response.body, maxDecodedBytes] {
        return decodeResponseBody(body, maxDecodedBytes);
    };
    QCborMap map = co_await runInBackground(std::move(decode));
    co_return ApiResponse{std::move(map), response.statusCode};
}

QCoro::Task<HttpResponse> LaunchService::awaitReply(QNetworkReply* reply,
                                                    std::optional<QString> launchKey,
                                                    std::chrono::milliseconds limit,
                                                    QString timeoutMessage, qint64 maxBodyBytes) {
    // The service may be destroyed while the request is outstanding (its client, and the reply
    // with it, go last); after that nothing of it may be touched.
    const QPointer<LaunchService> self(this);
    ReplyWatch watch{limit, std::move(timeoutMessage)};
    watch.maxBodyBytes = maxBodyBytes;
    if (launchKey) {
        watch.isCancelled = [self, key = *launchKey] { return self && self->isCancelled(key); };
        watch.lookInterval = m_limits.cancellationLook;
        watch.cancelledMessage = kLaunchCancelled;
    }
    ++m_outstandingRequests;
    std::exception_ptr error;
    HttpResponse response;
    try {
        response = co_await awaitReplyWithin(reply, std::move(watch));
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        throw Exception(kClientClosedMidRequest);
    --m_outstandingRequests;
    if (error)
        std::rethrow_exception(error);
    co_return response;
}

// ---------------------------------------------------------------------------------------------
// The launch sequence

// What one launch keeps for itself; never shared between launches.
struct LaunchService::LaunchContext {
    QString key;
    QString apiKey;
    ProjectPtr project;
    QString projectPath;
    SitePtr site;
    TeamSelectionCallback onTeamSelection;
    LaunchStepReporter steps;
    QString baseUrl;
    Bundle bundle;
    std::optional<QString> teamId;

    QString url(const QString& path) const { return baseUrl + kApiPrefix + path; }
};

QCoro::Task<bool> LaunchService::logServiceMessages(ContextPtr launch,
                                                    ResponseMessageLines messages,
                                                    QString cancelledMessage) {
    const QPointer<LaunchService> self(this);
    QElapsedTimer slice;
    slice.start();
    while (const std::optional<QString> line = messages.next()) {
        launch->steps.log(*line);
        if (slice.elapsed() < kLogSlice.count())
            continue;
        // A service may send millions of messages: the loop turns between slices of them, so
        // that the window redraws and a cancellation (the stop button, SIGTERM) is heard.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        ensureAlive(self);
        if (isCancelled(launch->key))
            throw Exception(cancelledMessage);
        slice.restart();
    }
    co_return messages.teamRequired();
}

QCoro::Task<LaunchResult> LaunchService::launch(QString apiKey, StepCallback onStep,
                                                TeamSelectionCallback onTeamSelection,
                                                ProjectPtr project, QString projectPath,
                                                SitePtr site) {
    const QPointer<LaunchService> self(this);
    auto context = std::make_shared<LaunchContext>(
        LaunchContext{projectPath + QLatin1Char(':') + site->name(), std::move(apiKey),
                      std::move(project), projectPath, std::move(site), std::move(onTeamSelection),
                      LaunchStepReporter(std::move(onStep)), QString(), Bundle(), std::nullopt});
    const QString key = context->key;
    beginLaunch(key);

    LaunchResult result = LaunchResult::failure();
    std::exception_ptr error;
    try {
        result = co_await runLaunch(context);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // Whatever went wrong ends the step it happened in, and only the launch.
        context->steps.fail(displayText(error));
        result = LaunchResult::failure();
    }
    if (self)
        endLaunch(key);
    co_return result;
}

QCoro::Task<LaunchResult> LaunchService::runLaunch(ContextPtr launch) {
    const QPointer<LaunchService> self(this);
    LaunchStepReporter& steps = launch->steps;
    const QString key = launch->key;
    const auto cancelExit = [&steps] {
        steps.failIfRunning(kCancelled);
        return LaunchResult::failure();
    };

    // Build, when the project has a task named exactly "build". A cancellation lets the build
    // run to its end and is noticed then.
    TaskPtr buildTask;
    for (const TaskPtr& task : launch->project->tasks()) {
        if (task->name() == QStringLiteral("build")) {
            buildTask = task;
            break;
        }
    }
    if (buildTask) {
        if (isCancelled(key))
            co_return cancelExit();
        steps.start(QStringLiteral("Running build task"));
        const bool built = co_await m_builds->runBuild(launch->project, buildTask);
        ensureAlive(self);
        if (isCancelled(key))
            co_return cancelExit();
        if (!built) {
            steps.fail(QStringLiteral("Build task failed"));
            co_return LaunchResult::failure();
        }
        steps.complete();
    }
    if (isCancelled(key))
        co_return cancelExit();

    // Discovery.
    steps.start(QStringLiteral("Discovering protocol"));
    steps.log(QStringLiteral("Discovering protocol from ") + launch->site->service());
    DiscoveryResult discovery;
    std::exception_ptr discoveryError;
    try {
        discovery = co_await discoverProtocol(launch->site->service());
    } catch (...) {
        discoveryError = std::current_exception();
    }
    ensureAlive(self);
    if (discoveryError) {
        steps.fail(displayText(discoveryError));
        co_return LaunchResult::failure();
    }
    launch->baseUrl = discovery.baseUrl;
    steps.log(QStringLiteral("\u2705 Protocols: ") +
              discovery.protocols.join(QStringLiteral(", ")));
    steps.log(QStringLiteral("\u2705 Base URL: ") + launch->baseUrl);
    if (isCancelled(key))
        co_return cancelExit();
    steps.complete();

    // The bundle of the launch directory.
    steps.start(QStringLiteral("Creating bundle"));
    launch->bundle =
        co_await BundleBuilder::createBundle(launch->projectPath, launch->project->directory());
    ensureAlive(self);
    if (isCancelled(key))
        co_return cancelExit();
    steps.complete();

    // Suggestion: does the service hold the bundle, and which parts does it lack?
    steps.start(QStringLiteral("Suggesting bundle"));
    if (isCancelled(key))
        co_return cancelExit();
    const QCborMap suggestFields{{5, launch->site->domain()}, {6, launch->bundle.hashBytes()}};
    // The suggestion's and the bundle's answers list the parts that the service lacks.
    const qsizetype hashListLimit = maxDecodedHashListBytes(launch->bundle.parts.size());
    const ApiResponse suggested =
        co_await sendEndpoint(launch, QStringLiteral("/suggest"), suggestFields, hashListLimit);
    SuggestResponse suggestion = co_await readRecord<SuggestResponse>(suggested);
    ensureAlive(self);
    steps.log(QStringLiteral("Server responded: %1").arg(suggestion.statusCode));
    if (co_await logServiceMessages(launch, suggestion.messages)) {
        steps.log(QStringLiteral("\U0001F510 Domain requires team ID authentication"));
        steps.pause(QStringLiteral("Waiting for team selection"));
        const std::optional<QString> teamId = co_await handleTeamSelection(launch);
        ensureAlive(self);
        if (!teamId || teamId->isEmpty()) {
            steps.fail(QStringLiteral("Team selection cancelled or unavailable"));
            co_return LaunchResult::failure();
        }
        launch->teamId = teamId;
        steps.resume();
        steps.log(QStringLiteral("\u2705 Using team: ") + *teamId);
        steps.log(QStringLiteral("Retrying bundle suggestion"));
        const ApiResponse resuggested =
            co_await sendEndpoint(launch, QStringLiteral("/suggest"), suggestFields, hashListLimit);
        suggestion = co_await readRecord<SuggestResponse>(resuggested);
        ensureAlive(self);
        steps.log(QStringLiteral("Server responded: %1").arg(suggestion.statusCode));
        if (co_await logServiceMessages(launch, suggestion.messages)) {
            steps.fail(QStringLiteral("Team authentication failed"));
            co_return LaunchResult::failure();
        }
        steps.log(QStringLiteral("\u2705 Team authentication successful"));
    }
    if (isCancelled(key)) {
        steps.fail(kCancelled);
        co_return LaunchResult::failure();
    }

    const bool present = suggestion.present;
    const QStringList missing = suggestion.missingHashes;
    std::optional<QString> summary;
    if (present && !missing.isEmpty())
        summary = QStringLiteral("Bundle present, %1 missing parts").arg(missing.size());
    else if (present)
        summary = QStringLiteral("Bundle already present on server");
    else if (!missing.isEmpty())
        summary = QStringLiteral("%1 missing parts").arg(missing.size());
    steps.reportCompletedSummary(summary);

    if (!missing.isEmpty()) {
        co_await missingPartsStep(launch, missing);
        ensureAlive(self);
    }

    if (present) {
        co_return co_await finalizeStep(launch, launch->bundle.hashBytes(),
                                        /*afterBundleUpload=*/false);
    }

    // The service does not hold the bundle: send it, then what it still lacks, then finalize
    // with the hash the service computed.
    steps.start(QStringLiteral("Uploading bundle"));
    if (isCancelled(key)) {
        steps.fail(kCancelled);
        co_return LaunchResult::failure();
    }
    steps.log(
        QStringLiteral("Uploading %1KB bundle").arg(formatKilobytes(launch->bundle.bytes.size())));
    QCoro::Task<ApiResponse> uploading = sendEndpoint(
        launch, QStringLiteral("/bundle"),
        QCborMap{{5, launch->site->domain()}, {6, launch->bundle.bytes}}, hashListLimit);
    const ApiResponse uploadAnswer = co_await std::move(uploading);
    const UploadResponse uploaded = co_await readRecord<UploadResponse>(uploadAnswer);
    ensureAlive(self);
    steps.log(QStringLiteral("Upload complete"));
    if (co_await logServiceMessages(launch, uploaded.messages)) {
        steps.fail(QStringLiteral("Team authentication required for upload"));
        co_return LaunchResult::failure();
    }
    if (isCancelled(key)) {
        steps.fail(kCancelled);
        co_return LaunchResult::failure();
    }
    if (!uploaded.success) {
        steps.fail(QStringLiteral("Failed"));
        co_return LaunchResult::failure();
    }
    steps.reportCompletedSummary(std::nullopt);
    if (!uploaded.missingHashes.isEmpty()) {
        co_await missingPartsStep(launch, uploaded.missingHashes);
        ensureAlive(self);
    }

    co_return co_await finalizeStep(launch, uploaded.bundleHash, /*afterBundleUpload=*/true);
}

QCoro::Task<void> LaunchService::missingPartsStep(ContextPtr launch, QStringList missingHashes) {
    launch->steps.start(QStringLiteral("Uploading missing parts"),
                        QStringLiteral("%1 parts").arg(missingHashes.size()));
    co_await uploadMissingParts(launch, missingHashes);
    launch->steps.complete();
}

QCoro::Task<LaunchResult> LaunchService::finalizeStep(ContextPtr launch, QByteArray bundleHash,
                                                      bool afterBundleUpload) {
    const QPointer<LaunchService> self(this);
    LaunchStepReporter& steps = launch->steps;
    steps.start(QStringLiteral("Finalizing launch"));
    if (afterBundleUpload)
        steps.log(QStringLiteral("Requesting finalization"));
    QCoro::Task<ApiResponse> finalizing =
        sendEndpoint(launch, QStringLiteral("/finalize"),
                     QCborMap{{5, launch->site->domain()}, {6, bundleHash}});
    const ApiResponse finalizeAnswer = co_await std::move(finalizing);
    const FinalizeResponse finalized = co_await readRecord<FinalizeResponse>(finalizeAnswer);
    ensureAlive(self);
    if (afterBundleUpload)
        steps.log(QStringLiteral("Launch finalized"));
    if (co_await logServiceMessages(launch, finalized.messages)) {
        steps.fail(QStringLiteral("Team authentication required for finalization"));
        co_return LaunchResult::failure();
    }
    if (!finalized.success) {
        steps.fail(QStringLiteral("Failed"));
        co_return LaunchResult::failure();
    }
    steps.complete();
    co_return LaunchResult::succeeded();
}

QCoro::Task<ApiResponse> LaunchService::sendEndpoint(ContextPtr launch, QString path,
                                                     QCborMap fields, qsizetype maxDecodedBytes) {
    // A bundle body can take a while to compress; it is built off the event loop.
    auto encode = [fields, apiKey = launch->apiKey, teamId = launch->teamId] {
        return encodeRequest(fields, apiKey, teamId);
    };
    QPointer<LaunchService> self(this);
    const QByteArray body = co_await runInBackground(std::move(encode));
    // The service may have gone with its window while the body was built.
    ensureAlive(self);
    co_return co_await makeApiRequest(launch->key, launch->url(path), body, maxDecodedBytes);
}

// ---------------------------------------------------------------------------------------------
// Team selection

QCoro::Task<TeamListResponse> LaunchService::listTeams(QString baseUrl, QString apiKey) {
    const QByteArray body = encodeRequest(QCborMap(), apiKey, std::nullopt);
    QNetworkReply* reply = startRequest(
        [body](QNetworkAccessManager& client, const QUrl& target) {
            return client.post(cborPostRequest(target), body);
        },
        QUrl(baseUrl + kApiPrefix + QStringLiteral("/teams")));
    const HttpResponse response =
        co_await awaitReply(reply, std::nullopt, m_limits.teamList,
                            QStringLiteral("Team list request timed out after %1 seconds")
                                .arg(secondsText(m_limits.teamList)));
    if (response.statusCode != 200)
        throw Exception(QStringLiteral("List teams failed: %1").arg(response.statusCode));
    auto parse = [body = response.body, adminUrl = m_defaultAdminUrl] {
        return parseTeamListResponse(decodeResponseBody(body), adminUrl);
    };
    co_return co_await runInBackground(std::move(parse));
}

QCoro::Task<std::optional<QString>> LaunchService::handleTeamSelection(ContextPtr launch) {
    const QPointer<LaunchService> self(this);
    LaunchStepReporter& steps = launch->steps;
    const QString cancelledLine = QStringLiteral("Team selection cancelled");
    while (true) {
        if (isCancelled(launch->key)) {
            steps.log(cancelledLine);
            co_return std::nullopt;
        }
        steps.log(QStringLiteral("Fetching available teams"));
        TeamListResponse list;
        TeamSelectionResult answer = TeamSelectionResult::cancelled();
        bool cancelledMeanwhile = false;
        std::exception_ptr error;
        try {
            list = co_await listTeams(launch->baseUrl, launch->apiKey);
            ensureAlive(self);
            if (isCancelled(launch->key)) {
                cancelledMeanwhile = true;
            } else {
                if (!list.teams.isEmpty()) {
                    steps.log(QStringLiteral("Found %1 team(s)").arg(list.teams.size()));
                } else {
                    steps.log(QStringLiteral("No teams found for this account"));
                    steps.log(QStringLiteral("Create a team at ") + list.adminUrl);
                }
                if (launch->onTeamSelection) {
                    answer = co_await launch->onTeamSelection(list);
                }
            }
        } catch (...) {
            error = std::current_exception();
        }
        ensureAlive(self);
        if (error) {
            steps.log(QStringLiteral("Failed to fetch teams: ") + displayText(error));
            co_return std::nullopt;
        }
        if (cancelledMeanwhile || isCancelled(launch->key)) {
            steps.log(cancelledLine);
            co_return std::nullopt;
        }
        switch (answer.kind) {
        case TeamSelectionResult::Kind::selected:
            co_return std::optional<QString>(answer.teamId);
        case TeamSelectionResult::Kind::refresh:
            steps.log(QStringLiteral("Refreshing team list"));
            break;
        case TeamSelectionResult::Kind::createNew:
            steps.log(QStringLiteral("Please create a team at ") + list.adminUrl);
            steps.log(QStringLiteral("Then select \"Refresh\" to see the new team"));
            break;
        case TeamSelectionResult::Kind::cancelled:
            co_return std::nullopt;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Missing parts

QCoro::Task<void> LaunchService::uploadMissingParts(ContextPtr launch, QStringList missingHashes) {
    const QPointer<LaunchService> self(this);
    LaunchStepReporter& steps = launch->steps;

    QList<PartMap::Part> parts;
    qint64 total = 0;
    for (const QString& hash : missingHashes) {
        const PartMap::Part* part = launch->bundle.parts.find(hash);
        if (!part)
            throw Exception(QStringLiteral("Missing content for hash: %1. This indicates a bug in "
                                           "bundle creation.")
                                .arg(hash));
        parts.append(*part);
        total += part->size;
    }
    const QList<QList<PartMap::Part>> chunks = packIntoChunks(parts);
    parts.clear();
    const qsizetype chunkCount = chunks.size();
    const QString totalText = formatBytes(total);
    steps.log(QStringLiteral("0/%1 chunks (%2)").arg(chunkCount).arg(totalText));

    const QString key = launch->key;
    ParallelUploader uploader(
        m_limits.request, [self, key] { return !self || self->isCancelled(key); },
        m_limits.chunkRetries);
    // Each chunk's body is read from the parts' files and compressed when a worker gets to it,
    // so only the chunks on their way are in memory.
    QList<ParallelUploader::BodyBuilder> builders;
    QList<qint64> chunkBytes;
    for (const QList<PartMap::Part>& chunk : chunks) {
        builders.append([domain = launch->site->domain(), apiKey = launch->apiKey,
                         teamId = launch->teamId,
                         chunk] { return encodeMissingPartsBody(domain, chunk, apiKey, teamId); });
        qint64 bytes = 0;
        for (const PartMap::Part& part : chunk)
            bytes += part.size;
        chunkBytes.append(bytes);
    }

    // The step shows how far the upload has come between its log lines, a few times a second.
    QElapsedTimer clock;
    clock.start();
    UploadProgressMeter meter(chunkBytes, clock.elapsed());
    const auto reportProgress = [&meter, &clock, &steps](bool always) {
        const qint64 now = clock.elapsed();
        if (meter.takeReportSlot(now) || always)
            steps.progress(meter.snapshot(now));
    };
    connect(&uploader, &ParallelUploader::chunkProgress, &uploader,
            [&meter, &clock, reportProgress](int index, qint64 bodySent, qint64 bodyTotal) {
                meter.chunkProgress(index, bodySent, bodyTotal, clock.elapsed());
                reportProgress(false);
            });
    connect(&uploader, &ParallelUploader::chunkRetrying, &uploader,
            [&steps](int index, int retry, const QString& reason) {
                steps.log(QStringLiteral("Chunk %1: retry %2 after %3")
                              .arg(index + 1)
                              .arg(retry)
                              .arg(reason));
            });
    reportProgress(true);
    uploader.uploadChunksParallel(std::move(builders),
                                  QUrl(launch->url(QStringLiteral("/missing"))));

    std::exception_ptr error;
    try {
        QStringList failures;
        int received = 0;
        while (uploader.hasMoreResults()) {
            // Waits in short slices, so that a cancelled launch stops its upload promptly even
            // while a chunk is slow.
            const std::optional<ChunkUploadResult> result =
                co_await uploader.nextResult(m_limits.cancellationLook);
            ensureAlive(self);
            if (isCancelled(key))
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
            ensureAlive(self);
            if (answer) {
                co_await logServiceMessages(launch, ResponseMessageLines(*answer),
                                            QStringLiteral("Upload cancelled"));
            }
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
}

} // namespace vok
