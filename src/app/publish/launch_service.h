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
#include "publish/launch_handle.h"
#include "publish/launch_run.h"
#include "publish/launch_step_reporter.h"
#include "publish/parallel_uploader.h"
#include "net/reply_wait.h"
#include "protocol/response_decoder.h"
#include "protocol/response_messages.h"

namespace vok {

class LaunchHistory;

// Why a launch that was stopped ended: the error of whichever step it was in.
inline const QString kLaunchCancelled = QStringLiteral("Launch cancelled");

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
// each API request is sent so that a cancelled launch or a stalled server ends it. Each launch
// runs as a LaunchRun of its own; the wire format is in protocol/.
class LaunchService : public QObject {
    Q_OBJECT
public:
    using StepCallback = LaunchStepCallback;
    using TeamSelectionCallback = LaunchRun::TeamSelectionCallback;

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

    // A launch started: the handle cancels it, the result completes when it has ended.
    struct StartedLaunch {
        std::shared_ptr<LaunchHandle> handle;
        QCoro::Task<LaunchResult> result;
    };

    // Publishes site: runs the project's "build" task, discovers the service, builds the bundle
    // of the project's launch directory, sends what the service lacks and finalizes (see
    // LaunchRun). Every change of a step goes to onStep; a domain that needs a team asks
    // onTeamSelection. Never throws: failures end in a failed step and a failed result. The
    // launch key is the project's path + ":" + the site's name.
    // A preview (mode) stops before anything that changes the service and says what a launch
    // would send.
    StartedLaunch start(QString apiKey, StepCallback onStep, TeamSelectionCallback onTeamSelection,
                        ProjectPtr project, SitePtr site,
                        LaunchRun::Mode mode = LaunchRun::Mode::publish);
    // The same, for a caller that cancels by launch key.
    QCoro::Task<LaunchResult> launch(QString apiKey, StepCallback onStep,
                                     TeamSelectionCallback onTeamSelection, ProjectPtr project,
                                     SitePtr site);

    // The teams apiKey may act for (at most 30 seconds, not under a launch's cancellation).
    QCoro::Task<TeamListResponse> listTeams(QString baseUrl, QString apiKey);

    // Marks the launch as cancelled. Its outstanding request ends within one look interval and
    // its later requests are refused. The flag is reset when the launch with this key starts.
    void cancelLaunch(const QString& launchKey);

    // True only when the launch's flag is present and set.
    bool isCancelled(const QString& launchKey) const;
    // The number of the launch under way with that key; 0 when none is.
    quint64 launchNumber(const QString& launchKey) const {
        return m_launches.value(launchKey).number;
    }

    // Cancels every launch known to the service and closes the HTTP client: later requests fail
    // at once, and its connections are released as soon as no request is outstanding.
    void dispose();

    bool isClosed() const { return m_closed; }
    QNetworkAccessManager& client() const { return *m_client; }

    // The app's cache folder, for what a launch keeps to go faster next time and what it spools
    // to disk; none: the system's temporary folder is used for the spool and nothing is kept.
    void setCacheDirectory(QString folder) { m_cacheDirectory = std::move(folder); }
    const QString& cacheDirectory() const { return m_cacheDirectory; }
    // Where the bodies of large parts that compress are spooled on their way.
    QString spoolFolder() const;
    // Where each launch (not a preview) is added to its site's history when it ends; none: no
    // history is kept.
    void setHistory(std::shared_ptr<const LaunchHistory> history) {
        m_history = std::move(history);
    }
    const std::shared_ptr<const LaunchHistory>& history() const { return m_history; }
    // Whether launches remember their files' hashes in the cache folder, to read only the files
    // that changed next time (on unless set off).
    void setRemembersHashes(bool remembers) { m_remembersHashes = remembers; }
    // Where they are remembered; none when they are not.
    QString hashCacheFolder() const;
    const LaunchTimeLimits& timeLimits() const { return m_limits; }
    BuildRunner& builds() const { return *m_builds; }

    // Requests whose watch (time limit and cancellation timers) is still running.
    int outstandingRequests() const { return m_outstandingRequests; }

    // Fetches and checks the service's discovery document (GET, at most the discovery time
    // limit). Every failure (status, parsing, timeout, transport) is raised as
    // "Protocol discovery failed: " followed by the display text of the cause. For a launch
    // (launchKey given) the request also ends within one look interval once the launch is
    // cancelled, which raises "Launch cancelled".
    QCoro::Task<DiscoveryResult> discoverProtocol(QString service,
                                                  std::optional<QString> launchKey = std::nullopt);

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
    QCoro::Task<LaunchResult> runToEnd(std::unique_ptr<LaunchRun> run, QString key, quint64 number);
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
    // Each launch key's cancellation flag, and the number of the launch under way with it, so
    // that a handle cancels only its own launch.
    struct LaunchFlag {
        quint64 number = 0;
        bool cancelled = false;
    };
    QHash<QString, LaunchFlag> m_launches;
    quint64 m_lastLaunchNumber = 0;
    bool m_closed = false;
    QString m_cacheDirectory;
    bool m_remembersHashes = true;
    std::shared_ptr<const LaunchHistory> m_history;
    int m_outstandingRequests = 0;
};

} // namespace vok
