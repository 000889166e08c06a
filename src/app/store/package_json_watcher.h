#pragma once

#include <map>
#include <memory>

#include <QObject>
#include <QString>
#include <QStringList>

#include "platform/directory_watcher.h"

namespace vok {

// Watches the package.json of listed projects. Every event that names the file, except its
// deletion, is reported: no debouncing, and reloads that overlap run side by side. Errors of the
// watch are ignored.
class PackageJsonWatcher : public QObject {
    Q_OBJECT
public:
    explicit PackageJsonWatcher(QObject* parent = nullptr);

    // Starts watching the project folder at path, when it holds a package.json and is not
    // watched yet.
    void watch(const QString& path);
    void unwatch(const QString& path);
    void clear();
    QStringList watchedPaths() const;

signals:
    // The package.json of the project at projectPath was written, made or moved in.
    void changed(QString projectPath);

private:
    std::map<QString, std::unique_ptr<DirectoryWatcher>> m_watchers;
};

} // namespace vok
