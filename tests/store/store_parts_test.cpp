// The parts of the store on their own, without ProjectProvider: what each tells views, and what
// it leaves to the others.

#include <QSignalSpy>

#include "services/task_build_runner.h"
#include "store/launches.h"
#include "store/navigation.h"
#include "store/package_json_watcher.h"
#include "store/project_creation.h"
#include "store/project_list.h"
#include "store/task_runs.h"
#include "store/project_provider_fixture.h"
#include "support/coro.h"
#include "support/publication_test_server.h"

namespace vok {
namespace {

using test::run;

// Each test gets a fresh project service, navigation and loaded-on-demand list; the parts under
// test are built inside the test from these, so they are destroyed before the fixture is. Spies on
// the parts then count who tells views of a change and who stays silent.
class StorePartsTest : public test::ProjectProviderFixture {
protected:
    // The base fixture has to be set up first, because building the list dereferences its
    // m_preferences.
    void SetUp() override {
        ProjectProviderFixture::SetUp();
        m_projectService =
            std::make_shared<ProjectService>(QStringLiteral("default.example"), m_binaryManager);
        m_list = std::make_unique<ProjectList>(m_projectService, *m_preferences, m_navigation);
    }

    // A list of one project whose scripts the fake Bun knows, loaded.
    void loadProjectWith(const QStringList& scripts) {
        m_path = projectWithScripts("site", scripts);
        save({m_path});
        run(list().load());
        // ASSERT_EQ can only be used in a function that returns void, so the loaded project is
        // kept in the fixture and its path in m_path rather than returned.
        ASSERT_EQ(list().projects().size(), 1);
    }

    ProjectList& list() { return *m_list; }

    std::shared_ptr<ProjectService> m_projectService;
    // Declared before m_list, which is built with it: members are destroyed in reverse order, so
    // the list goes first.
    Navigation m_navigation;
    std::unique_ptr<ProjectList> m_list;
    // Also the first half of the keys that signals carry: the task "flood" of this project has the
    // key m_path + ":flood".
    QString m_path;
};

TEST_F(StorePartsTest, ATasksOutputTellsOnlyOfItsOwnKey) {
    loadProjectWith({"flood"});
    TaskRuns runs(m_binaryManager, std::chrono::milliseconds(16), list(), m_navigation);
    // The spies are made only after loading, so signals sent by the load are not in the counts
    // below.
    QSignalSpy listChanges(&list(), &ProjectList::changed);
    QSignalSpy navigationChanges(&m_navigation, &Navigation::changed);
    QSignalSpy runChanges(&runs, &TaskRuns::changed);
    QSignalSpy outputs(&runs, &TaskRuns::outputChanged);
    QSignalSpy ends(&runs, &TaskRuns::taskEnded);

    const ProjectPtr listed = list().projects()[0];
    run(runs.toggle(listed, taskNamed(listed, "flood")));
    // The end is taken from taskEnded, not from the return of toggle, so the checks below see the
    // final state.
    ASSERT_TRUE(waitFor([&] { return ends.count() == 1; }));

    // Looked up anew, because a change of status puts a new Task object in the place of the old
    // one; a pointer taken before the run would still show the old status.
    const TaskPtr ended = taskNamed(list().projects()[0], "flood");
    EXPECT_EQ(ended->status(), TaskStatus::success);
    // The last line has to be there once taskEnded was sent, however the output was split into
    // copies on the way.
    EXPECT_TRUE(ended->output().endsWith("line 12000\n"));
    // 12,000 lines: the list is never told, the selection once (the task started), the runs
    // twice (started, ended), and each copy of the output names the task's key.
    EXPECT_EQ(listChanges.count(), 0);
    EXPECT_EQ(navigationChanges.count(), 1);
    EXPECT_EQ(m_navigation.selectedTask(), ended);
    EXPECT_EQ(runChanges.count(), 2);
    // How many copies are told depends on timing, so only a lower bound can be checked.
    EXPECT_GE(outputs.count(), 1);
    for (const QList<QVariant>& output : outputs)
        EXPECT_EQ(output.at(0).toString(), m_path + ":flood");
}

TEST_F(StorePartsTest, AReplacedTaskOrSiteTakesTheSelectionAlong) {
    loadProjectWith({"ok"});
    const ProjectPtr listed = list().projects()[0];
    const TaskPtr task = taskNamed(listed, "ok");
    m_navigation.selectTask(task);
    // copyWith makes a second object, and the checks below compare pointers: they tell the
    // replacement from the task it replaced, not just equal contents.
    const TaskPtr running = task->copyWith(TaskStatus::running, QString());
    // Made after selectTask, so that a signal from the selection itself is not counted.
    QSignalSpy navigationChanges(&m_navigation, &Navigation::changed);
    list().replaceTask(listed, task, running);
    // The project is changed in place: the pointer taken before the replacement already finds the
    // new task.
    EXPECT_EQ(taskNamed(listed, "ok"), running);
    EXPECT_EQ(m_navigation.selectedTask(), running);
    // Whoever replaced it tells views.
    EXPECT_EQ(navigationChanges.count(), 0);

    // A task that is not selected leaves the selection alone.
    const TaskPtr other = running->copyWith(TaskStatus::success);
    m_navigation.selectTask(nullptr);
    list().replaceTask(listed, running, other);
    EXPECT_EQ(m_navigation.selectedTask(), nullptr);
}

TEST_F(StorePartsTest, TheSettingsKeepTheLaunchThatWaitsForAKeyUntilTheUserOpensThemAnew) {
    const ProjectPtr project = std::make_shared<Project>(QStringLiteral("P"), QStringLiteral("/p"));
    const SitePtr site =
        Site::make(QStringLiteral("prod"), QStringLiteral("p.example"), QStringLiteral("svc"));

    // The project and site are in no list; navigation only holds on to the launch it is given.
    // Each of the three rounds starts with this call, because the round before used up or dropped
    // the waiting launch.
    m_navigation.showSettingsForKey({project, site}, QStringLiteral("svc"));
    EXPECT_TRUE(m_navigation.settingsShown());
    EXPECT_EQ(m_navigation.prefilledService(), QStringLiteral("svc"));
    EXPECT_EQ(m_navigation.bannerMessage(),
              QStringLiteral("You need an API key for svc to upload projects."));
    std::optional<Navigation::PendingLaunch> pending = m_navigation.hideSettings();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->site, site);
    // hideSettings empties the waiting launch as it returns it, so closing the settings twice
    // cannot start the same launch twice.
    EXPECT_FALSE(m_navigation.hideSettings()) << "given out once";

    m_navigation.showSettingsForKey({project, site}, QStringLiteral("svc"));
    m_navigation.showSettings();
    EXPECT_FALSE(m_navigation.bannerMessage());
    EXPECT_FALSE(m_navigation.hideSettings()) << "opened by the user: the launch is forgotten";

    m_navigation.showSettingsForKey({project, site}, QStringLiteral("svc"));
    m_navigation.forgetProject(QStringLiteral("/p"), {project});
    EXPECT_FALSE(m_navigation.hideSettings()) << "its project was removed";
}

TEST_F(StorePartsTest, ACreationIsRefusedForAFolderThatIsListedOrOnItsWay) {
    loadProjectWith({"ok"});
    TaskRuns runs(m_binaryManager, std::chrono::milliseconds(16), list(), m_navigation);
    ProjectCreation creation(m_projectService, list(), runs, m_navigation);
    const QString parent = m_dir.path();
    // Marks a folder as on its way without listing it, so "coming" can only be refused because of
    // the import, and "site" only because it is listed.
    list().setImporting(parent + "/coming", true);
    const struct {
        const char* name;
        bool refused;
    } cases[] = {{"site", true}, {"coming", true}, {"fresh", false}};
    for (const auto& c : cases) {
        const std::optional<QString> conflict = creation.conflict(parent, c.name);
        EXPECT_EQ(conflict.has_value(), c.refused) << c.name;
        if (conflict)
            EXPECT_EQ(*conflict, parent + "/" + c.name + " is already in the project list");
    }
}

TEST_F(StorePartsTest, ALaunchsLogLinesTellOnlyOfItsOwnKeyAndItsStopStopsIt) {
    test::PublicationTestServer server;
    m_path = project("site", QStringLiteral(R"({"name":"site","vok":{"sites":{"prod":)"
                                            R"({"domain":"prod.example","service":"%1"}}}})")
                                 .arg(server.serviceUrl())
                                 .toUtf8());
    test::writeFile(m_path + "/index.html", "<h1>site</h1>");
    save({m_path});
    run(list().load());
    const QString service = server.serviceUrl().mid(QStringLiteral("https://").size());
    run(m_preferences->setApiKey(service, QStringLiteral("key")));
    server.setAcceptedApiKey(QStringLiteral("key"));
    // Thousands of messages in the suggestion's answer, then a stall: the launch logs them and
    // waits until it is stopped.
    server.setAnswer(test::PublicationTestServer::kSuggestPath, test::Answer::manyMessages(3000),
                     1);
    // With the other three paths stalled the launch cannot finish by itself, so its end below can
    // only come from the stop.
    server.setAnswer(test::PublicationTestServer::kMissingPath, test::Answer::stalled());
    server.setAnswer(test::PublicationTestServer::kBundlePath, test::Answer::stalled());
    server.setAnswer(test::PublicationTestServer::kFinalizePath, test::Answer::stalled());
    Launches launches(std::make_unique<LaunchService>(std::make_shared<TaskBuildRunner>()),
                      std::chrono::milliseconds(16), *m_preferences, list(), m_navigation);
    QSignalSpy listChanges(&list(), &ProjectList::changed);
    QSignalSpy progress(&launches, &Launches::progressChanged);
    QSignalSpy ends(&launches, &Launches::launchEnded);

    const ProjectPtr listed = list().projects()[0];
    bool done = false;
    // Started without run, which would wait for a launch that ends only when stopped. The lambda
    // is a temporary, gone after this statement while its coroutine is still suspended; parameters
    // are copied into the coroutine's frame, but captures would dangle.
    [](Launches* launches, ProjectPtr project, bool* done) -> QCoro::Task<void> {
        co_await launches->toggle(project, project->findSite("prod"));
        *done = true;
    }(&launches, listed, &done);
    ASSERT_TRUE(waitFor([&] { return progress.count() > 0; }));
    EXPECT_EQ(m_navigation.selectedSite(), listed->findSite("prod"));
    for (const QList<QVariant>& key : progress)
        EXPECT_EQ(key.at(0).toString(), m_path + ":prod");
    EXPECT_EQ(listChanges.count(), 0);

    // Toggling a site that is being launched stops it. This call returns while the launch is still
    // winding down, hence isStopping; done turns true only when the first toggle returns.
    run(launches.toggle(listed, listed->findSite("prod")));
    EXPECT_TRUE(launches.isStopping(listed->findSite("prod")));
    ASSERT_TRUE(waitFor([&] { return done; }));
    // Asserted, since the lines below read the first entry and its arguments.
    ASSERT_EQ(ends.count(), 1);
    EXPECT_FALSE(ends.at(0).at(2).toBool()) << "not live";
    EXPECT_TRUE(ends.at(0).at(3).toBool()) << "cancelled by the user";
    // A launch the user cancels leaves its site failed; only the signal's last flag tells it from
    // a real failure.
    EXPECT_EQ(listed->findSite("prod")->status(), TaskStatus::failed);
    server.releaseStalled();
}

TEST_F(StorePartsTest, PackageJsonWatcherTellsOfWritesButNotOfTheDeletion) {
    const QString path = project("watched", R"({"name":"Watched"})");
    const QString bare = project("bare");
    PackageJsonWatcher watcher;
    watcher.watch(path);
    watcher.watch(bare);
    // Watching the same folder twice must still give one entry in watchedPaths.
    watcher.watch(path);
    EXPECT_EQ(watcher.watchedPaths(), QStringList{path}) << "a folder without package.json is not";
    QSignalSpy changes(&watcher, &PackageJsonWatcher::changed);

    replacePackageJson(path, R"({"name":"Renamed"})");
    // One write may be reported more than once, so the count is not fixed.
    ASSERT_TRUE(waitFor([&] { return changes.count() > 0; }));
    EXPECT_EQ(changes.last().at(0).toString(), path);

    // Delivers reports of the rename that are still queued; arriving after the clear, they would
    // be taken for the deletion's.
    QCoreApplication::processEvents();
    changes.clear();
    ASSERT_TRUE(QFile::remove(path + "/package.json"));
    test::writeFile(path + "/other.txt", "x");
    // Silence cannot be waited for, so the event loop runs for a fixed time in which a wrong
    // signal would arrive.
    QTest::qWait(300);
    EXPECT_EQ(changes.count(), 0);

    // The file is already gone here; unwatch must still drop the folder, so that a new
    // package.json in it goes unreported.
    watcher.unwatch(path);
    test::writeFile(path + "/package.json", R"({"name":"Back"})");
    QTest::qWait(300);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(watcher.watchedPaths().isEmpty());
}

} // namespace
} // namespace vok
