#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QCborMap>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include "models/launch_result.h"
#include "models/launch_step.h"
#include "models/project.h"
#include "models/site.h"
#include "models/team.h"
#include "publish/build_runner.h"
#include "publish/bundle_builder.h"
#include "protocol/discovery_document.h"
#include "protocol/http_response.h"
#include "publish/launch_step_reporter.h"
#include "publish/parallel_uploader.h"
#include "net/reply_wait.h"
#include "protocol/response_decoder.h"
#include "protocol/response_messages.h"

namespace vok {

// How long a publication service may keep a launch waiting. Tests shorten them; the app uses
// the defaults.
struct LaunchTimeLimits {
    std::chrono::milliseconds discovery = std::chrono::seconds(30);
    std::chrono::milliseconds request = std::chrono::seconds(600);
    std::chrono::milliseconds teamList = std::chrono::seconds(30);
    // How often an outstanding request looks at its launch's cancellation flag.
    std::chrono::milliseconds cancellationLook = std::chrono::milliseconds(100);
    // How a chunk of missing parts whose request failed for a passing reason is sent again.
    RetryPolicy chunkRetries;
};

// Publishes sites to web-publication services. The class holds what every launch shares: the
// one HTTP client, the cancellation flags of running launches, service discovery, and the way
// each API request is sent so that a cancelled launch or a stalled server ends it.
//
// The wire format lives beside it (request_codec.h, response_decoder.h, response_messages.h,
// cbor_writer.h, gzip.h), and so do the pieces of the missing-parts upload (chunk_packer.h,
// parallel_uploader.h) and team selection (team_list.h).
class LaunchService : public QObject {
    Q_OBJECT
public:
    using StepCallback = LaunchStepCallback;
    // Shows the teams to the user and completes with the user's answer.
    using TeamSelectionCallback = std::function<QCoro::Task<TeamSelectionResult>(TeamListResponse)>;

    // Starts one HTTP request on the shared client and hands back its reply (which stays a child
    // of the client). Not a coroutine: it only starts the transfer.
    using RequestStarter =
        std::function<QNetworkReply*(QNetworkAccessManager& client, const QUrl& url)>;

    // builds: runs the projects' build tasks. client: the shared HTTP client, taken over by the
    // service; a new one when none is given.
    explicit LaunchService(std::shared_ptr<BuildRunner> builds,
                           LaunchTimeLimits limits = LaunchTimeLimits(),
                           std::unique_ptr<QNetworkAccessManager> client = nullptr,
                           QObject* parent = nullptr);
    ~LaunchService() override;

    // Publishes site: runs the project's "build" task, discovers the service, builds the bundle,
    // sends what the service lacks and finalizes. Every change of a step goes to onStep; a
    // domain that needs a team asks onTeamSelection. Never throws: failures end in a failed
    // step and a failed result. The launch key is projectPath + ":" + the site's name.
    QCoro::Task<LaunchResult> launch(QString apiKey, StepCallback onStep,
                                     TeamSelectionCallback onTeamSelection, ProjectPtr project,
                                     QString projectPath, SitePtr site);

    // The teams apiKey may act for (at most 30 seconds, not under a launch's cancellation).
    QCoro::Task<TeamListResponse> listTeams(QString baseUrl, QString apiKey);

    // Marks the launch as cancelled. Its outstanding request ends within one look interval and
    // its later requests are refused. The flag is reset when the launch with this key starts.
    void cancelLaunch(const QString& launchKey);

    // True only when the launch's flag is present and set.
    bool isCancelled(const QString& launchKey) const;

    // Cancels every launch known to the service and closes the HTTP client: later requests fail
    // at once, and its connections are released as soon as no request is outstanding.
    void dispose();

    bool isClosed() const { return m_closed; }
    QNetworkAccessManager& client() const { return *m_client; }
    const LaunchTimeLimits& timeLimits() const { return m_limits; }

    // Requests whose watch (time limit and cancellation timers) is still running.
    int outstandingRequests() const { return m_outstandingRequests; }

    // Fetches and checks the service's discovery document (GET, at most the discovery time
    // limit). Every failure (status, parsing, timeout, transport) is raised as
    // "Protocol discovery failed: " followed by the display text of the cause.
    QCoro::Task<DiscoveryResult> discoverProtocol(QString service);

    // Sends one request of a launch under its cancellation flag and the request time limit.
    // Raises "Launch cancelled" when the launch is (or becomes) cancelled, TimeoutException
    // "Request timed out" after the limit, and transport failures with Qt's text. A response with
    // any HTTP status is returned as it is. A cancelled request's transfer is aborted alone; the
    // shared client and other requests carry on. A body longer than maxBodyBytes ends the request
    // as it arrives.
    QCoro::Task<HttpResponse> makeRequest(QString launchKey, QString url, RequestStarter start,
                                          qint64 maxBodyBytes = kMaxResponseBytes);

    // POSTs a compressed CBOR body (see encodeRequest) through makeRequest and decodes the
    // answer. Any status but 200 is "Request failed: <status>"; a body that is not gzip holding
    // one CBOR map raises the decoder's error.
    // maxDecodedBytes: the most that the answer may unpack to (the suggestion's and the bundle's
    // answers list missing hashes and may take more, see maxDecodedHashListBytes); the body may
    // take maxEncodedBytes of it on the wire.
    QCoro::Task<ApiResponse> makeApiRequest(QString launchKey, QString url, QByteArray body,
                                            qsizetype maxDecodedBytes = kMaxDecodedResponseBytes);

protected:
    // Launch bookkeeping for the launch sequence: a launch starts with its flag cleared and
    // removes it when it ends, so that a later launch of the same site starts afresh.
    void beginLaunch(const QString& launchKey);
    void endLaunch(const QString& launchKey);

private:
    struct LaunchContext;
    using ContextPtr = std::shared_ptr<LaunchContext>;

    QCoro::Task<LaunchResult> runLaunch(ContextPtr launch);
    QCoro::Task<std::optional<QString>> handleTeamSelection(ContextPtr launch);
    // "Uploading missing parts" from its start to its completion.
    QCoro::Task<void> missingPartsStep(ContextPtr launch, QStringList missingHashes);
    QCoro::Task<void> uploadMissingParts(ContextPtr launch, QStringList missingHashes);
    // "Finalizing launch" with the bundle hash to make live; after a bundle upload the step also
    // logs its request and its answer.
    QCoro::Task<LaunchResult> finalizeStep(ContextPtr launch, QByteArray bundleHash,
                                           bool afterBundleUpload);
    QCoro::Task<ApiResponse> sendEndpoint(ContextPtr launch, QString path, QCborMap fields,
                                          qsizetype maxDecodedBytes = kMaxDecodedResponseBytes);
    // Logs the service's messages to the launch's current step, giving the event loop a turn
    // every few milliseconds; true when the domain needs a team. A launch cancelled meanwhile
    // ends with Exception(cancelledMessage).
    QCoro::Task<bool>
    logServiceMessages(ContextPtr launch, ResponseMessageLines messages,
                       QString cancelledMessage = QStringLiteral("Launch cancelled"));

    QNetworkReply* startRequest(const RequestStarter& start, const QUrl& url);

    // Waits for reply, racing it against limit and, for a launch's request, against the
    // launch's cancellation flag. The reply is released (or aborted, for a cancelled launch)
    // whatever the outcome.
    QCoro::Task<HttpResponse> awaitReply(QNetworkReply* reply, std::optional<QString> launchKey,
                                         std::chrono::milliseconds limit, QString timeoutMessage,
                                         qint64 maxBodyBytes = kMaxResponseBytes);

    void releaseConnectionsWhenIdle();

    LaunchTimeLimits m_limits;
    QString m_defaultAdminUrl;
    // Runs build tasks only; the store's tasks have their own runner.
    std::shared_ptr<BuildRunner> m_builds;
    // A child of the service, so that it goes (and its replies with it) only after every
    // QPointer to the service reads null: a request still waiting then ends without touching
    // a half-destroyed service.
    QNetworkAccessManager* m_client;
    QHash<QString, bool> m_cancelled;
    bool m_closed = false;
    int m_outstandingRequests = 0;
};

} // namespace vok
