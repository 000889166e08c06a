/*
 * Runs the host tool as a long-lived server and, for each command, as a second short-lived process
 * on the same data folder. Starting blocks until the server's output names its ports, which
 * service, apiUrl and fetch then rely on. Keys and requests are read from the tool's printed text,
 * so the parsing here has to follow its wording and layout.
 */
#include "support/vok_host_process.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTcpSocket>

#include "support/test_certificates.h"
#include "support/test_environment.h"
#include "util/errors.h"

namespace vok::test {

namespace {

QString executable() {
    return QStringLiteral(VOK_HOST_TOOL);
}

} // namespace

VokHostProcess::VokHostProcess(const QStringList& extraOptions) {
    start(extraOptions);
}

void VokHostProcess::restart(const QStringList& extraOptions) {
    // The data folder outlives the process, but port 0 is requested again, so service and apiUrl
    // may differ afterwards.
    stop();
    start(extraOptions);
}

void VokHostProcess::start(const QStringList& extraOptions) {
    m_process = std::make_unique<QProcess>();
    // With both streams merged, the announcement is found on either one, and the exception below
    // can quote everything that was said.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(executable(),
                     QStringList{QStringLiteral("serve"), QStringLiteral("--data"), m_data.path(),
                                 QStringLiteral("--api"), QStringLiteral("127.0.0.1:0"),
                                 QStringLiteral("--sites"), QStringLiteral("127.0.0.1:0"),
                                 QStringLiteral("--threads"), QStringLiteral("2"),
                                 // No metrics: many of these run at once, and none reads them.
                                 QStringLiteral("--metrics"), QStringLiteral("off")} +
                         extraOptions);
    // Behind a public address of its own it says which port it listens on.
    static const QRegularExpression kServing(QStringLiteral(
        R"(API at https://127\.0\.0\.1:(\d+)(?: \(listening on port (\d+)\))? and the sites at )"
        R"(http://127\.0\.0\.1:(\d+))"));
    // Output can arrive in pieces that split the announcement, so each match runs over all the
    // text so far. The ten seconds cover the whole wait, not each read.
    QByteArray said;
    const QDeadlineTimer deadline(10'000);
    while (!deadline.hasExpired() && m_process->waitForReadyRead(int(deadline.remainingTime()))) {
        said += m_process->readAll();
        const QRegularExpressionMatch found = kServing.match(QString::fromUtf8(said));
        if (found.hasMatch()) {
            m_apiPort = quint16(found.captured(found.hasCaptured(2) ? 2 : 1).toUInt());
            m_sitesPort = quint16(found.captured(3).toUInt());
            trustCertificateAuthority(readFile(caFile()));
            return;
        }
    }
    throw Exception(
        QStringLiteral("vok-host did not say where it serves: %1").arg(QString::fromUtf8(said)));
}

VokHostProcess::~VokHostProcess() {
    stop();
}

void VokHostProcess::stop() {
    m_process->terminate();
    // A process that outlasts SIGTERM by ten seconds is killed. The last wait collects the killed
    // process, and returns at once if it had already ended.
    if (!m_process->waitForFinished(10'000))
        m_process->kill();
    m_process->waitForFinished();
}

QString VokHostProcess::caFile() const {
    return m_data.filePath(QStringLiteral("tls/ca.crt"));
}

QString VokHostProcess::service() const {
    return QStringLiteral("127.0.0.1:%1").arg(m_apiPort);
}

QString VokHostProcess::apiUrl() const {
    return QStringLiteral("https://") + service();
}

QString VokHostProcess::command(const QStringList& arguments) const {
    QProcess process;
    process.start(executable(), arguments + QStringList{QStringLiteral("--data"), m_data.path()});
    // Failing to start, running over a minute, crashing and a nonzero exit code all end in the
    // same exception, which carries the standard error.
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw Exception(
            QStringLiteral("vok-host %1 failed: %2")
                .arg(arguments.join(u' '), QString::fromUtf8(process.readAllStandardError())));
    return QString::fromUtf8(process.readAllStandardOutput());
}

std::pair<QString, QString> VokHostProcess::addKey(const QString& label) const {
    // "Key ID (label) added. …", then the key on the last line.
    const QStringList lines =
        command({QStringLiteral("keys"), QStringLiteral("add"), QStringLiteral("--label"), label})
            .trimmed()
            .split(u'\n');
    // Gives the key first and the id second. The id is the second word of the first line: "Key k7
    // (laptop) added." gives k7. Without the trim, a final newline would make the last line empty
    // instead of the key.
    return {lines.last(), lines.first().section(u' ', 1, 1)};
}

QStringList VokHostProcess::waitingKeyRequests() const {
    QStringList codes;
    for (const QString& line :
         command({QStringLiteral("keys"), QStringLiteral("requests")}).split(u'\n')) {
        // Fields are separated by tabs, with the code first and the state third. The size check
        // also skips the empty string after the last newline.
        const QStringList fields = line.split(u'\t');
        if (fields.size() > 2 && fields[2] == QLatin1String("waiting"))
            codes.append(fields[0]);
    }
    return codes;
}

VokHostProcess::Response VokHostProcess::fetch(const QString& domain, const QString& path) const {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_sitesPort);
    if (!socket.waitForConnected(5000))
        throw Exception(QStringLiteral("Cannot reach vok-host's sites"));
    // The connection goes to loopback, so domain needs no name lookup and only selects the site
    // through Host. Asking for close makes the end of the connection mark the end of the answer.
    socket.write(QStringLiteral("GET %1 HTTP/1.1\r\nHost: %2:%3\r\nConnection: close\r\n\r\n")
                     .arg(path, domain)
                     .arg(m_sitesPort)
                     .toUtf8());
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    // Bytes that came in together with the disconnect are still buffered when the loop ends.
    answer += socket.readAll();
    const qsizetype end = answer.indexOf("\r\n\r\n");
    if (end < 0 || !answer.startsWith("HTTP/1.1 "))
        throw Exception(QStringLiteral("vok-host's sites answered %1")
                            .arg(QString::fromLatin1(answer.left(200))));
    // "HTTP/1.1 " is nine characters long, so "HTTP/1.1 404 Not Found" gives 404; the body starts
    // after the four characters of the blank line.
    return {answer.mid(9, 3).toInt(), answer.mid(end + 4)};
}

} // namespace vok::test
