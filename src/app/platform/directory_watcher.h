#pragma once

#include <memory>

#include <QObject>
#include <QString>

namespace vok {

// One change inside a watched folder. name is the entry's file name; for a move within the
// folder, destination is the new name.
struct DirectoryChange {
    enum class Kind { created, modified, moved, deleted };
    Kind kind;
    QString name;
    QString destination;
};

// Watches the entries of one folder (not its subfolders) for as long as it lives.
class DirectoryWatcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DirectoryWatcher() override = default;

    // The watcher of this platform. A folder that cannot be watched reports failed() once,
    // from the event loop.
    static std::unique_ptr<DirectoryWatcher> create(const QString& folderPath);

signals:
    void changed(const vok::DirectoryChange& change);
    void failed(const QString& message);
};

} // namespace vok
