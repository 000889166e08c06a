/*
 * Gives each test a bucket of its own on a Ceph gateway. The settings come from the file that the
 * environment names, or else from a child process that prints them as one line of JSON on its
 * standard output. That child lives in a function static, so calls in one process share it.
 * freshBucket() then replaces the bucket name and creates the bucket.
 */
#include "support/ceph_gateway.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include "host/storage/s3_client.h"
#include "util/errors.h"

extern char** environ;

namespace vok::test {

namespace {

// Text that is not a JSON object parses to an empty object, so it ends in the same exception as a
// missing endpoint. Other missing keys become empty strings.
host::S3Settings cephSettingsFrom(const QByteArray& json) {
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    host::S3Settings settings;
    settings.endpoint = object.value(QStringLiteral("endpoint")).toString();
    settings.bucket = object.value(QStringLiteral("bucket")).toString();
    settings.region = object.value(QStringLiteral("region")).toString();
    settings.accessKey = object.value(QStringLiteral("access_key")).toString();
    settings.secretKey = object.value(QStringLiteral("secret_key")).toString();
    if (settings.endpoint.isEmpty())
        throw Exception(QStringLiteral("The Ceph gateway gave no settings: ") +
                        QString::fromUtf8(json));
    return settings;
}

// `ceph_gateway.py serve` as a child that stops its gateway when its standard input closes:
// at this program's exit (a static's destructor), or by the kernel when the program dies.
class ServedCephGateway {
public:
    ServedCephGateway() {
        int input[2];
        int output[2];
        // Close-on-exec keeps other children of this program from inheriting the write end of
        // input. If one held it open, closing m_input would not end the gateway's standard input.
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
            throw Exception(QStringLiteral("Cannot make a pipe"));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicates on 0 and 1 do not carry the close-on-exec flag, so they survive into the
        // child.
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        // Nothing else of this program's: a pipe of another test's child held open by the
        // gateway would never see its end.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        const QByteArray script = VOK_CEPH_GATEWAY_SCRIPT;
        char python[] = "python3";
        char serve[] = "serve";
        char* arguments[] = {python, const_cast<char*>(script.constData()), serve, nullptr};
        const int failed = ::posix_spawnp(&m_pid, python, &actions, nullptr, arguments, environ);
        // The parent lets go of the child's ends. With output[1] still open here, the read below
        // would never see the end of the pipe if the child exited without printing a line.
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        if (failed != 0) {
            ::close(output[0]);
            throw Exception(QStringLiteral("Cannot start %1").arg(QString::fromUtf8(script)));
        }
        // Waits until the child prints its line. If it exits first, the line is empty or cut
        // short, and cephSettingsFrom throws when it finds no endpoint in it.
        QByteArray line;
        char c = 0;
        while (::read(output[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(output[0]);
        m_settings = cephSettingsFrom(line);
    }

    // Closing the pipe asks the child to stop, so it must come before the wait. A signal can
    // interrupt waitpid, which is then called again.
    ~ServedCephGateway() {
        ::close(m_input);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }

    const host::S3Settings& settings() const { return m_settings; }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    host::S3Settings m_settings;
};

host::S3Settings cephGatewaySettings() {
    const QByteArray file = qgetenv("VOK_TEST_CEPH_GATEWAY");
    if (!file.isEmpty()) {
        QFile settings(QString::fromLocal8Bit(file));
        if (!settings.open(QIODevice::ReadOnly))
            throw Exception(QStringLiteral("Cannot read %1").arg(settings.fileName()));
        return cephSettingsFrom(settings.readAll());
    }
    // Started on the first call that gets here. If the constructor throws, the static stays
    // uninitialised and the next call tries again.
    static ServedCephGateway served;
    return served.settings();
}

} // namespace

host::S3Settings CephGateway::freshBucket() {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    host::S3Settings settings = cephGatewaySettings();
    // 64 random bits as 16 hex digits padded with zeros, so that runs sharing a gateway do not
    // collide: 42 gives test-000000000000002a.
    settings.bucket = QStringLiteral("test-%1").arg(QRandomGenerator::global()->generate64(), 16,
                                                    16, QLatin1Char('0'));
    host::S3Client(settings).createBucket();
    return settings;
}

} // namespace vok::test
