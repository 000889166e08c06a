#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include "models/launch_record.h"
#include "models/project.h"
#include "models/team.h"
#include "publish/launch_service.h"
#include "services/preferences_service.h"
#include "store/team_choice_queue.h"

namespace vok {

class Navigation;
class OutputFlusher;
class ProjectList;

// The launches of the listed sites: their steps as the launch service reports them, the API key
// each needs, the teams the user is asked to choose from (one choice at a time), and their
// cancellation. A step that starts, or changes its status or message, notifies changed(); a
// step that only gained log lines or upload figures notifies progressChanged(launchKey) with
// the next frame.
class Launches : public QObject {
    Q_OBJECT
public:
    // launchService is taken over.
    Launches(std::unique_ptr<LaunchService> launchService, std::chrono::milliseconds frame,
             PreferencesService& preferences, ProjectList& projects, Navigation& navigation,
             QObject* parent = nullptr);
    ~Launches() override;

    // Whether a launch waits for the user to choose a team, and which one.
    bool teamSelectionPending() const { return m_teamChoices.current() != nullptr; }
    std::optional<QString> teamSelectionLaunchKey() const;
    // Whether the team choice shown is the one of this site's launch; never for a site that no
    // listed project holds.
    bool teamSelectionIsFor(const SitePtr& site) const;
    // Choices of other launches that wait for their turn behind the shown one.
    qsizetype waitingTeamChoices() const { return m_teamChoices.waitingCount(); }
    const QList<Team>& teams() const { return m_teams; }
    const QString& adminUrl() const { return m_adminUrl; }
    // Launch keys of the launches that the user cancelled and that have not ended yet.
    const QSet<QString>& stoppingLaunches() const { return m_cancelledLaunches; }
    // Whether the listed site (the very object) is stopping.
    bool isStopping(const SitePtr& site) const;
    LaunchService& launchService() { return *m_launchService; }

    // Launches a site and completes when the launch has ended; cancels a running launch at
    // once. A missing API key opens the settings when askForKey, else gives the launch up with
    // a notice. Raises what reading the key raises.
    // A preview (mode) stops before anything that changes the service; the site keeps the status
    // it had, and its steps show what a launch would send.
    QCoro::Task<void> toggle(ProjectPtr project, SitePtr site, bool askForKey = true,
                             LaunchRun::Mode mode = LaunchRun::Mode::publish);
    // The same without a waiter.
    QCoro::Task<void> toggleDetached(ProjectPtr project, SitePtr site, bool askForKey = true);
    // The site's launches that its history keeps, newest first: read the first time they are
    // asked for (none until then; changed() tells when they are in), and again when a launch of
    // the site ends.
    const QList<LaunchRecord>& history(const ProjectPtr& project, const SitePtr& site);
    // The launch that waited for a key the user chose not to give ends before it started.
    void giveUpForWantOfKey(const SitePtr& site);
    // Cancels the project's running launches and the team choices they wait for.
    void cancelAllOf(const ProjectPtr& project);

    // Answers the team choice shown to the user; each does nothing when none is shown.
    void completeTeamSelection(QString teamId);
    void requestTeamCreation();
    void refreshTeamList();
    void cancelTeamSelection();

    // Cancels every launch and answers the choices they wait for; nothing notifies afterwards.
    void dispose();

signals:
    void changed();
    void progressChanged(QString launchKey);
    // A launch ended: live, failed, or cancelled by the user.
    void launchEnded(QString projectPath, QString siteName, bool success, bool cancelledByUser);

private:
    QCoro::Task<void> launch(ProjectPtr project, SitePtr site, QString apiKey,
                             LaunchRun::Mode mode);
    void onStep(const ProjectPtr& project, const QString& siteName, const LaunchStepPtr& step);
    void finish(const ProjectPtr& project, const QString& siteName, TaskStatus status);
    QCoro::Task<TeamSelectionResult> askForTeam(QString projectPath, QString launchKey,
                                                TeamListResponse response);
    void answerTeamChoice(const TeamSelectionResult& answer, bool clearTeams, bool resetAdminUrl);
    void cancelTeamChoicesWhere(const std::function<bool(const TeamChoice&)>& matches);
    void notifyChanged();
    QCoro::Task<void> loadHistory(QString projectPath, QString siteName);

    LaunchService* m_launchService;
    OutputFlusher* m_flusher;
    PreferencesService& m_preferences;
    ProjectList& m_projects;
    Navigation& m_navigation;
    TeamChoiceQueue m_teamChoices;
    QList<Team> m_teams;
    QString m_adminUrl;
    QSet<QString> m_cancelledLaunches;
    // The launches under way, by launch key.
    QHash<QString, std::shared_ptr<LaunchHandle>> m_running;
    // The sites' histories as read, by launch key, and those being read.
    QHash<QString, QList<LaunchRecord>> m_histories;
    QSet<QString> m_historiesLoading;
    // The launches whose steps gained lines or figures since the views were last told.
    QSet<QString> m_progressed;
    bool m_disposed = false;
};

} // namespace vok
