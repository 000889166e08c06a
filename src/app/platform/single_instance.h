#pragma once

#include <memory>

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLockFile;

namespace vok {

// Keeps the app to one running instance per user. Two instances would each save the project
// list, and the later save would drop what the other added.
//
// The first start holds a lock file and listens on a local socket beside it, both in the
// user's runtime folder. A later start finds the lock held, connects to the socket, asks the
// running instance to show itself and waits for its answer; it is then told to exit. A lock
// left by a killed instance is stale (its process is gone) and is taken over, and so is the
// socket file it left.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // name: the file name of the lock and the socket; folder: where they live (the user's
    // runtime folder when empty).
    explicit SingleInstance(QString name, QString folder = QString(), QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Role {
        primary,    // this process holds the lock and listens for later starts
        handedOver, // another instance runs and was asked to show itself
        unanswered  // another instance holds the lock but does not answer (it hangs)
    };
    // Blocks for at most a few seconds (the running instance answers at once, or, just after
    // its own start, as soon as it listens). An instance that holds the lock and does not answer
    // in that time is still running: starting beside it would bring back the lost saves that
    // this class prevents, so the caller is told instead.
    Role start();
    // Folders for the running instance to open, handed over with the request to show itself.
    void setFoldersToHandOver(QStringList folders) { m_folders = std::move(folders); }
    // The process id of the instance that holds the lock, when there is one.
    qint64 holderProcessId() const;

    QString socketPath() const;
    QString lockPath() const;

signals:
    // A later start asked this instance to show itself, and to open folders (none: just show).
    void activationRequested(const QStringList& folders);

private:
    bool listen();
    bool askRunningInstance();
    void acceptConnections();

    QString m_name;
    QString m_folder;
    QStringList m_folders;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};

} // namespace vok
