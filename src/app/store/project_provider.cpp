#include "store/project_provider.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include "build_settings.h"
#include "util/path_utils.h"

namespace vok {

namespace {
ProjectProvider* g_store = nullptr;
} // namespace

ProjectProvider::ProjectProvider(std::shared_ptr<ProjectService> projectService,
                                 PreferencesService* preferences, QObject* parent)
    : QObject(parent), m_projectService(projectService ? std::move(projectService)
                                                       : std::make_shared<ProjectService>()),
      m_preferences(preferences ? preferences : &PreferencesService::shared()),
      m_taskService(new TaskService(nullptr, this)),
      m_launchService(new LaunchService({}, nullptr, nullptr, this)),
      m_adminUrl(QString::fromUtf8(build::kDefaultAdminUrl)) {
    g_store = this;
    loadProjects();
}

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

void ProjectProvider::notify() {
    if (!m_disposed)
        emit changed();
}

QCoro::Task<void> ProjectProvider::loadProjects() {
    QPointer<ProjectProvider> self(this);
    m_loading = true;
    notify();
    const QList<ProjectPtr> saved = co_await m_preferences->getProjects();
    if (!self || m_disposed)
        co_return;
    QList<ProjectPtr> loaded;
    OrderedMap<QString> errors;
    for (const ProjectPtr& project : saved) {
        if (!self || m_disposed)
            co_return;
        const Result<ProjectPtr> result = co_await m_projectService->reloadProject(project);
        if (!self || m_disposed)
            co_return;
        if (result.isSuccess()) {
            loaded.append(result.value());
            startWatchingPackageJson(result.value());
        } else {
            errors.append({project->path(), result.error()});
        }
    }
    m_projects = loaded;
    m_importErrors = errors;
    m_loading = false;
    notify();
}

void ProjectProvider::dispose() {
    if (m_disposed)
        return;
    // Every running task gets SIGTERM before this returns; the escalation to SIGKILL, if a
    // process lingers, happens later on the event loop.
    m_taskService->dispose();
    m_launchService->dispose();
    m_outputBuffers.clear();
    m_packageJsonWatchers.clear();
    m_disposed = true;
    disconnect(this, &ProjectProvider::changed, nullptr, nullptr);
}

void ProjectProvider::startWatchingPackageJson(const ProjectPtr& project) {
    const QString path = project->path();
    if (m_packageJsonWatchers.count(path))
        return;
    const QString packageJson = QDir(path).filePath(QStringLiteral("package.json"));
    if (!QFileInfo::exists(packageJson))
        return;
    auto watcher = DirectoryWatcher::create(path);
    const QString target = normalizePath(packageJson);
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
    QPointer<ProjectProvider> self(this);
    const auto indexOf = [this](const QString& p) {
        for (qsizetype i = 0; i < m_projects.size(); ++i)
            if (m_projects[i]->path() == p)
                return i;
        return qsizetype(-1);
    };
    if (indexOf(path) < 0)
        co_return;
    const Result<ProjectPtr> result =
        co_await m_projectService->reloadProject(std::make_shared<Project>(QString(), path));
    if (!self || m_disposed || !result.isSuccess())
        co_return;
    // The list may have changed while the file was read: put the result where the project is
    // now, and drop it when the project was removed meanwhile.
    const qsizetype index = indexOf(path);
    if (index < 0)
        co_return;
    QList<ProjectPtr> projects = m_projects;
    projects[index] = result.value();
    m_projects = projects;
    notify();
}

} // namespace vok
