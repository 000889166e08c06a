#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include "models/launch_record.h"
#include "models/project.h"
#include "models/project_type.h"
#include "models/team.h"
#include "publish/launch_service.h"
#include "services/binary_manager.h"
#include "services/preferences_service.h"
#include "services/project_service.h"
#include "services/task_service.h"
#include "store/project_list.h"
#include "util/circular_buffer.h"

namespace vok {

class Launches;
class Navigation;
class ProjectCreation;
class TaskRuns;

// The one place where the app's state changes: views read its fields and call its operations.
// It is made of parts, each with a responsibility of its own: the project list (ProjectList),
// what the right-hand pane shows (Navigation), the tasks the user runs (TaskRuns), launches
// (Launches) and projects made from a template (ProjectCreation). This class holds them
// together and does what takes more than one of them, such as removing a project.
//
// Views hear of changes through narrow signals: projectsChanged() for the list and the state of
// its tasks and sites, navigationChanged() for the selection and the forms, taskChanged(key)
// for a task's output, launchChanged(key) for a launch's log lines and upload figures;
// changed() follows each of them.
//
// Operations that run something (tasks, launches, creations) hand their callbacks the project's
// path and the task's or site's name, not objects: a project is replaced whenever its
// package.json is read again, and each callback updates the task or site of that name in the
// project listed under that path at the time it runs.
class ProjectProvider : public QObject {
    Q_OBJECT
public:
    // What the store works with.
    struct Services {
        std::shared_ptr<ProjectService> projectService;
        // Never owned by the store; must outlive it.
        PreferencesService* preferences = nullptr;
        // Where the store's task runner and builds find Bun.
        std::shared_ptr<BinaryManager> binaryManager;
        // Taken over by the store; one that builds with binaryManager when none is given.
        std::unique_ptr<LaunchService> launchService;
        // The shortest time between two copies of a running task's output into its task.
        std::chrono::milliseconds outputFrame = std::chrono::milliseconds(16);
    };

    explicit ProjectProvider(Services services, QObject* parent = nullptr);
    ~ProjectProvider() override;

    ProjectList& projectList() { return *m_list; }
    Navigation& navigation() { return *m_navigation; }
    TaskRuns& taskRuns() { return *m_tasks; }
    Launches& launches() { return *m_launches; }
    ProjectCreation& creation() { return *m_creation; }

    // The project list.
    const QList<ProjectPtr>& projects() const { return m_list->projects(); }
    // The listed project at path; none when no listed project has that path.
    ProjectPtr findProject(const QString& path) const { return m_list->find(path); }
    bool loading() const { return m_list->loading(); }
    const QSet<QString>& removingPaths() const { return m_list->removingPaths(); }
    const QStringList& importingPaths() const { return m_list->importingPaths(); }
    const OrderedMap<QString>& importErrors() const { return m_list->importErrors(); }
    QStringList watchedPaths() const { return m_list->watchedPaths(); }

    // The right-hand pane.
    const TaskPtr& selectedTask() const;
    const SitePtr& selectedSite() const;
    bool creationFormShown() const;
    const ProjectPtr& configuringProject() const;
    const ProjectPtr& launchTargetProject() const;
    bool settingsShown() const;
    const std::optional<QString>& bannerMessage() const;
    const std::optional<QString>& prefilledService() const;
    const ProjectPtr& pendingLaunchProject() const;
    const SitePtr& pendingLaunchSite() const;
    // The task key of the selected task and the launch key of the selected site; none when
    // nothing listed is selected.
    std::optional<QString> selectedTaskKey() const;
    std::optional<QString> selectedLaunchKey() const;
    // A message for the user in passing (a snack bar), given out once.
    std::optional<QString> takeNotice();

    // Launches.
    bool teamSelectionPending() const;
    std::optional<QString> teamSelectionLaunchKey() const;
    // Whether the team choice shown is the one of this site's launch; never for a site that no
    // listed project holds.
    bool teamSelectionIsFor(const SitePtr& site) const;
    // Choices of other launches that wait for their turn behind the shown one.
    qsizetype waitingTeamChoices() const;
    const QList<Team>& teams() const;
    const QString& adminUrl() const;

    // Tasks (by task key) and launches (by launch key) that the user stopped and that have not
    // ended yet: a process on its way out, a launch that finishes its current step first.
    const QSet<QString>& stoppingTasks() const;
    const QSet<QString>& stoppingLaunches() const;
    // Whether the listed task or site (the very object) is stopping.
    bool isStopping(const TaskPtr& task) const;
    bool isStopping(const SitePtr& site) const;
    // The output buffer of a task key, or null when none was made.
    const CircularBuffer* outputBuffer(const QString& taskKey) const;
    QStringList outputBufferKeys() const;

    bool isDisposed() const { return m_disposed; }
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
    // Lists the project in folder (read as an import reads it) or, when it is listed already,
    // selects its first site. A folder that cannot be read as a project is told in a notice.
    QCoro::Task<void> openFolder(QString folder);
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
    // The same as far as the suggestion: the launch view shows what a launch would send and
    // what looks published by mistake; the service is left as it was, and so is the site.
    QCoro::Task<void> previewLaunch(ProjectPtr project, SitePtr site);
    // The listed site's last launches, newest first, as its history keeps them (see
    // Launches::history).
    const QList<LaunchRecord>& launchHistory(const SitePtr& site);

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
    TaskService& taskService();
    LaunchService& launchService();
    PreferencesService& preferences() { return *m_preferences; }

signals:
    void changed();
    void projectsChanged();
    void navigationChanged();
    void taskChanged(QString taskKey);
    void launchChanged(QString launchKey);
    // A task's process ended: by itself, or stopped by the user.
    void taskEnded(QString projectPath, QString taskName, int exitCode, bool stoppedByUser);
    // A launch ended: live, failed, or cancelled by the user.
    void launchEnded(QString projectPath, QString siteName, bool success, bool cancelledByUser);

private:
    std::shared_ptr<ProjectService> m_projectService;
    PreferencesService* m_preferences;
    Navigation* m_navigation;
    ProjectList* m_list;
    TaskRuns* m_tasks;
    Launches* m_launches;
    ProjectCreation* m_creation;
    bool m_disposed = false;
};

} // namespace vok
