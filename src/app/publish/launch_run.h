#pragma once

#include <optional>

#include <QCborMap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include "models/launch_result.h"
#include "models/project.h"
#include "models/team.h"
#include "protocol/endpoint_responses.h"
#include "protocol/response_messages.h"
#include "publish/bundle_builder.h"
#include "publish/launch_step_reporter.h"

namespace vok {

class BuildRunner;
class LaunchService;

// One launch of a site, from its build to its finalization, with one method per step. What
// every launch shares (the HTTP client, the cancellation flags, how a request is sent and
// watched) is the service's; what this launch learns on its way (the service's base URL, the
// bundle, the team) is its own.
//
// Between steps the launch looks at its cancellation flag in one place (stopIfCancelled): a
// cancelled launch ends the step under way as "Cancelled" and starts no other. A request under
// way when the launch is cancelled ends by itself (see LaunchService::makeRequest).
class LaunchRun {
public:
    // Shows the teams to the user and completes with the user's answer.
    using TeamSelectionCallback = std::function<QCoro::Task<TeamSelectionResult>(TeamListResponse)>;

    // A publish goes live; a preview stops before anything that changes the service (after the
    // suggestion, which changes nothing) and says what a launch would send.
    enum class Mode { publish, preview };

    LaunchRun(LaunchService& service, BuildRunner& builds, QString key, QString apiKey,
              ProjectPtr project, SitePtr site, LaunchStepCallback onStep,
              TeamSelectionCallback onTeamSelection, Mode mode = Mode::publish);

    // Runs the launch. Never throws: failures end in a failed step and a failed result.
    QCoro::Task<LaunchResult> run();

    QString projectPath() const { return m_project->path(); }
    QString siteName() const { return m_site->name(); }

private:
    // The launch was cancelled between two steps.
    struct Stopped {};
    // The step under way fails with this message, as it stands.
    struct StepFailed {
        QString message;
    };

    QCoro::Task<LaunchResult> runSteps();
    QCoro::Task<void> build();
    QCoro::Task<void> discover();
    // The step of the bundle, which making (started before) gives.
    QCoro::Task<void> createBundle(QCoro::Task<Bundle> making);
    QCoro::Task<SuggestResponse> suggest();
    // The preview's last step: what a launch would send, given the suggestion's answer.
    LaunchResult preview(const SuggestResponse& suggestion);
    QCoro::Task<std::optional<QString>> chooseTeam();
    // "Uploading missing parts" from its start to its completion.
    QCoro::Task<void> uploadMissingParts(QStringList missingHashes);
    QCoro::Task<UploadResponse> uploadBundle();
    // "Finalizing launch" with the bundle hash to make live; after a bundle upload the step also
    // logs its request and its answer.
    QCoro::Task<LaunchResult> finalize(QByteArray bundleHash, bool afterBundleUpload);

    QCoro::Task<ApiResponse> send(QString path, QCborMap fields, qsizetype maxDecodedBytes);
    // Logs the service's messages to the current step, giving the event loop a turn every few
    // milliseconds; true when the domain needs a team. A launch cancelled meanwhile ends with
    // Exception(cancelledMessage).
    QCoro::Task<bool>
    logServiceMessages(ResponseMessageLines messages,
                       QString cancelledMessage = QStringLiteral("Launch cancelled"));

    bool cancelled() const;
    // Throws Stopped when the launch was cancelled.
    void stopIfCancelled() const;
    // Throws "Launch cancelled" when the service is gone (the window closed meanwhile).
    void ensureAlive() const;
    QString url(const QString& path) const;

    QPointer<LaunchService> m_service;
    BuildRunner& m_builds;
    const QString m_key;
    const QString m_apiKey;
    const ProjectPtr m_project;
    const SitePtr m_site;
    TeamSelectionCallback m_onTeamSelection;
    LaunchStepReporter m_steps;
    QString m_baseUrl;
    bool m_keyInHeader = false; // the service takes the key in the missing-parts call's head
    Bundle m_bundle;
    std::optional<QString> m_teamId;
    Mode m_mode;
    // What went out, for the result.
    qsizetype m_partsSent = 0;
    qint64 m_bytesSent = 0;
};

} // namespace vok
