/*
 * Turns change events of whole folders into a signal for one file. A map holds one
 * DirectoryWatcher for each project path, and its handler passes on only the events that resolve
 * to that folder's package.json. Erasing a map entry destroys the watcher and with it the
 * connection.
 */
#include "store/package_json_watcher.h"

#include <QDir>
#include <QFileInfo>

#include "util/path_utils.h"

namespace vok {

PackageJsonWatcher::PackageJsonWatcher(QObject* parent) : QObject(parent) {}

void PackageJsonWatcher::watch(const QString& path) {
    if (m_watchers.count(path))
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
                // Both names count: when a temporary file is renamed over package.json, only the
                // destination matches, and an event without a destination matches by name alone.
                if (matches(change.name) || matches(change.destination))
                    emit changed(path);
            });
    m_watchers.emplace(path, std::move(watcher));
}

void PackageJsonWatcher::unwatch(const QString& path) {
    m_watchers.erase(path);
}

void PackageJsonWatcher::clear() {
    m_watchers.clear();
}

QStringList PackageJsonWatcher::watchedPaths() const {
    QStringList paths;
    for (const auto& [path, watcher] : m_watchers)
        paths.append(path);
    return paths;
}

} // namespace vok
