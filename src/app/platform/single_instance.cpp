#include "platform/single_instance.h"

#include <memory>

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QUrl>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

namespace vok {

namespace {

const QByteArray kActivate = "activate\n";
const QByteArray kAcknowledged = "ok\n";
const QByteArray kOpen = "open ";
constexpr qint64 kMaxLine = 8192;
constexpr qsizetype kMaxFolders = 64;
constexpr int kHandOverMs = 5000;

} // namespace

SingleInstance::SingleInstance(QString name, QString folder, QObject* parent)
    : QObject(parent), m_name(std::move(name)), m_folder(std::move(folder)) {
    if (m_folder.isEmpty())
        m_folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (m_folder.isEmpty())
        m_folder = QDir::tempPath();
}

SingleInstance::~SingleInstance() {
    if (m_server)
        m_server->close(); // removes the socket file
}

QString SingleInstance::socketPath() const {
    return QDir(m_folder).filePath(m_name + ".socket");
}

QString SingleInstance::lockPath() const {
    return QDir(m_folder).filePath(m_name + ".lock");
}

SingleInstance::Role SingleInstance::start() {
    QDir().mkpath(m_folder);
    m_lock = std::make_unique<QLockFile>(lockPath());
    // The lock is held for the life of the app: only a dead holder makes it stale, never age.
    m_lock->setStaleLockTime(0);
    const QDeadlineTimer deadline(kHandOverMs);
    while (!deadline.hasExpired()) {
        if (m_lock->tryLock(0)) {
            if (!listen())
                qWarning("Cannot listen on %s: later starts of the app will not find this one",
                         qPrintable(socketPath()));
            return Role::primary;
        }
        if (m_lock->error() != QLockFile::LockFailedError) {
            // No permission or no such folder: there is nothing to coordinate with.
            qWarning("Cannot create %s: starting without the one-window check",
                     qPrintable(lockPath()));
            return Role::primary;
        }
        // The holder may have taken the lock and not be listening yet: ask again shortly.
        if (askRunningInstance())
            return Role::handedOver;
        QThread::msleep(50);
    }
    return Role::unanswered;
}

qint64 SingleInstance::holderProcessId() const {
    qint64 pid = 0;
    QString hostName;
    QString appName;
    if (m_lock && m_lock->getLockInfo(&pid, &hostName, &appName))
        return pid;
    return 0;
}

bool SingleInstance::listen() {
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file that a killed instance left is in the way; the lock says nobody uses it.
    QLocalServer::removeServer(socketPath());
    if (!m_server->listen(socketPath()))
        return false;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // "open <percent-encoded folder>" lines, then "activate".
        auto folders = std::make_shared<QStringList>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, folders] {
            while (socket->canReadLine()) {
                const QByteArray line = socket->readLine(kMaxLine);
                if (line.startsWith(kOpen) && line.endsWith('\n') &&
                    folders->size() < kMaxFolders) {
                    folders->append(QUrl::fromPercentEncoding(line.mid(kOpen.size()).chopped(1)));
                    continue;
                }
                if (line == kActivate) {
                    socket->write(kAcknowledged);
                    socket->flush();
                    emit activationRequested(*folders);
                }
                socket->disconnectFromServer();
                return;
            }
            // A line longer than any we send ends the conversation.
            if (socket->bytesAvailable() > kMaxLine)
                socket->disconnectFromServer();
        });
    }
}

bool SingleInstance::askRunningInstance() {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(1000))
        return false;
    for (const QString& folder : m_folders)
        socket.write(kOpen + QUrl::toPercentEncoding(folder, "/") + '\n');
    socket.write(kActivate);
    if (!socket.waitForBytesWritten(1000))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(2000))
            return false;
    }
    return socket.readLine(64) == kAcknowledged;
}

} // namespace vok
