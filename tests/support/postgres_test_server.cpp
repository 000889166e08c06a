/*
 * Finds or starts a PostgreSQL server once per process and creates a numbered database on it for
 * each request. The constructor tries the environment's URI, then the shared file's, then a
 * starter script, and only a server from the script is stopped at exit.
 */
#include "support/postgres_test_server.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include <QFile>
#include <QProcess>
#include <QUrl>

#include "host/storage/postgres_connection.h"
#include "util/errors.h"

namespace vok::test {

PostgresTestServer::PostgresTestServer() {
    m_uri = qEnvironmentVariable("VOK_TEST_POSTGRES");
    if (!m_uri.isEmpty())
        return;
    // The server of the ctest run, unless it was left behind by a run that did not end.
    QFile shared(QStringLiteral(VOK_POSTGRES_URI_FILE));
    // The file may outlive its server, so a trial connection decides. If that fails, the code goes
    // on to start a server and m_uri is overwritten.
    if (shared.open(QIODevice::ReadOnly)) {
        m_uri = QString::fromUtf8(shared.readAll()).trimmed();
        try {
            const host::PostgresConnection probe(m_uri);
            return;
        } catch (const Error&) {
        }
    }
    QProcess starter;
    starter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    starter.start(QStringLiteral("python3"),
                  {QStringLiteral(VOK_POSTGRES_STARTER), QStringLiteral("start")});
    // The starter has 60 seconds to exit normally with code 0. Its standard output is the URI,
    // while its errors go straight to the test's own.
    if (!starter.waitForFinished(60000) || starter.exitStatus() != QProcess::NormalExit ||
        starter.exitCode() != 0)
        throw std::runtime_error("the test PostgreSQL server did not start");
    m_uri = QString::fromUtf8(starter.readAllStandardOutput()).trimmed();
    m_owned = true;
}

PostgresTestServer::~PostgresTestServer() {
    if (!m_owned)
        return;
    // At the process's end, without Qt's event machinery: the URI holds no quote.
    const QByteArray command =
        "python3 '" + QByteArray(VOK_POSTGRES_STARTER) + "' stop '" + m_uri.toUtf8() + "'";
    [[maybe_unused]] const int status = std::system(command.constData());
}

// Built on first use; if the constructor throws, the next call tries again.
PostgresTestServer& PostgresTestServer::instance() {
    static PostgresTestServer server;
    return server;
}

QString PostgresTestServer::newDatabase() {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    PostgresTestServer& server = instance();
    // The process id keeps apart processes that share a server, and the counter keeps apart calls
    // within one: process 4321 gets test_4321_1, then test_4321_2.
    const QString name = QStringLiteral("test_%1_%2").arg(::getpid()).arg(++server.m_databases);
    host::PostgresConnection(server.m_uri)
        .execute(("CREATE DATABASE " + name).toUtf8().constData());
    // Only the path, which names the database, changes; the rest of the server's URI is kept.
    QUrl uri(server.m_uri);
    uri.setPath(u'/' + name);
    return uri.toString();
}

} // namespace vok::test
