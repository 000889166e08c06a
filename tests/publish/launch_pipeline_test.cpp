/*
 * Runs complete launches of a temporary site through the launch service against a scripted test
 * server, then checks both ends: the steps shown to the user and the requests the server received.
 * A test writes its site files and sets up the server's answers, then starts a launch whose
 * callbacks fill a shared LaunchRecord. Launch and test take turns on the event loop, so a test
 * waits on a condition in the record or the server before it cancels, answers a team choice or
 * changes a file. The service is addressed by raw pointer while a launch runs, so it may be
 * replaced only between launches.
 */
#include <QCborArray>
#include <QDir>
#include <QElapsedTimer>
#include <QLocale>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <QCoroTimer>

#include "build_settings.h"
#include "services/task_build_runner.h"
#include "publish/launch_service_fixture.h"
#include "protocol/part_file.h"
#include "support/fault_log.h"
#include "support/test_environment.h"
#include "util/errors.h"

namespace vok {
namespace {

using test::Answer;
using test::PublicationTestServer;
using test::run;
using test::waitFor;
using Status = LaunchStepStatus;

// launch() searches the reported texts for this string, so it must stay something that no step
// would contain by chance.
const QString kApiKey = QStringLiteral("secret-api-key-123");
// The server files its live bundle and its team requirement under this domain, and the finalizing
// log names it in "site.example is live".
const QString kDomain = QStringLiteral("site.example");

// Stands in for Bun when a project has a "build" task: the command text says what to do.
const QByteArray kFakeBun = R"SH(#!/bin/sh
case "$2" in
build) exit "${BUILD_EXIT:-0}" ;;
esac
exit 9
)SH";

// A step as the tests compare it.
struct StepView {
    QString title;
    Status status;
    // No value means that the step has no message, which is not the same as an empty one.
    std::optional<QString> message;

    // Compares all three members, so an expected view written with {} as its message also demands
    // that the step carries none.
    friend bool operator==(const StepView&, const StepView&) = default;
    // GoogleTest prints a failed comparison through this operator. The status appears as its enum
    // number and a missing message as "-".
    friend std::ostream& operator<<(std::ostream& out, const StepView& step) {
        return out << step.title.toStdString() << " [" << static_cast<int>(step.status) << "] "
                   << step.message.value_or(QStringLiteral("-")).toStdString();
    }
};

// Everything one launch reported, kept as its caller keeps it (the last value of each title,
// in the order in which titles first appeared) and as it arrived.
struct LaunchRecord {
    // Keeps values that a later one of the same title has replaced in steps, which is where logs
    // dropped on completion can still be found.
    QList<LaunchStepPtr> reported;
    QList<LaunchStepPtr> steps;
    // Stays empty until the launch has returned, so has_value() is the sign of the end that tests
    // wait for.
    std::optional<LaunchResult> result;
    // Grows by one entry per question, so its size tells a second question from the first.
    QList<TeamListResponse> teamLists;
    std::optional<TeamSelectionResult> answer; // the next answer to a team choice
    // True from the moment a question arrives until its answer is taken. It can still be true just
    // after a test has set an answer, because the waiting coroutine notices that at its next look.
    bool asked = false;

    void add(const LaunchStepPtr& step) {
        reported.append(step);
        LaunchStep::merge(steps, step);
    }

    QList<StepView> views() const {
        QList<StepView> result;
        for (const LaunchStepPtr& step : steps)
            result.append({step->title(), step->status(), step->message()});
        return result;
    }

    // Gives null while no step of that title has been reported, so a test that polls during a
    // launch must check the pointer first.
    LaunchStepPtr step(const QString& title) const {
        for (const LaunchStepPtr& step : steps)
            if (step->title() == title)
                return step;
        return nullptr;
    }

    // The last value of title before it completed: the one that carries the step's log.
    LaunchStepPtr lastUnfinished(const QString& title) const {
        // Later matches overwrite earlier ones, so the newest unfinished value wins. A failed
        // value counts as unfinished too, so this also works for steps that did not succeed.
        LaunchStepPtr found;
        for (const LaunchStepPtr& step : reported)
            if (step->title() == title && step->status() != Status::completed)
                found = step;
        return found;
    }

    QStringList allTexts() const {
        QStringList texts;
        // Walks the reported values rather than the merged ones, so that a text which was shown
        // only briefly and then replaced is still examined.
        for (const LaunchStepPtr& step : reported) {
            texts += step->logs();
            texts.append(step->title());
            if (step->message())
                texts.append(*step->message());
        }
        return texts;
    }
};

// The user's side of a team choice: waits until the test gives an answer.
QCoro::Task<TeamSelectionResult> answerTeamChoice(std::shared_ptr<LaunchRecord> record,
                                                  TeamListResponse list) {
    // The list is stored before asked is set, so a test that sees asked can read the new list at
    // once.
    record->teamLists.append(list);
    record->asked = true;
    while (!record->answer)
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    // Copied out before the reset below destroys the stored value.
    const TeamSelectionResult answer = *record->answer;
    // Without this a second question in the same launch would take the old answer at once instead
    // of waiting for the test.
    record->answer.reset();
    record->asked = false;
    co_return answer;
}

// The record, project and site are taken by value, so the coroutine frame keeps them alive across
// suspensions. The service is a plain pointer and must outlive the launch.
QCoro::Task<void> driveLaunch(LaunchService* service, std::shared_ptr<LaunchRecord> record,
                              ProjectPtr project, SitePtr site) {
    // Both callbacks are locals of this coroutine, so they live in its frame until the launch has
    // returned.
    const LaunchService::StepCallback onStep = [record](const LaunchStepPtr& step) {
        record->add(step);
    };
    // The lambda is no coroutine itself; it passes the captured record by value to one. The
    // waiting coroutine thus owns its own reference and does not depend on the lambda's lifetime.
    const LaunchService::TeamSelectionCallback onTeams = [record](TeamListResponse list) {
        return answerTeamChoice(record, std::move(list));
    };
    // Assigned after the launch has returned, so a test that sees the result also sees the steps
    // reported before it.
    record->result = co_await service->launch(kApiKey, onStep, onTeams, project, site);
}

class LaunchPipelineTest : public test::LaunchServiceFixture {
protected:
    void SetUp() override {
        // Cleared before and after a test, so that nothing cached for one temporary support
        // directory carries over to the next.
        BinaryManager::clearCache();
        // The script goes below the directory that useService() hands to BinaryManager, so that a
        // build task starts it instead of a real Bun.
        QDir().mkpath(m_support.filePath("binaries/bun-1.3.2"));
        const QString bun = m_support.filePath("binaries/bun-1.3.2/bun");
        test::writeFile(bun, kFakeBun);
        // A script with a #! line needs the execute bit to be started as a program; the other
        // permissions stay as they were.
        QFile::setPermissions(bun, QFile::permissions(bun) | QFileDevice::ExeOwner);
        // Long enough for megabytes of parts under a sanitizer on a busy machine; no test here
        // waits for a limit to pass.
        LaunchTimeLimits limits;
        // The cancellation tests rely on these limits being far above the one second they allow,
        // so that a launch ending in time can't be mistaken for one that ran into a limit.
        limits.discovery = std::chrono::seconds(10);
        limits.request = std::chrono::seconds(60);
        useService(limits);
        // With the variable unset the fake script falls back to exit code 0, so builds succeed
        // unless a test says otherwise.
        qunsetenv("BUILD_EXIT");
    }
    void TearDown() override {
        // The service belongs to the base fixture, which is destroyed after the members of this
        // class. Resetting it here ends it while the temporary directories still exist.
        m_service.reset();
        BinaryManager::clearCache();
        // The environment belongs to the whole process, so a value left behind would reach the
        // builds of later tests.
        qunsetenv("BUILD_EXIT");
    }

    // Replaces the service, for tests that need other limits. The old one is destroyed before the
    // new one is built. Call it only when no launch is running, because driveLaunch() holds the
    // old pointer.
    void useService(LaunchTimeLimits limits) {
        m_service.reset();
        m_service = std::make_unique<test::TestableLaunchService>(
            std::make_shared<TaskBuildRunner>(
                std::make_shared<BinaryManager>(m_support.path(), QString())),
            limits);
    }

    // Creates missing parent directories, so names such as "css/site.css" work, and returns the
    // full path. Tests call it again with the same name to give a file new content.
    QString file(const QString& name, const QByteArray& content) {
        const QString path = m_site.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        test::writeFile(path, content);
        return path;
    }

    // The "serve" task is there in both forms, so a launch without a build still has a task to
    // pass over. No launch directory is given, so the site's root is what gets published.
    ProjectPtr project(bool withBuild = false) {
        QList<TaskPtr> tasks{Task::make("serve", "serve", TaskType::script)};
        if (withBuild)
            tasks.append(Task::make("build", "build", TaskType::script));
        return std::make_shared<Project>("Site", m_site.path(), tasks, QList<SitePtr>{site()});
    }
    SitePtr site() const { return Site::make("production", kDomain, m_server.serviceUrl()); }
    // Must match the key that the service forms from project path and site name.
    // AHandleCancelsItsOwnLaunchAndNotALaterOneOfTheSameSite compares the two, so a change of the
    // name in site() has to be made here as well.
    QString launchKey() const { return m_site.path() + ":production"; }

    // Builds the bundle from the same directory as the launch will, which lets a test know the
    // expected bytes and hash in advance. Call it once the files are written, since later changes
    // give another bundle.
    Bundle localBundle() const { return BundleBuilder::createBundleBlocking(m_site.path(), {}); }

    // Starts a launch and returns at once; its record fills as it runs.
    std::shared_ptr<LaunchRecord> start(const ProjectPtr& launched) {
        auto record = std::make_shared<LaunchRecord>();
        // The returned task is dropped on purpose: a QCoro task starts at once, runs to its first
        // suspension and then goes on from the event loop without its task object.
        driveLaunch(m_service.get(), record, launched, launched->sites()[0]);
        return record;
    }
    // Runs a launch to its end and makes the checks that hold for any outcome. Tests that must act
    // in the middle of a launch use start() instead.
    std::shared_ptr<LaunchRecord> launch(const ProjectPtr& launched) {
        auto record = start(launched);
        // An ASSERT macro returns without a value and so can't be used in a function that returns
        // the record.
        EXPECT_TRUE(test::waitUntil([&] { return record->result.has_value(); }, 30000));
        // Whatever happened, the key never shows up in what the user sees.
        for (const QString& text : record->allTexts())
            EXPECT_FALSE(text.contains(kApiKey)) << text.toStdString();
        // A cancellation mark that outlasted its launch would hit the next launch of the same
        // site, which has the same key.
        EXPECT_FALSE(m_service->isCancelled(launchKey()));
        return record;
    }

    // Gives content that hardly compresses and is the same on each run for the same seed. Files
    // that must become separate parts need different seeds or sizes, since equal content is one
    // part.
    static QByteArray randomBytes(qsizetype size, quint32 seed) {
        QByteArray bytes(size, Qt::Uninitialized);
        QRandomGenerator generator(seed);
        // Fills whole 32-bit words, so the size must be a multiple of 4: 300000 bytes are 75000
        // words. A remainder would keep uninitialized bytes and make the content differ from run
        // to run.
        generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
        return bytes;
    }

    QTemporaryDir m_support;
    // The project directory. It is new for each test and is what localBundle() and project() read.
    QTemporaryDir m_site;
};

TEST_F(LaunchPipelineTest, BundlePresentWithNothingMissingIsOnlyFinalized) {
    file("index.html", "<h1>hello</h1>");
    file("css/site.css", "h1{}");
    const Bundle bundle = localBundle();
    // Bundle and parts are both stored in advance; if either were missing, the launch would take
    // one of the upload paths tested further down.
    ASSERT_TRUE(m_server.storeBundle(bundle.bytes));
    for (const PartMap::Part& part : bundle.parts)
        m_server.storePart(PartFile::readAll(part));

    const auto record = launch(project());
    EXPECT_TRUE(record->result->success);
    EXPECT_EQ(record->views(),
              (QList<StepView>{
                  {"Discovering protocol", Status::completed, {}},
                  {"Creating bundle", Status::completed, {}},
                  {"Suggesting bundle", Status::completed, "Bundle already present on server"},
                  {"Finalizing launch", Status::completed, {}},
              }));
    // Unlike the suggestion below, the discovery step keeps its logs when it completes, so they
    // can be read from its final value.
    EXPECT_EQ(
        record->step("Discovering protocol")->logs(),
        QStringList({"Discovering protocol from " + m_server.serviceUrl(),
                     "\u2705 Protocols: trenno/0", "\u2705 Base URL: " + m_server.serviceUrl()}));
    // The completed suggestion is a summary without the logs; its duration is the time the
    // step took and does not grow while it is shown.
    const LaunchStepPtr suggested = record->step("Suggesting bundle");
    EXPECT_TRUE(suggested->logs().isEmpty());
    ASSERT_TRUE(suggested->endTime());
    EXPECT_LE(suggested->startTime(), *suggested->endTime());
    const QString duration = suggested->titleWithDuration();
    // Lets time pass between two readings of the title, so that a duration still counting up would
    // show as a difference.
    test::spin(120);
    EXPECT_EQ(suggested->titleWithDuration(), duration);
    // Neither upload path was used, which the list of steps alone would not prove.
    EXPECT_EQ(m_server.requestCount(PublicationTestServer::kBundlePath), 0);
    EXPECT_EQ(m_server.requestCount(PublicationTestServer::kMissingPath), 0);
    const auto finalize = m_server.requests(PublicationTestServer::kFinalizePath);
    ASSERT_EQ(finalize.size(), 1);
    // In a finalize request key 6 carries the hash of the bundle; in a bundle upload the same key
    // carries the bundle itself.
    EXPECT_EQ(finalize[0].bytes(6), bundle.hashBytes());
    EXPECT_EQ(m_server.liveBundle(kDomain), bundle.hash);
}

TEST_F(LaunchPipelineTest, BundlePresentWithThreeMissingPartsSendsThemInOneChunk) {
    // Three parts of 512 bytes: 1.5 KB in one chunk.
    file("a.txt", QByteArray(512, 'a'));
    file("b.txt", QByteArray(512, 'b'));
    file("c.txt", QByteArray(512, 'c'));
    const Bundle bundle = localBundle();
    // Only the bundle is stored, not its parts, so the server knows it and reports all three as
    // missing.
    ASSERT_TRUE(m_server.storeBundle(bundle.bytes));

    const auto record = launch(project());
    EXPECT_TRUE(record->result->success);
    EXPECT_EQ(record->views(),
              (QList<StepView>{
                  {"Discovering protocol", Status::completed, {}},
                  {"Creating bundle", Status::completed, {}},
                  {"Suggesting bundle", Status::completed, "Bundle present, 3 missing parts"},
                  {"Uploading missing parts", Status::completed, "3 parts"},
                  {"Finalizing launch", Status::completed, {}},
              }));
    // The completed upload step still has its logs, so lastUnfinished() is not needed here.
    const QStringList logs = record->step("Uploading missing parts")->logs();
    // Stops the test on a wrong count, because the lines below index into the list.
    ASSERT_EQ(logs.size(), 5) << logs.join('\n').toStdString();
    EXPECT_EQ(logs[0], "0/1 chunks (1.5 KB)");
    EXPECT_EQ(logs[1], "\u2139\uFE0F  Stored 3 parts");
    // The rest of the line is a measured time, which differs from run to run.
    EXPECT_TRUE(logs[2].startsWith("Chunk 1 done in ")) << logs[2].toStdString();
    EXPECT_EQ(logs[3], "1/1 chunks (1.5 KB)");
    EXPECT_EQ(logs[4], "\u2705 All 1 chunks uploaded");
    EXPECT_EQ(m_server.storedPartHashes().size(), 3);
    const auto finalize = m_server.requests(PublicationTestServer::kFinalizePath);
    ASSERT_EQ(finalize.size(), 1);
    EXPECT_EQ(finalize[0].bytes(6), bundle.hashBytes());
    EXPECT_EQ(m_server.liveBundle(kDomain), bundle.hash);
}

TEST_F(LaunchPipelineTest, UnknownBundleWithNothingMissingIsUploadedAndFinalizedByItsHash) {
    // Files whose names fill the bundle to exactly 1536 bytes.
    const auto fill = [this](int files, int lastNameLength) {
        // Starts from an empty directory at each try, since files left from the previous one would
        // be part of the bundle too.
        QDir(m_site.path()).removeRecursively();
        QDir().mkpath(m_site.path());
        for (int i = 0; i < files; ++i)
            file(QString::number(i).repeated(200), QByteArray::number(i));
        // The last name is the fine adjustment: one more letter makes the bundle grow in small
        // steps, while the number of files above changes it by more than 200 bytes at a time.
        file(QStringLiteral("x").repeated(lastNameLength), "x");
        return localBundle().bytes.size() == 1536;
    };
    bool filled = false;
    // Tries 4 to 7 files with last names of 1 to 249 letters, which stays below the usual limit of
    // 255 bytes for a file name. The search stops at the first hit, so the directory is left
    // holding the files that fit.
    for (int files = 4; files < 8 && !filled; ++files)
        for (int length = 1; length < 250 && !filled; ++length)
            filled = fill(files, length);
    const Bundle bundle = localBundle();
    // 1536 bytes are exactly 1.5 times 1024, which makes the "1.50KB" in the log below an exact
    // figure. If no combination fits, the test ends here.
    ASSERT_EQ(bundle.bytes.size(), 1536);
    for (const PartMap::Part& part : bundle.parts)
        m_server.storePart(PartFile::readAll(part));

    const auto record = launch(project());
    EXPECT_TRUE(record->result->success);
    EXPECT_EQ(record->views(), (QList<StepView>{
                                   {"Discovering protocol", Status::completed, {}},
                                   {"Creating bundle", Status::completed, {}},
                                   {"Suggesting bundle", Status::completed, {}},
                                   {"Uploading bundle", Status::completed, {}},
                                   {"Finalizing launch", Status::completed, {}},
                               }));
    // Read from the last value before completion, because the completed one has dropped its logs,
    // as the next check shows.
    EXPECT_EQ(record->lastUnfinished("Uploading bundle")->logs(),
              QStringList({"Uploading 1.50KB bundle", "Upload complete"}));
    EXPECT_TRUE(record->step("Uploading bundle")->logs().isEmpty());
    EXPECT_EQ(record->step("Finalizing launch")->logs(),
              QStringList({"Requesting finalization", "Launch finalized",
                           "\u2139\uFE0F  site.example is live"}));
    const auto bundles = m_server.requests(PublicationTestServer::kBundlePath);
    ASSERT_EQ(bundles.size(), 1);
    EXPECT_EQ(bundles[0].bytes(6), bundle.bytes);
    // The comparison includes the order of the keys, not just which ones are there.
    EXPECT_EQ(bundles[0].keys(), (QList<qint64>{5, 6, 1}));
    EXPECT_EQ(m_server.requests(PublicationTestServer::kFinalizePath)[0].bytes(6),
              bundle.hashBytes());
}

TEST_F(LaunchPipelineTest, FinalizingUsesTheHashTheBundleResponseGave) {
    file("index.html", "home");
    const Bundle bundle = localBundle();
    for (const PartMap::Part& part : bundle.parts)
        m_server.storePart(PartFile::readAll(part));
    // Has the 32 bytes of a BLAKE3 hash but differs from the real one, so the finalize request
    // shows which of the two the client used.
    const QByteArray serviceHash(32, '\x42');
    // The answer accepts the bundle, gives another hash under key 5 and names no missing parts, so
    // the client goes straight on to finalizing.
    m_server.setAnswer(PublicationTestServer::kBundlePath,
                       Answer::withMap(QCborMap{{1, true}, {5, serviceHash}}), 1);

    const auto record = launch(project());
    const auto finalize = m_server.requests(PublicationTestServer::kFinalizePath);
    ASSERT_EQ(finalize.size(), 1);
    EXPECT_EQ(finalize[0].bytes(6), serviceHash);
    // The service knows no such bundle and says so; success false fails the step.
    EXPECT_FALSE(record->result->success);
    EXPECT_EQ(record->views().last(), (StepView{"Finalizing launch", Status::failed, "Failed"}));
}

TEST_F(LaunchPipelineTest, PartsMissingAfterTheBundleUploadAreSentBeforeFinalizing) {
    file("index.html", "<h1>home</h1>");
    file("about/index.html", "<h1>about</h1>");
    file("copy.html", "<h1>home</h1>"); // the same content is one part
    // Three files but two different contents, hence the "2 parts" below and two stored hashes on
    // the server.
    const Bundle bundle = localBundle();

    const auto record = launch(project());
    EXPECT_TRUE(record->result->success);
    EXPECT_EQ(record->views(), (QList<StepView>{
                                   {"Discovering protocol", Status::completed, {}},
                                   {"Creating bundle", Status::completed, {}},
                                   {"Suggesting bundle", Status::completed, {}},
                                   {"Uploading bundle", Status::completed, {}},
                                   {"Uploading missing parts", Status::completed, "2 parts"},
                                   {"Finalizing launch", Status::completed, {}},
                               }));
    EXPECT_EQ(m_server.storedPartHashes().size(), 2);
    EXPECT_EQ(m_server.liveBundle(kDomain), bundle.hash);

    // A second launch of the same site starts afresh and finds everything in place.
    const auto again = launch(project());
    // The first launch left bundle and parts on the server, so this one needs no upload.
    EXPECT_TRUE(again->result->success);
    EXPECT_EQ(again->step("Suggesting bundle")->message(), "Bundle already present on server");
}

TEST_F(LaunchPipelineTest, BuildTaskRunsFirstAndAFailedBuildSendsNothing) {
    file("index.html", "home");
    const struct {
        const char* exitCode;
        QList<StepView> expected;
    } rows[] = {
        {"0", {{"Running build task", Status::completed, {}}}},
        {"2", {{"Running build task", Status::failed, "Build task failed"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.exitCode);
        // The failing row expects no requests at all, so those of the successful row before it
        // must be gone.
        m_server.clearRequests();
        // The script inherits this variable and ends with its value as exit code.
        qputenv("BUILD_EXIT", row.exitCode);
        const auto record = launch(project(/*withBuild=*/true));
        // Only the first step is compared, since after a successful build the launch goes on with
        // its other steps.
        EXPECT_EQ(record->views().first(), row.expected.first());
        if (QByteArray(row.exitCode) == "0") {
            EXPECT_TRUE(record->result->success);
        } else {
            EXPECT_EQ(record->views().size(), 1);
            EXPECT_FALSE(record->result->success);
            EXPECT_TRUE(m_server.requests().isEmpty());
        }
    }
}

TEST_F(LaunchPipelineTest, OnlyATaskNamedExactlyBuildIsRun) {
    file("index.html", "home");
    // Makes any run of the build fail. The launch can therefore succeed only if the task named
    // "Build", with a capital letter, is left alone.
    qputenv("BUILD_EXIT", "2");
    auto launched = std::make_shared<Project>(
        "Site", m_site.path(), QList<TaskPtr>{Task::make("Build", "build", TaskType::script)},
        QList<SitePtr>{site()});
    const auto record = launch(launched);
    EXPECT_TRUE(record->result->success);
    EXPECT_EQ(record->steps.first()->title(), "Discovering protocol");
}

TEST_F(LaunchPipelineTest, CancellingDuringTheBuildLetsItFinishAndSendsNothing) {
    file("index.html", "home");
    // The build takes a moment, so the cancellation lands while it runs.
    test::writeFile(m_support.filePath("binaries/bun-1.3.2/bun"), "#!/bin/sh\nsleep 0.5\nexit 0\n");
    const auto record = start(project(/*withBuild=*/true));
    // The first reported step is the sign that the build has begun; cancelling earlier would test
    // something else.
    ASSERT_TRUE(waitFor([&] { return !record->steps.isEmpty(); }));
    m_service->cancelLaunch(launchKey());
    ASSERT_TRUE(test::waitUntil([&] { return record->result.has_value(); }, 10000));
    EXPECT_FALSE(record->result->success);
    // The script itself ends with 0, so the failure comes from the cancellation. The message is
    // plain "Cancelled" here, whereas a cancelled request gives "Exception: Launch cancelled".
    EXPECT_EQ(record->views(),
              (QList<StepView>{{"Running build task", Status::failed, "Cancelled"}}));
    EXPECT_TRUE(m_server.requests().isEmpty());
    EXPECT_FALSE(m_service->isCancelled(launchKey()));
}

TEST_F(LaunchPipelineTest, CancellingDuringARequestEndsItPromptly) {
    file("index.html", "home");
    // The server takes the request but holds back its answer, so without the cancellation the
    // launch would sit there until the request limit.
    m_server.setAnswer(PublicationTestServer::kSuggestPath, Answer::stalled(), 1);
    const auto record = start(project());
    // Waits until the server has the request, so that the cancellation falls into the wait for an
    // answer and not before the sending.
    ASSERT_TRUE(
        waitFor([&] { return m_server.requestCount(PublicationTestServer::kSuggestPath) == 1; }));
    QElapsedTimer clock;
    // Started before the cancellation, so the measured time covers the whole way from the call to
    // the result.
    clock.start();
    m_service->cancelLaunch(launchKey());
    ASSERT_TRUE(waitFor([&] { return record->result.has_value(); }));
    // The request limit is a minute here; the cancellation is seen within a look or two.
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(record->views().last(),
              (StepView{"Suggesting bundle", Status::failed, "Exception: Launch cancelled"}));
    // Lets go of the held request now that the client has given up on it, before the next launch
    // talks to the server.
    m_server.releaseStalled();

    // The next launch of the site goes through on the same client.
    const auto again = launch(project());
    EXPECT_TRUE(again->result->success);
}

TEST_F(LaunchPipelineTest, CancellingDuringDiscoveryEndsItPromptly) {
    file("index.html", "home");
    m_server.setAnswer(PublicationTestServer::kDiscoveryPath, Answer::stalled(), 1);
    const auto record = start(project());
    ASSERT_TRUE(
        waitFor([&] { return m_server.requestCount(PublicationTestServer::kDiscoveryPath) == 1; }));
    QElapsedTimer clock;
    clock.start();
    m_service->cancelLaunch(launchKey());
    ASSERT_TRUE(waitFor([&] { return record->result.has_value(); }));
    // The discovery limit is ten seconds here; the cancellation is seen within a look or two.
    EXPECT_LT(clock.elapsed(), 1000);
    // The whole list is compared: after a cancelled discovery no further step may appear.
    EXPECT_EQ(record->views(), (QList<StepView>{{"Discovering protocol", Status::failed,
                                                 "Exception: Launch cancelled"}}));
    m_server.releaseStalled();
}

TEST_F(LaunchPipelineTest, AHandleCancelsItsOwnLaunchAndNotALaterOneOfTheSameSite) {
    file("index.html", "home");
    const ProjectPtr launched = project();
    const LaunchService::StepCallback ignore = [](const LaunchStepPtr&) {};
    // No team callback is given, which is enough here because the domain doesn't require a team.
    LaunchService::StartedLaunch first =
        m_service->start(kApiKey, ignore, {}, launched, launched->sites()[0]);
    EXPECT_EQ(first.handle->key(), launchKey());
    // Runs the first launch to its end, so that its handle is stale when the second launch starts
    // under the same key.
    EXPECT_TRUE(test::run(std::move(first.result)).success);

    m_server.setAnswer(PublicationTestServer::kSuggestPath, Answer::stalled(), 1);
    const auto second = std::make_shared<LaunchRecord>();
    std::shared_ptr<LaunchHandle> secondHandle;
    // The lambda captures nothing and gets all it needs as parameters. Its closure object is gone
    // at the end of this statement, while parameters are copied into the coroutine frame. The
    // handle is stored before the first suspension, so secondHandle is set when the call returns.
    [](LaunchService* service, std::shared_ptr<LaunchRecord> record, ProjectPtr project,
       std::shared_ptr<LaunchHandle>* handle) -> QCoro::Task<void> {
        LaunchService::StartedLaunch started = service->start(
            kApiKey, [record](const LaunchStepPtr& step) { record->add(step); }, {}, project,
            project->sites()[0]);
        *handle = started.handle;
        record->result = co_await std::move(started.result);
    }(m_service.get(), second, launched, &secondHandle);
    // Counts two because the first launch has already made one suggestion and the requests were
    // not cleared.
    ASSERT_TRUE(
        waitFor([&] { return m_server.requestCount(PublicationTestServer::kSuggestPath) == 2; }));

    // The first launch's handle outlived its launch: it cancels nothing now.
    first.handle->cancel();
    // A cancel after the end leaves no trace on the handle, and the checks below show that it
    // doesn't reach the running launch with the same key either.
    EXPECT_FALSE(first.handle->isCancelled());
    EXPECT_FALSE(m_service->isCancelled(launchKey()));
    EXPECT_FALSE(second->result.has_value());

    secondHandle->cancel();
    EXPECT_TRUE(secondHandle->isCancelled());
    ASSERT_TRUE(waitFor([&] { return second->result.has_value(); }));
    EXPECT_FALSE(second->result->success);
    EXPECT_EQ(second->views().last(),
              (StepView{"Suggesting bundle", Status::failed, "Exception: Launch cancelled"}));
    m_server.releaseStalled();
}

TEST_F(LaunchPipelineTest, CancellingDuringTheUploadStopsFurtherChunks) {
    // Five parts of 6 MiB: five chunks, three in flight at once, each answered slowly.
    for (int i = 0; i < 5; ++i)
        file(QStringLiteral("big%1.bin").arg(i), randomBytes(6 << 20, 100 + i));
    m_server.setAnswer(PublicationTestServer::kMissingPath,
                       Answer::delayed(std::chrono::milliseconds(1500)));
    const auto record = start(project());
    // Bundling 30 MiB of files comes first, hence the longer wait than elsewhere.
    ASSERT_TRUE(test::waitUntil(
        [&] { return m_server.requestCount(PublicationTestServer::kMissingPath) >= 1; }, 20000));
    m_service->cancelLaunch(launchKey());
    ASSERT_TRUE(waitFor([&] { return record->result.has_value(); }));
    EXPECT_FALSE(record->result->success);
    // The upload reports its own message, "Upload cancelled", where a single cancelled request
    // says "Launch cancelled".
    EXPECT_EQ(record->views().last(),
              (StepView{"Uploading missing parts", Status::failed, "Exception: Upload cancelled"}));
    // The three chunks that were under way when the launch was cancelled may still arrive (their
    // bodies were on the wire); the two that waited for a permit never leave.
    test::spin(2000);
    // The two seconds of waiting above outlast the 1.5 seconds by which answers are delayed, so a
    // chunk released by a returned permit would have shown up by now. The count is an upper bound,
    // because cancelled chunks may or may not have arrived.
    EXPECT_LE(m_server.requestCount(PublicationTestServer::kMissingPath), 3);
    EXPECT_EQ(m_server.requestCount(PublicationTestServer::kFinalizePath), 0);
}

TEST_F(LaunchPipelineTest, ChunksGoOutThreeAtATimeAndAFailedChunkFailsTheStepAtTheEnd) {
    // Parts of 9, 8 and 7 MiB: three chunks, largest first; the second is refused for good.
    file("nine.bin", randomBytes(9 << 20, 1));
    file("eight.bin", randomBytes(8 << 20, 2));
    file("seven.bin", randomBytes(7 << 20, 3));
    Answer refused = Answer::withStatus(403);
    // Matches the chunk whose first part, the first entry of the array under key 7, is 8 MiB long.
    // The map is checked first, since a request need not hold one.
    refused.when = [](const test::ReceivedRequest& request) {
        return request.map && request.map->value(7).toArray().at(0).toByteArray().size() == 8 << 20;
    };
    // One use is enough: a 403 is not retried, which the count of three requests below confirms.
    m_server.setAnswer(PublicationTestServer::kMissingPath, refused, 1);

    const auto record = launch(project());
    EXPECT_FALSE(record->result->success);
    // Chunks are numbered in falling size, so 9, 8 and 7 MiB become chunks 1, 2 and 3 and the
    // refused one is chunk 2.
    EXPECT_EQ(record->views().last(),
              (StepView{"Uploading missing parts", Status::failed,
                        "Exception: Some chunks failed to upload: Chunk 2: HTTP 403"}));
    const QStringList logs = record->step("Uploading missing parts")->logs();
    EXPECT_EQ(logs.first(), "0/3 chunks (24.0 MB)");
    EXPECT_TRUE(logs.contains("\u274C Chunk 2 failed: HTTP 403")) << logs.join('\n').toStdString();
    // The counter reaches 3/3 although one chunk failed: it counts chunks that are finished with,
    // not those that were stored.
    EXPECT_TRUE(logs.contains("3/3 chunks (24.0 MB)")) << logs.join('\n').toStdString();
    // The third chunk still went, and the parts that arrived are the ones asked for.
    EXPECT_EQ(m_server.requestCount(PublicationTestServer::kMissingPath), 3);
    EXPECT_EQ(m_server.storedPartHashes().size(), 2);
    EXPECT_EQ(m_server.requestCount(PublicationTestServer::kFinalizePath), 0);
}

TEST_F(LaunchPipelineTest, PassingFailuresOfAChunkAreSentAgainAndLogged) {
    // Long enough to be told apart from a retry sent at once, and short enough that the three
    // pauses of 150, 300 and 600 ms add up to about a second.
    constexpr auto kFirstPause = std::chrono::milliseconds(150);
    const struct {
        const char* name;
        Answer answer;
        // How many requests get the answer before the server goes back to its normal behaviour.
        int times;
        bool success;
        // Three retries are where a chunk that keeps failing gives up, so such a row sees four
        // sends.
        int retries;
        QString reason; // in each retry line; empty: Qt's wording, which varies
    } rows[] = {
        {"two 503s, then through", Answer::withStatus(503), 2, true, 2, "HTTP 503"},
        {"a dropped connection, then through", Answer::dropped(), 1, true, 1, {}},
        // The HTTP layer would send these again on its own, at once and unlogged.
        {"a connection closed without an answer, then through", Answer::hungUp(), 1, true, 1, {}},
        {"closed without an answer every time",
         Answer::hungUp(),
         PublicationTestServer::kAlways,
         false,
         3,
         {}},
        {"429 every time", Answer::withStatus(429), PublicationTestServer::kAlways, false, 3,
         "HTTP 429"},
        {"401 is not retried",
         Answer::withStatus(401),
         PublicationTestServer::kAlways,
         false,
         0,
         {}},
    };
    for (const auto& row : rows) {
        LaunchTimeLimits limits;
        limits.request = std::chrono::seconds(60);
        limits.chunkRetries.firstPause = kFirstPause;
        useService(limits);
        // Rows with kAlways leave their answer in place, so it must be removed before the next
        // row.
        m_server.clearAnswers();
        m_server.clearRequests();
        // The row's name makes the page new each time. With unchanged content the part would
        // already be on the server after a successful row, and no chunk would be sent.
        file("index.html", QByteArray("<h1>") + row.name + "</h1>");
        m_server.setAnswer(PublicationTestServer::kMissingPath, row.answer, row.times);

        const auto record = launch(project());
        EXPECT_EQ(record->result->success, row.success) << row.name;
        QStringList retries;
        // Works for both outcomes: in a failed launch the failed value itself is the last
        // unfinished one.
        for (const QString& line : record->lastUnfinished("Uploading missing parts")->logs())
            if (line.contains(": retry "))
                retries.append(line);
        ASSERT_EQ(retries.size(), row.retries) << row.name;
        // For the second retry of the first row the expected start is "Chunk 1: retry 2 after HTTP
        // 503". With an empty reason the check ends after the word "after".
        for (int i = 0; i < row.retries; ++i)
            EXPECT_TRUE(retries[i].startsWith(
                QStringLiteral("Chunk 1: retry %1 after %2").arg(i + 1).arg(row.reason)))
                << row.name << ": " << retries[i].toStdString();
        // Every send of the chunk is one of the logged retries, after its pause.
        EXPECT_EQ(m_server.requestCount(PublicationTestServer::kMissingPath), 1 + row.retries)
            << row.name;
        // One entry means that one chunk was involved; its value is the first send plus the
        // retries.
        EXPECT_EQ(m_server.chunkRequestCounts(), QList<int>{1 + row.retries}) << row.name;
        const QList<test::ReceivedRequest> sends =
            m_server.requests(PublicationTestServer::kMissingPath);
        for (qsizetype i = 1; i < sends.size(); ++i) {
            const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(
                sends[i].arrived - sends[i - 1].arrived);
            // The pause doubles each time: the gaps must be at least 150, 300 and 600 ms for i =
            // 1, 2 and 3. Only the lower bound is checked, because a busy machine may add any
            // delay.
            EXPECT_GE(gap, kFirstPause * (1 << (i - 1))) << row.name << ", send " << i + 1;
        }
        EXPECT_EQ(m_server.requestCount(PublicationTestServer::kFinalizePath), row.success ? 1 : 0)
            << row.name;
        // A retry stands for one injected failure before it. When the launch fails, the last send
        // failed as well without a retry after it: 3 retries mean 4 failures, and the 401 row has
        // 0 + 1.
        const int injected = row.retries + (row.success ? 0 : 1);
        test::recordFault("injected chunk-failure", injected);
        if (row.answer.hangUp)
            test::recordFault("injected service-hang-up", injected);
        // value(0) gives 0 for an empty list, where indexing would be invalid.
        test::recordFault("chunk-sends", m_server.chunkRequestCounts().value(0));
        if (row.success && row.retries > 0)
            test::recordFault("launches-completed-after-retries");
    }
}

TEST_F(LaunchPipelineTest, PartsOfAChunkGoLargestFirstWhateverTheyHold) {
    // Pages that compress and images that do not, by turns in size: the service gets them in
    // falling size, not the incompressible ones first.
    QByteArray page;
    // Repeated markup compresses well, while the running number keeps the lines from being
    // identical. The text overshoots 400000 bytes and is cut to exact sizes below.
    while (page.size() < 400000)
        page += "<p class=\"card\">the site " + QByteArray::number(page.size()) + "</p>\n";
    file("a.html", page.left(400000));
    file("b.jpg", randomBytes(300000, 5));
    file("c.html", page.left(200000));
    file("d.png", randomBytes(100000, 6));
    file("e.css", page.left(50000));
    const auto record = launch(project());
    ASSERT_TRUE(record->result->success);
    const QList<test::ReceivedRequest> chunks =
        m_server.requests(PublicationTestServer::kMissingPath);
    // The five parts add up to 1050000 bytes and are expected to share one chunk, so their order
    // can be read from a single request.
    ASSERT_EQ(chunks.size(), 1);
    ASSERT_TRUE(chunks[0].map);
    QList<qsizetype> sizes;
    for (const QCborValue& part : chunks[0].map->value(7).toArray())
        sizes.append(part.toByteArray().size());
    EXPECT_EQ(sizes, QList<qsizetype>({400000, 300000, 200000, 100000, 50000}));
}

TEST_F(LaunchPipelineTest, AChunkWaitsUntilTheDateThatRetryAfterGives) {
    // The form of date that HTTP prefers, three seconds ahead, with the wrong day name as some
    // services send it: the retry waits for the date, not for the usual 10 ms.
    LaunchTimeLimits limits;
    limits.request = std::chrono::seconds(60);
    // So short that the usual pause can't explain the gap measured below; only the date in the
    // answer can.
    limits.chunkRetries.firstPause = std::chrono::milliseconds(10);
    useService(limits);
    file("index.html", "<h1>later</h1>");
    const QDateTime then = QDateTime::currentDateTimeUtc().addSecs(3);
    // The C locale is needed because HTTP dates use English day and month names whatever the
    // machine's language.
    QByteArray date = QLocale::c().toString(then, "ddd, dd MMM yyyy hh:mm:ss 'GMT'").toLatin1();
    // Puts in a day that is wrong on any date: "Tue" on a Monday and "Mon" on the other days.
    date.replace(0, 3, date.startsWith("Mon") ? "Tue" : "Mon");
    m_server.setAnswer(PublicationTestServer::kMissingPath, Answer::retryAfter(503, date), 1);

    const auto record = launch(project());
    EXPECT_TRUE(record->result->success);
    const QList<test::ReceivedRequest> sends =
        m_server.requests(PublicationTestServer::kMissingPath);
    ASSERT_EQ(sends.size(), 2);
    // The date names whole seconds: at least two of the three remain when the answer comes.
    EXPECT_GE(sends[1].arrived - sends[0].arrived, std::chrono::milliseconds(1500));
    test::recordFault("injected retry-after-date");
}

TEST_F(LaunchPipelineTest, AFileChangedDuringTheLaunchFailsTheUploadAndNothingOfItIsSent) {
    const QString page = file("index.html", "<h1>first</h1>");
    file("style.css", "h1{}");
    // The suggestion waits, so that the file changes between the bundle and the upload.
    m_server.setAnswer(PublicationTestServer::kSuggestPath,
                       Answer::delayed(std::chrono::milliseconds(300)), 1);
    const auto record = start(project());
    // The step may not have been reported yet, so the pointer is checked before its status is
    // read.
    ASSERT_TRUE(test::waitUntil([&] {
        const LaunchStepPtr bundle = record->step("Creating bundle");
        return bundle && bundle->status() == Status::completed;
    }));
    // By now the bundle lists the hash of the old content, and the delayed suggestion leaves time
    // for this write before the parts are read for the upload.
    test::writeFile(page, "<h1>second</h1>");
    ASSERT_TRUE(test::waitUntil([&] { return record->result.has_value(); }, 30000));

    EXPECT_FALSE(record->result->success);
    const StepView last = record->views().last();
    EXPECT_EQ(last.title, "Uploading missing parts");
    EXPECT_EQ(last.status, Status::failed);
    // The message must name the full path of the changed file, followed by its closing quote, so
    // the user knows which one it was.
    EXPECT_TRUE(last.message.value_or("").contains(page + "\" changed during the launch"))
        << last.message.value_or("").toStdString();
    // Both parts shared one chunk: it never left.
    EXPECT_EQ(m_server.requestCount(PublicationTestServer::kMissingPath), 0);
    EXPECT_EQ(m_server.requestCount(PublicationTestServer::kFinalizePath), 0);
}

TEST_F(LaunchPipelineTest, NoMoreThanThreeChunksAreInFlightAndResultsComeInChunkOrder) {
    // Five chunks of one part each. The service holds every answer long enough for the third
    // body to be compressed and sent while the first two wait, even on a slow, busy machine.
    for (int i = 0; i < 5; ++i)
        file(QStringLiteral("part%1.bin").arg(i), randomBytes((6 << 20) + i * 1024, 10 + i));
    m_server.setAnswer(PublicationTestServer::kMissingPath,
                       Answer::delayed(std::chrono::milliseconds(2000)));
    // The sizes differ by 1024 bytes, which gives sending largest first one definite order:
    // part4.bin is chunk 1 and part0.bin is chunk 5.
    const auto record = launch(project());
    EXPECT_TRUE(record->result->success);
    // Equality checks both sides: no more than three at once, and three really used.
    EXPECT_EQ(m_server.maxInFlight(PublicationTestServer::kMissingPath), 3);
    EXPECT_EQ(m_server.storedPartHashes().size(), 5);
    QStringList done;
    // section() keeps the first two words, so a line such as "Chunk 1 done in ..." becomes "Chunk
    // 1".
    for (const QString& line : record->step("Uploading missing parts")->logs())
        if (line.startsWith("Chunk "))
            done.append(line.section(' ', 0, 1));
    EXPECT_EQ(done, QStringList({"Chunk 1", "Chunk 2", "Chunk 3", "Chunk 4", "Chunk 5"}));
}

TEST_F(LaunchPipelineTest, DomainThatNeedsATeamAsksRefreshesAndSendsTheTeamFromThenOn) {
    file("index.html", "home");
    m_server.requireTeam(kDomain, "team-2");
    m_server.setTeams({{"team-1", "One"}, {"team-2", "Two"}}, "https://admin.example/teams");
    const auto record = start(project());

    ASSERT_TRUE(waitFor([&] { return record->asked; }));
    // While the user is asked, the step's newest value is paused and says what it waits for.
    const LaunchStepPtr paused = record->step("Suggesting bundle");
    EXPECT_EQ(paused->status(), Status::paused);
    EXPECT_EQ(paused->message(), "Waiting for team selection");
    // A refresh is an answer too: the launch fetches the list again and asks a second time.
    record->answer = TeamSelectionResult::refreshTeamList();
    // asked alone would not do, since it may still be true from the first question; the second
    // list proves that the new one has arrived.
    ASSERT_TRUE(waitFor([&] { return record->teamLists.size() == 2 && record->asked; }));
    EXPECT_EQ(record->teamLists[1].teams, (QList<Team>{{"team-1", "One"}, {"team-2", "Two"}}));
    EXPECT_EQ(record->teamLists[1].adminUrl, "https://admin.example/teams");
    record->answer = TeamSelectionResult::teamSelected("team-2");
    ASSERT_TRUE(test::waitUntil([&] { return record->result.has_value(); }, 20000));

    EXPECT_TRUE(record->result->success);
    EXPECT_EQ(
        record->lastUnfinished("Suggesting bundle")->logs(),
        QStringList({"Server responded: 200", "\U0001F510 Domain requires team ID authentication",
                     "Fetching available teams", "Found 2 team(s)", "Refreshing team list",
                     "Fetching available teams", "Found 2 team(s)", "\u2705 Using team: team-2",
                     "Retrying bundle suggestion", "Server responded: 200",
                     "\u2705 Team authentication successful"}));
    // After the choice the step ran again, without the waiting message.
    bool resumed = false;
    // The last matching value decides, so the waiting message must be gone from the newest running
    // value that has the choice in its log.
    for (const LaunchStepPtr& step : record->reported)
        if (step->title() == "Suggesting bundle" && step->status() == Status::running &&
            step->logs().contains("\u2705 Using team: team-2"))
            resumed = !step->message().has_value();
    EXPECT_TRUE(resumed);

    // The first suggestion and the team lists carry no team; every request after the choice does.
    const auto requests = m_server.requests();
    bool chosen = false;
    for (const auto& request : requests) {
        // Only the POST requests are examined for a team.
        if (request.method != "POST")
            continue;
        if (request.path == PublicationTestServer::kTeamsPath) {
            // Key 1 must be the sole key, even for the list fetched after a refresh.
            EXPECT_EQ(request.keys(), QList<qint64>{1});
            continue;
        }
        if (chosen) {
            EXPECT_EQ(request.text(2), "team-2") << request.path.toStdString();
        } else {
            EXPECT_FALSE(request.map->contains(2));
            // Turns true at the first suggestion, the request that led to the question. From the
            // next request on, apart from team lists, key 2 must hold the chosen team.
            chosen = request.path == PublicationTestServer::kSuggestPath;
        }
    }
    EXPECT_GE(m_server.requestCount(PublicationTestServer::kSuggestPath), 2);
    EXPECT_EQ(m_server.liveBundle(kDomain), localBundle().hash);
}

TEST_F(LaunchPipelineTest, CreatingATeamAsksAgainAfterAFreshList) {
    file("index.html", "home");
    m_server.requireTeam(kDomain, "team-1");
    m_server.setTeams({}); // no team yet, and no administration page: the default one
    const auto record = start(project());
    ASSERT_TRUE(waitFor([&] { return record->asked; }));
    EXPECT_TRUE(record->teamLists[0].teams.isEmpty());
    const QString admin = record->teamLists[0].adminUrl;
    EXPECT_EQ(admin, QString::fromUtf8(build::kDefaultAdminUrl));
    // The team appears on the server before the answer is given, so the fresh list that the answer
    // leads to already holds it. It has no name, which must not keep it from being listed.
    m_server.setTeams({{"team-1", std::nullopt}});
    record->answer = TeamSelectionResult::createNewTeam();
    ASSERT_TRUE(waitFor([&] { return record->teamLists.size() == 2 && record->asked; }));
    record->answer = TeamSelectionResult::teamSelected("team-1");
    ASSERT_TRUE(test::waitUntil([&] { return record->result.has_value(); }, 20000));
    EXPECT_TRUE(record->result->success);
    const QStringList logs = record->lastUnfinished("Suggesting bundle")->logs();
    const QStringList expected{"Fetching available teams",
                               "No teams found for this account",
                               "Create a team at " + admin,
                               "Please create a team at " + admin,
                               "Then select \"Refresh\" to see the new team",
                               "Fetching available teams",
                               "Found 1 team(s)"};
    // Skips the first two lines, the server's status and the notice that the domain requires a
    // team, which the previous test checks in full.
    EXPECT_EQ(logs.mid(2, expected.size()), expected);
}

TEST_F(LaunchPipelineTest, TeamSelectionThatEndsWithoutATeamFailsTheStep) {
    file("index.html", "home");
    m_server.requireTeam(kDomain, "team-1");
    m_server.setTeams({{"team-1", "One"}});
    const QString failed = QStringLiteral("Team selection cancelled or unavailable");

    // The user cancels in the tile: no "cancelled" line.
    auto record = start(project());
    ASSERT_TRUE(waitFor([&] { return record->asked; }));
    // The four cases below run one after another on the same site, and each waits for its result
    // before the next launch starts.
    record->answer = TeamSelectionResult::cancelled();
    ASSERT_TRUE(waitFor([&] { return record->result.has_value(); }));
    EXPECT_EQ(record->views().last(), (StepView{"Suggesting bundle", Status::failed, failed}));
    // The line marks a launch that was stopped from outside, as in the next case, and not a choice
    // that the user declined.
    EXPECT_FALSE(record->steps.last()->logs().contains("Team selection cancelled"));

    // The launch is stopped while the choice is shown: the answer is cancelled too.
    record = start(project());
    ASSERT_TRUE(waitFor([&] { return record->asked; }));
    m_service->cancelLaunch(launchKey());
    // Cancelling the launch doesn't end answerTeamChoice(), which waits for an answer alone, so
    // the test has to give one here.
    record->answer = TeamSelectionResult::cancelled();
    ASSERT_TRUE(waitFor([&] { return record->result.has_value(); }));
    EXPECT_EQ(record->views().last(), (StepView{"Suggesting bundle", Status::failed, failed}));
    EXPECT_EQ(record->steps.last()->logs().last(), "Team selection cancelled");

    // The team list cannot be fetched.
    m_server.setAnswer(PublicationTestServer::kTeamsPath, Answer::withStatus(503), 1);
    record = launch(project());
    EXPECT_EQ(record->views().last(), (StepView{"Suggesting bundle", Status::failed, failed}));
    EXPECT_EQ(record->steps.last()->logs().last(),
              "Failed to fetch teams: Exception: List teams failed: 503");
    // The fetch failed before anything could be shown, so the callback was not called and launch()
    // could run without an answer from the test.
    EXPECT_TRUE(record->teamLists.isEmpty());

    // An empty team ID is no team.
    record = start(project());
    ASSERT_TRUE(waitFor([&] { return record->asked; }));
    // The answer says that a team was selected, yet with an empty ID it must end the step just
    // like a cancelled choice.
    record->answer = TeamSelectionResult::teamSelected(QString());
    ASSERT_TRUE(waitFor([&] { return record->result.has_value(); }));
    EXPECT_EQ(record->views().last(), (StepView{"Suggesting bundle", Status::failed, failed}));
}

TEST_F(LaunchPipelineTest, ATeamTheServiceStillRefusesFailsTheAuthentication) {
    file("index.html", "home");
    m_server.requireTeam(kDomain, "team-1");
    m_server.setTeams({{"team-1", "One"}, {"team-9", "Nine"}});
    // Used twice: for the first suggestion, which leads to the question, and for the retry with
    // team-9. A refusal after the choice must fail the step instead of asking again.
    m_server.setAnswer(PublicationTestServer::kSuggestPath,
                       Answer::withMap(QCborMap{{2, QCborArray{"Domain requires a team ID"}}}), 2);
    const auto record = start(project());
    ASSERT_TRUE(waitFor([&] { return record->asked; }));
    record->answer = TeamSelectionResult::teamSelected("team-9");
    ASSERT_TRUE(waitFor([&] { return record->result.has_value(); }));
    EXPECT_EQ(record->views().last(),
              (StepView{"Suggesting bundle", Status::failed, "Team authentication failed"}));
}

TEST_F(LaunchPipelineTest, FailuresOfTheServiceEndTheStepTheyHappenIn) {
    file("index.html", "home");
    const struct {
        const char* name;
        QString path;
        Answer answer;
        StepView expected;
    } rows[] = {
        {"finalize 404",
         PublicationTestServer::kFinalizePath,
         Answer::withStatus(404),
         {"Finalizing launch", Status::failed, "Exception: Request failed: 404"}},
        {"suggest 500",
         PublicationTestServer::kSuggestPath,
         Answer::withStatus(500),
         {"Suggesting bundle", Status::failed, "Exception: Request failed: 500"}},
        {"discovery 404",
         PublicationTestServer::kDiscoveryPath,
         Answer::withStatus(404),
         {"Discovering protocol", Status::failed,
          "Exception: Protocol discovery failed: Exception: Failed to discover protocol: HTTP "
          "404"}},
        {"bundle refused",
         PublicationTestServer::kBundlePath,
         Answer::withMap(QCborMap{{1, false}, {2, QCborArray{"Quota exceeded"}}}),
         {"Uploading bundle", Status::failed, "Failed"}},
        {"bundle needs team",
         PublicationTestServer::kBundlePath,
         Answer::withMap(QCborMap{{1, false}, {2, QCborArray{"Domain requires a team ID"}}}),
         {"Uploading bundle", Status::failed, "Team authentication required for upload"}},
        {"finalize needs team",
         PublicationTestServer::kFinalizePath,
         Answer::withMap(QCborMap{{1, false}, {2, QCborArray{"Domain requires a team ID"}}}),
         {"Finalizing launch", Status::failed, "Team authentication required for finalization"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes an answer that the previous row may have left unused.
        m_server.clearAnswers();
        m_server.setAnswer(row.path, row.answer, 1);
        // New content each time, so that no row finds its bundle already on the service.
        file("index.html", row.name);
        const auto record = launch(project());
        EXPECT_FALSE(record->result->success);
        // For a refused bundle or finalization the text under key 2 decides: "Domain requires a
        // team ID" gets a message of its own, while another reason such as "Quota exceeded" ends
        // in plain "Failed".
        EXPECT_EQ(record->views().last(), row.expected);
    }
}

TEST_F(LaunchPipelineTest, MalformedAnswersFailTheStepWithAClearMessage) {
    file("index.html", "home");
    const struct {
        const char* name;
        Answer answer;
        // Only the start is compared, because the rest may be wording that varies, as with a
        // dropped connection.
        const char* messageStart;
    } rows[] = {
        {"truncated gzip", Answer::truncatedGzip(), "FormatException: "},
        {"not gzip", Answer::notGzip(), "FormatException: "},
        {"not CBOR", Answer::invalidCbor(), "FormatException: Invalid CBOR data"},
        {"not a map", Answer::notAMap(), "FormatException: The response is an array"},
        {"wrong types", Answer::wrongTypes(), "Expected a boolean under key 5"},
        {"dropped", Answer::dropped(), "Exception: "},
    };
    // The content can stay the same in all rows: the launch ends at the suggestion, so no bundle
    // reaches the server.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        m_server.clearAnswers();
        m_server.setAnswer(PublicationTestServer::kSuggestPath, row.answer, 1);
        const auto record = launch(project());
        EXPECT_FALSE(record->result->success);
        const LaunchStepPtr last = record->steps.last();
        EXPECT_EQ(last->title(), "Suggesting bundle");
        EXPECT_EQ(last->status(), Status::failed);
        EXPECT_TRUE(last->message().value_or("").startsWith(row.messageStart))
            << last->message().value_or("").toStdString();
    }
}

TEST_F(LaunchPipelineTest, AMissingLaunchDirectoryFailsTheBundleStep) {
    // "dist" is the launch directory below the project and is not created, so the launch fails
    // while bundling, after discovery has passed.
    auto launched = std::make_shared<Project>("Site", m_site.path(), QList<TaskPtr>{},
                                              QList<SitePtr>{site()}, QStringLiteral("dist"));
    const auto record = launch(launched);
    EXPECT_FALSE(record->result->success);
    const LaunchStepPtr last = record->steps.last();
    EXPECT_EQ(last->title(), "Creating bundle");
    EXPECT_EQ(last->status(), Status::failed);
    EXPECT_TRUE(last->message().value_or("").contains("dist"));
}

TEST_F(LaunchPipelineTest, TheBundleToolAgreesWithWhatALaunchSends) {
    file("public/index.html", "<h1>home</h1>");
    file("public/docs/a.html", "a");
    file("public/docs/b.html", "a"); // equal contents: one part
    file("public/empty.txt", "");
    file("src/ignored.js", "not published");
    // With "public" as launch directory, src/ignored.js lies outside and must affect neither the
    // bundle nor the tool's figures.
    auto launched = std::make_shared<Project>("Site", m_site.path(), QList<TaskPtr>{},
                                              QList<SitePtr>{site()}, QStringLiteral("public"));
    const auto record = launch(launched);
    ASSERT_TRUE(record->result->success);
    const auto bundles = m_server.requests(PublicationTestServer::kBundlePath);
    ASSERT_EQ(bundles.size(), 1);
    const QByteArray sent = bundles[0].bytes(6);
    // Adds up the parts as they were sent: 13 bytes for the home page and 1 for the "a" that two
    // files share, so 14; the empty file adds nothing.
    qint64 partBytes = 0;
    for (const auto& request : m_server.requests(PublicationTestServer::kMissingPath))
        for (const QCborValue& part : request.map->value(7).toArray())
            partBytes += part.toByteArray().size();

    // Runs the separate command-line tool on the same directory, so its figures come from another
    // process than the launch.
    QProcess tool;
    tool.start(QStringLiteral(VOK_TOOL), {QStringLiteral("bundle"), m_site.path(),
                                          QStringLiteral("--directory"), QStringLiteral("public")});
    ASSERT_TRUE(tool.waitForFinished(30000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    // Trimming removes the final newline, which would otherwise give an empty fourth entry.
    const QList<QByteArray> lines = tool.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3);
    // The tool prints the bundle's hash, the number of parts and their total size, one to a line;
    // each is compared with what the server received.
    EXPECT_EQ(lines[0], PublicationTestServer::blake3(sent).toHex());
    EXPECT_EQ(lines[1].toInt(), m_server.storedPartHashes().size());
    EXPECT_EQ(lines[2].toLongLong(), partBytes);
}

TEST_F(LaunchPipelineTest, DisposeCancelsARunningLaunch) {
    file("index.html", "home");
    m_server.setAnswer(PublicationTestServer::kSuggestPath, Answer::stalled(), 1);
    const auto record = start(project());
    ASSERT_TRUE(
        waitFor([&] { return m_server.requestCount(PublicationTestServer::kSuggestPath) == 1; }));
    // Disposing must end a launch that waits for an answer just as cancelling does. The service
    // object itself stays until TearDown(), so the launch can still finish on it.
    m_service->dispose();
    ASSERT_TRUE(waitFor([&] { return record->result.has_value(); }));
    EXPECT_FALSE(record->result->success);
    EXPECT_EQ(record->steps.last()->message(), "Exception: Launch cancelled");
    m_server.releaseStalled();
}

} // namespace
} // namespace vok
