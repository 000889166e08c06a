#pragma once

#include <QHash>
#include <QObject>
#include <QStringList>

class QTcpServer;
class QTcpSocket;

namespace vok::test {

// A local HTTP proxy that only tunnels (CONNECT), on 127.0.0.1 with a free port, served from
// the thread that made it (the test's event loop). It records each CONNECT target as sent
// ("host:port") and resolves host names from its own table, so a test can use a name that no
// resolver knows; every tunnel ends on a loopback address. Other requests get 405, and targets
// that the table does not name get 502.
class ConnectProxy : public QObject {
    Q_OBJECT
public:
    explicit ConnectProxy(QObject* parent = nullptr);
    ~ConnectProxy() override;

    quint16 port() const;
    QString url() const; // "http://127.0.0.1:<port>"
    // Tunnels to host go to 127.0.0.1 (the port as asked).
    void resolveToLoopback(const QString& host);
    const QStringList& connectTargets() const { return m_targets; }

private:
    void accept();
    void readHead(QTcpSocket* client);

    QTcpServer* m_server;
    QStringList m_loopbackHosts;
    QStringList m_targets;
    QHash<QTcpSocket*, QByteArray> m_heads; // what each client sent before its tunnel opened
};

} // namespace vok::test
