// The store's control of tasks, their output, project creation, the settings panel and the team
// operations when no launch asks for a team.

#include <functional>
#include <optional>
#include <vector>

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "store/project_provider_fixture.h"
#include "support/coro_errors.h"

namespace vok {
namespace {

using test::readFile;
using test::run;
using test::writeFile;

// Drives task control, launch refusals and project creation through a store built over real
// folders and a saved project list. A listed Project stays the same object while its tasks and
// sites are swapped for updated copies, so the tests look a task up by name again after each
// change instead of trusting a pointer taken earlier. Where a state may pass before the awaited
// call returns, a handler on the changed signal records it.
class ProjectProviderTaskTest : public test::ProjectProviderFixture {
protected:
    // A loaded store listing one project with these scripts.
    std::unique_ptr<ProjectProvider>
    storeWithScripts(const QStringList& scripts,
                     std::chrono::milliseconds outputFrame = std::chrono::milliseconds(16)) {
        // Has to be set before key() is used, since that builds its result from this path.
        m_path = projectWithScripts("site", scripts);
        save({m_path});
        return loadedStore(outputFrame);
    }

    // Output buffers are filed under the project path, a colon and the task name, so "ok" in
    // /tmp/site has the key "/tmp/site:ok".
    QString key(const QString& task) const { return m_path + u':' + task; }

    // Empty until storeWithScripts has run; tests that build their own project leave it unused.
    QString m_path;
};

// ----------------------------------------------------------------------------------------------
// Tasks

struct EndCase {
    const char* script;
    TaskStatus status;
    int exitCode;
    QString output;
};

TEST_F(ProjectProviderTaskTest, TaskThatEndsByItselfShowsHowItEnded) {
    // The exit code decides the status: 0 ends as success, 2 as failed, and the code itself stays
    // readable on the task.
    const EndCase cases[] = {
        {"ok", TaskStatus::success, 0, "fine\n"},
        {"exit2", TaskStatus::failed, 2, "failing\n"},
    };
    // One store serves both rounds, so the second starts with the first script's task still
    // selected.
    auto store = storeWithScripts({"ok", "exit2"});
    const ProjectPtr listed = store->projects()[0];
    for (const EndCase& testCase : cases) {
        SCOPED_TRACE(testCase.script);
        // Opens the settings so that the toggle has a panel to close, and drops the selection left
        // by the previous round.
        store->showSettings();
        // What views saw while it ran: these scripts end at once, maybe before toggleTask has
        // returned.
        bool seenRunning = false;
        // Starts true and is only ever and-ed, so a single running state with the wrong selection
        // or with open settings leaves it false for good.
        bool selectedWhileRunning = true;
        // The handle is kept because the handler captures variables of this round by reference; it
        // must be cut before they go out of scope.
        const QMetaObject::Connection watching =
            QObject::connect(store.get(), &ProjectProvider::changed, [&] {
                // Looked up at each signal, as the task object is replaced when its status or
                // output changes.
                const TaskPtr task = taskNamed(listed, testCase.script);
                if (task->status() != TaskStatus::running)
                    return;
                seenRunning = true;
                selectedWhileRunning = selectedWhileRunning && store->selectedTask() == task &&
                                       !store->settingsShown();
            });
        // Returns once the start is done, which may be before or after the script ends; hence the
        // separate wait below.
        run(store->toggleTask(listed, taskNamed(listed, testCase.script)));
        EXPECT_FALSE(store->settingsShown());

        ASSERT_TRUE(waitFor(
            [&] { return taskNamed(listed, testCase.script)->status() != TaskStatus::running; }));
        const TaskPtr ended = taskNamed(listed, testCase.script);
        EXPECT_EQ(ended->status(), testCase.status);
        EXPECT_EQ(ended->lastExitCode(), testCase.exitCode);
        EXPECT_EQ(ended->output(), testCase.output);
        QObject::disconnect(watching);
        // Guards the next check, which would hold without any proof if no running state had been
        // signalled.
        EXPECT_TRUE(seenRunning);
        EXPECT_TRUE(selectedWhileRunning);
        // The selection stayed on the task through its updates.
        EXPECT_EQ(store->selectedTask(), ended);
    }
}

// Two rounds are needed: the first starts from nothing, the second with "fine\n" left by the
// first, and both must show empty output at the start.
TEST_F(ProjectProviderTaskTest, StartingATaskThatRanBeforeEmptiesItsOutputFirst) {
    auto store = storeWithScripts({"ok"});
    const ProjectPtr listed = store->projects()[0];
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The output views saw when the task started: the script ends at once, maybe before
        // toggleTask has returned.
        std::optional<QString> outputAtStart;
        const QMetaObject::Connection watching =
            QObject::connect(store.get(), &ProjectProvider::changed, [&] {
                const TaskPtr task = taskNamed(listed, "ok");
                // Keeps the first running state alone, because a later one may already carry the
                // new run's output.
                if (!outputAtStart && task->status() == TaskStatus::running)
                    outputAtStart = task->output();
            });
        run(store->toggleTask(listed, taskNamed(listed, "ok")));
        // Cut straight after the toggle, so the running state has to be signalled before
        // toggleTask finishes for the next check to hold.
        QObject::disconnect(watching);
        // An optional without a value never equals a QString, so this also fails when no running
        // state was seen at all.
        EXPECT_EQ(outputAtStart, QString());
        ASSERT_TRUE(
            waitFor([&] { return taskNamed(listed, "ok")->status() == TaskStatus::success; }));
        // In the second round a missed reset would show here as "fine\nfine\n", in the task and in
        // the buffer alike.
        EXPECT_EQ(taskNamed(listed, "ok")->output(), "fine\n");
        EXPECT_EQ(store->outputBuffer(key("ok"))->content(), "fine\n");
    }
}

// The script behaves differently on each run: the first ends with exit code 2, the second prints
// "ready" and stays up, so a stop can be checked against an exit code that is already there.
TEST_F(ProjectProviderTaskTest, TogglingARunningTaskStopsItAndKeepsItsLastExitCode) {
    auto store = storeWithScripts({"flip"});
    const ProjectPtr listed = store->projects()[0];
    run(store->toggleTask(listed, taskNamed(listed, "flip")));
    ASSERT_TRUE(waitFor([&] { return taskNamed(listed, "flip")->status() == TaskStatus::failed; }));
    ASSERT_EQ(taskNamed(listed, "flip")->lastExitCode(), 2);

    // The second run keeps running until stopped.
    run(store->toggleTask(listed, taskNamed(listed, "flip")));
    // The exact match shows both that the second process is up and that nothing of the first run's
    // output is left.
    ASSERT_TRUE(waitFor([&] { return taskNamed(listed, "flip")->output() == "ready\n"; }));
    EXPECT_EQ(taskNamed(listed, "flip")->status(), TaskStatus::running);
    run(store->toggleTask(listed, taskNamed(listed, "flip")));
    ASSERT_TRUE(
        waitFor([&] { return taskNamed(listed, "flip")->status() != TaskStatus::running; }));
    // A stop by the user counts as neither success nor failure: the task returns to idle, and the
    // 2 below still comes from the first run.
    EXPECT_EQ(taskNamed(listed, "flip")->status(), TaskStatus::idle);
    EXPECT_EQ(taskNamed(listed, "flip")->lastExitCode(), 2);
    // The service keeps its own record of processes, which has to agree with the status shown on
    // the task.
    EXPECT_FALSE(store->taskService().isTaskRunning(*listed, *taskNamed(listed, "flip")));
}

TEST_F(ProjectProviderTaskTest, OutputIsCopiedOncePerFrameAndAllOfItShowsWhenTheTaskEnds) {
    // A frame far longer than the task: only the first piece is copied while it runs, and the
    // rest has to arrive with its end.
    auto store = storeWithScripts({"pieces"}, std::chrono::minutes(10));
    const ProjectPtr listed = store->projects()[0];
    // Holds the distinct outputs shown while the task ran, in order; the final one is kept apart
    // in outputAtEnd.
    QStringList outputsWhileRunning;
    std::optional<QString> outputAtEnd;
    std::optional<QString> bufferAtEnd;
    // Any signal with a status other than running is taken as the end, so this relies on the first
    // signal of the toggle already showing the task as running.
    QObject::connect(store.get(), &ProjectProvider::changed, [&] {
        const TaskPtr task = taskNamed(listed, "pieces");
        // The first signal after the end is what counts; later ones must not repair a final output
        // that arrived late.
        if (outputAtEnd)
            return;
        if (task->status() == TaskStatus::running) {
            // On an empty list the index is -1 and value() gives an empty string, so the empty
            // output at the start is not recorded, nor is a repeat of the last one.
            if (outputsWhileRunning.value(outputsWhileRunning.size() - 1) != task->output())
                outputsWhileRunning.append(task->output());
        } else {
            outputAtEnd = task->output();
            bufferAtEnd = store->outputBuffer(key("pieces"))->content();
        }
    });
    run(store->toggleTask(listed, taskNamed(listed, "pieces")));
    ASSERT_TRUE(waitFor([&] { return outputAtEnd.has_value(); }));
    // With a frame of ten minutes just one copy falls within the run; a second entry would mean
    // that output is copied outside the frame.
    EXPECT_EQ(outputsWhileRunning, QStringList{"piece 0\n"});
    // Both were read within the same signal, so the notification that shows the end already
    // carries the whole buffer.
    EXPECT_EQ(outputAtEnd, bufferAtEnd);
    EXPECT_TRUE(outputAtEnd->contains("piece 400\n"));
    EXPECT_TRUE(outputAtEnd->endsWith("last piece\n"));
    EXPECT_EQ(taskNamed(listed, "pieces")->status(), TaskStatus::success);
}

TEST_F(ProjectProviderTaskTest, AStoppedTaskShowsAsStoppingUntilItsProcessEnds) {
    auto store = storeWithScripts({"stubborn"});
    const ProjectPtr listed = store->projects()[0];
    run(store->toggleTask(listed, taskNamed(listed, "stubborn")));
    // Waits for the script's own output, so that the stop meets a process that is already running
    // its script.
    ASSERT_TRUE(waitFor([&] { return taskNamed(listed, "stubborn")->output().contains("ready"); }));
    EXPECT_FALSE(store->isStopping(taskNamed(listed, "stubborn")));

    // The process ignores SIGTERM: it ends only at the kill after the grace, but the task shows
    // as stopping from the press on.
    QSignalSpy spy(store.get(), &ProjectProvider::changed);
    // Started but not yet awaited: a QCoro task runs at once up to its first suspension, so the
    // checks below see what the store set before it began to wait for the process.
    QCoro::Task<void> stopping = store->toggleTask(listed, taskNamed(listed, "stubborn"));
    EXPECT_GE(spy.count(), 1);
    EXPECT_TRUE(store->isStopping(taskNamed(listed, "stubborn")));
    // Stopping is kept as a set of task keys beside the task, whose own status stays running until
    // the process has ended.
    EXPECT_EQ(store->stoppingTasks(), QSet<QString>{key("stubborn")});
    EXPECT_EQ(taskNamed(listed, "stubborn")->status(), TaskStatus::running);
    // The task can only be moved, not copied; once it finishes, the process has ended and the key
    // has left the set.
    run(std::move(stopping));
    EXPECT_FALSE(store->isStopping(taskNamed(listed, "stubborn")));
    EXPECT_TRUE(store->stoppingTasks().isEmpty());
    EXPECT_EQ(taskNamed(listed, "stubborn")->status(), TaskStatus::idle);
}

TEST_F(ProjectProviderTaskTest, MoreThan10000LinesKeepsTheLast10000) {
    auto store = storeWithScripts({"flood"});
    const ProjectPtr listed = store->projects()[0];
    run(store->toggleTask(listed, taskNamed(listed, "flood")));
    ASSERT_TRUE(
        waitFor([&] { return taskNamed(listed, "flood")->status() == TaskStatus::success; }));
    // The store keeps ownership of the buffer; the pointer is null when there is none for the key.
    const CircularBuffer* buffer = store->outputBuffer(key("flood"));
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->lineCount(), 10000);
    const QString output = taskNamed(listed, "flood")->output();
    // The trimming has to reach the task's copy too, not just the buffer.
    EXPECT_EQ(output, buffer->content());
    // The lines as printed, however the reads cut them: the last 10000, one break each.
    EXPECT_EQ(output.count(u'\n'), 10000);
    EXPECT_TRUE(output.startsWith("line 2001\n"));
    EXPECT_TRUE(output.endsWith("line 11999\nline 12000\n"));
}

// Nothing is started here: replacements are found by object identity, and the selection follows
// from the old object to the new one.
TEST_F(ProjectProviderTaskTest, UpdateTaskAndUpdateLaunchTargetKeepTheSelectionOnTheReplacement) {
    const QString path = project(
        "site",
        R"({"name":"Site","scripts":{"ok":"x"},"vok":{"sites":{"prod":{"domain":"d.example"}}}})");
    save({path});
    auto store = loadedStore();
    const ProjectPtr listed = store->projects()[0];

    const TaskPtr task = taskNamed(listed, "ok");
    store->selectTask(task);
    // copyWith returns a new object and leaves the original as it was, so both can be told apart
    // by pointer below.
    const TaskPtr replacement = task->copyWith(TaskStatus::success);
    // An equal but other object is not found: nothing changes.
    store->updateTask(listed, task->copyWith(), replacement);
    EXPECT_EQ(taskNamed(listed, "ok"), task);
    EXPECT_EQ(store->selectedTask(), task);
    store->updateTask(listed, task, replacement);
    EXPECT_EQ(taskNamed(listed, "ok"), replacement);
    EXPECT_EQ(store->selectedTask(), replacement);

    const SitePtr site = listed->sites()[0];
    // Selecting a launch drops the task selection, which the last check of this test relies on.
    store->selectLaunch(site);
    const SitePtr newSite = site->copyWith(TaskStatus::failed);
    // The copy has the same values as the listed site but is another object, so it matches
    // nothing.
    store->updateLaunchTarget(listed, site->copyWith(), newSite);
    EXPECT_EQ(listed->sites()[0], site);
    store->updateLaunchTarget(listed, site, newSite);
    EXPECT_EQ(listed->sites()[0], newSite);
    EXPECT_EQ(store->selectedSite(), newSite);
    // Replacing what is not selected leaves the selection alone.
    store->updateLaunchTarget(listed, newSite, site);
    // This task is listed but no longer selected, so putting the old one back must not select it
    // again.
    store->updateTask(listed, replacement, task);
    EXPECT_EQ(store->selectedSite(), site);
    EXPECT_FALSE(store->selectedTask());
}

// ----------------------------------------------------------------------------------------------
// Settings and the missing API key

TEST_F(ProjectProviderTaskTest, LaunchWithoutAKeyAsksForOneAndIsGivenUpWhenNoneIsGiven) {
    // The service named in the site is the one whose API key the launch needs, and no key is
    // stored for it yet.
    const QString path = project(
        "site",
        R"({"name":"Site","vok":{"sites":{"prod":{"domain":"d.example","service":"svc.example"}}}})");
    save({path});
    auto store = loadedStore();
    const ProjectPtr listed = store->projects()[0];
    const SitePtr site = listed->sites()[0];
    store->selectLaunch(site);
    const QString banner = "You need an API key for svc.example to upload projects.";

    // Ends without waiting for an answer: the refused launch is parked as pending, and hiding the
    // settings decides what becomes of it.
    run(store->toggleLaunch(listed, site));
    EXPECT_TRUE(store->settingsShown());
    EXPECT_EQ(store->bannerMessage(), banner);
    EXPECT_EQ(store->prefilledService(), "svc.example");
    EXPECT_EQ(store->pendingLaunchProject(), listed);
    EXPECT_EQ(store->pendingLaunchSite(), site);
    EXPECT_FALSE(store->selectedSite());
    EXPECT_EQ(listed->sites()[0]->status(), TaskStatus::idle);

    // Cancelled (or closed): the launch is given up and a notice says why; the settings do
    // not come back.
    const QString notice = "Launch of prod cancelled: no API key for svc.example";
    // False stands for closing without saving, so no key is looked up and the notice is there on
    // return.
    store->hideSettings(false);
    EXPECT_FALSE(store->settingsShown());
    EXPECT_FALSE(store->pendingLaunchSite());
    EXPECT_EQ(store->takeNotice(), notice);
    // Leaves time for a delayed retry, which would be refused again and reopen the settings.
    QTest::qWait(100);
    EXPECT_FALSE(store->settingsShown());
    EXPECT_EQ(listed->sites()[0]->status(), TaskStatus::idle);

    // Saved without a key for that service (an empty key counts as none): given up as well.
    run(store->toggleLaunch(listed, site));
    ASSERT_TRUE(store->settingsShown());
    setApiKey("svc.example", "");
    store->hideSettings(true);
    // After a save the store looks for the key first, so the outcome may come later than the call
    // and has to be waited for.
    ASSERT_TRUE(waitFor([&] { return store->takeNotice() == notice; }));
    EXPECT_FALSE(store->settingsShown());
    EXPECT_EQ(listed->sites()[0]->status(), TaskStatus::idle);

    // Asked again, then opened from the list pane: the settings forget the refused launch.
    run(store->toggleLaunch(listed, site));
    ASSERT_TRUE(store->settingsShown());
    EXPECT_EQ(store->bannerMessage(), banner);

    // Opened from the list pane, the settings forget the refused launch.
    store->showSettings();
    EXPECT_TRUE(store->settingsShown());
    EXPECT_FALSE(store->bannerMessage());
    EXPECT_FALSE(store->prefilledService());
    EXPECT_FALSE(store->pendingLaunchProject());
    EXPECT_FALSE(store->pendingLaunchSite());
    // Created after the settings were opened, so it counts the closing alone.
    QSignalSpy spy(store.get(), &ProjectProvider::changed);
    store->hideSettings();
    QTest::qWait(100);
    // One signal for the closing and none after it: with the launch forgotten there is nothing
    // left to retry.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(store->settingsShown());
}

TEST_F(ProjectProviderTaskTest, TeamOperationsWithoutAPendingChoiceDoNothing) {
    // Each operation is paired with its name for the failure trace; all run on one store, since
    // none of them may change it.
    const std::pair<const char*, std::function<void(ProjectProvider&)>> cases[] = {
        {"completeTeamSelection", [](ProjectProvider& s) { s.completeTeamSelection("team"); }},
        {"requestTeamCreation", [](ProjectProvider& s) { s.requestTeamCreation(); }},
        {"refreshTeamList", [](ProjectProvider& s) { s.refreshTeamList(); }},
        {"cancelTeamSelection", [](ProjectProvider& s) { s.cancelTeamSelection(); }},
    };
    auto store = loadedStore();
    for (const auto& [name, operation] : cases) {
        SCOPED_TRACE(name);
        QSignalSpy spy(store.get(), &ProjectProvider::changed);
        operation(*store);
        EXPECT_EQ(spy.count(), 0);
        EXPECT_FALSE(store->teamSelectionPending());
        // Completing a selection that was not pending must not switch the admin URL away from its
        // default either.
        EXPECT_EQ(store->adminUrl(), QString::fromUtf8(build::kDefaultAdminUrl));
    }
}

// ----------------------------------------------------------------------------------------------
// Creation

TEST_F(ProjectProviderTaskTest, CreationShowsAPlaceholderThenTheCreatedProject) {
    // A project that is listed already shows that the placeholder, and later the created project,
    // go in front.
    const QString other = project("other", R"({"name":"Other"})");
    save({other});
    auto store = loadedStore();
    store->showCreationForm();
    const QString path = m_dir.filePath("fresh");

    // The first state views see: the placeholder first, with its running "create" task.
    std::optional<QList<ProjectPtr>> firstProjects;
    TaskPtr firstTask;
    std::optional<QStringList> firstImporting;
    TaskPtr firstSelected;
    bool formShownAtFirst = true;
    // Only the first signal is recorded; by the time the creation returns, the placeholder has
    // been replaced.
    QObject::connect(store.get(), &ProjectProvider::changed, [&] {
        if (firstProjects)
            return;
        firstProjects = store->projects();
        // value(0) gives a null pointer when there is no task, which the assertion below reports
        // instead of a crash. The task is held by itself because its project may swap it for an
        // updated copy.
        firstTask = store->projects()[0]->tasks().value(0);
        firstImporting = store->importingPaths();
        firstSelected = store->selectedTask();
        formShownAtFirst = store->creationFormShown();
    });
    // The parent folder is given with a trailing slash, yet the resulting path must hold a single
    // one, as in the expected path.
    run(store->createAndAddProject(m_dir.path() + "/", "fresh", ProjectType::eleventy));

    ASSERT_TRUE(firstProjects);
    ASSERT_EQ(firstProjects->size(), 2);
    const ProjectPtr placeholder = firstProjects->at(0);
    EXPECT_EQ(placeholder->name(), "fresh");
    EXPECT_EQ(placeholder->path(), path);
    EXPECT_TRUE(placeholder->sites().isEmpty());
    EXPECT_FALSE(placeholder->directory());
    ASSERT_EQ(placeholder->tasks().size(), 1);
    ASSERT_TRUE(firstTask);
    EXPECT_EQ(firstTask->name(), "create");
    EXPECT_EQ(firstTask->command(), "Creating 11ty project...");
    EXPECT_EQ(firstTask->type(), TaskType::create);
    EXPECT_EQ(firstTask->status(), TaskStatus::running);
    EXPECT_EQ(firstTask->output(), "");
    EXPECT_EQ(firstSelected, firstTask);
    EXPECT_EQ(firstImporting, QStringList{path});
    EXPECT_FALSE(formShownAtFirst);

    // Still two: the created project takes the placeholder's place instead of being added next to
    // it.
    ASSERT_EQ(store->projects().size(), 2);
    const ProjectPtr created = store->projects()[0];
    EXPECT_EQ(created->path(), path);
    EXPECT_TRUE(taskNamed(created, "build"));
    EXPECT_EQ(created->directory(), "_site");
    // The user watched the creation: the new project's first task is selected.
    EXPECT_EQ(store->selectedTask(), created->tasks()[0]);
    EXPECT_TRUE(store->importingPaths().isEmpty());
    EXPECT_EQ(savedPaths(), QStringList({path, other}));
    EXPECT_TRUE(store->watchedPaths().contains(path));
    // The buffer of the creation outlives the placeholder and its task, under the same kind of key
    // as for scripts.
    EXPECT_TRUE(store->outputBuffer(path + ":create")->content().contains("Eleventy"));
}

TEST_F(ProjectProviderTaskTest, CreatingAListedOrImportingFolderDoesNothing) {
    const QString listed = project("listed", R"({"name":"Listed"})");
    save({listed});
    auto store = loadedStore();
    QSignalSpy spy(store.get(), &ProjectProvider::changed);
    run(store->createAndAddProject(m_dir.path(), "listed", ProjectType::defaultType));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(store->projects().size(), 1);
    // The plain template would write this file, so its absence shows that the listed folder was
    // left untouched.
    EXPECT_FALSE(QFile::exists(m_dir.filePath("listed/index.html")));

    // A creation of the same folder while the first one runs.
    auto first = store->createAndAddProject(m_dir.path(), "fresh", ProjectType::defaultType);
    ASSERT_EQ(store->importingPaths(), QStringList{m_dir.filePath("fresh")});
    const QList<ProjectPtr> during = store->projects();
    QSignalSpy secondSpy(store.get(), &ProjectProvider::changed);
    // Another type than the first, so that a second creation that did run would leave its mark in
    // package.json.
    run(store->createAndAddProject(m_dir.path(), "fresh", ProjectType::hugo));
    EXPECT_EQ(secondSpy.count(), 0);
    EXPECT_EQ(store->projects(), during);
    // Gives the reason for a clash, or nothing when the name is free. Folders still being created
    // count like listed ones, and a trailing slash on the parent makes no difference.
    EXPECT_EQ(store->creationConflict(m_dir.path(), "fresh"),
              m_dir.filePath("fresh") + " is already in the project list");
    EXPECT_EQ(store->creationConflict(m_dir.path() + "/", "listed"),
              m_dir.filePath("listed") + " is already in the project list");
    EXPECT_EQ(store->creationConflict(m_dir.path(), "other"), std::nullopt);
    // The first creation has to finish before its files can be judged.
    run(std::move(first));
    EXPECT_EQ(store->projects().size(), 2);
    EXPECT_FALSE(readFile(m_dir.filePath("fresh/package.json")).contains("hugo"));
}

TEST_F(ProjectProviderTaskTest, FailedCreationStaysListedAndItsToggleRetriesWithThePlainTemplate) {
    save({});
    auto store = loadedStore();
    const QString path = m_dir.filePath("blocked");
    // A plain file under the folder's name makes creating the folder fail.
    writeFile(path, "a file where the folder should go");

    run(store->createAndAddProject(m_dir.path(), "blocked", ProjectType::eleventy));
    ASSERT_EQ(store->projects().size(), 1);
    const ProjectPtr failedProject = store->projects()[0];
    EXPECT_EQ(failedProject->name(), "blocked");
    EXPECT_EQ(failedProject->path(), path);
    EXPECT_TRUE(failedProject->sites().isEmpty());
    ASSERT_EQ(failedProject->tasks().size(), 1);
    const TaskPtr failed = failedProject->tasks()[0];
    EXPECT_EQ(failed->name(), "create");
    EXPECT_EQ(failed->status(), TaskStatus::failed);
    // A failed creation is shown like a script that ended with exit code 1, with the error text
    // added to the output.
    EXPECT_EQ(failed->lastExitCode(), 1);
    EXPECT_EQ(failed->output(), "\n\nError: File system error: A file of that name exists\n");
    EXPECT_EQ(store->selectedTask(), failed);
    EXPECT_TRUE(store->importingPaths().isEmpty());
    // A failed creation is not remembered.
    EXPECT_TRUE(savedPaths().isEmpty());

    // Clears the obstacle, so the retry can succeed.
    QFile::remove(path);
    std::optional<QStringList> importingDuringRetry;
    std::optional<TaskStatus> statusDuringRetry;
    // Connected just before the retry, so the first state recorded belongs to it and not to the
    // failed attempt.
    QObject::connect(store.get(), &ProjectProvider::changed, [&] {
        if (!statusDuringRetry) {
            importingDuringRetry = store->importingPaths();
            statusDuringRetry = store->projects()[0]->tasks()[0]->status();
        }
    });
    // Toggling a failed creation task creates the project again instead of running a script.
    run(store->toggleTask(failedProject, failed));

    EXPECT_EQ(statusDuringRetry, TaskStatus::running);
    // Unlike a first creation, a retry does not list its path as importing, since the project is
    // in the list already. An unset optional would fail here as well.
    EXPECT_EQ(importingDuringRetry, QStringList());
    ASSERT_EQ(store->projects().size(), 1);
    const ProjectPtr created = store->projects()[0];
    EXPECT_EQ(created->path(), path);
    // The plain template, whatever the first attempt asked for.
    EXPECT_FALSE(created->directory());
    EXPECT_FALSE(taskNamed(created, "build"));
    EXPECT_TRUE(taskNamed(created, "start"));
    EXPECT_FALSE(readFile(path + "/package.json").contains("eleventy"));
    // Only with the retry's success does the path enter the saved list.
    EXPECT_EQ(savedPaths(), QStringList{path});
    // The retried output starts afresh.
    EXPECT_FALSE(store->outputBuffer(path + ":create")->content().contains("Error"));
}

TEST_F(ProjectProviderTaskTest, RetryingAProjectWithoutACreationTaskFails) {
    auto store = loadedStore();
    // The project has a script task but none of the create type, and it is not listed either; the
    // retry looks at the tasks of the project it is given.
    const auto plain = std::make_shared<Project>(
        "p", m_dir.filePath("p"), QList<TaskPtr>{Task::make("ok", "x", TaskType::script)});
    EXPECT_EQ(test::errorText(store->retryCreateProject(plain)), "Exception: No create task found");
}

} // namespace
} // namespace vok
