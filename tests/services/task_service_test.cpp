/*
 * Runs tasks through TaskService as real child processes and follows them from start through
 * output to exit. In most tests a shell script sits where the runtime is expected, and the task's
 * name selects what it does; the last test downloads and runs the real runtime from a local
 * server. Output and exit codes arrive through callbacks that fill in an outcome, and the tests
 * spin the event loop until it holds what they wait for. An exit code is the process's own, or the
 * negated number of the signal that ended it, or -1 when the start failed or was cancelled.
 */
#include <optional>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "services/task_service.h"
#include "support/bun_release.h"
#include "support/coro.h"
#include "support/test_environment.h"
#include "support/zip_builder.h"
#include "util/process_utils.h"

namespace vok {
namespace {

using test::run;

// Stands in for Bun: "run <name>" does what the name says.
const QByteArray kFakeBun = R"SH(#!/bin/sh
case "$1" in
install) echo "installing in $(pwd)"; exit 0 ;;
esac
case "$2" in
split) printf 'caf\303'; sleep 0.3; printf '\251\n' ;;
invalid) printf 'before\n'; sleep 0.2; printf 'bad \377\376\n'; sleep 0.2; printf 'after\n' ;;
exit3) echo "failing" >&2; exit 3 ;;
path) echo "$PATH" ;;
colour) if [ -n "$FORCE_COLOR$CLICOLOR_FORCE" ]; then printf '\033[32mgreen\033[0m\n'; else echo plain; fi ;;
sleepy) echo ready; exec sleep 30 ;;
stubborn) trap '' TERM; echo ready; exec sleep 30 ;;
*) echo "unknown $2"; exit 9 ;;
esac
)SH";

// What one start reported.
struct Outcome {
    QString output;
    // Counts calls of the output callback, which shows whether a message came in one go.
    int pieces = 0;
    // Empty until the exit callback has run, so it also tells whether the task has ended.
    std::optional<int> exitCode;
    std::optional<bool> stoppedAtExit; // wasTaskExplicitlyStopped, asked inside the exit callback
};

class TaskServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The cache is static and outlives a test, so a path remembered earlier could point into a
        // temporary folder that is already gone.
        BinaryManager::clearCache();
        // With an executable in this place the manager needs no download. Tests that want one
        // remove the file first.
        QDir().mkpath(m_support.filePath("binaries/bun-1.3.2"));
        m_bun = m_support.filePath("binaries/bun-1.3.2/bun");
        test::writeFile(m_bun, kFakeBun);
        QFile::setPermissions(m_bun, QFile::permissions(m_bun) | QFileDevice::ExeOwner);
        m_project = std::make_shared<Project>("site", m_projectDir.path());
        m_service = std::make_unique<TaskService>(
            std::make_shared<BinaryManager>(m_support.path(), m_server.baseUrl()));
    }
    void TearDown() override {
        // The service goes while the project folder and the server still exist, since members are
        // destroyed only after TearDown.
        m_service.reset();
        BinaryManager::clearCache();
    }

    // The command text "x" plays no part: a script task is run by its name, which reaches the fake
    // runtime as its second argument.
    TaskPtr script(const QString& name) { return Task::make(name, "x", TaskType::script); }

    // Returns once startTask has finished, which can be long before the process ends, so callers
    // wait for output or exit themselves. The callbacks share ownership of the outcome and may
    // fire after the caller has let go of it. The stop mark is read inside the exit callback
    // because it is cleared again by the time stopTask returns.
    std::shared_ptr<Outcome> start(const TaskPtr& task) {
        auto outcome = std::make_shared<Outcome>();
        run(m_service->startTask(
            m_project, task,
            [outcome](const QString& text) {
                outcome->output += text;
                ++outcome->pieces;
            },
            [this, outcome, task](int code) {
                outcome->exitCode = code;
                outcome->stoppedAtExit = m_service->wasTaskExplicitlyStopped(*m_project, *task);
            }));
        return outcome;
    }
    // qWaitFor keeps the event loop turning, without which no output or exit would be delivered.
    // It gives false when the time runs out.
    static bool waitForExit(const std::shared_ptr<Outcome>& outcome, int ms = 10000) {
        return QTest::qWaitFor([&] { return outcome->exitCode.has_value(); }, ms);
    }
    static bool waitForOutput(const std::shared_ptr<Outcome>& outcome, const QString& text) {
        return QTest::qWaitFor([&] { return outcome->output.contains(text); }, 10000);
    }

    QTemporaryDir m_support;
    QTemporaryDir m_projectDir;
    test::HttpTestServer m_server;
    QString m_bun;
    ProjectPtr m_project;
    std::unique_ptr<TaskService> m_service;
};

TEST_F(TaskServiceTest, CharacterSplitAcrossReadsComesOutWhole) {
    // The é is two bytes in UTF-8, octal 303 and 251. The script writes the first, sleeps 0.3
    // seconds and writes the second, so the first must be held back until the other arrives.
    const auto outcome = start(script("split"));
    ASSERT_TRUE(waitForExit(outcome));
    EXPECT_EQ(outcome->output, QString::fromUtf8("café\n"));
    EXPECT_EQ(outcome->exitCode, 0);
}

TEST_F(TaskServiceTest, PieceThatIsNotUtf8IsDroppedAndOutputGoesOn) {
    // The bytes 377 and 376 never occur in UTF-8. The sleeps keep the three lines in separate
    // reads, so only the middle one is lost, along with its readable start "bad ".
    const auto outcome = start(script("invalid"));
    ASSERT_TRUE(waitForExit(outcome));
    EXPECT_EQ(outcome->output, "before\nafter\n");
}

TEST_F(TaskServiceTest, ExitCodeOfAProcessThatEndsByItself) {
    const auto task = script("exit3");
    const auto outcome = start(task);
    ASSERT_TRUE(waitForExit(outcome));
    EXPECT_EQ(outcome->exitCode, 3);
    EXPECT_EQ(outcome->stoppedAtExit, false);
    // The script writes this to standard error, which goes to the same callback as standard
    // output.
    EXPECT_EQ(outcome->output, "failing\n");
    EXPECT_FALSE(m_service->isTaskRunning(*m_project, *task));
}

TEST_F(TaskServiceTest, InstallRunsInTheProjectFolder) {
    const auto outcome = start(Task::make("install", "bun install", TaskType::install));
    ASSERT_TRUE(waitForExit(outcome));
    EXPECT_EQ(outcome->output, "installing in " + m_projectDir.path() + "\n");
}

TEST_F(TaskServiceTest, RuntimeFolderComesFirstOnPath) {
    const auto outcome = start(script("path"));
    ASSERT_TRUE(waitForExit(outcome));
    EXPECT_EQ(outcome->output.trimmed(),
              QFileInfo(m_bun).path() + ":" + qEnvironmentVariable("PATH"));
}

TEST_F(TaskServiceTest, EnvironmentPathOrder) {
    const QByteArray saved = qgetenv("PATH");
    qputenv("PATH", "/usr/bin:/bin");
    // Each argument is the path of an executable, and the folder that holds it goes in front in
    // the given order: /a/b/bun gives /a/b and /c/d gives /c.
    EXPECT_EQ(ProcessUtils::buildEnvironmentWithBinaries({"/a/b/bun", "/c/d"}).value("PATH"),
              "/a/b:/c:/usr/bin:/bin");
    // With no PATH to extend, the result still ends in the colon.
    qunsetenv("PATH");
    EXPECT_EQ(ProcessUtils::buildEnvironmentWithBinaries({"/a/b/bun"}).value("PATH"), "/a/b:");
    qputenv("PATH", saved);
}

// Sets an environment variable of this process for one test, or unsets it, and puts it back.
class ScopedEnvironmentVariable {
public:
    // qgetenv gives an empty array both for an unset variable and for an empty one, so whether it
    // was set is remembered separately. Both members are filled before the body changes the
    // variable.
    ScopedEnvironmentVariable(const char* name, std::optional<QByteArray> value)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_saved(qgetenv(name)) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~ScopedEnvironmentVariable() {
        if (m_wasSet)
            qputenv(m_name, m_saved);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive this object, as a string literal does.
    const char* m_name;
    bool m_wasSet;
    QByteArray m_saved;
};

TEST_F(TaskServiceTest, TasksAreToldToColourTheirOutput) {
    // A NO_COLOR in the environment of the test run would turn colours off, and a FORCE_COLOR or
    // CLICOLOR_FORCE there would let the test pass without the service adding anything. All three
    // are therefore unset.
    const ScopedEnvironmentVariable noColor("NO_COLOR", std::nullopt);
    const ScopedEnvironmentVariable force("FORCE_COLOR", std::nullopt);
    const ScopedEnvironmentVariable cliColor("CLICOLOR_FORCE", std::nullopt);
    const auto outcome = start(script("colour"));
    ASSERT_TRUE(waitForExit(outcome));
    EXPECT_EQ(outcome->output, "\x1b[32mgreen\x1b[0m\n");
    EXPECT_EQ(outcome->exitCode, 0);
}

TEST_F(TaskServiceTest, NoColorInTheUsersEnvironmentKeepsTasksPlain) {
    const ScopedEnvironmentVariable noColor("NO_COLOR", "1");
    const ScopedEnvironmentVariable force("FORCE_COLOR", std::nullopt);
    const ScopedEnvironmentVariable cliColor("CLICOLOR_FORCE", std::nullopt);
    const auto outcome = start(script("colour"));
    ASSERT_TRUE(waitForExit(outcome));
    EXPECT_EQ(outcome->output, "plain\n");
    // The script cannot tell an empty variable from a missing one, so the environment is also
    // checked directly for their absence.
    const QProcessEnvironment environment = ProcessUtils::buildTaskEnvironment({"/a/bun"});
    EXPECT_FALSE(environment.contains("FORCE_COLOR"));
    EXPECT_FALSE(environment.contains("CLICOLOR_FORCE"));
}

TEST_F(TaskServiceTest, StopEndsAProcessWithSigterm) {
    const auto task = script("sleepy");
    const auto outcome = start(task);
    // The script replaces itself with sleep by exec, so the signal reaches the sleeping process
    // itself and no child is left behind.
    ASSERT_TRUE(waitForOutput(outcome, "ready"));
    EXPECT_TRUE(m_service->isTaskRunning(*m_project, *task));
    run(m_service->stopTask(m_project, task));
    // No wait is needed, because stopTask finishes only after the exit callback has run. SIGTERM
    // is signal 15, hence -15.
    EXPECT_EQ(outcome->exitCode, -15);
    EXPECT_EQ(outcome->stoppedAtExit, true);
    EXPECT_FALSE(m_service->wasTaskExplicitlyStopped(*m_project, *task));
    EXPECT_FALSE(m_service->isTaskRunning(*m_project, *task));
}

TEST_F(TaskServiceTest, ProcessThatIgnoresSigtermIsKilledAfterTwoSeconds) {
    const auto task = script("stubborn");
    const auto outcome = start(task);
    // The script ignores SIGTERM before it prints "ready", and an ignored signal stays ignored
    // across exec, so the stop cannot arrive too early to be ignored.
    ASSERT_TRUE(waitForOutput(outcome, "ready"));
    QElapsedTimer timer;
    timer.start();
    run(m_service->stopTask(m_project, task));
    // The bound lies below the two seconds of grace so that a timer firing slightly early does not
    // fail the test. The -9 below is SIGKILL.
    EXPECT_GE(timer.elapsed(), 1500);
    EXPECT_EQ(outcome->exitCode, -9);
    EXPECT_EQ(outcome->stoppedAtExit, true);
}

TEST_F(TaskServiceTest, StoppingATaskThatIsNotRunningDoesNothing) {
    const auto task = script("sleepy");
    run(m_service->stopTask(m_project, task));
    // A mark left behind here would make a later, ordinary exit of this task look like a stop.
    EXPECT_FALSE(m_service->wasTaskExplicitlyStopped(*m_project, *task));
}

TEST_F(TaskServiceTest, StartingARunningTaskStopsTheOldProcessFirst) {
    const auto task = script("sleepy");
    const auto first = start(task);
    ASSERT_TRUE(waitForOutput(first, "ready"));
    const auto second = start(task);
    // Nothing is awaited between the second start and this check, so the start itself must have
    // waited for the old process to end.
    EXPECT_EQ(first->exitCode, -15);
    EXPECT_EQ(first->stoppedAtExit, true);
    ASSERT_TRUE(waitForOutput(second, "ready"));
    EXPECT_TRUE(m_service->isTaskRunning(*m_project, *task));
    run(m_service->stopTask(m_project, task));
    EXPECT_EQ(second->exitCode, -15);
}

TEST_F(TaskServiceTest, StopWhileTheProcessStartsLeavesTheTaskStartable) {
    const auto task = script("sleepy");
    auto outcome = std::make_shared<Outcome>();
    // The coroutine runs as far as its first wait and then returns, which leaves the start under
    // way while the test goes on.
    QCoro::Task<void> starting = m_service->startTask(
        m_project, task, [outcome](const QString& text) { outcome->output += text; },
        [outcome](int code) { outcome->exitCode = code; });
    // The start waits for its process now; the stop comes before the process is there.
    run(m_service->stopTask(m_project, task));
    run(std::move(starting));
    ASSERT_TRUE(waitForExit(outcome));
    EXPECT_FALSE(m_service->isTaskRunning(*m_project, *task));

    // The task starts and stops again as usual.
    const auto again = start(task);
    ASSERT_TRUE(waitForOutput(again, "ready"));
    run(m_service->stopTask(m_project, task));
    EXPECT_EQ(again->exitCode, -15);
    EXPECT_FALSE(m_service->isTaskRunning(*m_project, *task));
}

TEST_F(TaskServiceTest, FailedDownloadReportsOnePieceAndMinusOne) {
    // Without the executable the manager has to download it, and the server, which was given
    // nothing to serve, answers 404.
    QFile::remove(m_bun);
    const auto task = script("sleepy");
    const auto outcome = start(task);
    // The start has already reported its failure through both callbacks when it returns, so there
    // is nothing to wait for.
    ASSERT_TRUE(outcome->exitCode.has_value());
    EXPECT_EQ(outcome->exitCode, -1);
    EXPECT_EQ(outcome->pieces, 1);
    EXPECT_EQ(outcome->output, "Error starting task: Exception: Failed to download bun: 404\n");
    EXPECT_FALSE(m_service->isTaskRunning(*m_project, *task));
}

TEST_F(TaskServiceTest, ExecutableThatCannotStartReportsMinusOne) {
    // The file stays in place, so it is found without a download, but it may no longer be
    // executed. The failure thus comes from launching the process.
    QFile::setPermissions(m_bun, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const auto outcome = start(script("sleepy"));
    ASSERT_TRUE(waitForExit(outcome));
    EXPECT_EQ(outcome->exitCode, -1);
    EXPECT_TRUE(outcome->output.startsWith("Error starting task: "))
        << outcome->output.toStdString();
    EXPECT_EQ(outcome->pieces, 1);
}

// While the runtime is still downloading, a second start of the same task does not start a
// second process, and a stop cancels the start.
TEST_F(TaskServiceTest, StartsWhileTheRuntimeDownloadsDoNotDoubleUp) {
    QFile::remove(m_bun);
    const QByteArray zip = test::makeZip({{"bun", kFakeBun}});
    test::serveBunRelease(m_server, zip);
    // The archive is held back for 500 ms, which keeps the first start in its download while the
    // second one is made.
    m_server.setResponse((test::bunReleasePath() + "/" + test::bunArchiveName()).toStdString(),
                         {200, zip, std::chrono::milliseconds(500)});
    const auto task = script("sleepy");
    auto first = std::make_shared<Outcome>();
    auto second = std::make_shared<Outcome>();
    // Builds the same callbacks as start() does, but leaves the call to the test, since these
    // starts must overlap and start() would run each to its end.
    const auto record = [this, task](std::shared_ptr<Outcome> outcome) {
        return std::pair<TaskService::OutputCallback, TaskService::ExitCallback>(
            [outcome](const QString& text) { outcome->output += text; },
            [this, outcome, task](int code) {
                outcome->exitCode = code;
                outcome->stoppedAtExit = m_service->wasTaskExplicitlyStopped(*m_project, *task);
            });
    };
    auto [out1, exit1] = record(first);
    auto firstStart = m_service->startTask(m_project, task, out1, exit1);
    // A task counts as running from the moment it is asked to start, before it has a process.
    EXPECT_TRUE(m_service->isTaskRunning(*m_project, *task));
    auto [out2, exit2] = record(second);
    auto secondStart = m_service->startTask(m_project, task, out2, exit2);
    run(std::move(secondStart));
    run(std::move(firstStart));
    // The later start wins: the first ends with -1 and counts as stopped, without any error text,
    // and only the second gets a process.
    EXPECT_EQ(first->exitCode, -1);
    EXPECT_EQ(first->stoppedAtExit, true);
    EXPECT_TRUE(first->output.isEmpty());
    ASSERT_TRUE(waitForOutput(second, "ready"));
    EXPECT_EQ(second->output, "ready\n");

    // A stop during the download cancels that start.
    run(m_service->stopTask(m_project, task));
    // The download above has put the executable in place and its path may be cached. Both must go,
    // or the third start would skip the download it is meant to be stopped in.
    QFile::remove(m_bun);
    BinaryManager::clearCache();
    auto third = std::make_shared<Outcome>();
    auto [out3, exit3] = record(third);
    auto thirdStart = m_service->startTask(m_project, task, out3, exit3);
    run(m_service->stopTask(m_project, task));
    EXPECT_FALSE(m_service->isTaskRunning(*m_project, *task));
    run(std::move(thirdStart));
    EXPECT_EQ(third->exitCode, -1);
    EXPECT_EQ(third->stoppedAtExit, true);
    // Gives a process that was started in spite of the stop time to show up.
    QTest::qWait(200);
    EXPECT_FALSE(m_service->isTaskRunning(*m_project, *task));
}

TEST_F(TaskServiceTest, DisposeStopsEverything) {
    run(m_service->dispose()); // nothing running: completes at once
    const auto sleepy = start(script("sleepy"));
    const auto stubborn = start(script("stubborn"));
    ASSERT_TRUE(waitForOutput(sleepy, "ready"));
    ASSERT_TRUE(waitForOutput(stubborn, "ready"));
    // Completes only when both processes are gone, so it also sits out the grace period of the one
    // that ignores SIGTERM.
    run(m_service->dispose());
    EXPECT_EQ(sleepy->exitCode, -15);
    EXPECT_EQ(stubborn->exitCode, -9);
    EXPECT_FALSE(m_service->isTaskRunning(*m_project, *script("sleepy")));
}

// The real runtime, downloaded from the (local) release host as a release archive, runs a
// package.json script that finds Bun on its PATH.
TEST(RealBun, RunsAPackageScriptThroughTheDownloadPath) {
    const QString bun = test::realBunExecutable();
    ASSERT_FALSE(bun.isEmpty()) << "run scripts/fetch-test-assets first";
    BinaryManager::clearCache();
    test::HttpTestServer server;
    // Here the executable lies in a folder inside the archive, whereas the fake one above lies at
    // its top, so unpacking must cope with both.
    test::serveBunRelease(server, test::makeZip({{"bun-linux-x64/bun", test::readFile(bun)}}));
    QTemporaryDir support, projectDir;
    // The script calls bun by its bare name, so it depends on the runtime's folder being on PATH.
    // Since && stops at the first failure, exit code 4 shows that both calls before it succeeded.
    test::writeFile(projectDir.filePath("package.json"), R"({
  "name": "real",
  "scripts": {
    "hello": "bun --version && bun -e \"console.log('hello from ' + 'bun')\" && exit 4"
  }
})");
    TaskService service(std::make_shared<BinaryManager>(support.path(), server.baseUrl()));
    auto project = std::make_shared<Project>("real", projectDir.path());
    auto task = Task::make("hello", "x", TaskType::script);
    QString output;
    std::optional<int> exitCode;
    run(service.startTask(
        project, task, [&output](const QString& text) { output += text; },
        [&exitCode](int code) { exitCode = code; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return exitCode.has_value(); }, 60000))
        << output.toStdString();
    EXPECT_EQ(exitCode, 4);
    EXPECT_TRUE(output.contains("1.3.2\n")) << output.toStdString();
    EXPECT_TRUE(output.contains("hello from bun\n")) << output.toStdString();
    // The downloaded archive must not stay behind once it is unpacked.
    EXPECT_FALSE(QFileInfo::exists(support.filePath("binaries/bun-1.3.2/bun.zip")));
    BinaryManager::clearCache();
}

} // namespace
} // namespace vok
