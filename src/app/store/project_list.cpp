/*
 * Keeps the ordered list of projects, along with the paths being imported or removed, the import
 * errors and the saved entries that failed to load. Changes to the list build a new list and
 * assign it, while a single task or site is swapped inside its project and Navigation is told
 * which object took its place. The small steps, such as prepend, replace and setImporting, emit
 * nothing: the caller notifies once its state fits together. Coroutines that go on after a wait
 * first check that the list still exists, and find projects again by path, because the list may
 * have changed.
 */
#include "store/project_list.h"

#include <algorithm>
#include <exception>

#include <QPointer>

#include "store/navigation.h"
#include "store/package_json_watcher.h"
#include "util/errors.h"

namespace vok {

namespace {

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

// A known key keeps its position and gets the new value; a new key goes to the end. With entries
// a=1, b=2, setting a to 3 gives a=3, b=2, and setting c to 4 gives a=1, b=2, c=4.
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

ProjectList::ProjectList(std::shared_ptr<ProjectService> projectService,
                         PreferencesService& preferences, Navigation& navigation, QObject* parent)
    : QObject(parent), m_projectService(std::move(projectService)), m_preferences(preferences),
      m_navigation(navigation), m_watcher(new PackageJsonWatcher(this)) {
    // The task that reload returns is not awaited. It goes on by itself, so it must check that the
    // list still exists when it resumes.
    connect(m_watcher, &PackageJsonWatcher::changed, this,
            [this](const QString& path) { reload(path); });
}

ProjectList::~ProjectList() = default;

QStringList ProjectList::watchedPaths() const {
    return m_watcher->watchedPaths();
}

void ProjectList::notifyChanged() {
    if (!m_disposed)
        emit changed();
}

// After this, notifyChanged is silent and watch does nothing, so a coroutine that is still running
// cannot bring a folder watch back. A save that has begun still runs to its end.
void ProjectList::dispose() {
    m_disposed = true;
    m_watcher->clear();
}

QCoro::Task<void> ProjectList::whenSaved() {
    // The local copy keeps the operation alive if a later group of saves puts a new one in the
    // member during the wait. It is null before the first save, when there is nothing to wait for.
    const auto savesWritten = m_savesWritten;
    if (savesWritten)
        co_await savesWritten->result();
}

// ----------------------------------------------------------------------------------------------
// Finding

qsizetype ProjectList::indexOf(const QString& path) const {
    // Paths are compared as plain text, so the caller must use the spelling the project was made
    // with. The first match wins.
    for (qsizetype i = 0; i < m_projects.size(); ++i)
        if (m_projects[i]->path() == path)
            return i;
    return -1;
}

ProjectPtr ProjectList::find(const QString& path) const {
    const qsizetype index = indexOf(path);
    return index < 0 ? nullptr : m_projects[index];
}

// For callers that hold a project object which a reload may have replaced since. A project that is
// no longer listed comes back as it was given.
ProjectPtr ProjectList::current(const ProjectPtr& project) const {
    const qsizetype index = indexOf(project->path());
    return index < 0 ? project : m_projects[index];
}

// Looks for the very same object first, then for a task of the same name: a caller still holding
// "dev" from before a reload gets the "dev" listed now. When neither is there, the given pair
// comes back whole, so the task is not paired with a listed project that lacks it.
std::pair<ProjectPtr, TaskPtr> ProjectList::resolveTask(const ProjectPtr& project,
                                                        const TaskPtr& task) const {
    const ProjectPtr listed = current(project);
    if (listed->tasks().contains(task))
        return {listed, task};
    if (TaskPtr named = listed->findTask(task->name()))
        return {listed, named};
    return {project, task};
}

std::pair<ProjectPtr, SitePtr> ProjectList::resolveSite(const ProjectPtr& project,
                                                        const SitePtr& site) const {
    const ProjectPtr listed = current(project);
    if (listed->sites().contains(site))
        return {listed, site};
    if (SitePtr named = listed->findSite(site->name()))
        return {listed, named};
    return {project, site};
}

bool ProjectList::isListedOrImporting(const QString& path) const {
    return m_importingPaths.contains(path) || indexOf(path) >= 0;
}

// ----------------------------------------------------------------------------------------------
// Steps for the rest of the store

void ProjectList::prepend(const ProjectPtr& project) {
    QList<ProjectPtr> projects{project};
    projects.append(m_projects);
    m_projects = projects;
}

// The index is not checked here. It must come from a lookup made after the caller's last wait, or
// it may point at another project or past the end.
void ProjectList::replace(qsizetype index, const ProjectPtr& project) {
    QList<ProjectPtr> projects = m_projects;
    projects[index] = project;
    m_projects = projects;
}

// Joins two sources: the re-read project gives the definitions, the listed one the state of what
// is running. If "dev" runs and its command was edited, the placed "dev" has the new command with
// the old status and output. A task missing from the re-read project is not kept, and a finished
// one loses its old output. Returns the project that was placed, which is the re-read one itself
// when nothing was carried over.
ProjectPtr ProjectList::replaceCarryingOver(qsizetype index, const ProjectPtr& reread) {
    const ProjectPtr listed = m_projects[index];
    ProjectPtr placed = reread;
    if (listed != reread) {
        bool carried = false;
        // A copy of the list, so the re-read project stays as it was; the changed entries go into
        // a new Project below.
        QList<TaskPtr> tasks = reread->tasks();
        for (TaskPtr& task : tasks) {
            const TaskPtr old = listed->findTask(task->name());
            if (!old || old->status() != TaskStatus::running)
                continue;
            // The process goes on under the same task key; the re-read task shows it.
            const TaskPtr kept =
                std::make_shared<const Task>(task->name(), task->command(), task->type(),
                                             old->status(), old->lastExitCode(), old->output());
            m_navigation.replaced(old, kept);
            task = kept;
            carried = true;
        }
        QList<SitePtr> sites = reread->sites();
        for (SitePtr& site : sites) {
            const SitePtr old = listed->findSite(site->name());
            // Wider than the rule for tasks: a site in any state but idle keeps its status and
            // steps, while a task is kept only when running.
            if (!old || old->status() == TaskStatus::idle)
                continue;
            const SitePtr kept = std::make_shared<const Site>(
                site->name(), site->domain(), site->service(), old->status(), old->steps());
            m_navigation.replaced(old, kept);
            site = kept;
            carried = true;
        }
        if (carried)
            placed = std::make_shared<Project>(reread->name(), reread->path(), tasks, sites,
                                               reread->directory());
    }
    replace(index, placed);
    return placed;
}

// Changes the project object itself, so everyone who shares it sees the new task without a new
// list. The old task is matched by identity, not by name: if it was already replaced, nothing
// changes, and Navigation is not told either.
void ProjectList::replaceTask(const ProjectPtr& project, const TaskPtr& before,
                              const TaskPtr& after) {
    QList<TaskPtr>& tasks = project->tasks();
    const qsizetype index = tasks.indexOf(before);
    if (index < 0)
        return;
    tasks[index] = after;
    m_navigation.replaced(before, after);
}

void ProjectList::replaceSite(const ProjectPtr& project, const SitePtr& before,
                              const SitePtr& after) {
    QList<SitePtr>& sites = project->sites();
    const qsizetype index = sites.indexOf(before);
    if (index < 0)
        return;
    sites[index] = after;
    m_navigation.replaced(before, after);
}

// The result starts with the given project, followed by the listed entries of that path. The same
// object is therefore in it twice when the given project is the listed one, and callers must
// accept the repeat. Saving and notifying are left to the caller.
QList<ProjectPtr> ProjectList::takeOff(const ProjectPtr& given) {
    const QString path = given->path();
    m_watcher->unwatch(path);
    QList<ProjectPtr> projects;
    QList<ProjectPtr> removed{given};
    for (const ProjectPtr& entry : m_projects) {
        if (entry->path() == path)
            removed.append(entry);
        else
            projects.append(entry);
    }
    m_projects = projects;
    return removed;
}

void ProjectList::setImporting(const QString& path, bool importing) {
    // Adding does not look for a duplicate, but removing takes out every equal entry, so one call
    // with false ends the mark however often it was set.
    m_importingPaths = importing ? with(m_importingPaths, path) : without(m_importingPaths, path);
}

void ProjectList::setRemoving(const QString& path, bool removing) {
    QSet<QString> paths = m_removingPaths;
    if (removing)
        paths.insert(path);
    else
        paths.remove(path);
    m_removingPaths = paths;
}

void ProjectList::watch(const ProjectPtr& project) {
    if (!m_disposed)
        m_watcher->watch(project->path());
}

QCoro::Task<void> ProjectList::save() {
    QPointer<ProjectList> self(this);
    PreferencesService* preferences = &m_preferences;
    // Saves that overlap share one operation, made by the first. With two of them the count goes
    // 1, 2, 1, 0, and waiters are released only at 0.
    if (m_savesInFlight++ == 0)
        m_savesWritten = std::make_shared<SharedOperation<bool>>();
    const auto written = m_savesWritten;
    std::exception_ptr error;
    // The listed projects in their order, then the saved ones that failed to load.
    QList<ProjectPtr> saved = m_projects;
    // An entry whose path is listed again is left out, so that the path is not written twice.
    for (const auto& [path, project] : m_unloadedSaved)
        if (indexOf(path) < 0)
            saved.append(project);
    try {
        co_await preferences->saveProjects(saved);
    } catch (...) {
        // Held until the count below has gone down; raising here would leave waiters waiting after
        // a failed write.
        error = std::current_exception();
    }
    // Tells waiters that no save is running any more, not that each one worked. An error goes to
    // the caller of the save that failed.
    if (self && --m_savesInFlight == 0)
        written->succeed(true);
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<void> ProjectList::saveDetached() {
    try {
        co_await save();
    } catch (...) {
        // The entry comes back as an error row at the next start; nothing else is lost.
    }
}

// ----------------------------------------------------------------------------------------------
// What the user does with the list

QCoro::Task<void> ProjectList::load() {
    QPointer<ProjectList> self(this);
    // Held here too: a reload still running when the store goes keeps its service alive.
    const std::shared_ptr<ProjectService> projectService = m_projectService;
    m_loading = true;
    notifyChanged();
    const QList<ProjectPtr> saved = co_await m_preferences.getProjects();
    if (!self || m_disposed)
        co_return;
    if (const std::optional<QString> kept = m_preferences.takeUnreadableProjectListKey())
        m_navigation.setNotice(
            QStringLiteral("The saved project list could not be read, so the list starts "
                           "empty. Its text is kept in the preferences under \"%1\".")
                .arg(*kept));
    // Gathered in locals and assigned together at the end, so views do not see a half-loaded list.
    // Reloading one project after another keeps the saved order.
    QList<ProjectPtr> loaded;
    OrderedMap<QString> errors;
    OrderedMap<ProjectPtr> unloaded;
    for (const ProjectPtr& project : saved) {
        const Result<ProjectPtr> result = co_await projectService->reloadProject(project);
        if (!self || m_disposed)
            co_return;
        if (result.isSuccess()) {
            loaded.append(result.value());
            watch(result.value());
        } else {
            errors.append({project->path(), result.error()});
            // The saved form is kept so that save writes it back and retryImport can try it again.
            unloaded.append({project->path(), project});
        }
    }
    m_projects = loaded;
    m_importErrors = errors;
    m_unloadedSaved = unloaded;
    m_loading = false;
    notifyChanged();
}

QCoro::Task<void> ProjectList::add(ProjectPtr project) {
    const QString path = project->path();
    if (m_disposed || isListedOrImporting(path))
        co_return;
    QPointer<ProjectList> self(this);
    setImporting(path, true);
    m_importErrors = withoutKey(m_importErrors, path);
    // Left in, the old entry would be skipped by save while the project is listed, and written
    // again once it is taken off.
    m_unloadedSaved = withoutKey(m_unloadedSaved, path);
    notifyChanged();

    std::exception_ptr error;
    try {
        prepend(project);
        watch(project);
        setImporting(path, false);
        m_navigation.hideCreationForm();
        notifyChanged();
        co_await save();
    } catch (...) {
        error = std::current_exception();
    }
    // A failed save is not raised to the caller: it is shown as an import error, and the project
    // is taken out again.
    if (!error || !self || m_disposed)
        co_return;
    m_importErrors = withEntry(m_importErrors, path, displayText(error));
    QList<ProjectPtr> projects;
    // Filters the list as it is now. Putting back a copy from before the save would undo changes
    // made during it.
    for (const ProjectPtr& listed : m_projects)
        if (listed->path() != path)
            projects.append(listed);
    m_projects = projects;
    m_watcher->unwatch(path);
    setImporting(path, false);
    notifyChanged();
}

QCoro::Task<void> ProjectList::reorder(int from, int to) {
    const qsizetype count = m_projects.size();
    if (m_disposed || from < 0 || from >= count || to < 0 || to > count)
        co_return;
    QList<ProjectPtr> projects = m_projects;
    const ProjectPtr moved = projects.takeAt(from);
    // The target is a gap between rows, from 0 to count, counted before the move; taking the row
    // out shifts later gaps down by one. In A, B, C, moving 0 to 2 becomes insert at 1 and gives
    // B, A, C. Moving 0 to 1 becomes 0, so nothing changes or is saved.
    if (from < to)
        --to;
    projects.insert(to, moved);
    if (from == to)
        co_return;
    m_projects = projects;
    notifyChanged();
    co_await save();
}

void ProjectList::dismissImportError(QString path) {
    m_importErrors = withoutKey(m_importErrors, path);
    // Without this the next save would write the entry again; dropping it takes the project out of
    // the saved list as well.
    m_unloadedSaved = withoutKey(m_unloadedSaved, path);
    notifyChanged();
    saveDetached();
}

QCoro::Task<void> ProjectList::retryImport(QString path) {
    if (m_disposed)
        co_return;
    QPointer<ProjectList> self(this);
    const std::shared_ptr<ProjectService> projectService = m_projectService;
    setImporting(path, true);
    m_importErrors = withoutKey(m_importErrors, path);
    notifyChanged();

    std::optional<QString> failure;
    std::exception_ptr error;
    bool loaded = false;
    try {
        ProjectPtr entry;
        // The copy kept in memory is tried first; the preferences are read only when there is
        // none.
        for (const auto& [unloadedPath, project] : m_unloadedSaved)
            if (unloadedPath == path)
                entry = project;
        if (!entry) {
            const QList<ProjectPtr> saved = co_await m_preferences.getProjects();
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
            if (indexOf(path) < 0) {
                prepend(result.value());
                watch(result.value());
            }
        } else {
            // The entry stays in m_unloadedSaved, so later saves keep it and another retry can
            // find it.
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
    setImporting(path, false);
    notifyChanged();
    // The list keeps the order the user now sees.
    if (loaded)
        co_await saveDetached();
}

QCoro::Task<void> ProjectList::reload(QString path) {
    if (indexOf(path) < 0)
        co_return;
    QPointer<ProjectList> self(this);
    const std::shared_ptr<ProjectService> projectService = m_projectService;
    const Result<ProjectPtr> result =
        co_await projectService->reloadProject(std::make_shared<Project>(QString(), path));
    // A failed read, such as one of a half-written file, leaves the listed project as it is and
    // shows no error. When reloads of one path overlap, the last to succeed decides what is
    // listed.
    if (!self || m_disposed || !result.isSuccess())
        co_return;
    // The list may have changed while the file was read: put the result where the project is
    // now, and drop it when the project was removed meanwhile.
    const qsizetype index = indexOf(path);
    if (index < 0)
        co_return;
    replaceCarryingOver(index, result.value());
    notifyChanged();
}

} // namespace vok
