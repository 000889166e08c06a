#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include "models/project.h"
#include "models/project_type.h"
#include "models/team.h"
#include "platform/directory_watcher.h"
#include "publish/launch_service.h"
#include "services/binary_manager.h"
#include "services/preferences_service.h"
#include "services/project_service.h"
#include "services/task_service.h"
#include "store/team_choice_queue.h"
#include "util/circular_buffer.h"
#include "util/shared_operation.h"

namespace vok {

class OutputFlusher;

// An ordered map of small size: keys in insertion order, as the views list them.
template <typename V> using OrderedMap = QList<std::pair<QString, V>>;

// The one place where the app's state changes. Views read its fields and call its operations;
// changed() follows every change. Lists and maps that views compare are replaced, not mutated.
//
// Operations that run something (tasks, launches, creations) hand their callbacks the project's
// path and the task's or site's name, not objects: a project is replaced whenever its
// package.json is read again, and each callback updates the task or site of that name in the
// project listed under that path at the time it runs.
class ProjectProvider : public QObject {
    Q_OBJECT
public:
    // What the store works with. Each one left empty is made by the store as the app needs it.
    struct Services {
        std::shared_ptr<ProjectService> projectService;
        // The process-wide instance when null; never owned by the store.
        PreferencesService* preferences = nullptr;
        // Where the store's task runner finds Bun.
        std::shared_ptr<BinaryManager> binaryManager;
        // Taken over by the store.
        std::unique_ptr<LaunchService> launchService;
        // The shortest time between two copies of a running task's output into its task.
        std::chrono::milliseconds outputFrame = std::chrono::milliseconds(16);
    };

    explicit ProjectProvider(Services services, QObject* parent = nullptr);
    explicit ProjectProvider(std::shared_ptr<ProjectService> projectService = nullptr,
                             PreferencesService* preferences = nullptr, QObject* parent = nullptr);
    ~ProjectProvider() override;

    // The store of this process, once one was made; only the shutdown paths read it.
    static ProjectProvider* globalInstance();

    const QList<ProjectPtr>& projects() const { return m_projects; }
    // The listed project at path; none when no listed project has that path.
    ProjectPtr findProject(const QString& path) const;
    const TaskPtr& selectedTask() const { return m_selectedTask; }
    const SitePtr& selectedSite() const { return m_selectedSite; }
    bool creationFormShown() const { return m_creationFormShown; }
    const ProjectPtr& configuringProject() const { return m_configuringProject; }
    const ProjectPtr& launchTargetProject() const { return m_launchTargetProject; }
    bool settingsShown() const { return m_settingsShown; }
    double leftPaneWidth() const { return m_leftPaneWidth; }
    bool loading() const { return m_loading; }
    const QSet<QString>& removingPaths() const { return m_removingPaths; }
    const QStringList& importingPaths() const { return m_importingPaths; }
    const OrderedMap<QString>& importErrors() const { return m_importErrors; }
    QStringList watchedPaths() const;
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
    const std::optional<QString>& bannerMessage() const { return m_bannerMessage; }
    const std::optional<QString>& prefilledService() const { return m_prefilledService; }
    const ProjectPtr& pendingLaunchProject() const { return m_pendingLaunchProject; }
    const SitePtr& pendingLaunchSite() const { return m_pendingLaunchSite; }
    bool isDisposed() const { return m_disposed; }
    // Tasks (by task key) and launches (by launch key) that the user stopped and that have not
    // ended yet: a process on its way out, a launch that finishes its current step first.
    const QSet<QString>& stoppingTasks() const { return m_stoppingTasks; }
    const QSet<QString>& stoppingLaunches() const { return m_cancelledLaunches; }
    // Whether the listed task or site (the very object) is stopping.
    bool isStopping(const TaskPtr& task) const;
    bool isStopping(const SitePtr& site) const;
    // A message for the user in passing (a snack bar), given out once.
    std::optional<QString> takeNotice() { return std::exchange(m_notice, std::nullopt); }
    // The output buffer of a task key, or null when none was made.
    const CircularBuffer* outputBuffer(const QString& taskKey) const;
    QStringList outputBufferKeys() const;

    // Completes when the saved projects are loaded; construction starts it once.
    QCoro::Task<void> loadProjects();
    // Ends everything the store runs; returns at once.
    void dispose();
    // After dispose: completes once the task processes have ended (those that ignore SIGTERM
    // killed after the usual grace) and the saves under way are written.
    QCoro::Task<void> whenStopped();

    // The project list. Each completes after the list is saved; a failure to save propagates,
    // except for addProject, which turns it into an import error.
    QCoro::Task<void> addProject(ProjectPtr project);
    // Also stops the project's running tasks (and waits for them) and cancels its launches.
    QCoro::Task<void> removeProject(ProjectPtr project);
    // to is counted before the move.
    QCoro::Task<void> reorderProjects(int from, int to);
    QCoro::Task<void> updateProjectAfterConfiguration(ProjectPtr project);
    // Also selects the project's last site and starts its launch.
    QCoro::Task<void> updateProjectAfterLaunchCreation(ProjectPtr project);

    // The right-hand pane: at most one form at a time; selecting a task or site closes them.
    void showCreationForm();
    void hideCreationForm();
    void showProjectConfiguration(ProjectPtr project);
    void hideProjectConfiguration();
    void showLaunchCreation(ProjectPtr project);
    void hideLaunchCreation();
    void showSettings(std::optional<QString> bannerMessage = std::nullopt,
                      std::optional<QString> prefilledService = std::nullopt);
    // The launch that was refused for want of an API key, if there is one, starts again when
    // the keys were saved and one for its service is there now; else it is given up, and a
    // notice says so.
    void hideSettings(bool keysSaved = false);
    void setLeftPaneWidth(double requestedWidth, double windowWidth);

    // Failed imports.
    void dismissImportError(QString path);
    QCoro::Task<void> retryImportProject(QString path);

    void selectTask(TaskPtr task);
    void selectLaunch(SitePtr site);
    // Starts a task (completes once it started), or stops a running one (completes once it
    // stopped); a failed creation task is created again.
    QCoro::Task<void> toggleTask(ProjectPtr project, TaskPtr task);
    // Launches a site and completes when the launch has ended; cancels a running launch, or asks
    // for a missing API key, at once. Raises what reading the key raises.
    QCoro::Task<void> toggleLaunch(ProjectPtr project, SitePtr site);

    // Answers the team choice shown to the user; each does nothing when none is shown.
    void completeTeamSelection(QString teamId);
    void requestTeamCreation();
    void refreshTeamList();
    void cancelTeamSelection();

    // Creates parentDirectory/name from a template, showing it as a project whose one task
    // "create" runs meanwhile. Completes when the creation has succeeded or failed.
    QCoro::Task<void> createAndAddProject(QString parentDirectory, QString name, ProjectType type);
    // Why a project of that name cannot be created in parentDirectory now (its folder is listed,
    // or being imported or created); none when it can.
    std::optional<QString> creationConflict(const QString& parentDirectory,
                                            const QString& name) const;
    // Creates a project whose creation failed again, from the plain template. Raises "No create
    // task found" for a project without a creation task.
    QCoro::Task<void> retryCreateProject(ProjectPtr project);

    // Replace an element of a project's task or site list (found by identity) in place, and keep
    // the selection on the replacement.
    void updateTask(const ProjectPtr& project, const TaskPtr& oldTask, const TaskPtr& newTask);
    void updateLaunchTarget(const ProjectPtr& project, const SitePtr& oldSite,
                            const SitePtr& newSite);

    ProjectService& projectService() { return *m_projectService; }
    TaskService& taskService() { return *m_taskService; }
    LaunchService& launchService() { return *m_launchService; }
    PreferencesService& preferences() { return *m_preferences; }

signals:
    void changed();
    // A task's process ended: by itself, or stopped by the user.
    void taskEnded(QString projectPath, QString taskName, int exitCode, bool stoppedByUser);
    // A launch ended: live, failed, or cancelled by the user.
    void launchEnded(QString projectPath, QString siteName, bool success, bool cancelledByUser);

private:
    struct OutputBuffer {
        QString projectPath; // normalised
        CircularBuffer buffer;
    };

    void notify();
    void closePanels();
    QCoro::Task<void> saveProjects();
    // Saves without a waiter: a failure changes nothing the user could act on.
    QCoro::Task<void> saveProjectsDetached();
    void clearProjectBuffers(const QString& projectPath);
    void startWatchingPackageJson(const ProjectPtr& project);
    void stopWatchingPackageJson(const QString& projectPath);
    QCoro::Task<void> reloadProjectFromPath(QString path);

    qsizetype indexOfPath(const QString& path) const;
    // The project listed under project's path now, or project itself when none is.
    ProjectPtr currentProject(const ProjectPtr& project) const;
    // The listed project and its task (site) that stand for what a view handed in: the same
    // object when it is still listed, else the one of the same name.
    std::pair<ProjectPtr, TaskPtr> resolveTask(const ProjectPtr& project,
                                               const TaskPtr& task) const;
    std::pair<ProjectPtr, SitePtr> resolveSite(const ProjectPtr& project,
                                               const SitePtr& site) const;
    // A re-read project with the state of what still runs in the listed one carried over, and
    // the selection moved onto the carried task or site.
    ProjectPtr carryOverRunning(const ProjectPtr& listed, const ProjectPtr& reread);
    void replaceListedProject(qsizetype index, const ProjectPtr& project);

    CircularBuffer& getOrCreateBuffer(const Project& project, const Task& task);
    CircularBuffer& getOrCreateBuffer(const QString& key, const QString& projectPath);
    void clearBuffer(const Project& project, const Task& task);

    // Task callbacks. project is the one the task was started in; they act on the project
    // listed under its path now.
    void onTaskOutput(const ProjectPtr& project, const QString& taskName, const QString& key,
                      const QString& text);
    void copyOutputToTask(const ProjectPtr& project, const QString& taskName, const QString& key);
    void onTaskExit(const ProjectPtr& project, const QString& taskName, const QString& key,
                    int exitCode);

    // Launches.
    QCoro::Task<void> launchSite(ProjectPtr project, SitePtr site, QString apiKey);
    void onLaunchStep(const ProjectPtr& project, const QString& siteName,
                      const LaunchStepPtr& step);
    void finishLaunch(const ProjectPtr& project, const QString& siteName, bool success);
    QCoro::Task<TeamSelectionResult> askForTeam(QString projectPath, QString launchKey,
                                                TeamListResponse response);
    void answerTeamChoice(const TeamSelectionResult& answer, bool clearTeams, bool resetAdminUrl);
    void cancelTeamChoicesWhere(const std::function<bool(const TeamChoice&)>& matches);
    // askForKey: a missing key opens the settings; else the launch is given up with a notice.
    QCoro::Task<void> toggleLaunch(ProjectPtr project, SitePtr site, bool askForKey);
    QCoro::Task<void> toggleLaunchDetached(ProjectPtr project, SitePtr site, bool askForKey = true);
    void giveUpLaunchForWantOfKey(const SitePtr& site);

    // Creation.
    QCoro::Task<void> runCreation(QString path, QString parentDirectory, QString name,
                                  ProjectType type, bool fromImporting);
    void onCreationProgress(const QString& path, const QString& key, const QString& text);

    std::shared_ptr<ProjectService> m_projectService;
    PreferencesService* m_preferences;
    TaskService* m_taskService;
    LaunchService* m_launchService;
    OutputFlusher* m_outputFlusher;

    QList<ProjectPtr> m_projects;
    TaskPtr m_selectedTask;
    SitePtr m_selectedSite;
    bool m_creationFormShown = false;
    ProjectPtr m_configuringProject;
    ProjectPtr m_launchTargetProject;
    bool m_settingsShown = false;
    double m_leftPaneWidth = 300;
    bool m_loading = true;
    QSet<QString> m_removingPaths;
    QStringList m_importingPaths;
    OrderedMap<QString> m_importErrors;
    // Saved projects that failed to load: saved with the list until the user dismisses their
    // error row, so that Retry can load them once they are mended, after a restart too.
    OrderedMap<ProjectPtr> m_unloadedSaved;
    std::map<QString, OutputBuffer> m_outputBuffers;
    std::map<QString, std::unique_ptr<DirectoryWatcher>> m_packageJsonWatchers;
    TeamChoiceQueue m_teamChoices;
    QList<Team> m_teams;
    QString m_adminUrl;
    std::optional<QString> m_bannerMessage;
    std::optional<QString> m_prefilledService;
    ProjectPtr m_pendingLaunchProject;
    SitePtr m_pendingLaunchSite;
    bool m_disposed = false;
    // Settled by dispose once every task process has ended.
    std::shared_ptr<SharedOperation<bool>> m_tasksStopped;
    // Saves of the project list under way, and what settles when the last one ends.
    int m_savesInFlight = 0;
    std::shared_ptr<SharedOperation<bool>> m_savesWritten;
    // Launch keys of the launches that the user cancelled and that have not ended yet.
    QSet<QString> m_cancelledLaunches;
    // Task keys of the tasks that the user stopped and whose process has not ended yet.
    QSet<QString> m_stoppingTasks;
    std::optional<QString> m_notice;
};

} // namespace vok
