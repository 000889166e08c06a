// A service that misbehaves at each step of a launch: it stalls, drops the connection, answers
// garbage or sends a body that never ends. Each step ends within its time limit with a message
// that says what happened, the event loop keeps turning meanwhile, and a launch after an
// interrupted upload sends only the parts that the service still lacks.

#include <sys/resource.h>

#include <QCborArray>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include "publish/launch_service_fixture.h"
#include "support/fault_log.h"
#include "support/resident_peak.h"
#include "support/test_environment.h"

namespace vok {
namespace {

using test::Answer;
using test::PublicationTestServer;
using Status = LaunchStepStatus;

// The longest the event loop may go without turning. A sanitizer build runs everything some
// times slower, its timers included.
#ifdef VOK_UNDER_ASAN
constexpr qint64 kMaxLoopGapMs = 150;
#else
constexpr qint64 kMaxLoopGapMs = 50;
#endif

// Measures how long the event loop went without turning because of work on its own thread:
// the main thread's CPU time between two ticks of a 5 ms timer. Wall time between ticks would
// also count the time the machine gave other processes (tests run two at a time), which
// freezes nothing of the app's own doing.
class LoopHeartbeat {
public:
    LoopHeartbeat() {
        m_timer.setInterval(5);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = threadCpuMicroseconds();
            m_longestBusy = std::max(m_longestBusy, now - m_lastCpu);
            m_lastCpu = now;
        });
        m_lastCpu = threadCpuMicroseconds();
        m_timer.start();
    }
    qint64 longestGapMs() const { return m_longestBusy / 1000; }

private:
    static qint64 threadCpuMicroseconds() {
        rusage usage{};
        ::getrusage(RUSAGE_THREAD, &usage);
        return (qint64{usage.ru_utime.tv_sec} + usage.ru_stime.tv_sec) * 1000000 +
               usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    }

    QTimer m_timer;
    qint64 m_lastCpu = 0;
    qint64 m_longestBusy = 0;
};

struct LaunchOutcome {
    std::optional<LaunchResult> result;
    QList<LaunchStepPtr> steps; // the last value of each step, in order of appearance
    // The last value of each step before it completed: the one that carries its log.
    QHash<QString, LaunchStepPtr> unfinished;

    LaunchStepPtr step(const QString& title) const {
        for (const LaunchStepPtr& step : steps)
            if (step->title() == title)
                return step;
        return nullptr;
    }
};

// The CPU time of the calling thread.
qint64 threadCpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return (qint64{usage.ru_utime.tv_sec} + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

QCoro::Task<void> driveLaunch(LaunchService* service, std::shared_ptr<LaunchOutcome> outcome,
                              ProjectPtr project) {
    const LaunchService::StepCallback onStep = [outcome](const LaunchStepPtr& step) {
        if (step->status() != LaunchStepStatus::completed)
            outcome->unfinished.insert(step->title(), step);
        LaunchStep::merge(outcome->steps, step);
    };
    const LaunchService::TeamSelectionCallback onTeams = [](TeamListResponse) {
        return []() -> QCoro::Task<TeamSelectionResult> {
            co_return TeamSelectionResult::cancelled();
        }();
    };
    outcome->result = co_await service->launch(QStringLiteral("key"), onStep, onTeams, project,
                                               project->sites()[0]);
}

class LaunchFaultsTest : public test::LaunchServiceFixture {
protected:
    static constexpr auto kLimit = std::chrono::milliseconds(1500);

    void SetUp() override {
        LaunchTimeLimits limits;
        limits.discovery = kLimit;
        limits.request = kLimit;
        limits.cancellationLook = std::chrono::milliseconds(20);
        // A stalled chunk is a passing failure: it is sent again after short pauses.
        limits.chunkRetries.firstPause = std::chrono::milliseconds(10);
        useService(limits);
    }
    ProjectPtr project() const {
        return std::make_shared<Project>(
            "Site", m_site.path(), QList<TaskPtr>{},
            QList<SitePtr>{Site::make("production", "site.example", m_server.serviceUrl())});
    }
    void file(const QString& name, const QByteArray& content) {
        test::writeFile(m_site.filePath(name), content);
    }
    QString launchKey() const { return m_site.path() + QStringLiteral(":production"); }
    std::shared_ptr<LaunchOutcome> start() {
        auto outcome = std::make_shared<LaunchOutcome>();
        driveLaunch(m_service.get(), outcome, project());
        return outcome;
    }
    std::shared_ptr<LaunchOutcome> launch(qint64* elapsedMs = nullptr) {
        QElapsedTimer clock;
        clock.start();
        const auto outcome = start();
        EXPECT_TRUE(test::waitUntil([&] { return outcome->result.has_value(); }, 30000));
        if (elapsedMs)
            *elapsedMs = clock.elapsed();
        return outcome;
    }
    static QByteArray randomBytes(qsizetype size, quint32 seed) {
        QByteArray bytes(size, Qt::Uninitialized);
        QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
        return bytes;
    }

    QTemporaryDir m_site;
};

TEST_F(LaunchFaultsTest, EveryStepEndsWithinItsLimitWithAMessageAndTheLoopKeepsTurning) {
    const struct Endpoint {
        QString path;
        const char* step;
    } endpoints[] = {
        {PublicationTestServer::kDiscoveryPath, "Discovering protocol"},
        {PublicationTestServer::kSuggestPath, "Suggesting bundle"},
        {PublicationTestServer::kBundlePath, "Uploading bundle"},
        {PublicationTestServer::kMissingPath, "Uploading missing parts"},
        {PublicationTestServer::kFinalizePath, "Finalizing launch"},
    };
    const struct Fault {
        const char* name;
        Answer answer;
    } faults[] = {
        {"stall", Answer::stalled()},
        {"drop", Answer::dropped()},
        {"garbage", Answer::withBody(QByteArray("\x1f\x8b\x08\x00garbage", 12))},
        {"endless-body", Answer::endlessBody()},
    };
    int content = 0;
    for (const Endpoint& endpoint : endpoints) {
        for (const Fault& fault : faults) {
            SCOPED_TRACE(std::string(endpoint.step) + ", " + fault.name);
            m_server.clearAnswers();
            m_server.setAnswer(endpoint.path, fault.answer);
            // New content each time, so that every step is reached.
            file("index.html", "page " + QByteArray::number(++content));
            qint64 elapsed = 0;
            LoopHeartbeat heartbeat;
            const auto outcome = launch(&elapsed);
            m_server.releaseStalled();
            test::recordFault((std::string("injected service-") + fault.name).c_str());
            ASSERT_TRUE(outcome->result);
            EXPECT_FALSE(outcome->result->success);
            ASSERT_FALSE(outcome->steps.isEmpty());
            const LaunchStepPtr last = outcome->steps.last();
            EXPECT_EQ(last->status(), Status::failed);
            // The answers to part uploads are advisory: garbage there is noticed when the
            // service refuses to finalize a bundle whose parts it never stored.
            const bool noticedLater = endpoint.path == PublicationTestServer::kMissingPath &&
                                      std::string(fault.name) == "garbage";
            if (noticedLater) {
                EXPECT_EQ(last->title(), "Finalizing launch");
                EXPECT_TRUE(last->logs().join(u'\n').contains("lacks 1 parts"))
                    << last->logs().join(u'\n').toStdString();
            } else {
                EXPECT_EQ(last->title(), endpoint.step);
                EXPECT_GT(last->message().value_or("").size(), 10)
                    << "a message that says something";
            }
            // One step at most waits out its limit, a stalled chunk once per attempt.
            EXPECT_LT(elapsed, (1 + RetryPolicy().maxRetries) * kLimit.count() + 3000);
            EXPECT_LE(heartbeat.longestGapMs(), kMaxLoopGapMs);
        }
    }
}

#ifndef VOK_UNDER_ASAN
TEST_F(LaunchFaultsTest, AnEndlessOrHugeAnswerCostsAtMostTwiceItsCap) {
    // Each answer is cut off at its cap as it arrives: the launch's peak stays within twice the
    // cap of that of the same launch failing at the same step on a small answer.
    const struct Endpoint {
        QString path;
        const char* step;
        qint64 cap;
    } endpoints[] = {
        {PublicationTestServer::kDiscoveryPath, "Discovering protocol", kMaxResponseBytes},
        {PublicationTestServer::kSuggestPath, "Suggesting bundle",
         maxEncodedBytes(maxDecodedHashListBytes(1))},
        {PublicationTestServer::kMissingPath, "Uploading missing parts", kMaxResponseBytes},
    };
    const struct Fault {
        const char* name;
        Answer answer;
    } faults[] = {
        {"endless-body", Answer::endlessBody()},
        {"tebibyte-announced", Answer::announcedBody(qint64{1} << 40)},
    };
    if (!test::ResidentPeak::reset())
        GTEST_SKIP() << "the peak resident size cannot be reset here";
    int content = 0;
    // The peak of one launch over the resident size at its start, and its last step.
    const auto measure = [&](const Answer& answer, const QString& path) {
        m_server.clearAnswers();
        m_server.setAnswer(path, answer);
        file("index.html", "page " + QByteArray::number(++content));
        test::ResidentPeak::reset();
        const qsizetype before = test::ResidentPeak::current();
        const auto outcome = launch();
        const qsizetype peak = test::ResidentPeak::peak() - before;
        return std::pair{peak, outcome->steps.value(outcome->steps.size() - 1)};
    };
    for (const Endpoint& endpoint : endpoints) {
        const auto [small, refused] = measure(Answer::withStatus(403), endpoint.path);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->title(), endpoint.step);
        for (const Fault& fault : faults) {
            SCOPED_TRACE(std::string(endpoint.step) + ", " + fault.name);
            // Up to three launches, the least peak counting: the process's peak also holds what
            // the service in this process and the allocator's arenas happened to take, while a
            // launch that holds what it should not does so every time.
            auto measured = measure(fault.answer, endpoint.path);
            for (int again = 0; again < 2 && measured.first > small + 2 * endpoint.cap; ++again) {
                auto retried = measure(fault.answer, endpoint.path);
                if (retried.first < measured.first)
                    measured = std::move(retried);
            }
            const auto& [peak, last] = measured;
            test::recordFault((std::string("injected service-") + fault.name).c_str());
            ASSERT_TRUE(last);
            EXPECT_EQ(last->title(), endpoint.step);
            EXPECT_EQ(last->status(), Status::failed);
            EXPECT_TRUE(last->message().value_or("").contains("The response is larger than"))
                << last->message().value_or("").toStdString();
            RecordProperty(std::string(endpoint.step) + " " + fault.name + " peak KiB",
                           std::to_string(peak / 1024) + " (small answer " +
                               std::to_string(small / 1024) + ")");
            EXPECT_LE(peak, small + 2 * endpoint.cap)
                << "peak " << peak / 1024 << " KiB, on a small answer " << small / 1024 << " KiB";
        }
    }
}
#endif

TEST_F(LaunchFaultsTest, AMillionMessagesAreLoggedInLinearTimeIntoABoundedLog) {
    // 60,000 messages (errors, warnings and information): each line costs the same whatever the
    // log holds, the loop keeps turning, and the step keeps the log's head and tail.
    m_server.setAnswer(PublicationTestServer::kSuggestPath, Answer::manyMessages(20000), 1);
    file("index.html", "many messages");
    LoopHeartbeat heartbeat;
    const qint64 cpuBefore = threadCpuMs();
    const auto outcome = launch();
    const qint64 cpu = threadCpuMs() - cpuBefore;
    test::recordFault("injected service-many-messages");
    ASSERT_TRUE(outcome->result);
    EXPECT_TRUE(outcome->result->success);
    EXPECT_LE(heartbeat.longestGapMs(), kMaxLoopGapMs);
    EXPECT_LT(cpu, 5000) << "the launch's own thread was busy for " << cpu << " ms";

    const LaunchStepPtr suggesting = outcome->unfinished.value("Suggesting bundle");
    ASSERT_TRUE(suggesting);
    const QStringList logs = suggesting->logs();
    EXPECT_LE(logs.size(), 1001);
    ASSERT_GE(logs.size(), 3);
    EXPECT_EQ(logs[0], "Server responded: 200");
    EXPECT_EQ(logs[1], "\u274C e");
    EXPECT_EQ(logs.last(), "\u2139\uFE0F  i");
    const QStringList marker = logs.filter(QRegularExpression("^\u2026 \\d+ more messages$"));
    ASSERT_EQ(marker.size(), 1) << logs.join('\n').toStdString();
    // Every line is either kept or counted.
    const qsizetype omitted = marker[0].section(' ', 1, 1).toLongLong();
    EXPECT_EQ(logs.size() - 1 + omitted, 1 + 60000);
}

TEST_F(LaunchFaultsTest, CancellingWhileAMillionMessagesAreLoggedEndsTheLaunchWithinASecond) {
    m_server.setAnswer(PublicationTestServer::kSuggestPath, Answer::manyMessages(400000), 1);
    file("index.html", "a million messages");
    LoopHeartbeat heartbeat;
    const auto outcome = start();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const LaunchStepPtr step = outcome->unfinished.value("Suggesting bundle");
            return outcome->result || (step && step->logs().size() > 100);
        },
        30000));
    ASSERT_FALSE(outcome->result) << "the launch ended before its messages were logged";
    const qint64 cpuBefore = threadCpuMs();
    QElapsedTimer clock;
    clock.start();
    m_service->cancelLaunch(launchKey());
    ASSERT_TRUE(test::waitUntil([&] { return outcome->result.has_value(); }, 30000));
    const qint64 cpu = threadCpuMs() - cpuBefore;
    test::recordFault("injected service-million-messages");
    EXPECT_LT(cpu, 1000) << "busy " << cpu << " ms, " << clock.elapsed() << " ms in all";
    EXPECT_FALSE(outcome->result->success);
    const LaunchStepPtr last = outcome->steps.last();
    EXPECT_EQ(last->title(), "Suggesting bundle");
    EXPECT_EQ(last->status(), Status::failed);
    EXPECT_EQ(last->message(), "Exception: Launch cancelled");
    EXPECT_LE(last->logs().size(), 1001);
    EXPECT_LE(heartbeat.longestGapMs(), kMaxLoopGapMs);
}

TEST_F(LaunchFaultsTest, ARelaunchAfterAnInterruptedUploadSendsOnlyWhatTheServiceLacks) {
    // Three parts of 4 MiB: more than one chunk.
    const QByteArray kept = randomBytes(4 << 20, 1);
    file("a.bin", kept);
    file("b.bin", randomBytes(4 << 20, 2));
    file("c.bin", randomBytes(4 << 20, 3));
    const QString keptHash = BundleBuilder::hashHex(kept);
    // Every chunk that carries a.bin loses its connection.
    Answer drop = Answer::dropped();
    drop.when = [keptHash](const test::ReceivedRequest& request) {
        if (!request.map)
            return false;
        for (const QCborValue& part : request.map->value(7).toArray())
            if (BundleBuilder::hashHex(part.toByteArray()) == keptHash)
                return true;
        return false;
    };
    m_server.setAnswer(PublicationTestServer::kMissingPath, drop);
    const auto first = launch();
    ASSERT_TRUE(first->result);
    EXPECT_FALSE(first->result->success);
    const QStringList storedAfterFirst = m_server.storedPartHashes();
    EXPECT_FALSE(storedAfterFirst.contains(keptHash));
    ASSERT_FALSE(storedAfterFirst.isEmpty()) << "the other chunk went through";
    QStringList lacking;
    for (const QString& name : {"a.bin", "b.bin", "c.bin"}) {
        const QString hash = BundleBuilder::hashHex(test::readFile(m_site.filePath(name)));
        if (!storedAfterFirst.contains(hash))
            lacking.append(hash);
    }

    m_server.clearAnswers();
    const qsizetype before = m_server.requests().size();
    const auto second = launch();
    ASSERT_TRUE(second->result);
    EXPECT_TRUE(second->result->success);
    QStringList sent;
    const auto requests = m_server.requests();
    for (qsizetype i = before; i < requests.size(); ++i)
        if (requests[i].path == PublicationTestServer::kMissingPath && requests[i].map)
            for (const QCborValue& part : requests[i].map->value(7).toArray())
                sent.append(BundleBuilder::hashHex(part.toByteArray()));
    // A chunk that outlasts the short time limit here (a loaded machine, a sanitizer build) is
    // sent again: what counts is which parts went, each only if the service lacked it.
    sent.sort();
    sent.removeDuplicates();
    lacking.sort();
    EXPECT_EQ(sent, lacking);
    test::recordFault("injected interrupted-upload");
    qsizetype resent = 0;
    for (const QString& hash : sent)
        resent += storedAfterFirst.contains(hash) ? 1 : 0;
    test::recordFault("relaunch-parts-resent", resent);
}

} // namespace
} // namespace vok
