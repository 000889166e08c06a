/*
 * Joins the parts of the store behind one object: calls from views come in here and go on to the
 * part concerned, and the parts' signals come back through the constructor's connections. Where an
 * operation needs several parts, the order is set here: change the list, adjust the selection,
 * notify once, then save. The parts share one ProjectList and one Navigation, so a step taken in
 * either is seen by the others at once. Once m_disposed is set, the notifying lambdas drop what
 * still arrives. openFolder and removeProject carry on after waiting, so they hold a QPointer to
 * the store and test it before touching a member.
 */
#include "store/project_provider.h"

#include <QCoroSignal>

#include <exception>
#include <utility>

#include <QPointer>

#include "models/task_utils.h"
#include "services/task_build_runner.h"
#include "store/launches.h"
#include "store/navigation.h"
#include "store/project_creation.h"
#include "store/task_runs.h"
#include "util/path_utils.h"

namespace vok {

// The parts are built in the order the header declares them, and each is given references to
// earlier ones, so moving a declaration would hand out a pointer not yet set. The preferences
// pointer is dereferenced here and must not be null. The project service is moved into its member
// first, and the parts are then given that member, not the emptied argument. All parts are QObject
// children of the store, which deletes them.
ProjectProvider::ProjectProvider(Services services, QObject* parent)
    : QObject(parent), m_projectService(std::move(services.projectService)),
      m_preferences(services.preferences), m_navigation(new Navigation(this)),
      m_list(new ProjectList(m_projectService, *m_preferences, *m_navigation, this)),
      m_tasks(
          new TaskRuns(services.binaryManager, services.outputFrame, *m_list, *m_navigation, this)),
      m_launches(new Launches(services.launchService
                                  ? std::move(services.launchService)
                                  : std::make_unique<LaunchService>(
                                        std::make_shared<TaskBuildRunner>(services.binaryManager)),
                              services.outputFrame, *m_preferences, *m_list, *m_navigation, this)),
      m_creation(new ProjectCreation(m_projectService, *m_list, *m_tasks, *m_navigation, this)) {
    // Every part's news reaches views through the signal for its kind, then through changed().
    const auto projects = [this] {
        // Parts may still emit while they wind down, so each of these lambdas checks the flag at
        // the time of the signal.
        if (m_disposed)
            return;
        // The narrow signal goes first, so a view listening to changed() runs after those
        // listening for the list alone.
        emit projectsChanged();
        emit changed();
    };
    connect(m_list, &ProjectList::changed, this, projects);
    connect(m_tasks, &TaskRuns::changed, this, projects);
    connect(m_launches, &Launches::changed, this, projects);
    connect(m_creation, &ProjectCreation::changed, this, projects);
    connect(m_navigation, &Navigation::changed, this, [this] {
        if (m_disposed)
            return;
        emit navigationChanged();
        emit changed();
    });
    connect(m_tasks, &TaskRuns::outputChanged, this, [this](const QString& key) {
        if (m_disposed)
            return;
        emit taskChanged(key);
        emit changed();
    });
    connect(m_launches, &Launches::progressChanged, this, [this](const QString& key) {
        if (m_disposed)
            return;
        emit launchChanged(key);
        emit changed();
    });
    // Passed on signal to signal with their arguments unchanged. They report an event, not a state
    // to read again, so no changed() follows from here.
    connect(m_tasks, &TaskRuns::taskEnded, this, &ProjectProvider::taskEnded);
    connect(m_launches, &Launches::launchEnded, this, &ProjectProvider::launchEnded);
    // Comes after the connections, so that whatever loading emits is heard. A QCoro task starts
    // running when called and goes on when its handle is dropped, so nobody has to wait for it
    // here.
    loadProjects();
}

// Disposal has to happen in this body: the parts are children, deleted only later by the QObject
// destructor, when the members of this class are already gone.
ProjectProvider::~ProjectProvider() {
    if (!m_disposed)
        dispose();
}

// ----------------------------------------------------------------------------------------------
// Reading

const TaskPtr& ProjectProvider::selectedTask() const {
    return m_navigation->selectedTask();
}
const SitePtr& ProjectProvider::selectedSite() const {
    return m_navigation->selectedSite();
}
bool ProjectProvider::creationFormShown() const {
    return m_navigation->creationFormShown();
}
const ProjectPtr& ProjectProvider::configuringProject() const {
    return m_navigation->configuringProject();
}
const ProjectPtr& ProjectProvider::launchTargetProject() const {
    return m_navigation->launchTargetProject();
}
bool ProjectProvider::settingsShown() const {
    return m_navigation->settingsShown();
}
const std::optional<QString>& ProjectProvider::bannerMessage() const {
    return m_navigation->bannerMessage();
}
const std::optional<QString>& ProjectProvider::prefilledService() const {
    return m_navigation->prefilledService();
}
const ProjectPtr& ProjectProvider::pendingLaunchProject() const {
    return m_navigation->pendingLaunchProject();
}
const SitePtr& ProjectProvider::pendingLaunchSite() const {
    return m_navigation->pendingLaunchSite();
}
// The key needs the project as well as the task, so the lists are searched for the selected object
// itself. A selected task that no listed project holds any more gives none, just as no selection
// does.
std::optional<QString> ProjectProvider::selectedTaskKey() const {
    if (const TaskPtr& task = selectedTask())
        for (const ProjectPtr& project : projects())
            if (project->tasks().contains(task))
                return getTaskKey(*project, *task);
    return std::nullopt;
}
std::optional<QString> ProjectProvider::selectedLaunchKey() const {
    if (const SitePtr& site = selectedSite())
        for (const ProjectPtr& project : projects())
            if (project->sites().contains(site))
                return getLaunchKey(project->path(), *site);
    return std::nullopt;
}
std::optional<QString> ProjectProvider::takeNotice() {
    return m_navigation->takeNotice();
}
bool ProjectProvider::teamSelectionPending() const {
    return m_launches->teamSelectionPending();
}
std::optional<QString> ProjectProvider::teamSelectionLaunchKey() const {
    return m_launches->teamSelectionLaunchKey();
}
bool ProjectProvider::teamSelectionIsFor(const SitePtr& site) const {
    return m_launches->teamSelectionIsFor(site);
}
qsizetype ProjectProvider::waitingTeamChoices() const {
    return m_launches->waitingTeamChoices();
}
const QList<Team>& ProjectProvider::teams() const {
    return m_launches->teams();
}
const QString& ProjectProvider::adminUrl() const {
    return m_launches->adminUrl();
}
const QSet<QString>& ProjectProvider::stoppingTasks() const {
    return m_tasks->stoppingTasks();
}
const QSet<QString>& ProjectProvider::stoppingLaunches() const {
    return m_launches->stoppingLaunches();
}
bool ProjectProvider::isStopping(const TaskPtr& task) const {
    return m_tasks->isStopping(task);
}
bool ProjectProvider::isStopping(const SitePtr& site) const {
    return m_launches->isStopping(site);
}
const CircularBuffer* ProjectProvider::outputBuffer(const QString& taskKey) const {
    return m_tasks->outputBuffer(taskKey);
}
QStringList ProjectProvider::outputBufferKeys() const {
    return m_tasks->outputBufferKeys();
}
TaskService& ProjectProvider::taskService() {
    return m_tasks->taskService();
}
LaunchService& ProjectProvider::launchService() {
    return m_launches->launchService();
}

// ----------------------------------------------------------------------------------------------
// Loading and disposal

QCoro::Task<void> ProjectProvider::loadProjects() {
    return m_list->load();
}

// May be called more than once; later calls do nothing. It only starts the ending, and whenStopped
// is what waits for it.
void ProjectProvider::dispose() {
    if (m_disposed)
        return;
    // From here on nothing notifies, and callbacks of what still ends change nothing.
    m_disposed = true;
    // The list comes last because the three parts before it were built on it.
    m_tasks->dispose();
    m_launches->dispose();
    m_creation->dispose();
    m_list->dispose();
    disconnect(this, &ProjectProvider::changed, nullptr, nullptr);
}

// The saves are asked about only after the tasks have ended, so a save begun in the meantime is
// waited for too. The store is used again after the first wait and must live until this completes.
QCoro::Task<void> ProjectProvider::whenStopped() {
    co_await m_tasks->whenStopped();
    co_await m_list->whenSaved();
}

// ----------------------------------------------------------------------------------------------
// The project list

QCoro::Task<void> ProjectProvider::addProject(ProjectPtr project) {
    // Like the other coroutines here, this takes its argument by value: a reference could dangle
    // once the caller has returned and the coroutine is still suspended.
    co_await m_list->add(std::move(project));
}

QCoro::Task<void> ProjectProvider::openFolder(QString folder) {
    const QString path = normalizePath(folder);
    // The wait below is a loop because projectsChanged also fires for reasons other than the end
    // of loading, so loading() is read again each time.
    QPointer<ProjectProvider> self(this);
    // The saved list first: the folder may be in it.
    while (self && !m_disposed && loading())
        co_await qCoro(this, &ProjectProvider::projectsChanged);
    // The pointer is tested before the flag: if the store was destroyed during the wait, reading
    // m_disposed would itself touch freed memory.
    if (!self || m_disposed)
        co_return;
    for (const ProjectPtr& project : projects()) {
        if (project->path() != path)
            continue;
        // A listed project without sites has nothing to select, so opening its folder then changes
        // nothing.
        if (!project->sites().isEmpty())
            selectLaunch(project->sites().first());
        co_return;
    }
    // A copy, kept in the coroutine's frame, so that the import still has a service to run on if
    // the store goes away while it is awaited.
    ProjectService service = projectService();
    const Result<ProjectPtr> imported = co_await service.importProjectAt(path);
    if (!self || m_disposed)
        co_return;
    if (!imported.isSuccess()) {
        m_navigation->setNotice(imported.error());
        co_return;
    }
    co_await addProject(imported.value());
}

// Runs in the order mark as removing, stop, take off, notify, save, unmark. The project stays
// listed until its tasks have stopped, and the mark lets views show that it is on its way out.
QCoro::Task<void> ProjectProvider::removeProject(ProjectPtr project) {
    const QString path = project->path();
    // A second request for a path already being removed returns at once; it does not wait for the
    // first to finish.
    if (m_disposed || m_list->removingPaths().contains(path))
        co_return;
    QPointer<ProjectProvider> self(this);
    m_list->setRemoving(path, true);
    m_list->notifyChanged();

    // An exception is held here rather than left to escape, so that the removing mark is cleared
    // on failure as well as on success before the caller sees the error.
    std::exception_ptr error;
    try {
        // The view may hold an object that a reload has since replaced; the running tasks and
        // launches belong to the listed one.
        const ProjectPtr listed = m_list->current(project);
        std::vector<QCoro::Task<void>> stops = m_tasks->stopAll(listed);
        m_launches->cancelAllOf(listed);
        // The stops are already under way when the first is awaited, so waiting in turn takes
        // about as long as the slowest: stops of 1, 3 and 2 seconds take about 3, not 6. If one
        // throws, the project is not taken off.
        for (QCoro::Task<void>& stop : stops)
            co_await std::move(stop);
        if (!self || m_disposed)
            co_return;

        // Cleared only now, since a process may write until it has ended.
        m_tasks->clearProjectOutput(normalizePath(path));
        const QList<ProjectPtr> removed = m_list->takeOff(project);
        // Gets the objects as well as the path, because the selection may hold the listed
        // project's task or one from the older object the view gave.
        m_navigation->forgetProject(path, removed);
        // Views lose the row before the write to disk. If the save then fails, the project stays
        // off the list in memory and the error goes to the caller.
        m_list->notifyChanged();
        co_await m_list->save();
    } catch (...) {
        error = std::current_exception();
    }
    if (self && m_list->removingPaths().contains(path)) {
        m_list->setRemoving(path, false);
        m_list->notifyChanged();
    }
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<void> ProjectProvider::reorderProjects(int from, int to) {
    co_await m_list->reorder(from, to);
}

QCoro::Task<void> ProjectProvider::updateProjectAfterConfiguration(ProjectPtr project) {
    // A project removed while its form was open gives a negative index and is left out. Nothing is
    // awaited between finding the index and using it, so it cannot go stale.
    const qsizetype index = m_list->indexOf(project->path());
    if (m_disposed || index < 0)
        co_return;
    m_list->replaceCarryingOver(index, project);
    m_navigation->hideProjectConfiguration();
    m_list->notifyChanged();
    co_await m_list->save();
}

QCoro::Task<void> ProjectProvider::updateProjectAfterLaunchCreation(ProjectPtr project) {
    const qsizetype index = m_list->indexOf(project->path());
    if (m_disposed || index < 0)
        co_return;
    // The placed object, not the argument, is used from here on, since it is the one listed and
    // carries the running state.
    const ProjectPtr placed = m_list->replaceCarryingOver(index, project);
    if (placed->sites().isEmpty()) {
        m_navigation->hideLaunchCreation();
    } else {
        // Relies on a new site being appended to the project's sites. Selecting it also closes the
        // creation form, so only the branch without sites hides the form itself.
        const SitePtr added = placed->sites().last();
        m_navigation->selectLaunch(added);
        // Detached, so that the save below does not wait for the whole launch to end.
        m_launches->toggleDetached(placed, added);
    }
    m_list->notifyChanged();
    co_await m_list->save();
}

void ProjectProvider::dismissImportError(QString path) {
    m_list->dismissImportError(std::move(path));
}

QCoro::Task<void> ProjectProvider::retryImportProject(QString path) {
    co_await m_list->retryImport(std::move(path));
}

void ProjectProvider::updateTask(const ProjectPtr& project, const TaskPtr& oldTask,
                                 const TaskPtr& newTask) {
    // The list's step emits no changed() of its own, so a caller that wants the rows redrawn
    // notifies through the list afterwards.
    m_list->replaceTask(project, oldTask, newTask);
}

void ProjectProvider::updateLaunchTarget(const ProjectPtr& project, const SitePtr& oldSite,
                                         const SitePtr& newSite) {
    m_list->replaceSite(project, oldSite, newSite);
}

// ----------------------------------------------------------------------------------------------
// The right-hand pane

void ProjectProvider::showCreationForm() {
    m_navigation->showCreationForm();
}

void ProjectProvider::hideCreationForm() {
    m_navigation->hideCreationForm();
}

void ProjectProvider::showProjectConfiguration(ProjectPtr project) {
    m_navigation->showProjectConfiguration(std::move(project));
}

void ProjectProvider::hideProjectConfiguration() {
    m_navigation->hideProjectConfiguration();
}

void ProjectProvider::showLaunchCreation(ProjectPtr project) {
    m_navigation->showLaunchCreation(std::move(project));
}

void ProjectProvider::hideLaunchCreation() {
    m_navigation->hideLaunchCreation();
}

void ProjectProvider::showSettings(std::optional<QString> bannerMessage,
                                   std::optional<QString> prefilledService) {
    m_navigation->showSettings(std::move(bannerMessage), std::move(prefilledService));
}

void ProjectProvider::hideSettings(bool keysSaved) {
    // The settings close in every case, even after disposal; only what happens to the refused
    // launch depends on the checks that follow.
    const std::optional<Navigation::PendingLaunch> pending = m_navigation->hideSettings();
    if (!pending || m_disposed)
        return;
    // Opening the settings again for a key the user chose not to give would leave no way out.
    if (keysSaved)
        m_launches->toggleDetached(pending->project, pending->site, false);
    else
        m_launches->giveUpForWantOfKey(pending->site);
}

void ProjectProvider::selectTask(TaskPtr task) {
    m_navigation->selectTask(std::move(task));
}

void ProjectProvider::selectLaunch(SitePtr site) {
    m_navigation->selectLaunch(std::move(site));
}

// ----------------------------------------------------------------------------------------------
// Tasks, launches and creations

QCoro::Task<void> ProjectProvider::toggleTask(ProjectPtr project, TaskPtr task) {
    if (m_disposed)
        co_return;
    // A create task is run by ProjectCreation, not by TaskRuns. Toggling it retries a failed
    // creation and does nothing in any other status, so a creation under way cannot be stopped
    // this way.
    if (task->type() == TaskType::create) {
        if (task->status() == TaskStatus::failed)
            co_await m_creation->retry(project);
        co_return;
    }
    co_await m_tasks->toggle(std::move(project), std::move(task));
}

QCoro::Task<void> ProjectProvider::toggleLaunch(ProjectPtr project, SitePtr site) {
    co_await m_launches->toggle(std::move(project), std::move(site));
}

const QList<LaunchRecord>& ProjectProvider::launchHistory(const SitePtr& site) {
    // The site is looked up as an object, so a null one, or one that a reload has replaced, falls
    // through to the empty list.
    for (const ProjectPtr& project : m_list->projects())
        if (site && project->sites().contains(site))
            return m_launches->history(project, site);
    // Static because the method returns a reference, which must outlive the call.
    static const QList<LaunchRecord> kNone;
    return kNone;
}

QCoro::Task<void> ProjectProvider::previewLaunch(ProjectPtr project, SitePtr site) {
    // Uses the same toggle as a real launch; the mode is what sets a preview apart.
    co_await m_launches->toggle(std::move(project), std::move(site), true,
                                LaunchRun::Mode::preview);
}

void ProjectProvider::completeTeamSelection(QString teamId) {
    m_launches->completeTeamSelection(std::move(teamId));
}

void ProjectProvider::requestTeamCreation() {
    m_launches->requestTeamCreation();
}

void ProjectProvider::refreshTeamList() {
    m_launches->refreshTeamList();
}

void ProjectProvider::cancelTeamSelection() {
    m_launches->cancelTeamSelection();
}

QCoro::Task<void> ProjectProvider::createAndAddProject(QString parentDirectory, QString name,
                                                       ProjectType type) {
    co_await m_creation->create(std::move(parentDirectory), std::move(name), type);
}

std::optional<QString> ProjectProvider::creationConflict(const QString& parentDirectory,
                                                         const QString& name) const {
    return m_creation->conflict(parentDirectory, name);
}

QCoro::Task<void> ProjectProvider::retryCreateProject(ProjectPtr project) {
    // The create task's status is not looked at here, as toggleTask does, so a caller should offer
    // this only for a creation that failed.
    co_await m_creation->retry(std::move(project));
}

} // namespace vok
