#include "store/project_provider.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include "build_settings.h"
#include "models/launch_result.h"
#include "store/output_flusher.h"
#include "util/errors.h"
#include "util/path_utils.h"
#include "util/task_utils.h"

namespace vok {

namespace {

ProjectProvider* g_store = nullptr;

const QString kCreateTaskName = QStringLiteral("create");

QString defaultAdminUrl() {
    return QString::fromUtf8(build::kDefaultAdminUrl);
}

TaskPtr firstTaskOfType(const Project& project, TaskType type) {
    for (const TaskPtr& task : project.tasks())
        if (task->type() == type)
            return task;
    return nullptr;
}

// The folder that holds path: the path without its last segment.
QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QCoro::Task<void> settleWhenDone(QCoro::Task<void> work,
                                 std::shared_ptr<SharedOperation<bool>> done) {
    co_await std::move(work);
    done->succeed(true);
}

// An answer that is ready at once, for a team choice that cannot be shown.
QCoro::Task<TeamSelectionResult> answered(TeamSelectionResult result) {
    co_return result;
}

template <typename T> QList<T> without(const QList<T>& list, const T& value) {
    QList<T> copy = list;
    copy.removeAll(value);
    return copy;
}

template <typename T> QList<T> with(const QList<T>& list, const T& value) {
    QList<T> copy = list;
    copy.append(value);
    return copy;
}

template <typename V> OrderedMap<V> withoutKey(const OrderedMap<V>& map, const QString& key) {
    OrderedMap<V> copy;
    for (const auto& entry : map)
        if (entry.first != key)
            copy.append(entry);
    return copy;
}

OrderedMap<QString> withEntry(const OrderedMap<QString>& map, const QString& key,
                              const QString& value) {
    OrderedMap<QString> copy;
    bool replaced = false;
    for (const auto& entry : map) {
        if (entry.first == key) {
            copy.append({key, value});
            replaced = true;
        } else {
            copy.append(entry);
        }
    }
    if (!replaced)
        copy.append({key, value});
    return copy;
}

} // namespace

ProjectProvider::ProjectProvider(Services services, QObject* parent)
    : QObject(parent),
      m_projectService(services.projectService ? std::move(services.projectService)
                                               : std::make_shared<ProjectService>()),
      m_preferences(services.preferences ? services.preferences : &PreferencesService::shared()),
      m_taskService(new TaskService(std::move(services.binaryManager), this)),
      m_launchService(services.launchService ? services.launchService.release()
                                             : new LaunchService()),
      m_outputFlusher(new OutputFlusher([this] { notify(); }, services.outputFrame, this)),
      m_adminUrl(defaultAdminUrl()) {
    m_launchService->setParent(this);
    g_store = this;
    loadProjects();
}

ProjectProvider::ProjectProvider(std::shared_ptr<ProjectService> projectService,
                                 PreferencesService* preferences, QObject* parent)
    : ProjectProvider(Services{std::move(projectService), preferences, nullptr, nullptr,
                               std::chrono::milliseconds(16)},
                      parent) {}

ProjectProvider::~ProjectProvider() {
    if (!m_disposed)
        dispose();
    if (g_store == this)
        g_store = nullptr;
}

ProjectProvider* ProjectProvider::globalInstance() {
    return g_store;
}

QStringList ProjectProvider::watchedPaths() const {
    QStringList paths;
    for (const auto& [path, watcher] : m_packageJsonWatchers)
        paths.append(path);
    return paths;
}

std::optional<QString> ProjectProvider::teamSelectionLaunchKey() const {
    if (const TeamChoicePtr& choice = m_teamChoices.current())
        return choice->launchKey;
    return std::nullopt;
}

bool ProjectProvider::teamSelectionIsFor(const SitePtr& site) const {
    const std::optional<QString> key = teamSelectionLaunchKey();
    if (!key || !site)
        return false;
    for (const ProjectPtr& project : m_projects)
        if (project->sites().contains(site))
            return *key == getLaunchKey(project->path(), *site);
    return false;
}

bool ProjectProvider::isStopping(const TaskPtr& task) const {
    for (const ProjectPtr& project : m_projects)
        if (task && project->tasks().contains(task))
            return m_stoppingTasks.contains(getTaskKey(*project, *task));
    return false;
}

bool ProjectProvider::isStopping(const SitePtr& site) const {
    for (const ProjectPtr& project : m_projects)
        if (site && project->sites().contains(site))
            return m_cancelledLaunches.contains(getLaunchKey(project->path(), *site));
    return false;
}

const CircularBuffer* ProjectProvider::outputBuffer(const QString& taskKey) const {
    const auto it = m_outputBuffers.find(taskKey);
    return it == m_outputBuffers.end() ? nullptr : &it->second.buffer;
}

QStringList ProjectProvider::outputBufferKeys() const {
    QStringList keys;
    for (const auto& [key, entry] : m_outputBuffers)
        keys.append(key);
    return keys;
}

void ProjectProvider::notify() {
    if (!m_disposed)
        emit changed();
}

void ProjectProvider::closePanels() {
    m_creationFormShown = false;
    m_configuringProject = nullptr;
    m_launchTargetProject = nullptr;
    m_settingsShown = false;
}

// ----------------------------------------------------------------------------------------------
// Loading and disposal

QCoro::Task<void> ProjectProvider::loadProjects() {
    QPointer<ProjectProvider> self(this);
    // Held here too: a reload still running when the store goes keeps its service alive.
    const std::shared_ptr<ProjectService> projectService = m_projectService;
    m_loading = true;
    notify();
    const QList<ProjectPtr> saved = co_await m_preferences->getProjects();
    if (!self || m_disposed)
        co_return;
    if (const std::optional<QString> kept = m_preferences->takeUnreadableProjectListKey())
        m_notice = QStringLiteral("The saved project list could not be read, so the list starts "
                                  "empty. Its text is kept in the preferences under \"%1\".")
                       .arg(*kept);
    QList<ProjectPtr> loaded;
    OrderedMap<QString> errors;
    OrderedMap<ProjectPtr> unloaded;
    for (const ProjectPtr& project : saved) {
        const Result<ProjectPtr> result = co_await projectService->reloadProject(project);
        if (!self || m_disposed)
            co_return;
        if (result.isSuccess()) {
            loaded.append(result.value());
            startWatchingPackageJson(result.value());
        } else {
            errors.append({project->path(), result.error()});
            unloaded.append({project->path(), project});
        }
    }
    m_projects = loaded;
    m_importErrors = errors;
    m_unloadedSaved = unloaded;
    m_loading = false;
    notify();
}

void ProjectProvider::dispose() {
    if (m_disposed)
        return;
    // From here on nothing notifies, and callbacks of what still ends change nothing.
    m_disposed = true;
    // Every running task gets SIGTERM before this returns; the escalation to SIGKILL, if a
    // process lingers, happens later on the event loop.
    m_tasksStopped = std::make_shared<SharedOperation<bool>>();
    settleWhenDone(m_taskService->dispose(), m_tasksStopped);
    m_launchService->dispose();
    m_outputFlusher->clear();
    m_outputBuffers.clear();
    m_packageJsonWatchers.clear();
    // A launch that waits for a team choice is cancelled by now; answering lets it end.
    for (const TeamChoicePtr& choice : m_teamChoices.takeAll())
        choice->answer->succeed(TeamSelectionResult::cancelled());
    disconnect(this, &ProjectProvider::changed, nullptr, nullptr);
}

QCoro::Task<void> ProjectProvider::whenStopped() {
    const auto tasksStopped = m_tasksStopped;
    if (tasksStopped)
        co_await tasksStopped->result();
    const auto savesWritten = m_savesWritten;
    if (savesWritten)
        co_await savesWritten->result();
}

// ----------------------------------------------------------------------------------------------
// The project list

qsizetype ProjectProvider::indexOfPath(const QString& path) const {
    for (qsizetype i = 0; i < m_projects.size(); ++i)
        if (m_projects[i]->path() == path)
            return i;
    return -1;
}

ProjectPtr ProjectProvider::findProject(const QString& path) const {
    const qsizetype index = indexOfPath(path);
    return index < 0 ? nullptr : m_projects[index];
}

ProjectPtr ProjectProvider::currentProject(const ProjectPtr& project) const {
    const qsizetype index = indexOfPath(project->path());
    return index < 0 ? project : m_projects[index];
}

std::pair<ProjectPtr, TaskPtr> ProjectProvider::resolveTask(const ProjectPtr& project,
                                                            const TaskPtr& task) const {
    const ProjectPtr current = currentProject(project);
    if (current->tasks().contains(task))
        return {current, task};
    if (TaskPtr named = current->findTask(task->name()))
        return {current, named};
    return {project, task};
}

std::pair<ProjectPtr, SitePtr> ProjectProvider::resolveSite(const ProjectPtr& project,
                                                            const SitePtr& site) const {
    const ProjectPtr current = currentProject(project);
    if (current->sites().contains(site))
        return {current, site};
    if (SitePtr named = current->findSite(site->name()))
        return {current, named};
    return {project, site};
}

void ProjectProvider::replaceListedProject(qsizetype index, const ProjectPtr& project) {
    QList<ProjectPtr> projects = m_projects;
    projects[index] = project;
    m_projects = projects;
}

ProjectPtr ProjectProvider::carryOverRunning(const ProjectPtr& listed, const ProjectPtr& reread) {
    if (!listed || listed == reread)
        return reread;
    bool carried = false;
    QList<TaskPtr> tasks = reread->tasks();
    for (TaskPtr& task : tasks) {
        const TaskPtr old = listed->findTask(task->name());
        if (!old || old->status() != TaskStatus::running)
            continue;
        // The process goes on under the same task key; the re-read task shows it.
        const TaskPtr kept =
            std::make_shared<const Task>(task->name(), task->command(), task->type(), old->status(),
                                         old->lastExitCode(), old->output());
        if (m_selectedTask == old)
            m_selectedTask = kept;
        task = kept;
        carried = true;
    }
    QList<SitePtr> sites = reread->sites();
    for (SitePtr& site : sites) {
        const SitePtr old = listed->findSite(site->name());
        if (!old || old->status() == TaskStatus::idle)
            continue;
        const SitePtr kept = std::make_shared<const Site>(
            site->name(), site->domain(), site->service(), old->status(), old->steps());
        if (m_selectedSite == old)
            m_selectedSite = kept;
        site = kept;
        carried = true;
    }
    if (!carried)
        return reread;
    return std::make_shared<Project>(reread->name(), reread->path(), tasks, sites,
                                     reread->directory());
}

QCoro::Task<void> ProjectProvider::saveProjects() {
    QPointer<ProjectProvider> self(this);
    PreferencesService* preferences = m_preferences;
    if (m_savesInFlight++ == 0)
        m_savesWritten = std::make_shared<SharedOperation<bool>>();
    const auto written = m_savesWritten;
    std::exception_ptr error;
    // The listed projects in their order, then the saved ones that failed to load.
    QList<ProjectPtr> saved = m_projects;
    for (const auto& [path, project] : m_unloadedSaved)
        if (indexOfPath(path) < 0)
            saved.append(project);
    try {
        co_await preferences->saveProjects(saved);
    } catch (...) {
        error = std::current_exception();
    }
    if (self && --m_savesInFlight == 0)
        written->succeed(true);
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<void> ProjectProvider::addProject(ProjectPtr project) {
    const QString path = project->path();
    if (m_disposed || m_importingPaths.contains(path) || indexOfPath(path) >= 0)
        co_return;
    QPointer<ProjectProvider> self(this);
    m_importingPaths = with(m_importingPaths, path);
    m_importErrors = withoutKey(m_importErrors, path);
    m_unloadedSaved = withoutKey(m_unloadedSaved, path);
    notify();

    std::exception_ptr error;
    try {
        QList<ProjectPtr> projects{project};
        projects.append(m_projects);
        m_projects = projects;
        m_creationFormShown = false;
        startWatchingPackageJson(project);
        m_importingPaths = without(m_importingPaths, path);
        notify();
        co_await saveProjects();
    } catch (...) {
        error = std::current_exception();
    }
    if (!error || !self || m_disposed)
        co_return;
    m_importErrors = withEntry(m_importErrors, path, displayText(error));
    QList<ProjectPtr> projects;
    for (const ProjectPtr& listed : m_projects)
        if (listed->path() != path)
            projects.append(listed);
    m_projects = projects;
    stopWatchingPackageJson(path);
    m_importingPaths = without(m_importingPaths, path);
    notify();
}

QCoro::Task<void> ProjectProvider::removeProject(ProjectPtr project) {
    const QString path = project->path();
    if (m_disposed || m_removingPaths.contains(path))
        co_return;
    QPointer<ProjectProvider> self(this);
    QSet<QString> removing = m_removingPaths;
    removing.insert(path);
    m_removingPaths = removing;

    std::exception_ptr error;
    try {
        const ProjectPtr listed = currentProject(project);
        // The stops run at the same time; each sends SIGTERM before it first waits.
        std::vector<QCoro::Task<void>> stops;
        for (const TaskPtr& task : listed->tasks())
            if (m_taskService->isTaskRunning(*listed, *task))
                stops.push_back(m_taskService->stopTask(listed, task));
        for (const SitePtr& site : listed->sites())
            if (site->status() == TaskStatus::running)
                m_launchService->cancelLaunch(getLaunchKey(listed->path(), *site));
        // Only this project's launches give up their team choice; another project's launch
        // keeps its own.
        cancelTeamChoicesWhere(
            [&path](const TeamChoice& choice) { return choice.projectPath == path; });
        for (QCoro::Task<void>& stop : stops)
            co_await std::move(stop);
        if (!self || m_disposed)
            co_return;

        stopWatchingPackageJson(path);
        clearProjectBuffers(normalizePath(path));
        // Every object listed under the path goes: a reload may have replaced the one given.
        QList<ProjectPtr> projects;
        QList<ProjectPtr> removed{project};
        for (const ProjectPtr& entry : m_projects) {
            if (entry->path() == path)
                removed.append(entry);
            else
                projects.append(entry);
        }
        m_projects = projects;
        for (const ProjectPtr& gone : removed) {
            if (m_selectedTask && gone->tasks().contains(m_selectedTask))
                m_selectedTask = nullptr;
            if (m_selectedSite && gone->sites().contains(m_selectedSite))
                m_selectedSite = nullptr;
        }
        // Nothing may act on the project later: not its forms, nor a launch that waits for the
        // settings to close.
        if (m_configuringProject && m_configuringProject->path() == path)
            m_configuringProject = nullptr;
        if (m_launchTargetProject && m_launchTargetProject->path() == path)
            m_launchTargetProject = nullptr;
        if (m_pendingLaunchProject && m_pendingLaunchProject->path() == path) {
            m_pendingLaunchProject = nullptr;
            m_pendingLaunchSite = nullptr;
        }
        notify();
        co_await saveProjects();
    } catch (...) {
        error = std::current_exception();
    }
    if (self && m_removingPaths.contains(path)) {
        QSet<QString> remaining = m_removingPaths;
        remaining.remove(path);
        m_removingPaths = remaining;
        notify();
    }
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<void> ProjectProvider::reorderProjects(int from, int to) {
    const qsizetype count = m_projects.size();
    if (m_disposed || from < 0 || from >= count || to < 0 || to > count)
        co_return;
    QList<ProjectPtr> projects = m_projects;
    const ProjectPtr moved = projects.takeAt(from);
    if (from < to)
        --to;
    projects.insert(to, moved);
    if (from == to)
        co_return;
    m_projects = projects;
    notify();
    co_await saveProjects();
}

QCoro::Task<void> ProjectProvider::updateProjectAfterConfiguration(ProjectPtr project) {
    const qsizetype index = indexOfPath(project->path());
    if (m_disposed || index < 0)
        co_return;
    replaceListedProject(index, carryOverRunning(m_projects[index], project));
    m_configuringProject = nullptr;
    notify();
    co_await saveProjects();
}

QCoro::Task<void> ProjectProvider::updateProjectAfterLaunchCreation(ProjectPtr project) {
    const qsizetype index = indexOfPath(project->path());
    if (m_disposed || index < 0)
        co_return;
    const ProjectPtr placed = carryOverRunning(m_projects[index], project);
    replaceListedProject(index, placed);
    m_launchTargetProject = nullptr;
    if (!placed->sites().isEmpty()) {
        const SitePtr added = placed->sites().last();
        m_selectedSite = added;
        m_selectedTask = nullptr;
        toggleLaunchDetached(placed, added);
    }
    notify();
    co_await saveProjects();
}

// ----------------------------------------------------------------------------------------------
// Panels

void ProjectProvider::showCreationForm() {
    m_selectedTask = nullptr;
    m_selectedSite = nullptr;
    closePanels();
    m_creationFormShown = true;
    notify();
}

void ProjectProvider::hideCreationForm() {
    m_creationFormShown = false;
    notify();
}

void ProjectProvider::showProjectConfiguration(ProjectPtr project) {
    m_selectedTask = nullptr;
    m_selectedSite = nullptr;
    closePanels();
    m_configuringProject = std::move(project);
    notify();
}

void ProjectProvider::hideProjectConfiguration() {
    m_configuringProject = nullptr;
    notify();
}

void ProjectProvider::showLaunchCreation(ProjectPtr project) {
    m_selectedTask = nullptr;
    m_selectedSite = nullptr;
    closePanels();
    m_launchTargetProject = std::move(project);
    notify();
}

void ProjectProvider::hideLaunchCreation() {
    m_launchTargetProject = nullptr;
    notify();
}

void ProjectProvider::showSettings(std::optional<QString> bannerMessage,
                                   std::optional<QString> prefilledService) {
    m_selectedTask = nullptr;
    m_selectedSite = nullptr;
    closePanels();
    m_settingsShown = true;
    // Opened by the user rather than for a refused launch: that launch is forgotten.
    if (!bannerMessage && !prefilledService) {
        m_pendingLaunchProject = nullptr;
        m_pendingLaunchSite = nullptr;
    }
    m_bannerMessage = std::move(bannerMessage);
    m_prefilledService = std::move(prefilledService);
    notify();
}

void ProjectProvider::hideSettings(bool keysSaved) {
    m_bannerMessage.reset();
    m_prefilledService.reset();
    m_settingsShown = false;
    const ProjectPtr project = std::exchange(m_pendingLaunchProject, nullptr);
    const SitePtr site = std::exchange(m_pendingLaunchSite, nullptr);
    notify();
    if (!project || !site || m_disposed)
        return;
    // Opening the settings again for a key the user chose not to give would leave no way out.
    if (keysSaved)
        toggleLaunchDetached(project, site, false);
    else
        giveUpLaunchForWantOfKey(site);
}

void ProjectProvider::giveUpLaunchForWantOfKey(const SitePtr& site) {
    m_notice = QStringLiteral("Launch of %1 cancelled: no API key for %2")
                   .arg(site->name(), site->service());
    notify();
}

void ProjectProvider::setLeftPaneWidth(double requestedWidth, double windowWidth) {
    constexpr double minimum = 300;
    const double limit = std::max(windowWidth - 600 - 8, minimum);
    m_leftPaneWidth = std::clamp(requestedWidth, minimum, limit);
    notify();
}

// ----------------------------------------------------------------------------------------------
// Import errors

void ProjectProvider::dismissImportError(QString path) {
    m_importErrors = withoutKey(m_importErrors, path);
    m_unloadedSaved = withoutKey(m_unloadedSaved, path);
    notify();
    saveProjectsDetached();
}

QCoro::Task<void> ProjectProvider::saveProjectsDetached() {
    try {
        co_await saveProjects();
    } catch (...) {
        // The entry comes back as an error row at the next start; nothing else is lost.
    }
}

QCoro::Task<void> ProjectProvider::retryImportProject(QString path) {
    if (m_disposed)
        co_return;
    QPointer<ProjectProvider> self(this);
    const std::shared_ptr<ProjectService> projectService = m_projectService;
    m_importingPaths = with(m_importingPaths, path);
    m_importErrors = withoutKey(m_importErrors, path);
    notify();

    std::optional<QString> failure;
    std::exception_ptr error;
    bool loaded = false;
    try {
        ProjectPtr entry;
        for (const auto& [unloadedPath, project] : m_unloadedSaved)
            if (unloadedPath == path)
                entry = project;
        if (!entry) {
            const QList<ProjectPtr> saved = co_await m_preferences->getProjects();
            if (!self || m_disposed)
                co_return;
            const auto found =
                std::find_if(saved.begin(), saved.end(),
                             [&path](const ProjectPtr& p) { return p->path() == path; });
            if (found == saved.end())
                throw Exception(QStringLiteral("No saved project at ") + path);
            entry = *found;
        }
        const Result<ProjectPtr> result = co_await projectService->reloadProject(entry);
        if (!self || m_disposed)
            co_return;
        if (result.isSuccess()) {
            loaded = true;
            m_unloadedSaved = withoutKey(m_unloadedSaved, path);
            // Listed meanwhile (imported again): the listed one stays.
            if (indexOfPath(path) < 0) {
                QList<ProjectPtr> projects{result.value()};
                projects.append(m_projects);
                m_projects = projects;
                startWatchingPackageJson(result.value());
            }
        } else {
            failure = QStringLiteral("Failed to reload: ") + result.error();
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (!self || m_disposed)
        co_return;
    if (error)
        failure = QStringLiteral("Retry failed: ") + displayText(error);
    if (failure)
        m_importErrors = withEntry(m_importErrors, path, *failure);
    m_importingPaths = without(m_importingPaths, path);
    notify();
    // The list keeps the order the user now sees.
    if (loaded)
        co_await saveProjectsDetached();
}

// ----------------------------------------------------------------------------------------------
// Watching package.json

void ProjectProvider::startWatchingPackageJson(const ProjectPtr& project) {
    const QString path = project->path();
    if (m_disposed || m_packageJsonWatchers.count(path))
        return;
    const QString packageJson = QDir(path).filePath(QStringLiteral("package.json"));
    if (!QFileInfo::exists(packageJson))
        return;
    auto watcher = DirectoryWatcher::create(path);
    const QString target = normalizePath(packageJson);
    // Every event that names package.json, except its deletion, reads it again: no debouncing,
    // and reloads that overlap run side by side. Errors of the watch are ignored.
    connect(watcher.get(), &DirectoryWatcher::changed, this,
            [this, path, target](const DirectoryChange& change) {
                if (change.kind == DirectoryChange::Kind::deleted)
                    return;
                const auto matches = [&](const QString& name) {
                    return !name.isEmpty() && normalizePath(QDir(path).filePath(name)) == target;
                };
                if (matches(change.name) || matches(change.destination))
                    reloadProjectFromPath(path);
            });
    m_packageJsonWatchers.emplace(path, std::move(watcher));
}

void ProjectProvider::stopWatchingPackageJson(const QString& projectPath) {
    m_packageJsonWatchers.erase(projectPath);
}

QCoro::Task<void> ProjectProvider::reloadProjectFromPath(QString path) {
    if (indexOfPath(path) < 0)
        co_return;
    QPointer<ProjectProvider> self(this);
    const std::shared_ptr<ProjectService> projectService = m_projectService;
    const Result<ProjectPtr> result =
        co_await projectService->reloadProject(std::make_shared<Project>(QString(), path));
    if (!self || m_disposed || !result.isSuccess())
        co_return;
    // The list may have changed while the file was read: put the result where the project is
    // now, and drop it when the project was removed meanwhile.
    const qsizetype index = indexOfPath(path);
    if (index < 0)
        co_return;
    replaceListedProject(index, carryOverRunning(m_projects[index], result.value()));
    notify();
}

// ----------------------------------------------------------------------------------------------
// Output buffers

CircularBuffer& ProjectProvider::getOrCreateBuffer(const QString& key, const QString& projectPath) {
    auto it = m_outputBuffers.find(key);
    if (it == m_outputBuffers.end())
        it = m_outputBuffers
                 .emplace(key, OutputBuffer{projectPath,
                                            CircularBuffer(CircularBuffer::defaultCapacity)})
                 .first;
    return it->second.buffer;
}

CircularBuffer& ProjectProvider::getOrCreateBuffer(const Project& project, const Task& task) {
    return getOrCreateBuffer(getTaskKey(project, task), normalizePath(project.path()));
}

void ProjectProvider::clearBuffer(const Project& project, const Task& task) {
    const QString key = getTaskKey(project, task);
    m_outputFlusher->forget(key);
    const auto it = m_outputBuffers.find(key);
    if (it != m_outputBuffers.end())
        it->second.buffer.clear();
}

void ProjectProvider::clearProjectBuffers(const QString& projectPath) {
    // Matched by the project the buffer was made for, not by the key's prefix: the key of a
    // project "/a/b:c" also starts with "/a/b:".
    QSet<QString> keys;
    for (auto it = m_outputBuffers.begin(); it != m_outputBuffers.end();) {
        if (it->second.projectPath == projectPath) {
            keys.insert(it->first);
            it = m_outputBuffers.erase(it);
        } else {
            ++it;
        }
    }
    m_outputFlusher->forgetIf([&keys](const QString& key) { return keys.contains(key); });
}

// ----------------------------------------------------------------------------------------------
// Selection and tasks

void ProjectProvider::updateTask(const ProjectPtr& project, const TaskPtr& oldTask,
                                 const TaskPtr& newTask) {
    QList<TaskPtr>& tasks = project->tasks();
    const qsizetype index = tasks.indexOf(oldTask);
    if (index < 0)
        return;
    tasks[index] = newTask;
    if (m_selectedTask == oldTask)
        m_selectedTask = newTask;
}

void ProjectProvider::updateLaunchTarget(const ProjectPtr& project, const SitePtr& oldSite,
                                         const SitePtr& newSite) {
    QList<SitePtr>& sites = project->sites();
    const qsizetype index = sites.indexOf(oldSite);
    if (index < 0)
        return;
    sites[index] = newSite;
    if (m_selectedSite == oldSite)
        m_selectedSite = newSite;
}

void ProjectProvider::selectTask(TaskPtr task) {
    m_selectedTask = std::move(task);
    m_selectedSite = nullptr;
    closePanels();
    notify();
}

void ProjectProvider::selectLaunch(SitePtr site) {
    m_selectedSite = std::move(site);
    m_selectedTask = nullptr;
    closePanels();
    notify();
}

QCoro::Task<void> ProjectProvider::toggleTask(ProjectPtr project, TaskPtr task) {
    if (m_disposed)
        co_return;
    if (task->type() == TaskType::create) {
        if (task->status() == TaskStatus::failed)
            co_await retryCreateProject(project);
        co_return;
    }
    const auto [listed, current] = resolveTask(project, task);
    if (m_taskService->isTaskRunning(*listed, *current)) {
        // The exit callback sets the status once the process has ended; until then the task
        // shows as stopping.
        const QString key = getTaskKey(*listed, *current);
        if (!m_stoppingTasks.contains(key)) {
            m_stoppingTasks.insert(key);
            notify();
        }
        co_await m_taskService->stopTask(listed, current);
        co_return;
    }

    clearBuffer(*listed, *current);
    const TaskPtr running = current->copyWith(TaskStatus::running, QString());
    updateTask(listed, current, running);
    m_selectedTask = running;
    m_selectedSite = nullptr;
    closePanels();
    notify();

    QPointer<ProjectProvider> self(this);
    const QString name = running->name();
    const QString key = getTaskKey(*listed, *running);
    auto onOutput = [self, project = listed, name, key](const QString& text) {
        if (self)
            self->onTaskOutput(project, name, key, text);
    };
    auto onExit = [self, project = listed, name, key](int exitCode) {
        if (self)
            self->onTaskExit(project, name, key, exitCode);
    };
    co_await m_taskService->startTask(listed, running, std::move(onOutput), std::move(onExit));
}

void ProjectProvider::onTaskOutput(const ProjectPtr& project, const QString& taskName,
                                   const QString& key, const QString& text) {
    if (m_disposed)
        return;
    // Every piece is kept at once; the copy into the task waits for the next frame.
    getOrCreateBuffer(key, normalizePath(project->path())).append(text);
    auto copy = [this, project, taskName, key] { copyOutputToTask(project, taskName, key); };
    m_outputFlusher->schedule(key, std::move(copy));
}

void ProjectProvider::copyOutputToTask(const ProjectPtr& project, const QString& taskName,
                                       const QString& key) {
    const auto buffer = m_outputBuffers.find(key);
    if (buffer == m_outputBuffers.end())
        return;
    const ProjectPtr current = currentProject(project);
    const TaskPtr task = current->findTask(taskName);
    if (!task)
        return;
    updateTask(current, task, task->copyWith(std::nullopt, buffer->second.buffer.content()));
}

void ProjectProvider::onTaskExit(const ProjectPtr& project, const QString& taskName,
                                 const QString& key, int exitCode) {
    if (m_disposed)
        return;
    // The task's final state holds all of its output.
    m_outputFlusher->flush(key);
    m_stoppingTasks.remove(key);
    const ProjectPtr current = currentProject(project);
    const TaskPtr task = current->findTask(taskName);
    bool stoppedByUser = false;
    if (task) {
        stoppedByUser = m_taskService->wasTaskExplicitlyStopped(*current, *task);
        const TaskPtr ended =
            stoppedByUser ? task->copyWith(TaskStatus::idle)
                          : task->copyWith(exitCode == 0 ? TaskStatus::success : TaskStatus::failed,
                                           std::nullopt, exitCode);
        updateTask(current, task, ended);
    }
    notify();
    if (task)
        emit taskEnded(current->path(), taskName, exitCode, stoppedByUser);
}

// ----------------------------------------------------------------------------------------------
// Launches

QCoro::Task<void> ProjectProvider::toggleLaunch(ProjectPtr project, SitePtr site) {
    co_await toggleLaunch(std::move(project), std::move(site), true);
}

QCoro::Task<void> ProjectProvider::toggleLaunch(ProjectPtr project, SitePtr site, bool askForKey) {
    if (m_disposed)
        co_return;
    QPointer<ProjectProvider> self(this);
    auto [listed, current] = resolveSite(project, site);
    if (current->status() == TaskStatus::running) {
        // The site's status changes when the launch returns.
        const QString launchKey = getLaunchKey(listed->path(), *current);
        m_cancelledLaunches.insert(launchKey);
        m_launchService->cancelLaunch(launchKey);
        cancelTeamChoicesWhere(
            [&launchKey](const TeamChoice& choice) { return choice.launchKey == launchKey; });
        // Shown as stopping at once: the launch ends when its current step gives way.
        notify();
        co_return;
    }

    const QString service = current->service();
    const std::optional<QString> apiKey = co_await m_preferences->getApiKey(service);
    if (!self || m_disposed)
        co_return;
    // A second press while the key was read started the launch already.
    std::tie(listed, current) = resolveSite(listed, current);
    if (current->status() == TaskStatus::running)
        co_return;
    if (!apiKey || apiKey->isEmpty()) {
        if (!askForKey) {
            giveUpLaunchForWantOfKey(current);
            co_return;
        }
        m_pendingLaunchProject = listed;
        m_pendingLaunchSite = current;
        showSettings(QStringLiteral("You need an API key for ") + service +
                         QStringLiteral(" to upload projects."),
                     service);
        co_return;
    }
    co_await launchSite(listed, current, *apiKey);
}

QCoro::Task<void> ProjectProvider::toggleLaunchDetached(ProjectPtr project, SitePtr site,
                                                        bool askForKey) {
    try {
        co_await toggleLaunch(std::move(project), std::move(site), askForKey);
    } catch (...) {
        // Started without a waiter: the credential store could not be read, and nothing ran.
    }
}

QCoro::Task<void> ProjectProvider::launchSite(ProjectPtr project, SitePtr site, QString apiKey) {
    QPointer<ProjectProvider> self(this);
    const SitePtr running = site->copyWith(TaskStatus::running, QList<LaunchStepPtr>{});
    updateLaunchTarget(project, site, running);
    m_selectedSite = running;
    m_selectedTask = nullptr;
    closePanels();
    notify();

    const QString projectPath = project->path();
    const QString siteName = running->name();
    const QString launchKey = getLaunchKey(projectPath, *running);
    auto onStep = [self, project, siteName](const LaunchStepPtr& step) {
        if (self)
            self->onLaunchStep(project, siteName, step);
    };
    auto onTeamSelection = [self, projectPath, launchKey](
                               TeamListResponse response) -> QCoro::Task<TeamSelectionResult> {
        if (!self)
            return answered(TeamSelectionResult::cancelled());
        return self->askForTeam(projectPath, launchKey, std::move(response));
    };
    const LaunchResult result =
        co_await m_launchService->launch(std::move(apiKey), std::move(onStep),
                                         std::move(onTeamSelection), project, projectPath, running);
    if (!self || m_disposed)
        co_return;
    const bool cancelledByUser = m_cancelledLaunches.remove(launchKey);
    finishLaunch(project, siteName, result.success);
    emit launchEnded(currentProject(project)->path(), siteName, result.success,
                     cancelledByUser && !result.success);
}

void ProjectProvider::onLaunchStep(const ProjectPtr& project, const QString& siteName,
                                   const LaunchStepPtr& step) {
    if (m_disposed)
        return;
    const ProjectPtr current = currentProject(project);
    const SitePtr site = current->findSite(siteName);
    if (!site)
        return;
    // The last value of each title, in the order in which titles first appeared. A step's value
    // holds its log by reference, so the merge costs the same whatever the log holds.
    QList<LaunchStepPtr> steps = site->steps();
    const auto same = std::find_if(steps.begin(), steps.end(), [&step](const LaunchStepPtr& s) {
        return s->title() == step->title();
    });
    bool sameState = false;
    if (same != steps.end()) {
        sameState = (*same)->status() == step->status() && (*same)->message() == step->message();
        *same = step;
    } else {
        steps.append(step);
    }
    updateLaunchTarget(current, site, site->copyWith(std::nullopt, steps));
    // A step that only gained log lines or upload figures is shown with the next frame, as task
    // output is: a service can send millions of lines, far more than views can redraw. A step
    // that starts, or changes its status or message, is shown at once.
    if (sameState)
        m_outputFlusher->schedule(QStringLiteral("launch ") + current->path() + u':' + siteName,
                                  [] {});
    else
        notify();
}

void ProjectProvider::finishLaunch(const ProjectPtr& project, const QString& siteName,
                                   bool success) {
    const ProjectPtr current = currentProject(project);
    if (const SitePtr site = current->findSite(siteName))
        updateLaunchTarget(current, site,
                           site->copyWith(success ? TaskStatus::success : TaskStatus::failed));
    notify();
}

QCoro::Task<TeamSelectionResult> ProjectProvider::askForTeam(QString projectPath, QString launchKey,
                                                             TeamListResponse response) {
    if (m_disposed)
        co_return TeamSelectionResult::cancelled();
    const TeamChoicePtr choice =
        m_teamChoices.add(std::move(launchKey), std::move(projectPath), std::move(response));
    // Shown at once when no other launch's choice is; else it waits for its turn.
    if (m_teamChoices.current() == choice) {
        m_teams = choice->response.teams;
        m_adminUrl = choice->response.adminUrl;
        notify();
    }
    // Only the choice is touched after this point: the store may be gone when it is answered.
    co_return co_await choice->answer->result();
}

void ProjectProvider::answerTeamChoice(const TeamSelectionResult& answer, bool clearTeams,
                                       bool resetAdminUrl) {
    if (!m_teamChoices.current())
        return;
    const TeamChoicePtr choice = m_teamChoices.takeCurrent();
    if (clearTeams)
        m_teams = {};
    if (resetAdminUrl)
        m_adminUrl = defaultAdminUrl();
    // The next launch's choice, if one waits, is shown now.
    if (const TeamChoicePtr& next = m_teamChoices.current()) {
        m_teams = next->response.teams;
        m_adminUrl = next->response.adminUrl;
    }
    choice->answer->succeed(answer);
    notify();
}

void ProjectProvider::cancelTeamChoicesWhere(
    const std::function<bool(const TeamChoice&)>& matches) {
    const std::vector<TeamChoicePtr> waiting = m_teamChoices.takeWaiting(matches);
    if (m_teamChoices.current() && matches(*m_teamChoices.current()))
        cancelTeamSelection();
    for (const TeamChoicePtr& choice : waiting)
        choice->answer->succeed(TeamSelectionResult::cancelled());
}

void ProjectProvider::completeTeamSelection(QString teamId) {
    answerTeamChoice(TeamSelectionResult::teamSelected(std::move(teamId)), true, false);
}

void ProjectProvider::requestTeamCreation() {
    answerTeamChoice(TeamSelectionResult::createNewTeam(), false, false);
}

void ProjectProvider::refreshTeamList() {
    answerTeamChoice(TeamSelectionResult::refreshTeamList(), false, false);
}

void ProjectProvider::cancelTeamSelection() {
    answerTeamChoice(TeamSelectionResult::cancelled(), true, true);
}

// ----------------------------------------------------------------------------------------------
// Creation

QCoro::Task<void> ProjectProvider::createAndAddProject(QString parentDirectory, QString name,
                                                       ProjectType type) {
    const QString path = normalizePath(parentDirectory + u'/' + name);
    if (m_disposed || m_importingPaths.contains(path) || indexOfPath(path) >= 0)
        co_return;
    QPointer<ProjectProvider> self(this);
    m_importingPaths = with(m_importingPaths, path);

    std::exception_ptr error;
    try {
        const TaskPtr task = std::make_shared<const Task>(
            kCreateTaskName,
            QStringLiteral("Creating ") + projectTypeLabel(type) + QStringLiteral(" project..."),
            TaskType::create, TaskStatus::running, std::nullopt, QString());
        const ProjectPtr placeholder = std::make_shared<Project>(name, path, QList<TaskPtr>{task});
        QList<ProjectPtr> projects{placeholder};
        projects.append(m_projects);
        m_projects = projects;
        m_selectedTask = task;
        m_selectedSite = nullptr;
        m_creationFormShown = false;
        notify();
        clearBuffer(*placeholder, *task);
        co_await runCreation(path, parentDirectory, name, type, true);
    } catch (...) {
        error = std::current_exception();
    }
    // Whatever happened, the folder does not stay an "Importing..." row.
    if (self && m_importingPaths.contains(path)) {
        m_importingPaths = without(m_importingPaths, path);
        notify();
    }
    if (error)
        std::rethrow_exception(error);
}

std::optional<QString> ProjectProvider::creationConflict(const QString& parentDirectory,
                                                         const QString& name) const {
    const QString path = normalizePath(parentDirectory + u'/' + name);
    if (m_importingPaths.contains(path) || indexOfPath(path) >= 0)
        return QStringLiteral("%1 is already in the project list").arg(path);
    return std::nullopt;
}

QCoro::Task<void> ProjectProvider::retryCreateProject(ProjectPtr project) {
    const TaskPtr createTask = firstTaskOfType(*project, TaskType::create);
    if (!createTask)
        throw Exception(QStringLiteral("No create task found"));
    if (m_disposed || createTask->status() != TaskStatus::failed)
        co_return;
    const QString path = project->path();
    const qsizetype index = indexOfPath(path);
    // A second press on a tile that was not redrawn yet: the retry runs already.
    if (index >= 0) {
        const TaskPtr listedTask = firstTaskOfType(*m_projects[index], TaskType::create);
        if (listedTask && listedTask->status() == TaskStatus::running)
            co_return;
    }
    clearBuffer(*project, *createTask);
    const TaskPtr running = createTask->copyWith(TaskStatus::running, QString());
    if (index < 0)
        co_return;
    replaceListedProject(index,
                         std::make_shared<Project>(project->name(), path, QList<TaskPtr>{running}));
    m_selectedTask = running;
    notify();
    co_await runCreation(path, parentOf(path), project->name(), ProjectType::defaultType, false);
}

QCoro::Task<void> ProjectProvider::runCreation(QString path, QString parentDirectory, QString name,
                                               ProjectType type, bool fromImporting) {
    QPointer<ProjectProvider> self(this);
    const std::shared_ptr<ProjectService> projectService = m_projectService;
    const QString key = normalizePath(path) + u':' + kCreateTaskName;
    auto onProgress = [self, path, key](const QString& text) {
        if (self)
            self->onCreationProgress(path, key, text);
    };
    const Result<ProjectPtr> result = co_await projectService->createProject(
        std::move(onProgress), std::move(parentDirectory), std::move(name), type);
    if (!self || m_disposed)
        co_return;
    // The placeholder's output is final now: no copy may land on the created project later.
    m_outputFlusher->forget(key);
    const qsizetype index = indexOfPath(path);
    if (index < 0)
        co_return;

    if (result.isSuccess()) {
        const ProjectPtr created = result.value();
        // The new project is what the user looks at now, unless they chose something else
        // meanwhile: its first task (or site) is selected, so that the list shows it wherever
        // it was scrolled.
        const bool watchingCreation = m_projects[index]->tasks().contains(m_selectedTask) ||
                                      (!m_selectedTask && !m_selectedSite);
        replaceListedProject(index, created);
        if (watchingCreation) {
            m_selectedTask = created->tasks().value(0);
            m_selectedSite = m_selectedTask ? nullptr : created->sites().value(0);
        }
        if (fromImporting)
            m_importingPaths = without(m_importingPaths, path);
        // A listed project is watched, the created one included.
        startWatchingPackageJson(created);
        notify();
        co_await saveProjects();
        co_return;
    }

    // The project stays listed with its failed creation task; the list is not saved, so a
    // failed creation is forgotten at the next start.
    const ProjectPtr found = m_projects[index];
    const TaskPtr task = found->findTask(kCreateTaskName);
    if (task) {
        CircularBuffer& buffer = getOrCreateBuffer(key, normalizePath(path));
        buffer.append(QStringLiteral("\n\nError: ") + result.error() + u'\n');
        const TaskPtr failed = task->copyWith(TaskStatus::failed, buffer.content(), 1);
        replaceListedProject(
            index, std::make_shared<Project>(found->name(), found->path(), QList<TaskPtr>{failed}));
        updateTask(found, task, failed);
    }
    if (fromImporting)
        m_importingPaths = without(m_importingPaths, path);
    notify();
}

void ProjectProvider::onCreationProgress(const QString& path, const QString& key,
                                         const QString& text) {
    if (m_disposed)
        return;
    getOrCreateBuffer(key, normalizePath(path)).append(text);
    auto copy = [this, path, key] {
        const qsizetype index = indexOfPath(path);
        const auto buffer = m_outputBuffers.find(key);
        if (index < 0 || buffer == m_outputBuffers.end())
            return;
        const ProjectPtr project = m_projects[index];
        if (const TaskPtr task = project->findTask(kCreateTaskName))
            updateTask(project, task,
                       task->copyWith(std::nullopt, buffer->second.buffer.content()));
    };
    m_outputFlusher->schedule(key, std::move(copy));
}

} // namespace vok
