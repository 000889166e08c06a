// The preview of a launch and the history of launches, against a real vok-host in a process of
// its own: the preview changes nothing and counts what the launch then sends; every launch (and
// no preview) is kept, the last 50, whole after a kill during a write and when two writers add
// at once.

#include <csignal>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include "models/project.h"
#include "models/site.h"
#include "publish/launch_history.h"
#include "publish/launch_service.h"
#include "services/task_build_runner.h"
#include "support/test_environment.h"
#include "support/vok_host_process.h"
#include "support/wait.h"

namespace vok {
namespace {

// What one run leaves behind. The result stays empty until the launch ends, and that is the
// condition run() polls for.
struct Outcome {
    std::optional<LaunchResult> result;
    QList<LaunchStepPtr> steps;

    // Gives the first step with this title, or nullptr if the launch never reported one; the null
    // case is how a test shows that a step was not reached.
    LaunchStepPtr step(const QString& title) const {
        for (const LaunchStepPtr& step : steps)
            if (step->title() == title)
                return step;
        return nullptr;
    }
};

// The key, project and outcome are taken by value because the coroutine's frame needs its own
// copies across the suspension: a launch that outlasts the caller's wait still writes into a live
// Outcome. The service is only referenced, so it must outlive the launch.
QCoro::Task<void> drive(LaunchService& service, QString key, ProjectPtr project,
                        LaunchRun::Mode mode, std::shared_ptr<Outcome> outcome) {
    LaunchService::StartedLaunch started = service.start(
        key, [outcome](const LaunchStepPtr& step) { LaunchStep::merge(outcome->steps, step); },
        [](TeamListResponse) -> QCoro::Task<TeamSelectionResult> {
            // No test here picks a team, so a launch that asked for one would be told the choice
            // was cancelled.
            co_return TeamSelectionResult::cancelled();
        },
        project, project->sites()[0], mode);
    outcome->result = co_await std::move(started.result);
}

// Builds a record wholly determined by its number, so that a loaded one can be compared with a
// rebuilt one. Even numbers succeed and odd ones fail: record(54) is a success without a message,
// record(5) a failure at "Finalizing launch". A higher number also starts later, by one second
// each.
LaunchRecord record(int number) {
    LaunchRecord kept;
    kept.started = QDateTime(QDate(2026, 12, 1), QTime(0, 0)).addSecs(number);
    kept.durationMs = number;
    kept.success = number % 2 == 0;
    kept.failedStep = kept.success ? QString() : QStringLiteral("Finalizing launch");
    kept.message = kept.success ? QString() : QStringLiteral("Failed");
    kept.bundleHash = QString::number(number);
    kept.partsSent = number;
    return kept;
}

class LaunchPreviewAndHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_key = m_host.addKey(QStringLiteral("history")).first;
        m_service.setCacheDirectory(m_cache.path());
        m_service.setHistory(m_history);
        // Four files of 13, 13, 23 and 8 bytes: the 57 B that the preview and the first launch
        // must both report. Page.html and page.html must stay two files, which takes a file system
        // that tells letter case apart.
        write("index.html", "<h1>home</h1>");
        write("Page.html", "<h1>page</h1>");
        write("page.html", "<h1>the other page</h1>");
        write(".env", "SECRET=1");
    }
    void write(const QString& name, const QByteArray& content) {
        test::writeFile(m_site.filePath(name), content);
    }
    ProjectPtr project() const {
        return std::make_shared<Project>(
            "History", m_site.path(), QList<TaskPtr>{},
            QList<SitePtr>{Site::make("production", "history.test", m_host.service())});
    }
    // Runs one launch to its end; an empty key stands for the one the host issued in SetUp. The
    // Outcome is returned as a copy.
    Outcome run(LaunchRun::Mode mode, const QString& key = {}) {
        auto outcome = std::make_shared<Outcome>();
        drive(m_service, key.isEmpty() ? m_key : key, project(), mode, outcome);
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(test::waitUntil([&] { return outcome->result.has_value(); }, 30'000));
        return *outcome;
    }
    // The folder and the site name must match those in project(), as a history is looked up by
    // both.
    QList<LaunchRecord> history() const {
        return m_history->load(m_site.path(), QStringLiteral("production"));
    }

    test::VokHostProcess m_host;
    QString m_key;
    QTemporaryDir m_site;
    QTemporaryDir m_cache;
    QTemporaryDir m_data;
    // Declared after m_data, whose path its initializer reads. Members are destroyed in reverse
    // order, so the service goes first, while the history, the folders and the host still exist.
    std::shared_ptr<LaunchHistory> m_history = std::make_shared<LaunchHistory>(m_data.path());
    LaunchService m_service{std::make_shared<TaskBuildRunner>()};
};

TEST_F(LaunchPreviewAndHistoryTest, APreviewCountsWhatTheLaunchThenSendsAndChangesNothing) {
    const Outcome first = run(LaunchRun::Mode::preview);
    ASSERT_TRUE(first.result->success);
    EXPECT_TRUE(first.result->preview);
    ASSERT_TRUE(first.step("Preview"));
    // A bundle the service does not hold: it can only say which parts it lacks once it has
    // the bundle, so all of them may travel.
    EXPECT_EQ(first.step("Preview")->message(), "Up to 4 files, 57 B would be sent");
    EXPECT_EQ(first.step("Finalizing launch"), nullptr);
    // What looks published by mistake is named in the bundle step.
    QStringList bundleLogs;
    // If no such step was reported the list stays empty and the counts below fail, without a null
    // step being dereferenced.
    for (const LaunchStepPtr& step : first.steps)
        if (step->title() == "Creating bundle")
            bundleLogs = step->logs();
    EXPECT_EQ(bundleLogs.filter("looks like a secret").size(), 1)
        << bundleLogs.join('\n').toStdString();
    EXPECT_EQ(bundleLogs.filter("differ only in letter case").size(), 1);
    EXPECT_EQ(m_host.fetch("history.test", "/").status, 404);
    EXPECT_TRUE(history().isEmpty());

    const Outcome launched = run(LaunchRun::Mode::publish);
    ASSERT_TRUE(launched.result->success);
    EXPECT_EQ(launched.result->partsSent, 4);
    EXPECT_EQ(launched.result->bytesSent, 57);
    EXPECT_EQ(m_host.fetch("history.test", "/").body, "<h1>home</h1>");

    EXPECT_EQ(run(LaunchRun::Mode::preview).step("Preview")->message(),
              "Nothing would be sent: the service holds it all");
    EXPECT_EQ(run(LaunchRun::Mode::publish).result->partsSent, 0);
    write("index.html", "<h1>home, edited</h1>");
    // The edit makes index.html 21 bytes instead of 13, so 57 - 13 + 21 = 65. The changed bundle
    // is new to the service, so the preview again gives the upper bound of all four files, while
    // the launch below sends just the edited one.
    EXPECT_EQ(run(LaunchRun::Mode::preview).step("Preview")->message(),
              "Up to 4 files, 65 B would be sent");
    const Outcome edited = run(LaunchRun::Mode::publish);
    EXPECT_EQ(edited.result->partsSent, 1);
    EXPECT_EQ(edited.result->bytesSent, 21);

    // A launch refused by the service is kept with its step and message.
    const Outcome refused = run(LaunchRun::Mode::publish, QStringLiteral("vok_not-a-key"));
    EXPECT_FALSE(refused.result->success);

    // Previews leave no trace; launches are kept newest first, in a history read anew.
    const QList<LaunchRecord> kept =
        LaunchHistory(m_data.path()).load(m_site.path(), QStringLiteral("production"));
    // Four publishing runs, newest first: the refused key, the edit, the repeat that sent nothing,
    // and the first launch.
    ASSERT_EQ(kept.size(), 4);
    EXPECT_FALSE(kept[0].success);
    EXPECT_FALSE(kept[0].failedStep.isEmpty());
    EXPECT_FALSE(kept[0].message.isEmpty());
    EXPECT_TRUE(kept[1].success);
    EXPECT_EQ(kept[1].partsSent, 1);
    EXPECT_EQ(kept[1].bytesSent, 21);
    EXPECT_EQ(kept[1].files, 4);
    EXPECT_EQ(kept[1].bytes, 65);
    EXPECT_EQ(kept[2].partsSent, 0);
    EXPECT_EQ(kept[3].partsSent, 4);
    EXPECT_EQ(kept[3].bundleHash, launched.result->bundleHash);
    // Not strictly later, as two launches may start within the clock's resolution.
    EXPECT_GE(kept[0].started, kept[1].started);
}

TEST(LaunchHistoryTest, KeepsTheLastFiftyNewestFirstAndStartsAgainFromADamagedFile) {
    QTemporaryDir folder;
    const LaunchHistory history(folder.path());
    // Records 0 to 54 are added, five more than are kept, so 0 to 4 drop out and 54 down to 5
    // remain.
    for (int i = 0; i < 55; ++i)
        history.append("/site", "prod", record(i));
    const QList<LaunchRecord> kept = history.load("/site", "prod");
    ASSERT_EQ(kept.size(), 50);
    EXPECT_EQ(kept.first(), record(54));
    EXPECT_EQ(kept.last(), record(5));
    EXPECT_TRUE(history.load("/site", "other").isEmpty());

    // JSON cut off in the middle: it loads as an empty history, and the next append replaces it
    // instead of failing.
    test::writeFile(history.fileOf("/site", "prod"), "{\"launches\": [");
    EXPECT_TRUE(history.load("/site", "prod").isEmpty());
    history.append("/site", "prod", record(60));
    EXPECT_EQ(history.load("/site", "prod"), QList<LaunchRecord>{record(60)});
}

TEST(LaunchHistoryTest, TwoWritersAtOnceLoseNothing) {
    QTemporaryDir folder;
    // Each writer makes its own LaunchHistory, so nothing held in one object can keep them apart;
    // they share only the folder. Together they add 40 records, under the limit of 50, so a
    // missing one was lost and not trimmed.
    const auto add = [&folder](int first) {
        const LaunchHistory history(folder.path());
        for (int i = first; i < first + 20; ++i)
            history.append("/site", "prod", record(i));
    };
    std::unique_ptr<QThread> other(QThread::create(add, 100));
    other->start();
    add(200);
    // The thread must have ended before the count is read, and before its QThread is destroyed,
    // which is fatal while it runs.
    other->wait();
    EXPECT_EQ(LaunchHistory(folder.path()).load("/site", "prod").size(), 40);
}

// Run by the next test in a process of its own, which it kills while it writes.
TEST(LaunchHistoryWriter, AddsUntilKilled) {
    const QString folder = qEnvironmentVariable("VOK_HISTORY_WRITER_FOLDER");
    // Without the variable, as in an ordinary run of the suite, the endless loop below must not be
    // entered.
    if (folder.isEmpty())
        GTEST_SKIP() << "started by LaunchHistoryTest.AKillDuringAWriteLeavesAWholeHistory";
    const LaunchHistory history(folder);
    for (int i = 0;; ++i)
        history.append("/site", "prod", record(i));
}

TEST(LaunchHistoryTest, AKillDuringAWriteLeavesAWholeHistory) {
    QTemporaryDir folder;
    // Different delays let the kill land at different moments of the writer's work. The folder is
    // shared by the rounds, so later writers add to what earlier ones left.
    for (const int wait : {30, 70, 110, 150, 190}) {
        QProcess writer;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VOK_HISTORY_WRITER_FOLDER", folder.path());
        writer.setProcessEnvironment(environment);
        writer.start(QCoreApplication::applicationFilePath(),
                     {"--gtest_filter=LaunchHistoryWriter.AddsUntilKilled"});
        ASSERT_TRUE(writer.waitForStarted());
        QThread::msleep(static_cast<unsigned long>(wait));
        ::kill(pid_t(writer.processId()), SIGKILL);
        // Waits until the process is gone, so that nothing is writing while the history is read.
        writer.waitForFinished();
        const QList<LaunchRecord> kept = LaunchHistory(folder.path()).load("/site", "prod");
        // A missing file is accepted, since a short delay may end the writer before its first
        // append. A file that exists must yield at least one record.
        EXPECT_FALSE(QFile::exists(LaunchHistory(folder.path()).fileOf("/site", "prod")) &&
                     kept.isEmpty())
            << "a history that cannot be read after " << wait << " ms";
        EXPECT_LE(kept.size(), LaunchHistory::kKeptLaunches);
    }
}

} // namespace
} // namespace vok
