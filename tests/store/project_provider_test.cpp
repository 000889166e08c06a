// The store's project list: loading, adding, removing, ordering, forms, import errors and the
// package.json watchers.

#include <signal.h>

#include <cerrno>
#include <functional>
#include <optional>

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "store/project_provider_fixture.h"

namespace vok {
namespace {

using test::readFile;
using test::run;
using test::writeFile;

// Tests the project list through one store per test, or one per table row, over the fixture's
// preferences and temporary folders. Changes are checked on three sides that have to agree: the
// listed projects, the paths saved in the preferences and the watched folders. A signal spy shows
// whether views were told, and how often.
class ProjectProviderTest : public test::ProjectProviderFixture {};

// Lets a test start a removal and poll for its end while it does other things. The project is
// taken by value so that it lives in the coroutine, and the flag must outlive it.
QCoro::Task<void> removeAndMark(ProjectProvider* store, ProjectPtr project, bool* done) {
    co_await store->removeProject(std::move(project));
    *done = true;
}

// Nothing has been saved beforehand, so this is the state of a first start: empty lists, no panel
// open and the default admin URL.
TEST_F(ProjectProviderTest, InitialState) {
    auto store = loadedStore();
    EXPECT_TRUE(store->projects().isEmpty());
    EXPECT_TRUE(store->importErrors().isEmpty());
    EXPECT_FALSE(store->selectedTask());
    EXPECT_FALSE(store->selectedSite());
    EXPECT_FALSE(store->creationFormShown());
    EXPECT_FALSE(store->settingsShown());
    EXPECT_FALSE(store->configuringProject());
    EXPECT_FALSE(store->launchTargetProject());
    EXPECT_FALSE(store->bannerMessage());
    EXPECT_FALSE(store->prefilledService());
    EXPECT_FALSE(store->pendingLaunchProject());
    EXPECT_FALSE(store->teamSelectionPending());
    EXPECT_TRUE(store->teams().isEmpty());
    EXPECT_TRUE(store->importingPaths().isEmpty());
    EXPECT_TRUE(store->outputBufferKeys().isEmpty());
    EXPECT_EQ(store->adminUrl(), QString::fromUtf8(build::kDefaultAdminUrl));
}

TEST_F(ProjectProviderTest, SecondOfThreeWithoutPackageJsonBecomesAnImportError) {
    const QString first = project("first", R"({"name":"First","scripts":{"build":"x"}})");
    // Without content only the folder is made, so loading finds no package.json in it.
    const QString second = project("second");
    const QString third = project("third", R"({"name":"Third"})");
    save({first, second, third});

    auto store = loadedStore();
    // The failure in the middle neither stops the load nor leaves a gap: the third project moves
    // up to index 1.
    ASSERT_EQ(store->projects().size(), 2);
    EXPECT_EQ(store->projects()[0]->name(), "First");
    EXPECT_EQ(store->projects()[0]->tasks().size(), 1);
    EXPECT_EQ(store->projects()[1]->name(), "Third");
    ASSERT_EQ(store->importErrors().size(), 1);
    // An import error is a pair of the folder's path and the message shown for it.
    EXPECT_EQ(store->importErrors()[0].first, second);
    EXPECT_EQ(store->importErrors()[0].second, "package.json not found at " + second);
    // The failed folder is not watched, so a package.json that turns up there later needs a retry.
    EXPECT_EQ(store->watchedPaths(), QStringList({first, third}));
    // The saved list is not written back.
    EXPECT_EQ(savedPaths(), QStringList({first, second, third}));
}

TEST_F(ProjectProviderTest, UnreadableSavedListLoadsNothing) {
    // This is valid JSON, but its entry holds a name and no path; such a list gives neither
    // projects nor error rows.
    m_prefs->setString("projects", "[{\"name\":\"x\"}]");
    auto store = loadedStore();
    EXPECT_TRUE(store->projects().isEmpty());
    EXPECT_TRUE(store->importErrors().isEmpty());
}

TEST_F(ProjectProviderTest, OpeningAFolderListsItOnceAndSelectsItWhenListed) {
    const QString listed =
        project("listed", R"({"name":"Listed","vok":{"sites":{"prod":{"domain":"l.example"}}}})");
    const QString fresh = project("fresh", R"({"name":"Fresh"})");
    save({listed});
    // Unlike loadedStore, this hands over a store whose saved list may not have been read yet.
    auto store = makeStore();
    // Asked before the saved list is read: it waits for it.
    run(store->openFolder(listed));
    // One entry, not two: adding the folder before the saved list was read would have listed it
    // twice.
    ASSERT_EQ(store->projects().size(), 1);
    // Opening a listed folder selects something in it; this project has no scripts, so its launch
    // is chosen.
    ASSERT_TRUE(store->selectedSite());
    EXPECT_EQ(store->selectedSite()->name(), "prod");

    // The trailing slash is dropped before the path is compared or saved, so the later call
    // without it finds the same project.
    run(store->openFolder(fresh + "/"));
    ASSERT_EQ(store->projects().size(), 2);
    EXPECT_EQ(store->projects()[0]->name(), "Fresh");
    EXPECT_EQ(savedPaths(), QStringList({fresh, listed}));
    run(store->openFolder(fresh));
    EXPECT_EQ(store->projects().size(), 2);

    run(store->openFolder(m_dir.filePath("nowhere")));
    EXPECT_EQ(store->projects().size(), 2);
    // A folder that does not exist is reported in a notice and gets no import error row.
    EXPECT_EQ(store->takeNotice(), "Directory does not exist: " + m_dir.filePath("nowhere"));
}

// ----------------------------------------------------------------------------------------------
// Watching package.json

TEST_F(ProjectProviderTest, PackageJsonChangesReloadTheProjectButDeletionsDoNot) {
    const QString path = project("site", R"({"name":"Before"})");
    save({path});
    auto store = loadedStore();
    ASSERT_EQ(store->projects().size(), 1);

    // An edit in place.
    writeFile(path + "/package.json", R"({"name":"Edited"})");
    // File events arrive through the event loop, so the new name has to be waited for.
    ASSERT_TRUE(waitFor([&] { return store->projects()[0]->name() == "Edited"; }));

    // An atomic save: written beside, then renamed onto package.json.
    replacePackageJson(path, R"({"name":"Renamed"})");
    // The rename puts another file under the same name, so a watch tied to the old file alone
    // would miss it.
    ASSERT_TRUE(waitFor([&] { return store->projects()[0]->name() == "Renamed"; }));

    // Other files and a deletion leave the project as it was.
    QSignalSpy spy(store.get(), &ProjectProvider::changed);
    // A write beside package.json reaches the same folder, so events have to be told apart by file
    // name.
    writeFile(path + "/other.json", "{}");
    QFile::remove(path + "/package.json");
    // That nothing happens cannot be polled for; the test gives late events a fixed time to
    // arrive.
    QTest::qWait(300);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(store->projects()[0]->name(), "Renamed");

    // A malformed write is silent: the project keeps its content.
    writeFile(path + "/package.json", "{broken");
    QTest::qWait(300);
    EXPECT_EQ(store->projects()[0]->name(), "Renamed");
}

TEST_F(ProjectProviderTest, OneEventNamingPackageJsonReloadsOnceAndSavesNothing) {
    const QString path = project("site", R"({"name":"Before"})");
    save({path});
    auto store = loadedStore();
    // The raw text is kept rather than the paths, so any rewriting that alters the stored text
    // would be noticed.
    const QString savedBefore = *m_prefs->getString("projects");
    // Holding the old project keeps its address in use, so the comparison of pointers below cannot
    // be fooled by a new object at the same place.
    const ProjectPtr before = store->projects()[0];

    QSignalSpy spy(store.get(), &ProjectProvider::changed);
    replacePackageJson(path, R"({"name":"After"})");
    ASSERT_TRUE(waitFor([&] { return store->projects()[0]->name() == "After"; }));
    // Late events of the same change would show up as further reloads.
    QTest::qWait(300);
    // Writing a file and renaming it can raise several events, yet views must hear of a single
    // reload.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_NE(store->projects()[0], before);
    EXPECT_EQ(*m_prefs->getString("projects"), savedBefore);
}

TEST_F(ProjectProviderTest, ProjectAddedWithoutPackageJsonIsNeverReloaded) {
    auto store = loadedStore();
    const QString path = project("bare");
    // addProject takes a finished Project and does not need a package.json; whether the folder
    // gets watched is settled at this moment.
    run(store->addProject(std::make_shared<Project>("bare", path)));
    ASSERT_EQ(store->projects().size(), 1);
    EXPECT_TRUE(store->watchedPaths().isEmpty());

    const ProjectPtr listed = store->projects()[0];
    writeFile(path + "/package.json", R"({"name":"Later"})");
    QTest::qWait(300);
    // Compares pointers, so even a reload that gave the same name would be noticed.
    EXPECT_EQ(store->projects()[0], listed);
    EXPECT_EQ(store->projects()[0]->name(), "bare");
}

// ----------------------------------------------------------------------------------------------
// Adding and removing

TEST_F(ProjectProviderTest, AddProjectGoesFirstIsWatchedSavedAndClearsItsImportError) {
    // Two folders are saved, but the second has no package.json yet, so the test starts with one
    // project and one error row.
    const QString old = project("old", R"({"name":"Old"})");
    const QString added = project("added");
    save({old, added});
    auto store = loadedStore();
    ASSERT_EQ(store->importErrors().size(), 1);
    store->showCreationForm();

    // Written before the project is added, because a folder without package.json would not be
    // watched.
    writeFile(added + "/package.json", R"({"name":"Added"})");
    QStringList importingWhileAdding;
    QObject::connect(store.get(), &ProjectProvider::changed, [&] {
        // Keeps the first list of importing paths that is not empty; by the end of the call it has
        // been cleared again.
        if (importingWhileAdding.isEmpty())
            importingWhileAdding = store->importingPaths();
    });
    run(store->addProject(std::make_shared<Project>("Added", added)));

    EXPECT_EQ(importingWhileAdding, QStringList{added});
    ASSERT_EQ(store->projects().size(), 2);
    EXPECT_EQ(store->projects()[0]->path(), added);
    EXPECT_EQ(store->projects()[1]->path(), old);
    EXPECT_TRUE(store->importErrors().isEmpty());
    EXPECT_TRUE(store->importingPaths().isEmpty());
    EXPECT_FALSE(store->creationFormShown());
    EXPECT_TRUE(store->watchedPaths().contains(added));
    EXPECT_EQ(savedPaths(), QStringList({added, old}));
}

TEST_F(ProjectProviderTest, AddingAListedFolderChangesAndShowsNothing) {
    const QString path = project("site", R"({"name":"Site"})");
    save({path});
    auto store = loadedStore();
    const ProjectPtr listed = store->projects()[0];
    // Put in after loading: any save would overwrite this text, so finding it later proves that
    // the store wrote nothing.
    m_prefs->setString("projects", "marker");

    QSignalSpy spy(store.get(), &ProjectProvider::changed);
    // The path alone makes it a duplicate; the other name does not matter.
    run(store->addProject(std::make_shared<Project>("Other", path)));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(store->projects(), QList<ProjectPtr>{listed});
    EXPECT_EQ(*m_prefs->getString("projects"), "marker");
}

TEST_F(ProjectProviderTest, AddProjectWhoseListCannotBeSavedBecomesAnImportError) {
    auto store = loadedStore();
    const QString path = project("site", R"({"name":"Site"})");
    // Switched on after loading, so that the save made by addProject is what fails.
    m_prefs->failWrites = true;
    run(store->addProject(std::make_shared<Project>("Site", path)));
    // The project is not kept in memory when it cannot be saved: list, importing mark and watch
    // are all undone, and the error row takes their place.
    EXPECT_TRUE(store->projects().isEmpty());
    EXPECT_TRUE(store->importingPaths().isEmpty());
    EXPECT_TRUE(store->watchedPaths().isEmpty());
    ASSERT_EQ(store->importErrors().size(), 1);
    EXPECT_EQ(store->importErrors()[0], std::make_pair(path, QStringLiteral("disk full")));
}

TEST_F(ProjectProviderTest, RemovingAProjectWhileTwoOfItsTasksRunStopsBothBeforeItLeaves) {
    // Two scripts that keep running make the removal wait for more than one process; the third is
    // not started in this project.
    const QString path =
        project("site", R"({"name":"Site","scripts":{"sleepy-a":"x","sleepy-b":"x","ok":"x"}})");
    const QString other = project("other", R"({"name":"Other","scripts":{"ok":"x"}})");
    save({path, other});
    auto store = loadedStore();
    const ProjectPtr listed = store->projects()[0];
    run(store->toggleTask(listed, taskNamed(listed, "sleepy-a")));
    run(store->toggleTask(listed, taskNamed(listed, "sleepy-b")));
    // A finished task in another project leaves a buffer behind that the removal must not touch.
    const ProjectPtr otherProject = store->projects()[1];
    run(store->toggleTask(otherProject, taskNamed(otherProject, "ok")));
    ASSERT_TRUE(waitFor([&] {
        return listedTask(*store, "sleepy-a")->output().contains("ready") &&
               listedTask(*store, "sleepy-b")->output().contains("ready") &&
               taskNamed(store->projects()[1], "ok")->status() == TaskStatus::success;
    }));
    // The script runner used in the tests notes process ids in this file, one per line; the
    // assertion below expects those of the two sleeping scripts only.
    const QStringList pids =
        QString::fromUtf8(readFile(m_support.filePath("binaries/bun-1.3.2/pids")))
            .split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(pids.size(), 2);

    // Selects a task of the project to be removed, so that the removal has a selection to clear.
    store->selectTask(listedTask(*store, "sleepy-b"));
    // When the project leaves the list, both processes have ended already.
    std::optional<bool> stillRunningWhenGone;
    // Records the state at the first signal that shows one project left, which is the moment views
    // see the project go.
    QObject::connect(store.get(), &ProjectProvider::changed, [&] {
        if (!stillRunningWhenGone && store->projects().size() == 1)
            stillRunningWhenGone =
                store->taskService().isTaskRunning(*listed, *taskNamed(listed, "sleepy-a")) ||
                store->taskService().isTaskRunning(*listed, *taskNamed(listed, "sleepy-b"));
    });
    // Returns once both processes have ended and the shorter list is saved.
    run(store->removeProject(listed));

    // Also fails when no signal with a single project came, since the optional is then still
    // empty.
    EXPECT_EQ(stillRunningWhenGone, false);
    // Signal 0 sends nothing and only asks whether the process exists. One that has ended but was
    // not yet collected by its parent would still be found, so this shows that both were collected
    // too.
    for (const QString& pid : pids)
        EXPECT_EQ(::kill(static_cast<pid_t>(pid.toInt()), 0), -1)
            << "process " << pid.toStdString();
    ASSERT_EQ(store->projects().size(), 1);
    EXPECT_EQ(store->projects()[0]->path(), other);
    EXPECT_EQ(savedPaths(), QStringList{other});
    EXPECT_EQ(store->watchedPaths(), QStringList{other});
    // Their buffers are gone; the other project's stays.
    EXPECT_EQ(store->outputBufferKeys(), QStringList{other + ":ok"});
    // The selection was one of its tasks.
    EXPECT_FALSE(store->selectedTask());
    EXPECT_TRUE(store->removingPaths().isEmpty());
    // The folder is left alone.
    EXPECT_TRUE(QFile::exists(path + "/package.json"));
}

TEST_F(ProjectProviderTest, SecondRemovalWhileTheFirstRunsIsIgnored) {
    const QString path = project("site", R"({"name":"Site","scripts":{"sleepy":"x"}})");
    save({path});
    auto store = loadedStore();
    const ProjectPtr listed = store->projects()[0];
    // The only script in this project, so index 0 is the sleeping one.
    run(store->toggleTask(listed, listed->tasks()[0]));
    ASSERT_TRUE(waitFor([&] { return listedTask(*store, "sleepy")->output().contains("ready"); }));

    bool firstDone = false;
    // Runs up to its first suspension within this call, so the path is marked as being removed
    // before the next line.
    auto firstTask = removeAndMark(store.get(), listed, &firstDone);
    EXPECT_TRUE(store->removingPaths().contains(path));
    // Returns at once, while the first still waits for the process.
    run(store->removeProject(listed));
    // The process is still ending, so the second call cannot have waited for it.
    EXPECT_FALSE(firstDone);
    ASSERT_TRUE(waitFor([&] { return firstDone; }));
    EXPECT_TRUE(store->projects().isEmpty());
    EXPECT_TRUE(store->removingPaths().isEmpty());
}

TEST_F(ProjectProviderTest, RemovalTakesOffTheProjectEvenWhenItWasReplacedMeanwhile) {
    const QString path = project("site", R"({"name":"Site","scripts":{"sleepy":"x"}})");
    save({path});
    auto store = loadedStore();
    // Kept as the object the removal is called with, though the list will hold another by the time
    // it completes.
    const ProjectPtr given = store->projects()[0];
    run(store->toggleTask(given, given->tasks()[0]));
    ASSERT_TRUE(waitFor([&] { return listedTask(*store, "sleepy")->output().contains("ready"); }));

    bool done = false;
    // The flag checked next shows that the removal is still waiting; had it finished already, the
    // replacement would not fall in between.
    auto removing = removeAndMark(store.get(), given, &done);
    // While the removal waits for the process, the form replaces the project, and the settings
    // wait to retry one of its launches.
    ASSERT_FALSE(done);
    // Same path, different object: a removal that looked for the given pointer would miss it and
    // leave the project listed.
    const auto replacement = std::make_shared<Project>("Configured", path);
    // Replaced at once; only its saving waits.
    auto updating = store->updateProjectAfterConfiguration(replacement);
    // Opens the form on the replacement, which the removal must close again, as its project is
    // going away.
    store->showProjectConfiguration(replacement);
    ASSERT_EQ(store->projects()[0], replacement);
    ASSERT_TRUE(waitFor([&] { return done; }));
    // The update's save finishes last and must not bring the removed project back.
    run(std::move(updating));

    EXPECT_TRUE(store->projects().isEmpty());
    EXPECT_TRUE(store->watchedPaths().isEmpty());
    EXPECT_FALSE(store->configuringProject());
}

TEST_F(ProjectProviderTest, RemovalDropsTheBuffersOfItsOwnTasksOnly) {
    // The task keys of "site:b" also start with "site:".
    const QString site = project("site", R"({"name":"Site","scripts":{"ok":"x"}})");
    // The colon in the folder name makes its buffer key, ending in "site:b:ok", start with the
    // other project's path and a colon.
    const QString similar = project("site:b", R"({"name":"Similar","scripts":{"ok":"x"}})");
    save({site, similar});
    auto store = loadedStore();
    for (const ProjectPtr& listed : store->projects())
        run(store->toggleTask(listed, listed->tasks()[0]));
    ASSERT_TRUE(waitFor([&] {
        return taskNamed(store->projects()[0], "ok")->status() == TaskStatus::success &&
               taskNamed(store->projects()[1], "ok")->status() == TaskStatus::success;
    }));
    ASSERT_EQ(store->outputBufferKeys().size(), 2);

    // The removal below depends on the saved order, so make sure the shorter name comes first.
    ASSERT_EQ(store->projects()[0]->path(), site);
    run(store->removeProject(store->projects()[0]));
    // A removal by the prefix "site:" would take this buffer too; keys must be matched by the
    // removed project's own task names.
    EXPECT_EQ(store->outputBufferKeys(), QStringList{similar + ":ok"});
}

// ----------------------------------------------------------------------------------------------
// Order

struct ReorderCase {
    // Index of the project to move; one outside the list, such as 3 of three projects, changes
    // nothing.
    int from;
    // The gap to drop it into, counted before the project is taken out, so it runs from 0 to the
    // length of the list.
    int to;
    QStringList expected;
};

TEST_F(ProjectProviderTest, ReorderProjects) {
    // Moving down loses one place when the project is taken out: 0 to 2 lands at index 1 and gives
    // b, a, c, and 0 to 3 lands at index 2, the end. Moving up needs no correction: 2 to 0 gives
    // c, a, b.
    const ReorderCase cases[] = {
        {0, 1, {"a", "b", "c"}}, // one place down: to counts before the move
        {1, 1, {"a", "b", "c"}}, {0, 2, {"b", "a", "c"}},
        {0, 3, {"b", "c", "a"}}, {2, 0, {"c", "a", "b"}},
        {1, 0, {"b", "a", "c"}}, {3, 0, {"a", "b", "c"}}, // outside the list
    };
    const QString a = project("a", R"({"name":"a"})");
    const QString b = project("b", R"({"name":"b"})");
    const QString c = project("c", R"({"name":"c"})");
    for (const ReorderCase& testCase : cases) {
        SCOPED_TRACE(testing::Message() << testCase.from << " -> " << testCase.to);
        // Saved anew for each row, so that the order left by the row before does not carry over.
        save({a, b, c});
        auto store = loadedStore();
        const QString savedBefore = *m_prefs->getString("projects");
        QSignalSpy spy(store.get(), &ProjectProvider::changed);

        run(store->reorderProjects(testCase.from, testCase.to));

        QStringList names;
        for (const ProjectPtr& p : store->projects())
            names.append(p->name());
        EXPECT_EQ(names, testCase.expected);
        // Rows that expect the starting order have to be silent: no signal and no save.
        const bool moved = testCase.expected != QStringList({"a", "b", "c"});
        EXPECT_EQ(spy.count(), moved ? 1 : 0);
        if (moved) {
            // The names double as folder names, so the expected paths follow from the expected
            // order.
            EXPECT_EQ(savedPaths(), QStringList({m_dir.filePath(testCase.expected[0]),
                                                 m_dir.filePath(testCase.expected[1]),
                                                 m_dir.filePath(testCase.expected[2])}));
        } else {
            EXPECT_EQ(*m_prefs->getString("projects"), savedBefore);
        }
    }
}

// ----------------------------------------------------------------------------------------------
// Replacing a project from the forms

TEST_F(ProjectProviderTest, UpdateProjectAfterConfigurationReplacesItInPlaceAndSaves) {
    const QString a = project("a", R"({"name":"a"})");
    const QString b = project("b", R"({"name":"b"})");
    save({a, b});
    auto store = loadedStore();
    // The form is opened on the second project, so its closing can be checked along with the
    // replacement in second place.
    store->showProjectConfiguration(store->projects()[1]);
    m_prefs->setString("projects", "marker");

    // Matched to the listed project by its path; the name may change.
    const auto configured = std::make_shared<Project>("b configured", b);
    run(store->updateProjectAfterConfiguration(configured));
    // The very object passed in is listed, and its position stays as it was.
    EXPECT_EQ(store->projects()[1], configured);
    EXPECT_EQ(store->projects()[0]->name(), "a");
    EXPECT_FALSE(store->configuringProject());
    EXPECT_EQ(savedPaths(), QStringList({a, b}));

    // A project that is not listed changes nothing.
    m_prefs->setString("projects", "marker");
    // Opens the form again: an update for an unknown path must leave it open, as nothing was
    // configured.
    store->showProjectConfiguration(store->projects()[0]);
    run(store->updateProjectAfterConfiguration(
        std::make_shared<Project>("x", m_dir.filePath("unlisted"))));
    EXPECT_TRUE(store->configuringProject());
    EXPECT_EQ(*m_prefs->getString("projects"), "marker");
}

// ----------------------------------------------------------------------------------------------
// Panels

struct Panels {
    // One flag for each thing that can fill the main pane; at most one is set in any state
    // expected below.
    bool task = false;
    bool site = false;
    bool creation = false;
    bool configuring = false;
    bool launchTarget = false;
    bool settings = false;
    // Lets a single comparison cover all panels, so one that wrongly stays open fails the case
    // too.
    bool operator==(const Panels&) const = default;
};

// Found by GoogleTest through the argument's namespace and used to print both sides by name when a
// comparison fails.
std::ostream& operator<<(std::ostream& out, const Panels& p) {
    return out << "task=" << p.task << " site=" << p.site << " creation=" << p.creation
               << " configuring=" << p.configuring << " launchTarget=" << p.launchTarget
               << " settings=" << p.settings;
}

// The values are matched to the fields of Panels by position, so their order has to follow the
// declaration there.
Panels panelsOf(const ProjectProvider& store) {
    return {bool(store.selectedTask()),        bool(store.selectedSite()),
            store.creationFormShown(),         bool(store.configuringProject()),
            bool(store.launchTargetProject()), store.settingsShown()};
}

struct PanelCase {
    const char* name;
    // Sets up what is shown before the operation.
    std::function<void(ProjectProvider&, const ProjectPtr&)> before;
    // The step under test, which has to give exactly one changed signal however many panels it
    // closes.
    std::function<void(ProjectProvider&, const ProjectPtr&)> operation;
    Panels expected;
};

TEST_F(ProjectProviderTest, FormOperationsSetOneFormAndClearTheRest) {
    // These helpers have the signature of both steps in a case, so each can set up a state in one
    // row and be the tested operation in another.
    const auto selectTask = [](ProjectProvider& s, const ProjectPtr& p) {
        s.selectTask(p->tasks()[0]);
    };
    const auto selectSite = [](ProjectProvider& s, const ProjectPtr& p) {
        s.selectLaunch(p->sites()[0]);
    };
    const auto settings = [](ProjectProvider& s, const ProjectPtr&) { s.showSettings(); };
    const auto creation = [](ProjectProvider& s, const ProjectPtr&) { s.showCreationForm(); };
    const auto configuring = [](ProjectProvider& s, const ProjectPtr& p) {
        s.showProjectConfiguration(p);
    };
    const auto launchTarget = [](ProjectProvider& s, const ProjectPtr& p) {
        s.showLaunchCreation(p);
    };
    // A panel not named in an expected value is false, so {.creation = true} also demands that all
    // others are closed, and {} that nothing is shown.
    const PanelCase cases[] = {
        {"showCreationForm after a task", selectTask, creation, {.creation = true}},
        {"showCreationForm after the settings", settings, creation, {.creation = true}},
        {"showProjectConfiguration after a site", selectSite, configuring, {.configuring = true}},
        {"showProjectConfiguration after creation", creation, configuring, {.configuring = true}},
        {"showLaunchCreation after configuring", configuring, launchTarget, {.launchTarget = true}},
        {"showLaunchCreation after the settings", settings, launchTarget, {.launchTarget = true}},
        {"showSettings after the launch target form", launchTarget, settings, {.settings = true}},
        {"showSettings after a task", selectTask, settings, {.settings = true}},
        {"hideCreationForm",
         creation,
         [](ProjectProvider& s, const ProjectPtr&) { s.hideCreationForm(); },
         {}},
        {"hideProjectConfiguration",
         configuring,
         [](ProjectProvider& s, const ProjectPtr&) { s.hideProjectConfiguration(); },
         {}},
        {"hideLaunchCreation",
         launchTarget,
         [](ProjectProvider& s, const ProjectPtr&) { s.hideLaunchCreation(); },
         {}},
        {"hideSettings",
         settings,
         [](ProjectProvider& s, const ProjectPtr&) { s.hideSettings(); },
         {}},
        {"selectTask closes every form", launchTarget, selectTask, {.task = true}},
        {"selectTask after a site", selectSite, selectTask, {.task = true}},
        {"selectLaunch closes every form", creation, selectSite, {.site = true}},
        {"selectLaunch after the settings", settings, selectSite, {.site = true}},
    };
    // One script and one site are the least that selectTask and selectSite need, as both take
    // index 0.
    const QString path = project(
        "site",
        R"({"name":"Site","scripts":{"ok":"x"},"vok":{"sites":{"prod":{"domain":"d.example"}}}})");
    save({path});
    auto store = loadedStore();
    // Stays valid for all cases, since none of these operations replaces the project.
    const ProjectPtr listed = store->projects()[0];
    for (const PanelCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The store is shared by all rows; this step itself clears whatever the row before left
        // open.
        testCase.before(*store, listed);
        // Created after the setup, so the signals of that step are not counted.
        QSignalSpy spy(store.get(), &ProjectProvider::changed);
        testCase.operation(*store, listed);
        EXPECT_EQ(panelsOf(*store), testCase.expected);
        EXPECT_EQ(spy.count(), 1);
    }
}

// ----------------------------------------------------------------------------------------------
// Import errors

TEST_F(ProjectProviderTest, DismissingAnImportErrorDropsItAndItsSavedEntry) {
    const QString good = project("good", R"({"name":"Good"})");
    const QString gone = project("gone");
    save({gone, good});
    auto store = loadedStore();
    ASSERT_EQ(store->importErrors().size(), 1);

    // Drops the row at once and is not awaited; the saved list follows later, which is why it is
    // waited for.
    store->dismissImportError(gone);
    EXPECT_TRUE(store->importErrors().isEmpty());
    ASSERT_TRUE(waitFor([&] { return savedPaths() == QStringList{good}; }));
}

TEST_F(ProjectProviderTest, AFailedEntryStaysSavedUntilDismissedAndRetryLoadsItOnceMended) {
    const QString good = project("good", R"({"name":"Good"})");
    // The JSON breaks off after the colon, so the file exists but cannot be parsed.
    const QString broken = project("broken", R"({"name":)");
    save({good, broken});
    auto store = loadedStore();
    ASSERT_EQ(store->importErrors().size(), 1);

    // Any change of the list saves it; the failed entry stays in it, after the listed ones.
    const QString added = project("added", R"({"name":"Added"})");
    run(store->addProject(std::make_shared<Project>("Added", added)));
    // The added project comes first, then the listed one, and the failed entry goes last although
    // it is not listed at all.
    EXPECT_EQ(savedPaths(), (QStringList{added, good, broken}));

    // After a restart the row is still there.
    store.reset();
    // A new store over the same preferences, made after the old one is gone, reads back what the
    // old one saved.
    store = loadedStore();
    ASSERT_EQ(store->importErrors().size(), 1);
    EXPECT_EQ(store->importErrors()[0].first, broken);

    writeFile(broken + "/package.json", R"({"name":"Mended"})");
    run(store->retryImportProject(broken));
    EXPECT_TRUE(store->importErrors().isEmpty());
    // The list counts the mended project now, and it goes to the front like a newly added one
    // instead of back to its former place.
    ASSERT_EQ(store->projects().size(), 3);
    EXPECT_EQ(store->projects()[0]->name(), "Mended");
    // The save may end after the retry does, so it is polled; the paths found are printed when the
    // wait fails.
    EXPECT_TRUE(waitFor([&] {
        return savedPaths() == QStringList{broken, added, good};
    })) << savedPaths().join(u' ').toStdString();
}

struct RetryCase {
    // Serves as the folder's name as well, so each case works in a folder of its own.
    const char* name;
    // Whether the path is in the saved list. A retry needs that entry, even when the folder can be
    // read.
    bool savedEntry;
    // Whether a package.json is written between the failure and the retry.
    bool readable;
    // The error row after the retry; empty when the project is listed.
    QString expectedError;
};

TEST_F(ProjectProviderTest, RetryImportProject) {
    const RetryCase cases[] = {
        {"folder readable now", true, true, {}},
        {"still without package.json", true, false, "Failed to reload: package.json not found at "},
        {"an import that was never saved", false, true,
         "Retry failed: Exception: No saved project at "},
    };
    const QString other = project("other", R"({"name":"Other"})");
    for (const RetryCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const QString path = project(testCase.name);
        QFile::remove(path + "/package.json");
        // With a saved entry the load itself gives the error row; without one the failing import
        // below has to give it.
        save(testCase.savedEntry ? QStringList{other, path} : QStringList{other});
        auto store = loadedStore();
        if (!testCase.savedEntry) {
            // Imported while the list could not be saved: an error row with no saved entry.
            m_prefs->failWrites = true;
            run(store->addProject(std::make_shared<Project>("New", path)));
            // Writing works again before the retry, so its error comes from the missing entry and
            // not from the disk.
            m_prefs->failWrites = false;
        }
        // Both ways of failing must lead to the same starting point of one row.
        ASSERT_EQ(store->importErrors().size(), 1);
        if (testCase.readable)
            writeFile(path + "/package.json", R"({"name":"Back"})");

        QStringList importingDuringRetry;
        QObject::connect(store.get(), &ProjectProvider::changed, [&] {
            // The first importing list seen is kept, because the mark is gone when the call
            // returns.
            if (importingDuringRetry.isEmpty())
                importingDuringRetry = store->importingPaths();
        });
        run(store->retryImportProject(path));

        // The folder is shown as importing during the retry whether or not it succeeds.
        EXPECT_EQ(importingDuringRetry, QStringList{path});
        EXPECT_TRUE(store->importingPaths().isEmpty());
        if (testCase.expectedError.isEmpty()) {
            EXPECT_TRUE(store->importErrors().isEmpty());
            ASSERT_EQ(store->projects().size(), 2);
            EXPECT_EQ(store->projects()[0]->path(), path);
            EXPECT_EQ(store->projects()[0]->name(), "Back");
            EXPECT_TRUE(store->watchedPaths().contains(path));
        } else {
            ASSERT_EQ(store->importErrors().size(), 1);
            EXPECT_EQ(store->importErrors()[0].first, path);
            // The table holds the text up to the path, which differs from run to run and is added
            // here.
            EXPECT_EQ(store->importErrors()[0].second, testCase.expectedError + path);
            EXPECT_EQ(store->projects().size(), 1);
        }
    }
}

// ----------------------------------------------------------------------------------------------
// A project re-read while something of it runs

TEST_F(ProjectProviderTest, ReloadWhileATaskRunsKeepsShowingItAndItCanStillBeStopped) {
    const QString path = project("site", R"({"name":"Before","scripts":{"sleepy":"x","ok":"x"}})");
    save({path});
    auto store = loadedStore();
    const ProjectPtr before = store->projects()[0];
    run(store->toggleTask(before, taskNamed(before, "sleepy")));
    ASSERT_TRUE(waitFor([&] { return listedTask(*store, "sleepy")->output() == "ready\n"; }));

    // The running script gets another command, so the test can tell what comes from the file and
    // what is carried over.
    replacePackageJson(path, R"({"name":"After","scripts":{"sleepy":"y","ok":"x"}})");
    ASSERT_TRUE(waitFor([&] { return store->projects()[0]->name() == "After"; }));
    const ProjectPtr after = store->projects()[0];
    // Name, status and output show the mix: the command "y" is read from the file, while the
    // running state and "ready\n" are taken from the task before the reload.
    const TaskPtr carried = taskNamed(after, "sleepy");
    EXPECT_EQ(carried->status(), TaskStatus::running);
    EXPECT_EQ(carried->output(), "ready\n");
    EXPECT_EQ(carried->command(), "y");
    EXPECT_EQ(taskNamed(after, "ok")->status(), TaskStatus::idle);
    // The selection follows onto the re-read task.
    EXPECT_EQ(store->selectedTask(), carried);

    // Stopping from the re-read project's tile stops the process, and its end shows there.
    run(store->toggleTask(after, carried));
    // The process was started through the old project object, so the stop and the final status
    // have to find their way by path and name.
    ASSERT_TRUE(
        waitFor([&] { return listedTask(*store, "sleepy")->status() == TaskStatus::idle; }));
    // Only the task inside the project was swapped at its end; the project object is still the
    // re-read one.
    EXPECT_EQ(store->projects()[0], after);
    EXPECT_EQ(store->selectedTask(), listedTask(*store, "sleepy"));
}

TEST_F(ProjectProviderTest, ReloadKeepsTheStateOfRunningAndFinishedLaunches) {
    const QString path = project(
        "site",
        R"({"name":"Before","vok":{"sites":{"a":{"domain":"a.example"},"b":{"domain":"b.example"},"c":{"domain":"c.example"}}}})");
    save({path});
    auto store = loadedStore();
    const ProjectPtr before = store->projects()[0];
    // The same step objects are expected after the reload, since comparing the lists compares the
    // pointers in them.
    const QList<LaunchStepPtr> steps{
        LaunchStep::make(LaunchStepStatus::running, "Creating bundle")};
    // The launch states are set by hand through updateLaunchTarget, so no real launch runs; "c"
    // stays idle for comparison.
    const SitePtr runningA = siteNamed(before, "a")->copyWith(TaskStatus::running, steps);
    const SitePtr failedB = siteNamed(before, "b")->copyWith(TaskStatus::failed, steps);
    store->updateLaunchTarget(before, siteNamed(before, "a"), runningA);
    store->updateLaunchTarget(before, siteNamed(before, "b"), failedB);
    // Selects the copy that is listed now; the original site object has left the project.
    store->selectLaunch(runningA);

    // Gives "a" another domain while it counts as running, to show that settings follow the file
    // and progress does not.
    replacePackageJson(
        path,
        R"({"name":"After","vok":{"sites":{"a":{"domain":"new.example"},"b":{"domain":"b.example"},"c":{"domain":"c.example"}}}})");
    ASSERT_TRUE(waitFor([&] { return store->projects()[0]->name() == "After"; }));
    const ProjectPtr after = store->projects()[0];
    const SitePtr a = siteNamed(after, "a");
    EXPECT_EQ(a->status(), TaskStatus::running);
    EXPECT_EQ(a->steps(), steps);
    // Launches are paired by name, not by domain, so the changed domain does not lose the running
    // state.
    EXPECT_EQ(a->domain(), "new.example");
    EXPECT_EQ(siteNamed(after, "b")->status(), TaskStatus::failed);
    EXPECT_EQ(siteNamed(after, "b")->steps(), steps);
    EXPECT_EQ(siteNamed(after, "c")->status(), TaskStatus::idle);
    // The selection moves to the re-read site object, which keeps the running launch in view.
    EXPECT_EQ(store->selectedSite(), a);
}

// ----------------------------------------------------------------------------------------------
// Disposal

TEST_F(ProjectProviderTest, DisposeStopsTasksLaunchesWatchingAndNotifying) {
    const QString path = project("site", R"({"name":"Before","scripts":{"sleepy":"x"}})");
    save({path});
    auto store = loadedStore();
    run(store->toggleTask(store->projects()[0], store->projects()[0]->tasks()[0]));
    ASSERT_TRUE(waitFor([&] { return listedTask(*store, "sleepy")->output().contains("ready"); }));
    // One sleeping script was started, so the file holds a single id and only its line break has
    // to go.
    const QString pid =
        QString::fromUtf8(readFile(m_support.filePath("binaries/bun-1.3.2/pids"))).trimmed();

    // Created before the disposal, so a signal sent by dispose itself would be counted too.
    QSignalSpy spy(store.get(), &ProjectProvider::changed);
    // An ordinary call, not a coroutine: launches are closed, buffers dropped and watches removed
    // by the time it returns.
    store->dispose();
    EXPECT_TRUE(store->launchService().isClosed());
    EXPECT_TRUE(store->outputBufferKeys().isEmpty());
    EXPECT_TRUE(store->watchedPaths().isEmpty());
    // The terminate signal went out before dispose returned.
    EXPECT_TRUE(waitFor([&] { return ::kill(static_cast<pid_t>(pid.toInt()), 0) != 0; }, 1000));
    // With a live watch this edit would reload the project, as in the watcher tests above.
    writeFile(path + "/package.json", R"({"name":"After"})");
    QTest::qWait(300);
    EXPECT_EQ(spy.count(), 0);
    // The project list can still be read after the disposal and keeps its last content.
    EXPECT_EQ(store->projects()[0]->name(), "Before");
}

} // namespace
} // namespace vok
