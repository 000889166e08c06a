#pragma once

#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "support/publication_test_server.h"
#include "support/sample_workspace.h"
#include "support/test_certificates.h"
#include "support/test_environment.h"
#include "util/json_utils.h"

namespace vok::test {

// What a run of the vok executable left behind.
struct ToolRun {
    int exitCode = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;

    QList<QByteArray> outLines() const {
        QList<QByteArray> lines = out.split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
    // Every line of standard output as JSON; a line that is not JSON fails the test.
    QList<Json> json() const {
        QList<Json> objects;
        for (const QByteArray& line : outLines()) {
            try {
                objects.append(Json::parse(line.toStdString()));
            } catch (const std::exception& e) {
                ADD_FAILURE() << "not a JSON line: " << line.toStdString() << " (" << e.what()
                              << ")";
            }
        }
        return objects;
    }
    std::string describe() const {
        return "exit " + std::to_string(exitCode) + "\n--- stdout\n" + out.toStdString() +
               "\n--- stderr\n" + err.toStdString();
    }
};

// Runs the real vok executable as a child process against the local publication service. The
// child gets a home folder of its own (preferences, support folder, the managed runtime), the
// test authority through VOK_EXTRA_CA_FILE, a stand-in Bun where the app looks for its runtime,
// and no display. Unless a test asks for the session bus, it gets a bus address where nothing
// listens, so no credential store of the person running the tests is ever reached.
class VokToolFixture : public ::testing::Test {
protected:
    static inline const QString kApiKey = QStringLiteral("vok-test-key-5f1c9a77");

    VokToolFixture() {
        const QString home = m_root.filePath(QStringLiteral("home"));
        m_environment = QProcessEnvironment::systemEnvironment();
        for (const char* variable : {"VOK_API_KEY", "DISPLAY", "WAYLAND_DISPLAY", "NO_COLOR"})
            m_environment.remove(QString::fromLatin1(variable));
        m_environment.insert(QStringLiteral("HOME"), home);
        for (const auto& [variable, folder] :
             {std::pair{"XDG_CONFIG_HOME", ".config"}, std::pair{"XDG_DATA_HOME", ".local/share"},
              std::pair{"XDG_CACHE_HOME", ".cache"}, std::pair{"XDG_STATE_HOME", ".local/state"}}) {
            const QString path = home + u'/' + QLatin1String(folder);
            QDir().mkpath(path);
            m_environment.insert(QString::fromLatin1(variable), path);
        }
        m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                             QStringLiteral("unix:path=") + m_root.filePath("no-bus"));
        const QString authority = m_root.filePath(QStringLiteral("authority.pem"));
        writeFile(authority, testCertificates().caCertificatePem);
        m_environment.insert(QStringLiteral("VOK_EXTRA_CA_FILE"), authority);
        installBun(kSampleBun);
    }

    // The bus of the test's own session (the private one of with_keyring.sh).
    void useSessionBus() {
        m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                             qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
    }

    QString bunFolder() const {
        return m_environment.value(QStringLiteral("XDG_DATA_HOME")) +
               QStringLiteral("/dev.trenno/vok/binaries/bun-") +
               QString::fromUtf8(build::kBunVersion);
    }

    void installBun(const QByteArray& script) {
        const QString bun = bunFolder() + QStringLiteral("/bun");
        writeFile(bun, script);
        QFile::setPermissions(bun, QFile::permissions(bun) | QFileDevice::ExeOwner);
    }

    // The calls the stand-in Bun received, one per line.
    QByteArray bunCalls() const { return readFile(bunFolder() + QStringLiteral("/calls.log")); }

    // The service as a site names it: host and port, no scheme.
    QString service() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.port()); }

    // A project folder with one site (named after its domain) on the local service.
    QString addProject(const QString& name, const QList<std::pair<QString, QString>>& scripts,
                       const QString& domain) {
        return m_workspace.addProject(name, scripts, domain, service());
    }

    void setEnvironment(const QString& name, const QString& value) {
        m_environment.insert(name, value);
    }

    std::unique_ptr<QProcess> start(const QStringList& arguments, const QString& workingDir = {}) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_environment);
        if (!workingDir.isEmpty())
            process->setWorkingDirectory(workingDir);
        process->start(QStringLiteral(VOK_TOOL), arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    static ToolRun finish(QProcess& process, int timeoutMs = 60000) {
        ToolRun run;
        if (!process.waitForFinished(timeoutMs)) {
            ADD_FAILURE() << "vok did not end within " << timeoutMs << " ms";
            process.kill();
            process.waitForFinished();
        }
        run.crashed = process.exitStatus() == QProcess::CrashExit;
        run.exitCode = run.crashed ? -1 : process.exitCode();
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        return run;
    }

    // Runs vok with arguments, input on its standard input, and waits for its end.
    ToolRun vok(const QStringList& arguments, const QByteArray& input = {},
                const QString& workingDir = {}) {
        const std::unique_ptr<QProcess> process = start(arguments, workingDir);
        process->write(input);
        process->closeWriteChannel();
        return finish(*process);
    }

    // Reads the child's standard output until a line satisfies predicate; false after
    // timeoutMs. Lines read are kept in m_linesSeen.
    template <typename Predicate>
    bool waitForLine(QProcess& process, Predicate predicate, int timeoutMs = 30000) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            while (process.canReadLine()) {
                const QByteArray line = process.readLine().trimmed();
                m_linesSeen.append(line);
                if (predicate(line))
                    return true;
            }
            if (process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(100);
        }
        return false;
    }

    // Declared first so that it is destroyed last.
    PublicationTestServer m_server;
    QTemporaryDir m_root{QDir::tempPath() + QStringLiteral("/vok-tool-XXXXXX")};
    SampleWorkspace m_workspace{m_root.filePath(QStringLiteral("projects"))};
    QProcessEnvironment m_environment;
    QList<QByteArray> m_linesSeen;
};

} // namespace vok::test
