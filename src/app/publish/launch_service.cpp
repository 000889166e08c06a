/*
 * Runs site launches and sends their HTTP requests on one shared client. start() registers a
 * launch in m_launches under a key and a number, then hands its LaunchRun to runToEnd(), which
 * drives it, records it in the history and clears its entry. Requests pass through startRequest(),
 * which refuses them once the service is closed, and then awaitReply(), which applies the time
 * limit and, for a launch, looks at the cancellation flag. Decoding and history writes run in the
 * background. runToEnd() and awaitReply() hold a QPointer, because the service may be destroyed
 * while they are suspended.
 */
#include "publish/launch_service.h"

#include <exception>

#include <QDebug>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include "build_settings.h"
#include "publish/launch_history.h"
#include "util/background.h"
#include "net/network_client.h"
#include "net/reply_wait.h"
#include "net/cbor_post_request.h"
#include "protocol/request_codec.h"
#include "protocol/team_list.h"
#include "protocol/response_decoder.h"
#include "util/background.h"
#include "util/errors.h"
#include "util/timeout.h"

namespace vok {

namespace {

// Raised by awaitReply() in place of the wait's own outcome when the service was destroyed
// meanwhile.
const QString kClientClosedMidRequest =
    QStringLiteral("The HTTP client was closed before the response arrived");

// Dividing as double keeps fractions: 1500 ms gives "1.5", 30000 ms gives "30".
QString secondsText(std::chrono::milliseconds limit) {
    return QString::number(static_cast<double>(limit.count()) / 1000.0);
}

} // namespace

LaunchService::LaunchService(std::shared_ptr<BuildRunner> builds, LaunchTimeLimits limits,
                             std::unique_ptr<QNetworkAccessManager> client, QObject* parent)
    : QObject(parent), m_limits(limits),
      m_defaultAdminUrl(QString::fromUtf8(build::kDefaultAdminUrl)), m_builds(std::move(builds)),
      m_client(client ? client.release() : NetworkClient::create()) {
    // release() gave up the smart pointer's ownership, so from here on the parent link is what
    // deletes the client.
    m_client->setParent(this);
}

LaunchService::~LaunchService() = default;

QString LaunchService::hashCacheFolder() const {
    return m_remembersHashes ? BundleBuilder::hashCacheFolder(m_cacheDirectory) : QString();
}

QString LaunchService::spoolFolder() const {
    return m_cacheDirectory.isEmpty() ? QDir::temp().filePath(QStringLiteral("vantre-vok-spool"))
                                      : QDir(m_cacheDirectory).filePath(QStringLiteral("spool"));
}

// An unknown key gets an entry here, with number 0 and the flag set, so requests made under it are
// refused until beginLaunch() clears the flag.
void LaunchService::cancelLaunch(const QString& launchKey) {
    m_launches[launchKey].cancelled = true;
}

// value() gives a default entry for an unknown key, so the answer is false and nothing is
// inserted.
bool LaunchService::isCancelled(const QString& launchKey) const {
    return m_launches.value(launchKey).cancelled;
}

void LaunchService::beginLaunch(const QString& launchKey) {
    m_launches[launchKey].cancelled = false;
}

// Drops the number together with the flag, so launchNumber() gives 0 for the key afterwards.
void LaunchService::endLaunch(const QString& launchKey) {
    m_launches.remove(launchKey);
}

void LaunchService::dispose() {
    for (auto it = m_launches.begin(); it != m_launches.end(); ++it)
        it.value().cancelled = true;
    // Set before the release attempt: from now on startRequest() throws, and each reply that
    // finishes schedules another attempt.
    m_closed = true;
    releaseConnectionsWhenIdle();
}

void LaunchService::releaseConnectionsWhenIdle() {
    // Clearing the connection cache stops the client's network thread, which would break
    // transfers still running, so it waits for the last of them.
    for (const QNetworkReply* reply : m_client->findChildren<QNetworkReply*>()) {
        // One unfinished reply is enough to put the release off; its finished signal, connected in
        // startRequest(), brings control back here.
        if (!reply->isFinished())
            return;
    }
    m_client->clearConnectionCache();
}

QNetworkReply* LaunchService::startRequest(const RequestStarter& start, const QUrl& url) {
    // Checked before the starter is called, so a closed service puts nothing on the wire.
    if (m_closed)
        throw Exception(QStringLiteral("The HTTP client is closed"));
    QNetworkReply* reply = start(*m_client, url);
    if (!reply)
        throw Exception(QStringLiteral("The request could not be started"));
    // The service is the connection's context, so the handler is dropped with it. The zero timer
    // lets the reply's finished signal return to the event loop before the connection cache is
    // cleared.
    connect(reply, &QNetworkReply::finished, this, [this] {
        if (m_closed)
            QTimer::singleShot(0, this, &LaunchService::releaseConnectionsWhenIdle);
    });
    return reply;
}

QCoro::Task<DiscoveryResult> LaunchService::discoverProtocol(QString service,
                                                             std::optional<QString> launchKey) {
    // The failure is kept until after the try block, because it is reported in one of two ways: as
    // a cancelled launch, or with the discovery prefix in front of its text.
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
            co_await awaitReply(reply, launchKey, m_limits.discovery, timeoutMessage);
        if (response.statusCode != 200)
            throw Exception(
                QStringLiteral("Failed to discover protocol: HTTP %1").arg(response.statusCode));
        // The lambda owns its copy of the text, so the background work does not depend on this
        // coroutine's response.
        auto parse = [text = response.bodyAsUtf8()] { return parseDiscoveryDocument(text); };
        result = co_await runInBackground(std::move(parse));
    } catch (...) {
        error = std::current_exception();
    }
    // A launch stopped meanwhile ends as cancelled, not as a discovery that failed.
    if (error && launchKey && isCancelled(*launchKey))
        throw Exception(kLaunchCancelled);
    if (error)
        throw Exception(QStringLiteral("Protocol discovery failed: ") + displayText(error));
    // A launch cancelled after a good answer still gets the result here, since the flag is
    // consulted only when discovery failed.
    co_return result;
}

QCoro::Task<HttpResponse> LaunchService::makeRequest(QString launchKey, QString url,
                                                     RequestStarter start, qint64 maxBodyBytes) {
    // A launch cancelled between two requests stops here without opening a connection; a later
    // cancellation is noticed by awaitReply().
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
    // The size is limited twice: here for the encoded body on the wire, and again while decoding,
    // because a small compressed body can unpack to far more.
    const HttpResponse response = co_await makeRequest(std::move(launchKey), std::move(url), post,
                                                       maxEncodedBytes(maxDecodedBytes));
    // Checked before decoding, so the body of an error answer never reaches the decoder.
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
        // The predicate reaches the service through the QPointer and answers false once it is
        // gone. Without a launch key none of these fields is set, and no cancellation flag ends
        // the wait.
        watch.isCancelled = [self, key = *launchKey] { return self && self->isCancelled(key); };
        watch.lookInterval = m_limits.cancellationLook;
        watch.cancelledMessage = kLaunchCancelled;
    }
    // Raised before the wait and lowered after it for success and failure alike, which is why an
    // exception is stored first instead of leaving at once.
    ++m_outstandingRequests;
    std::exception_ptr error;
    HttpResponse response;
    try {
        response = co_await awaitReplyWithin(reply, std::move(watch));
    } catch (...) {
        error = std::current_exception();
    }
    // Must come before the counter is lowered, as the counter is a member of the service.
    if (!self)
        throw Exception(kClientClosedMidRequest);
    --m_outstandingRequests;
    // Rethrowing the stored exception keeps its type, so a caller can still tell a timeout from
    // other failures.
    if (error)
        std::rethrow_exception(error);
    co_return response;
}

// ---------------------------------------------------------------------------------------------
// Launches

LaunchService::StartedLaunch LaunchService::start(QString apiKey, StepCallback onStep,
                                                  TeamSelectionCallback onTeamSelection,
                                                  ProjectPtr project, SitePtr site,
                                                  LaunchRun::Mode mode) {
    // Built before project and site are moved into the run. A project at /p/blog with a site named
    // main gives "/p/blog:main".
    const QString key = project->path() + QLatin1Char(':') + site->name();
    beginLaunch(key);
    // Incrementing first makes the first launch number 1 and leaves 0 free to mean that no launch
    // is under way.
    const quint64 number = ++m_lastLaunchNumber;
    m_launches[key].number = number;
    auto run = std::make_unique<LaunchRun>(*this, *m_builds, key, std::move(apiKey),
                                           std::move(project), std::move(site), std::move(onStep),
                                           std::move(onTeamSelection), mode);
    // Braces evaluate left to right, so the handle exists before runToEnd() is called. A QCoro
    // task starts running at once, so steps may be reported before start() returns.
    return StartedLaunch{std::make_shared<LaunchHandle>(*this, key, number),
                         runToEnd(std::move(run), key, number)};
}

QCoro::Task<LaunchResult> LaunchService::launch(QString apiKey, StepCallback onStep,
                                                TeamSelectionCallback onTeamSelection,
                                                ProjectPtr project, SitePtr site) {
    // The StartedLaunch is a temporary that lasts until the full expression ends, so its handle is
    // kept until the result has arrived.
    co_return co_await start(std::move(apiKey), std::move(onStep), std::move(onTeamSelection),
                             std::move(project), std::move(site))
        .result;
}

// Taking the run by value keeps it in this coroutine's frame, alive for as long as its steps need
// it.
QCoro::Task<LaunchResult> LaunchService::runToEnd(std::unique_ptr<LaunchRun> run, QString key,
                                                  quint64 number) {
    const QPointer<LaunchService> self(this);
    const QDateTime started = QDateTime::currentDateTime();
    // The duration comes from an elapsed timer and not from the difference of two dates, so that
    // setting the system clock during a launch does not distort it.
    QElapsedTimer clock;
    clock.start();
    const LaunchResult result = co_await run->run();
    if (self && m_history && !result.preview) {
        LaunchRecord record;
        // Copies only the LaunchSummary part of the result; the start and the duration are filled
        // in separately.
        static_cast<LaunchSummary&>(record) = result;
        record.started = started;
        record.durationMs = clock.elapsed();
        // Written before the launch is reported ended, so that vok, which ends then, has
        // written it.
        co_await runInBackground(
            [history = m_history, project = run->projectPath(), site = run->siteName(), record] {
                // The lambda holds its own share of the history and copies of the names and the
                // record, so it needs nothing of the service. An Error while writing is logged and
                // leaves the launch's result as it was.
                try {
                    history->append(project, site, record);
                } catch (const Error& error) {
                    qWarning().noquote()
                        << "Cannot keep the launch in its history:" << error.displayText();
                }
            });
    }
    // A later launch of the same site may have started meanwhile: its flag stays.
    if (self && launchNumber(key) == number) {
        // If launch 3 ends after launch 4 took the key, the stored number is 4 and the entry is
        // left alone. The service is tested again because the history write suspended this
        // coroutine.
        endLaunch(key);
    }
    co_return result;
}

// ---------------------------------------------------------------------------------------------
// Team selection

QCoro::Task<TeamListResponse> LaunchService::listTeams(QString baseUrl, QString apiKey) {
    // This request belongs to no launch, so it bypasses makeApiRequest(), which needs a launch
    // key, and encodes, sends and checks its status itself.
    const QByteArray body = encodeRequest(QCborMap(), apiKey, std::nullopt);
    QNetworkReply* reply = startRequest(
        [body](QNetworkAccessManager& client, const QUrl& target) {
            return client.post(cborPostRequest(target), body);
        },
        QUrl(baseUrl + QLatin1String(kApiPrefix) + QStringLiteral("/teams")));
    const HttpResponse response =
        co_await awaitReply(reply, std::nullopt, m_limits.teamList,
                            QStringLiteral("Team list request timed out after %1 seconds")
                                .arg(secondsText(m_limits.teamList)));
    if (response.statusCode != 200)
        throw Exception(QStringLiteral("List teams failed: %1").arg(response.statusCode));
    // Copies the admin URL so that the background work does not read a member of the service.
    auto parse = [body = response.body, adminUrl = m_defaultAdminUrl] {
        return parseTeamListResponse(decodeResponseBody(body), adminUrl);
    };
    co_return co_await runInBackground(std::move(parse));
}

} // namespace vok
