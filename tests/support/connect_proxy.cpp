/*
 * A CONNECT proxy driven by socket signals. accept() hooks up each client, readHead() gathers
 * bytes until the blank line that ends the request head, and then either refuses the request or
 * opens a socket to loopback. Once that socket connects, pipe() joins the two in both directions.
 * Slots run in the proxy's thread, so the shared tables need no lock, but its event loop must be
 * running.
 */
#include "support/connect_proxy.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace vok::test {

namespace {

void answerAndClose(QTcpSocket* client, const QByteArray& statusLine) {
    client->write(statusLine + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    client->disconnectFromHost();
}

// Copies what arrives on from to to, and closes each side when the other closes.
void pipe(QTcpSocket* from, QTcpSocket* to) {
    QObject::connect(from, &QTcpSocket::readyRead, to, [from, to] { to->write(from->readAll()); });
    QObject::connect(from, &QTcpSocket::disconnected, to, [to] { to->disconnectFromHost(); });
}

} // namespace

ConnectProxy::ConnectProxy(QObject* parent) : QObject(parent), m_server(new QTcpServer(this)) {
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal("The test proxy cannot listen on 127.0.0.1");
    connect(m_server, &QTcpServer::newConnection, this, &ConnectProxy::accept);
}

ConnectProxy::~ConnectProxy() = default;

quint16 ConnectProxy::port() const {
    return m_server->serverPort();
}

QString ConnectProxy::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void ConnectProxy::resolveToLoopback(const QString& host) {
    m_loopbackHosts.append(host);
}

void ConnectProxy::accept() {
    while (QTcpSocket* client = m_server->nextPendingConnection()) {
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        // Drops the buffer of a client that leaves before its head is complete, so no entry stays
        // behind under a dead pointer.
        connect(client, &QObject::destroyed, this, [this, client] { m_heads.remove(client); });
        connect(client, &QTcpSocket::readyRead, this, [this, client] { readHead(client); });
    }
}

// Runs on each arrival of bytes, since a head may come in several pieces. An unfinished head may
// grow to 16384 bytes, and beyond that the client gets a 431.
void ConnectProxy::readHead(QTcpSocket* client) {
    QByteArray& head = m_heads[client];
    head += client->readAll();
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() > 16 * 1024)
            answerAndClose(client, "HTTP/1.1 431 Request Header Fields Too Large");
        return;
    }
    // From here on the tunnel carries the client's bytes.
    disconnect(client, &QTcpSocket::readyRead, this, nullptr);
    // Bytes after the blank line already belong to the tunnel. They and the request line are
    // copied out before the entry is removed, because head refers into m_heads.
    const QByteArray early = head.mid(end + 4);
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    m_heads.remove(client);
    if (requestLine.size() != 3 || requestLine[0] != "CONNECT") {
        answerAndClose(client, "HTTP/1.1 405 Method Not Allowed");
        return;
    }
    const QString target = QString::fromLatin1(requestLine[1]);
    // Recorded before the checks below, so targets refused with 502 are listed too.
    m_targets.append(target);
    // For "a.test:443" the colon is at 6, giving host "a.test" and port 443. Without a colon the
    // index is -1, which is refused below.
    const qsizetype colon = target.lastIndexOf(u':');
    const QString host = target.left(colon);
    bool validPort = false;
    const quint16 port = target.mid(colon + 1).toUShort(&validPort);
    if (colon < 0 || !validPort || !m_loopbackHosts.contains(host)) {
        answerAndClose(client, "HTTP/1.1 502 Bad Gateway");
        return;
    }
    // As a child of client, the upstream socket is deleted along with it.
    auto* upstream = new QTcpSocket(client);
    connect(upstream, &QTcpSocket::connected, client, [client, upstream, early] {
        client->setProperty("tunnelled", true);
        pipe(client, upstream);
        pipe(upstream, client);
        // The reply is queued before control returns to the event loop, so no upstream bytes can
        // get ahead of it.
        client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        if (!early.isEmpty())
            upstream->write(early);
        // Bytes that came while the upstream was connecting had no reader and raise no new signal
        // by themselves. They are sent here, after the earlier ones.
        if (client->bytesAvailable() > 0)
            upstream->write(client->readAll());
    });
    connect(upstream, &QTcpSocket::errorOccurred, client, [client] {
        // Once tunnelled, the client's bytes are TLS: a closed upstream only closes it.
        if (!client->property("tunnelled").toBool())
            answerAndClose(client, "HTTP/1.1 502 Bad Gateway");
    });
    upstream->connectToHost(QHostAddress::LocalHost, port);
}

} // namespace vok::test
