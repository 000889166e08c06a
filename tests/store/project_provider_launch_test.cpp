// The store's launches against a local publication service: the API key, the steps, the team
// choice and its four answers, choices of several launches at once, and what happens to a launch
// when its project is re-read, removed or the store is disposed, and a service that floods a
// step with messages.

#include <sys/resource.h>

#include <functional>
#include <optional>

#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "store/project_provider_fixture.h"
#include "support/publication_test_server.h"

namespace vok {
namespace {

using test::PublicationTestServer;
using test::run;
using test::writeFile;

const QString kApiKey = QStringLiteral("stored-api-key");
// The message of a step whose team choice was withdrawn, whether it was shown or still queued.
const QString kCancelledOrUnavailable = QStringLiteral("Team selection cancelled or unavailable");

// Project and site are taken by value so that the coroutine frame owns them after the caller's
// arguments are gone. The store and the flag are plain pointers and must outlive the coroutine. If
// toggleLaunch throws, the flag stays false.
QCoro::Task<void> toggleAndMark(ProjectProvider* store, ProjectPtr project, SitePtr site,
                                bool* done) {
    co_await store->toggleLaunch(std::move(project), std::move(site));
    *done = true;
}

// Runs real launches of the store against a local server. storeWith saves the projects and the
// key, then startLaunch begins a launch and returns at once. The test waits for a state such as a
// shown team choice, acts on the store, and waits for the flag that tells the launch has ended.
// Sites are looked up again by name after such changes, because a re-read project holds other site
// objects.
class ProjectProviderLaunchTest : public test::ProjectProviderFixture {
protected:
    // Drops the scheme from the URL. What remains is the name under which the API key is saved and
    // which the banner shows.
    QString service() const { return m_server.serviceUrl().mid(QStringLiteral("https://").size()); }

    // package.json of a project whose sites publish to the local service, one domain each.
    // directory: the published folder ("vok.directory"); none: the project's own folder.
    QByteArray packageJson(const QString& name, const QStringList& sites,
                           const QString& directory = {}) const {
        // For the site "a" this gives "a":{"domain":"a.example","service":...}; the one argument
        // fills both places of %1.
        QStringList members;
        for (const QString& site : sites)
            members.append(QStringLiteral(R"("%1":{"domain":"%1.example","service":"%2"})")
                               .arg(site, m_server.serviceUrl()));
        // The fragment brings its own trailing comma, so that leaving it out still gives valid
        // JSON before "sites".
        const QString published =
            directory.isEmpty() ? QString() : QStringLiteral(R"("directory":"%1",)").arg(directory);
        // The three values go in with one call of arg, so a percent sign inside one of them is not
        // taken for a placeholder.
        return QStringLiteral(R"({"name":"%1","vok":{%2"sites":{%3}}})")
            .arg(name, published, members.join(u','))
            .toUtf8();
    }

    QString siteProject(const QString& folder, const QStringList& sites) {
        // The folder's name is also the project's name. Without a directory the whole folder is
        // published, package.json included, so a test that rewrites package.json during a launch
        // sets up a separate published folder instead.
        const QString path = project(folder, packageJson(folder, sites));
        writeFile(path + "/index.html", "<h1>" + folder.toUtf8() + "</h1>");
        return path;
    }

    // A loaded store listing the given project folders, with the key of the local service.
    std::unique_ptr<ProjectProvider> storeWith(const QStringList& paths) {
        // The list and the key are saved before the store is made, so that its first load finds
        // the projects and a launch is not refused for want of a key.
        save(paths);
        setApiKey(service(), kApiKey);
        m_server.setAcceptedApiKey(kApiKey);
        return loadedStore();
    }

    // Starts a launch without waiting for it; done turns true when toggleLaunch completes.
    std::shared_ptr<bool> startLaunch(ProjectProvider& store, const ProjectPtr& project,
                                      const QString& site) {
        auto done = std::make_shared<bool>(false);
        // The task is not awaited: a QCoro task starts running when it is called and goes on by
        // itself after the returned object is dropped.
        toggleAndMark(&store, project, siteNamed(project, site), done.get());
        // Keeps the flag alive until the fixture goes. The coroutine writes through a plain
        // pointer, and a failed ASSERT may end the test, and its own copy of the flag, before the
        // launch is over.
        m_running.push_back(done);
        return done;
    }

    static QStringList titles(const SitePtr& site) {
        QStringList result;
        for (const LaunchStepPtr& step : site->steps())
            result.append(step->title());
        return result;
    }

    // Null when the launch has not reached a step of that title. The first match is enough, since
    // a site lists each title once.
    static LaunchStepPtr step(const SitePtr& site, const QString& title) {
        for (const LaunchStepPtr& step : site->steps())
            if (step->title() == title)
                return step;
        return nullptr;
    }

    PublicationTestServer m_server;
    std::vector<std::shared_ptr<bool>> m_running;
};

TEST_F(ProjectProviderLaunchTest, LaunchPublishesWithTheStoredKeyAndKeepsTheLastValueOfEachStep) {
    const QString path = siteProject("site", {"prod"});
    auto store = storeWith({path});
    const ProjectPtr listed = store->projects()[0];
    // The form is opened first so that the check below shows that the launch closes it.
    store->showCreationForm();

    // What views see at each change while it runs.
    QList<QStringList> titlesSeen;
    // Stays true if no change is ever seen while running; the check that titlesSeen is not empty
    // rules that out.
    bool selectedWhileRunning = true;
    QObject::connect(store.get(), &ProjectProvider::changed, [&] {
        const SitePtr site = siteNamed(listed, "prod");
        if (site->status() != TaskStatus::running)
            return;
        titlesSeen.append(titles(site));
        selectedWhileRunning = selectedWhileRunning && store->selectedSite() == site;
    });
    run(store->toggleLaunch(listed, siteNamed(listed, "prod")));

    const SitePtr site = siteNamed(listed, "prod");
    EXPECT_EQ(site->status(), TaskStatus::success);
    EXPECT_EQ(store->selectedSite(), site);
    EXPECT_TRUE(selectedWhileRunning);
    EXPECT_FALSE(store->creationFormShown());
    EXPECT_EQ(m_server.liveBundle("prod.example").has_value(), true);
    // Every title once, in the order it first appeared, each with its last value.
    const QStringList final = titles(site);
    // removeDuplicates changes the list it is called on, hence the copy; it returns how many
    // entries it took out.
    QStringList unique = final;
    EXPECT_EQ(unique.removeDuplicates(), 0);
    ASSERT_FALSE(titlesSeen.isEmpty());
    // The site is announced as running before its first step exists, so views have to cope with a
    // running site without steps.
    EXPECT_TRUE(titlesSeen.first().isEmpty());
    // Each list seen must be the beginning of the final one: after [A, B] the end may be [A, B, C]
    // but not [B, A, C]. A step that moved or vanished when its value was replaced would fail
    // here.
    for (const QStringList& seen : titlesSeen)
        EXPECT_EQ(final.mid(0, seen.size()), seen);
    EXPECT_EQ(final.first(), "Discovering protocol");
    EXPECT_EQ(final.last(), "Finalizing launch");
    for (const LaunchStepPtr& shown : site->steps())
        EXPECT_EQ(shown->status(), LaunchStepStatus::completed) << shown->title().toStdString();
}

TEST_F(ProjectProviderLaunchTest, AStoppedLaunchShowsAsStoppingUntilItEnds) {
    const QString path = siteProject("site", {"prod"});
    // An answer that stalls holds the launch at a known point, so that the stop meets a request
    // under way.
    m_server.setAnswer(PublicationTestServer::kSuggestPath, test::Answer::stalled());
    auto store = storeWith({path});
    const auto done = startLaunch(*store, store->projects()[0], "prod");
    // Waits until the server has the request, not just until the site is running; a stop before
    // that would test an earlier part of the launch.
    ASSERT_TRUE(
        waitFor([&] { return m_server.requestCount(PublicationTestServer::kSuggestPath) == 1; }));
    const SitePtr running = siteNamed(store->projects()[0], "prod");
    EXPECT_FALSE(store->isStopping(running));

    QSignalSpy spy(store.get(), &ProjectProvider::changed);
    // The second toggle of a running site asks it to stop and completes before the launch itself
    // has ended. That gap is the stopping state checked next.
    run(store->toggleLaunch(store->projects()[0], running));
    EXPECT_GE(spy.count(), 1);
    EXPECT_TRUE(store->isStopping(siteNamed(store->projects()[0], "prod")));
    // A launch is known by the project's path, a colon and the site's name.
    EXPECT_EQ(store->stoppingLaunches(), QSet<QString>{path + ":prod"});

    ASSERT_TRUE(waitFor([&] { return *done; }));
    EXPECT_FALSE(store->isStopping(siteNamed(store->projects()[0], "prod")));
    EXPECT_TRUE(store->stoppingLaunches().isEmpty());
    EXPECT_EQ(siteNamed(store->projects()[0], "prod")->status(), TaskStatus::failed);
}

TEST_F(ProjectProviderLaunchTest, SavingAKeyAndClosingTheSettingsStartsTheRefusedLaunch) {
    const QString path = siteProject("site", {"prod"});
    // storeWith is not used here because it would save the key, and the launch has to be refused
    // for lack of one.
    save({path});
    auto store = loadedStore();
    const ProjectPtr listed = store->projects()[0];

    run(store->toggleLaunch(listed, siteNamed(listed, "prod")));
    ASSERT_TRUE(store->settingsShown());
    EXPECT_EQ(store->bannerMessage(),
              "You need an API key for " + service() + " to upload projects.");
    // The missing key is noticed before anything is sent to the service.
    EXPECT_EQ(m_server.requestCount(PublicationTestServer::kDiscoveryPath), 0);

    setApiKey(service(), kApiKey);
    // This starts the remembered launch without giving the test anything to await, so its end is
    // read from the site's status.
    store->hideSettings(true);
    EXPECT_FALSE(store->settingsShown());
    ASSERT_TRUE(
        waitFor([&] { return siteNamed(listed, "prod")->status() == TaskStatus::success; }, 30000));
    EXPECT_EQ(store->selectedSite(), siteNamed(listed, "prod"));
    EXPECT_FALSE(store->settingsShown());
    // The remembered project is cleared, or closing the settings again could start the launch a
    // second time.
    EXPECT_FALSE(store->pendingLaunchProject());
    // The server was not told which key to accept, so the key is checked in the requests
    // themselves.
    for (const auto& request : m_server.requests(PublicationTestServer::kSuggestPath))
        EXPECT_EQ(request.text(1), kApiKey);
}

TEST_F(ProjectProviderLaunchTest,
       CancellingALaunchThatWaitsForATeamAnswersTheChoiceAndResetsAdmin) {
    const QString path = siteProject("site", {"prod"});
    m_server.requireTeam("prod.example", "team-1");
    m_server.setTeams({{"team-1", "One"}, {"team-2", "Two"}}, "https://admin.example/teams");
    auto store = storeWith({path});
    const ProjectPtr listed = store->projects()[0];

    const auto done = startLaunch(*store, listed, "prod");
    ASSERT_TRUE(waitFor([&] { return store->teamSelectionPending(); }, 30000));
    EXPECT_EQ(store->teams(), (QList<Team>{{"team-1", "One"}, {"team-2", "Two"}}));
    EXPECT_EQ(store->adminUrl(), "https://admin.example/teams");
    EXPECT_EQ(store->teamSelectionLaunchKey(), path + ":prod");
    const SitePtr waiting = siteNamed(listed, "prod");
    EXPECT_EQ(waiting->status(), TaskStatus::running);
    EXPECT_EQ(step(waiting, "Suggesting bundle")->status(), LaunchStepStatus::paused);

    // Toggling the waiting launch withdraws its choice at once; the launch ends a little later,
    // which is why the choice is checked before the wait and the site after it.
    run(store->toggleLaunch(listed, waiting));
    EXPECT_FALSE(store->teamSelectionPending());
    EXPECT_TRUE(store->teams().isEmpty());
    // The page that came with the teams goes with them, so a later choice does not start with this
    // one's link.
    EXPECT_EQ(store->adminUrl(), QString::fromUtf8(build::kDefaultAdminUrl));
    ASSERT_TRUE(waitFor([&] { return *done; }));
    const SitePtr ended = siteNamed(listed, "prod");
    EXPECT_EQ(ended->status(), TaskStatus::failed);
    // The paused step is the one that fails, with a message for the user and a last log line that
    // names the cancellation.
    const LaunchStepPtr suggesting = step(ended, "Suggesting bundle");
    EXPECT_EQ(suggesting->status(), LaunchStepStatus::failed);
    EXPECT_EQ(suggesting->message(), kCancelledOrUnavailable);
    EXPECT_EQ(suggesting->logs().last(), "Team selection cancelled");
    EXPECT_FALSE(m_server.liveBundle("prod.example"));
}

TEST_F(ProjectProviderLaunchTest, TheWaitForATeamIsNotCountedInTheStepsDuration) {
    const QString path = siteProject("site", {"prod"});
    m_server.requireTeam("prod.example", "team-1");
    m_server.setTeams({{"team-1", "One"}}, "https://admin.example/teams");
    auto store = storeWith({path});
    const ProjectPtr listed = store->projects()[0];
    const auto done = startLaunch(*store, listed, "prod");
    ASSERT_TRUE(waitFor([&] { return store->teamSelectionPending(); }, 30000));
    // The user takes their time.
    QTest::qWait(1500);
    // The wait above is longer than the one second allowed below, so counting it would by itself
    // fail the test.
    store->completeTeamSelection("team-1");
    ASSERT_TRUE(waitFor([&] { return *done; }, 30000));
    const LaunchStepPtr suggesting = step(siteNamed(listed, "prod"), "Suggesting bundle");
    ASSERT_EQ(suggesting->status(), LaunchStepStatus::completed);
    ASSERT_TRUE(suggesting->endTime());
    // Two requests over loopback; the 1.5 s with the choice shown are the user's.
    EXPECT_LT(suggesting->startTime().msecsTo(*suggesting->endTime()), 1000);
}

// One way to answer a shown choice, and what the store has to look like right after it and at the
// end of the launch.
struct TeamAnswerCase {
    const char* name;
    std::function<void(ProjectProvider&)> answer;
    // Whether the launch asks again: it is then ended by choosing the team.
    bool asksAgain;
    // Whether the team list is still there right after the answer. An operation that asks again
    // leaves the old teams in place until the new ones arrive.
    bool teamsKept;
    QString adminUrlAfter; // empty: the default page
    // How the launch ends; for a case that asks again, after the second choice is answered with
    // the team.
    TaskStatus outcome;
};

TEST_F(ProjectProviderLaunchTest, TeamOperationsAnswerTheShownChoice) {
    const QString admin = QStringLiteral("https://admin.example/teams");
    const TeamAnswerCase cases[] = {
        {"completeTeamSelection", [](ProjectProvider& s) { s.completeTeamSelection("team-1"); },
         false, false, admin, TaskStatus::success},
        {"refreshTeamList", [](ProjectProvider& s) { s.refreshTeamList(); }, true, true, admin,
         TaskStatus::success},
        {"requestTeamCreation", [](ProjectProvider& s) { s.requestTeamCreation(); }, true, true,
         admin, TaskStatus::success},
        {"cancelTeamSelection",
         [](ProjectProvider& s) { s.cancelTeamSelection(); },
         false,
         false,
         {},
         TaskStatus::failed},
    };
    const QString path = siteProject("site", {"prod"});
    m_server.requireTeam("prod.example", "team-1");
    m_server.setTeams({{"team-1", "One"}}, admin);
    auto store = storeWith({path});
    const ProjectPtr listed = store->projects()[0];
    // The cases share one store and one site, so each launch has to end before the next begins:
    // toggling a running site would stop it.
    for (const TeamAnswerCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Request counts start afresh for each case, so the number of team requests below belongs
        // to this launch alone.
        m_server.clearRequests();
        const auto done = startLaunch(*store, listed, "prod");
        ASSERT_TRUE(waitFor([&] { return store->teamSelectionPending(); }, 30000));

        testCase.answer(*store);
        // Nothing has turned the event loop since the answer, so a new choice from the server
        // cannot have arrived yet, even in the cases that ask again.
        EXPECT_FALSE(store->teamSelectionPending());
        EXPECT_EQ(store->teams().isEmpty(), !testCase.teamsKept);
        EXPECT_EQ(store->adminUrl(), testCase.adminUrlAfter.isEmpty()
                                         ? QString::fromUtf8(build::kDefaultAdminUrl)
                                         : testCase.adminUrlAfter);
        if (testCase.asksAgain) {
            ASSERT_TRUE(waitFor([&] { return store->teamSelectionPending(); }, 30000));
            // One request filled the first choice and one the second, so the list was really
            // fetched again, not just shown again.
            EXPECT_EQ(m_server.requestCount(PublicationTestServer::kTeamsPath), 2);
            store->completeTeamSelection("team-1");
        }
        ASSERT_TRUE(waitFor([&] { return *done; }, 30000));
        EXPECT_EQ(siteNamed(listed, "prod")->status(), testCase.outcome);
        // The chosen team has to reach the service in the finalize request. The cancelled case is
        // left out, as it ends before it publishes.
        if (testCase.outcome == TaskStatus::success)
            EXPECT_EQ(m_server.requests(PublicationTestServer::kFinalizePath).last().text(2),
                      "team-1");
    }
}

TEST_F(ProjectProviderLaunchTest, TwoLaunchesThatAskForATeamAreServedInTurn) {
    const QString path = siteProject("site", {"a", "b", "c"});
    m_server.requireTeam("a.example", "team-a");
    m_server.requireTeam("b.example", "team-b");
    m_server.requireTeam("c.example", "team-c");
    m_server.setTeams({{"team-a", "A"}, {"team-b", "B"}, {"team-c", "C"}});
    auto store = storeWith({path});
    const ProjectPtr listed = store->projects()[0];

    // Each launch starts only after the one before it has its choice shown or queued. Started
    // together, their order in the queue would depend on which answer came first. The shown choice
    // is not counted as waiting, so b makes the count 1 and c makes it 2.
    const auto doneA = startLaunch(*store, listed, "a");
    ASSERT_TRUE(waitFor([&] { return store->teamSelectionPending(); }, 30000));
    const auto doneB = startLaunch(*store, listed, "b");
    ASSERT_TRUE(waitFor([&] { return store->waitingTeamChoices() == 1; }, 30000));
    const auto doneC = startLaunch(*store, listed, "c");
    ASSERT_TRUE(waitFor([&] { return store->waitingTeamChoices() == 2; }, 30000));
    EXPECT_EQ(store->teamSelectionLaunchKey(), path + ":a");
    // The shown choice belongs to a's launch, not to the others'.
    EXPECT_TRUE(store->teamSelectionIsFor(siteNamed(listed, "a")));
    EXPECT_FALSE(store->teamSelectionIsFor(siteNamed(listed, "b")));
    EXPECT_FALSE(store->teamSelectionIsFor(nullptr));
    // Nor a site that no listed project holds.
    EXPECT_FALSE(store->teamSelectionIsFor(Site::make("a", "a.example", "svc")));

    // Cancelling a launch whose choice waits takes only that choice off.
    run(store->toggleLaunch(listed, siteNamed(listed, "c")));
    // The launch of c ends although its choice was never shown, so a queued choice has to be
    // answered on cancellation too, or its coroutine would wait for good.
    ASSERT_TRUE(waitFor([&] { return *doneC; }));
    EXPECT_EQ(siteNamed(listed, "c")->status(), TaskStatus::failed);
    EXPECT_EQ(step(siteNamed(listed, "c"), "Suggesting bundle")->message(),
              kCancelledOrUnavailable);
    EXPECT_EQ(store->teamSelectionLaunchKey(), path + ":a");
    EXPECT_EQ(store->waitingTeamChoices(), 1);

    // Answering the shown choice shows the next one.
    store->completeTeamSelection("team-a");
    // Checked without waiting: the next choice takes the place of the answered one inside the
    // call. It brings its own list of three teams.
    EXPECT_EQ(store->teamSelectionLaunchKey(), path + ":b");
    EXPECT_EQ(store->teams().size(), 3);
    store->completeTeamSelection("team-b");
    // Each launch got its own answer; a mix-up would send a team to a domain that requires another
    // one.
    ASSERT_TRUE(waitFor([&] { return *doneA && *doneB; }, 30000));
    EXPECT_EQ(siteNamed(listed, "a")->status(), TaskStatus::success);
    EXPECT_EQ(siteNamed(listed, "b")->status(), TaskStatus::success);
    EXPECT_TRUE(m_server.liveBundle("a.example"));
    EXPECT_TRUE(m_server.liveBundle("b.example"));
    EXPECT_FALSE(store->teamSelectionPending());
}

TEST_F(ProjectProviderLaunchTest, RemovingAProjectCancelsOnlyItsOwnTeamChoices) {
    // Both projects have a site of the same name and domain, so only the path in the launch key
    // tells their choices apart. Matching by the site's name would cancel both.
    const QString first = siteProject("first", {"prod"});
    const QString second = siteProject("second", {"prod"});
    m_server.requireTeam("prod.example", "team-1");
    m_server.setTeams({{"team-1", "One"}});
    auto store = storeWith({first, second});
    const ProjectPtr firstProject = store->projects()[0];
    const ProjectPtr secondProject = store->projects()[1];

    const auto doneFirst = startLaunch(*store, firstProject, "prod");
    // The first project's choice has to be on show before the second launch starts, so that the
    // removal takes away the shown choice and the queued one moves up.
    ASSERT_TRUE(waitFor([&] { return store->teamSelectionPending(); }, 30000));
    const auto doneSecond = startLaunch(*store, secondProject, "prod");
    ASSERT_TRUE(waitFor([&] { return store->waitingTeamChoices() == 1; }, 30000));

    run(store->removeProject(firstProject));
    ASSERT_TRUE(waitFor([&] { return *doneFirst; }));
    // The store no longer lists this project, but the test still holds it, and the end of the
    // launch is written to it all the same.
    EXPECT_EQ(siteNamed(firstProject, "prod")->status(), TaskStatus::failed);
    EXPECT_EQ(store->teamSelectionLaunchKey(), second + ":prod");
    store->completeTeamSelection("team-1");
    ASSERT_TRUE(waitFor([&] { return *doneSecond; }, 30000));
    // After the removal the second project is at index 0.
    EXPECT_EQ(siteNamed(store->projects()[0], "prod")->status(), TaskStatus::success);
}

TEST_F(ProjectProviderLaunchTest, ReloadWhileALaunchWaitsKeepsItAndItsAnswerFinishesIt) {
    // package.json lies outside the published folder: rewriting it changes nothing the launch
    // has bundled.
    const QString path = project("site", packageJson("site", {"prod"}, "public"));
    QDir().mkpath(path + "/public");
    writeFile(path + "/public/index.html", "<h1>site</h1>");
    m_server.requireTeam("prod.example", "team-1");
    m_server.setTeams({{"team-1", "One"}});
    auto store = storeWith({path});
    const ProjectPtr before = store->projects()[0];
    const auto done = startLaunch(*store, before, "prod");
    ASSERT_TRUE(waitFor([&] { return store->teamSelectionPending(); }, 30000));
    const SitePtr waiting = siteNamed(before, "prod");

    replacePackageJson(path, packageJson("renamed", {"prod"}, "public"));
    // The new name is the sign that the watcher's event has led to a re-read and the listed
    // project has been replaced.
    ASSERT_TRUE(waitFor([&] { return store->projects()[0]->name() == "renamed"; }));
    const ProjectPtr after = store->projects()[0];
    const SitePtr carried = siteNamed(after, "prod");
    EXPECT_EQ(carried->status(), TaskStatus::running);
    // The re-read project has a new site object, which takes over the steps of the running launch.
    // Views that follow the listed project lose nothing shown so far.
    EXPECT_EQ(carried->steps(), waiting->steps());
    // The selection moves along to the new site; left on the old object, it would point at a site
    // that is no longer listed.
    EXPECT_EQ(store->selectedSite(), carried);

    store->completeTeamSelection("team-1");
    ASSERT_TRUE(waitFor([&] { return *done; }, 30000));
    // The end of the launch shows on the project that is listed now.
    const SitePtr ended = siteNamed(store->projects()[0], "prod");
    // The launch was started with the old project object, so the store has to find the listed one
    // by path and name when it reports the end.
    EXPECT_EQ(ended->status(), TaskStatus::success);
    const LaunchStepPtr finalizing = step(ended, "Finalizing launch");
    ASSERT_TRUE(finalizing);
    EXPECT_EQ(finalizing->status(), LaunchStepStatus::completed);
    EXPECT_EQ(store->selectedSite(), ended);
}

TEST_F(ProjectProviderLaunchTest, AddingASiteSelectsAndLaunchesIt) {
    const QString path = siteProject("site", {"old"});
    auto store = storeWith({path});
    store->showLaunchCreation(store->projects()[0]);
    // Emptied behind the store's back, so that finding the path saved again below proves that the
    // update wrote the list.
    m_prefs->setString("projects", "[]");

    writeFile(path + "/package.json", packageJson("site", {"old", "new"}));
    // Read into a separate project object, so the listed one is not changed by the test itself
    // before the store is handed the result.
    const Result<ProjectPtr> reread =
        run(store->projectService().reloadProject(std::make_shared<Project>("site", path)));
    ASSERT_TRUE(reread.isSuccess());
    run(store->updateProjectAfterLaunchCreation(reread.value()));

    // The target was set by showLaunchCreation and has to be cleared once the new site is in
    // place.
    EXPECT_FALSE(store->launchTargetProject());
    EXPECT_EQ(savedPaths(), QStringList{path});
    EXPECT_EQ(store->selectedSite(), siteNamed(store->projects()[0], "new"));
    // Writing package.json above also makes the watcher read it again meanwhile; the launch
    // shows on whichever project is listed.
    ASSERT_TRUE(waitFor(
        [&] { return siteNamed(store->projects()[0], "new")->status() == TaskStatus::success; },
        30000));
    EXPECT_TRUE(m_server.liveBundle("new.example"));
    // Of the two sites only the added one is launched; the one that was there before stays
    // untouched.
    EXPECT_EQ(siteNamed(store->projects()[0], "old")->status(), TaskStatus::idle);
}

TEST_F(ProjectProviderLaunchTest, DisposingTheStoreEndsALaunchThatWaitsForATeam) {
    const QString path = siteProject("site", {"prod"});
    m_server.requireTeam("prod.example", "team-1");
    m_server.setTeams({{"team-1", "One"}});
    auto store = storeWith({path});
    const auto done = startLaunch(*store, store->projects()[0], "prod");
    ASSERT_TRUE(waitFor([&] { return store->teamSelectionPending(); }, 30000));

    // Attached after the choice is shown, so that it counts only what dispose and the end of the
    // launch would report.
    QSignalSpy spy(store.get(), &ProjectProvider::changed);
    store->dispose();
    // The waiting coroutine has to be resumed and run to its end; otherwise it would be left
    // suspended for good with the choice it waits for.
    EXPECT_TRUE(waitFor([&] { return *done; }));
    EXPECT_FALSE(store->teamSelectionPending());
    // The choice is withdrawn and the launch ends without a signal, since views may already be
    // going away when the store is disposed.
    EXPECT_EQ(spy.count(), 0);
}

// The CPU time of the calling thread: the time the event loop could not turn.
qint64 threadCpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    // Adds user and system time: 2 s and 1 s with 300,000 and 450,000 microseconds give 3000 + 750
    // = 3750 ms. Work done on other threads is not included.
    return (qint64{usage.ru_utime.tv_sec} + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

TEST_F(ProjectProviderLaunchTest, ManyLogLinesCostTheSameEachAndViewsHearOfThemOncePerFrame) {
    // 60,000 messages: each line is merged into the site's steps at the same cost whatever the
    // log holds, and the views are told about log lines at most once a frame.
    const QString path = siteProject("chatty", {"prod"});
    auto store = storeWith({path});
    const ProjectPtr listed = store->projects()[0];
    // Each unit of the answer gives three messages, so 20,000 make the 60,000 named above.
    m_server.setAnswer(PublicationTestServer::kSuggestPath, test::Answer::manyMessages(20000), 1);
    int notifications = 0;
    QObject::connect(store.get(), &ProjectProvider::changed, [&] { ++notifications; });
    QElapsedTimer clock;
    clock.start();
    const qint64 cpuBefore = threadCpuMs();
    run(store->toggleLaunch(listed, siteNamed(listed, "prod")));
    const qint64 cpu = threadCpuMs() - cpuBefore;

    EXPECT_EQ(siteNamed(listed, "prod")->status(), TaskStatus::success);
    // Measured in CPU time, so waiting for the network or for other processes does not count. A
    // cost per line that grew with the log would show here.
    EXPECT_LT(cpu, 5000) << "busy for " << cpu << " ms";
    // A run of 1600 ms may notify 100 + 100 = 200 times, where one signal per line would make
    // 60,000. The fixed 100 leave room for changes other than log lines; 16 ms is the fixture's
    // default output frame.
    EXPECT_LE(notifications, 100 + clock.elapsed() / 16) << "in " << clock.elapsed() << " ms";
}

TEST_F(ProjectProviderLaunchTest, TheStopButtonEndsALaunchWithinASecondWhileMessagesPourIn) {
    const QString path = siteProject("chatty", {"prod"});
    auto store = storeWith({path});
    const ProjectPtr listed = store->projects()[0];
    // A small answer that unpacks to 1.2 million log lines.
    m_server.setAnswer(PublicationTestServer::kSuggestPath, test::Answer::manyMessages(400000), 1);
    const auto done = startLaunch(*store, listed, "prod");
    // Stop once the log has passed its head and its tail, so that the bound is in force; a slow
    // build (sanitizers) gets there later, not differently.
    ASSERT_TRUE(waitFor(
        [&] {
            // The step does not exist at the start of the launch, so it may be null here.
            const LaunchStepPtr suggesting = step(siteNamed(listed, "prod"), "Suggesting bundle");
            // A launch that ends early also ends the wait, and the check below then fails at once
            // instead of after 30 seconds.
            return *done ||
                   (suggesting && !suggesting->logs().filter(QStringLiteral(" more messages")).isEmpty());
        },
        30000));
    ASSERT_FALSE(*done);

    // Taken after the wait, so that just the work from the stop to the end of the launch is
    // measured, not the lines handled before.
    const qint64 cpuBefore = threadCpuMs();
    run(store->toggleLaunch(listed, siteNamed(listed, "prod")));
    ASSERT_TRUE(waitFor([&] { return *done; }, 30000));
    const qint64 cpu = threadCpuMs() - cpuBefore;
    EXPECT_LT(cpu, 1000) << "busy for " << cpu << " ms";
    const SitePtr site = siteNamed(listed, "prod");
    EXPECT_EQ(site->status(), TaskStatus::failed);
    const LaunchStepPtr suggesting = step(site, "Suggesting bundle");
    ASSERT_TRUE(suggesting);
    EXPECT_EQ(suggesting->status(), LaunchStepStatus::failed);
    // A stop during a request ends the step with the cancellation itself; the team selection
    // message appears only when a choice was withdrawn.
    EXPECT_EQ(suggesting->message(), "Exception: Launch cancelled");
    // The head and the tail of the log, and how many lines between them are left out.
    EXPECT_LE(suggesting->logs().size(), 1001);
    // The count of left-out lines appears once, however many were dropped; the bound above leaves
    // room for 1000 kept lines and this one.
    EXPECT_EQ(suggesting->logs().filter(QStringLiteral(" more messages")).size(), 1);
}

} // namespace
} // namespace vok
