// The project tile: row colours, subtitles and play/stop buttons by status (colours sampled from
// what the rows draw), and on the real store running tasks from the rows, the "Launch" row, the
// remove dialog, the keyboard, and the accessible names of the icon buttons.

#include <ostream>

#include <QFileInfo>
#include <QLabel>
#include <QMenu>

#include "ui/shell/pane_header.h"
#include "models/task_utils.h"
#include "ui/controls/confirm_dialog.h"
#include "ui/controls/icon_button.h"
#include "ui/controls/material_button.h"
#include "ui/projects/task_status_extension.h"
#include "window_fixture.h"

namespace vok {
namespace {

using test::click;
using test::colorDistance;
using test::pixelsNear;
using test::sendMouse;
using test::waitUntil;

QColor roleColor(ColorRole role) {
    return Theme::instance().color(role);
}

// Where a row shows its background only: right of its text, left of its button, near the top.
QColor backgroundOf(ListRow* row) {
    // Measured from the right edge, so the row must have its final width first: a row 340 wide is
    // sampled at (288, 3).
    return test::pixelOf(row, QPoint(row->width() - 52, 3));
}

// Gives null when the row has no trailing widget or one of another type, so a test that clicks the
// result relies on the row having its button.
IconButton* toggleOf(ListRow* row) {
    return qobject_cast<IconButton*>(row->trailingWidget());
}

// One row state and the look it must have. The fields up to selected, together with stopping, are
// the input; the others are what the test expects to read or sample from the row.
struct RowCase {
    const char* name;
    bool site;
    TaskStatus status;
    // Reaches the task only; for a site case the test ignores it and builds the task without a
    // code.
    std::optional<int> exitCode;
    bool selected;
    // No value means the row must have no subtitle at all, which is not the same as an empty one.
    std::optional<QString> subtitle;
    // No value means a plain row: the test then checks only that the drawn colour is far from both
    // the error and the primary container colours.
    std::optional<ColorRole> background;
    Icon glyph;
    RoleColor icon;
    RoleColor title;
    bool bold;
    // Stopped by the user and not ended yet.
    bool stopping = false;
};

// The case's name in test listings.
void PrintTo(const RowCase& c, std::ostream* os) {
    *os << c.name;
}

class ProjectTileLooks : public ::testing::TestWithParam<RowCase> {};

// Builds one project with one task and one site, puts the case's state on one of the two, and
// checks that row. The tile is fed directly through setInputs, so no store or process takes part.
TEST_P(ProjectTileLooks, RowShowsItsStatus) {
    const RowCase& c = GetParam();
    // In a site case the task stays idle without an exit code, so the state under test sits on the
    // site row alone.
    const TaskPtr task = std::make_shared<const Task>(
        QStringLiteral("build"), QStringLiteral("eleventy"), TaskType::script,
        c.site ? TaskStatus::idle : c.status, c.site ? std::nullopt : c.exitCode);
    const SitePtr site = std::make_shared<const Site>(
        QStringLiteral("blog"), QStringLiteral("blog.example.com"), QStringLiteral("svc.example"),
        c.site ? c.status : TaskStatus::idle);
    const auto project =
        std::make_shared<Project>(QStringLiteral("Blog"), QStringLiteral("/srv/www/blog"),
                                  QList<TaskPtr>{task}, QList<SitePtr>{site});
    // The actions are left at their defaults; this test clicks nothing, so none of them is needed.
    ProjectTile tile{ProjectTileActions{}};
    tile.resize(340, 200);
    // Stopping is not a status of its own. It is passed beside the project as two sets of keys,
    // one for launches and one for tasks, while the task or site itself still has the status
    // running.
    StoppingKeys stopping;
    if (c.stopping && c.site)
        stopping.launches.insert(getLaunchKey(project->path(), *site));
    else if (c.stopping)
        stopping.tasks.insert(getTaskKey(*project, *task));
    // At most one of the two selections is set, and it is the same shared object that the project
    // holds. An unselected case passes null for both.
    tile.setInputs(project, c.selected && !c.site ? task : nullptr,
                   c.selected && c.site ? site : nullptr, stopping);
    tile.show();

    ListRow* row = c.site ? tile.siteRow(0) : tile.taskRow(0);
    ASSERT_NE(row, nullptr);
    // The layout gives the row its width only after the tile is shown. Sampling earlier would put
    // the point of backgroundOf in the wrong place, or left of the row for a width under 52.
    ASSERT_TRUE(waitUntil([&] { return row->isVisible() && row->width() > 200; }));
    EXPECT_EQ(row->objectName(), c.site ? QStringLiteral("siteRow:blog") : "taskRow:build");
    EXPECT_EQ(row->content().subtitle, c.subtitle);
    EXPECT_EQ(row->content().titleColor, c.title);
    EXPECT_EQ(row->content().titleBold, c.bold);

    const QColor drawn = backgroundOf(row);
    // An expected colour must match within a distance of 2, which leaves room for rounding. A
    // plain row must be more than 12 away from both container colours, so a faint tint of either
    // also fails.
    if (c.background) {
        EXPECT_LE(colorDistance(drawn, roleColor(*c.background)), 2) << drawn.name().toStdString();
    } else {
        EXPECT_GT(colorDistance(drawn, roleColor(ColorRole::errorContainer)), 12);
        EXPECT_GT(colorDistance(drawn, roleColor(ColorRole::primaryContainer)), 12);
    }

    IconButton* toggle = toggleOf(row);
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->glyph(), c.glyph);
    EXPECT_EQ(toggle->iconColor(), c.icon.resolve());
    // A translucent icon blends with what lies under it, so its pixels do not have the resolved
    // colour; those cases check the colour property only. For an opaque icon more than 8 pixels
    // must be close to the colour, which edge smoothing alone should not decide.
    if (c.icon.opacity == 1.0)
        EXPECT_GT(pixelsNear(toggle->grab().toImage(), c.icon.resolve(), 10), 8)
            << "the icon is not drawn in its colour";
}

// Title colours follow the row's background. Selection wins over failure: a failed row that is
// selected takes the selected title, as the taskFailedSelected and siteFailedSelected cases show.
const RoleColor kDefaultTitle{ColorRole::onSurface};
const RoleColor kSelectedTitle{ColorRole::onPrimaryContainer};
const RoleColor kFailedTitle{ColorRole::onErrorContainer};

// The status decides the look, not the exit code: an idle task with code 2 is as plain as one that
// never ran, and a success looks the same with code 0 or with none. Only a failed task prints its
// code, sign included, so -15 gives "Exit: -15". A selected row swaps its background, icon and
// title colours and turns bold, but keeps its subtitle and glyph. An idle site shows its domain
// where an idle task shows nothing. In siteStopping the status is still running; the last value
// alone turns "Launching..." into "Stopping..." and greys the icon.
INSTANTIATE_TEST_SUITE_P(ProjectTile, ProjectTileLooks,
                         ::testing::Values(RowCase{"taskIdle",
                                                   false,
                                                   TaskStatus::idle,
                                                   std::nullopt,
                                                   false,
                                                   std::nullopt,
                                                   std::nullopt,
                                                   Icon::playCircle,
                                                   {ColorRole::onSurface, 0.6},
                                                   kDefaultTitle,
                                                   false},
                                           RowCase{"taskStoppedAfterAFailure",
                                                   false,
                                                   TaskStatus::idle,
                                                   2,
                                                   false,
                                                   std::nullopt,
                                                   std::nullopt,
                                                   Icon::playCircle,
                                                   {ColorRole::onSurface, 0.6},
                                                   kDefaultTitle,
                                                   false},
                                           RowCase{"taskRunning",
                                                   false,
                                                   TaskStatus::running,
                                                   std::nullopt,
                                                   false,
                                                   QStringLiteral("Running..."),
                                                   std::nullopt,
                                                   Icon::stopCircle,
                                                   {ColorRole::primary},
                                                   kDefaultTitle,
                                                   false},
                                           RowCase{"taskSucceeded",
                                                   false,
                                                   TaskStatus::success,
                                                   0,
                                                   false,
                                                   std::nullopt,
                                                   std::nullopt,
                                                   Icon::playCircle,
                                                   {ColorRole::success},
                                                   kDefaultTitle,
                                                   false},
                                           RowCase{"taskSucceededWithoutCode",
                                                   false,
                                                   TaskStatus::success,
                                                   std::nullopt,
                                                   false,
                                                   std::nullopt,
                                                   std::nullopt,
                                                   Icon::playCircle,
                                                   {ColorRole::success},
                                                   kDefaultTitle,
                                                   false},
                                           RowCase{"taskFailed",
                                                   false,
                                                   TaskStatus::failed,
                                                   2,
                                                   false,
                                                   QStringLiteral("Exit: 2"),
                                                   ColorRole::errorContainer,
                                                   Icon::playCircle,
                                                   {ColorRole::onErrorContainer},
                                                   kFailedTitle,
                                                   false},
                                           RowCase{"taskKilled",
                                                   false,
                                                   TaskStatus::failed,
                                                   -15,
                                                   false,
                                                   QStringLiteral("Exit: -15"),
                                                   ColorRole::errorContainer,
                                                   Icon::playCircle,
                                                   {ColorRole::onErrorContainer},
                                                   kFailedTitle,
                                                   false},
                                           RowCase{"taskFailedSelected",
                                                   false,
                                                   TaskStatus::failed,
                                                   2,
                                                   true,
                                                   QStringLiteral("Exit: 2"),
                                                   ColorRole::primaryContainer,
                                                   Icon::playCircle,
                                                   {ColorRole::onPrimaryContainer},
                                                   kSelectedTitle,
                                                   true},
                                           RowCase{"taskRunningSelected",
                                                   false,
                                                   TaskStatus::running,
                                                   std::nullopt,
                                                   true,
                                                   QStringLiteral("Running..."),
                                                   ColorRole::primaryContainer,
                                                   Icon::stopCircle,
                                                   {ColorRole::onPrimaryContainer},
                                                   kSelectedTitle,
                                                   true},
                                           RowCase{"siteIdle",
                                                   true,
                                                   TaskStatus::idle,
                                                   std::nullopt,
                                                   false,
                                                   QStringLiteral("blog.example.com"),
                                                   std::nullopt,
                                                   Icon::playCircle,
                                                   {ColorRole::onSurface, 0.6},
                                                   kDefaultTitle,
                                                   false},
                                           RowCase{"siteIdleSelected",
                                                   true,
                                                   TaskStatus::idle,
                                                   std::nullopt,
                                                   true,
                                                   QStringLiteral("blog.example.com"),
                                                   ColorRole::primaryContainer,
                                                   Icon::playCircle,
                                                   {ColorRole::onPrimaryContainer},
                                                   kSelectedTitle,
                                                   true},
                                           RowCase{"siteLaunching",
                                                   true,
                                                   TaskStatus::running,
                                                   std::nullopt,
                                                   false,
                                                   QStringLiteral("Launching..."),
                                                   std::nullopt,
                                                   Icon::stopCircle,
                                                   {ColorRole::primary},
                                                   kDefaultTitle,
                                                   false},
                                           RowCase{"siteStopping",
                                                   true,
                                                   TaskStatus::running,
                                                   std::nullopt,
                                                   false,
                                                   QStringLiteral("Stopping..."),
                                                   std::nullopt,
                                                   Icon::stopCircle,
                                                   // Greyed: the stop is under way.
                                                   {ColorRole::onSurface, 0.38},
                                                   kDefaultTitle,
                                                   false,
                                                   true},
                                           RowCase{"siteLaunched",
                                                   true,
                                                   TaskStatus::success,
                                                   std::nullopt,
                                                   false,
                                                   QStringLiteral("Launched"),
                                                   std::nullopt,
                                                   Icon::playCircle,
                                                   {ColorRole::success},
                                                   kDefaultTitle,
                                                   false},
                                           RowCase{"siteFailed",
                                                   true,
                                                   TaskStatus::failed,
                                                   std::nullopt,
                                                   false,
                                                   QStringLiteral("Failed"),
                                                   ColorRole::errorContainer,
                                                   Icon::playCircle,
                                                   {ColorRole::onErrorContainer},
                                                   kFailedTitle,
                                                   false},
                                           RowCase{"siteFailedSelected",
                                                   true,
                                                   TaskStatus::failed,
                                                   std::nullopt,
                                                   true,
                                                   QStringLiteral("Failed"),
                                                   ColorRole::primaryContainer,
                                                   Icon::playCircle,
                                                   {ColorRole::onPrimaryContainer},
                                                   kSelectedTitle,
                                                   true}),
                         [](const ::testing::TestParamInfo<RowCase>& info) {
                             // Google Test appends this to the test's name, as in
                             // RowShowsItsStatus/taskIdle, so each case name must be unique and
                             // hold only letters, digits and underscores.
                             return info.param.name;
                         });

// These are the colours for a status by itself. A tile row may differ: a failed row's icon is
// onErrorContainer, not error, because it is drawn on the red container.
TEST(TaskStatusColours, OneColourPerStatus) {
    EXPECT_EQ(TaskStatusExtension::getColor(TaskStatus::idle),
              (RoleColor{ColorRole::onSurface, 0.6}));
    EXPECT_EQ(TaskStatusExtension::getColor(TaskStatus::running), RoleColor{ColorRole::primary});
    EXPECT_EQ(TaskStatusExtension::getColor(TaskStatus::failed), RoleColor{ColorRole::error});
    // Success is green, in both brightnesses.
    EXPECT_EQ(TaskStatusExtension::getColor(TaskStatus::success), RoleColor{ColorRole::success});
    // Both schemes are read directly, so the theme in use does not have to be switched for the
    // test.
    for (const bool dark : {false, true}) {
        const QColor green =
            QColor::fromRgba(Theme::instance().scheme(dark).color(ColorRole::success));
        // Hue is in degrees, with 120 as pure green. Qt reports -1 for a colour without hue, so a
        // grey fails here as well.
        EXPECT_GE(green.hslHue(), 90) << green.name().toStdString();
        EXPECT_LE(green.hslHue(), 150) << green.name().toStdString();
        // HSL saturation runs from 0 to 255 in Qt; the bound keeps out greens that are almost
        // grey.
        EXPECT_GT(green.hslSaturation(), 60) << green.name().toStdString();
    }
}

// Opens the whole window on two projects and works it as a user would, with clicks and keys, then
// compares the rows with the store. Alpha has four scripts and a site; Bare has neither and so
// gets the "Launch" row.
class ProjectTileOnStore : public test::WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // The tests rely on how these scripts behave: ok succeeds, exit2 ends with code 2, serve
        // prints "serving" and runs until stopped, and stubborn prints "ignoring" and outlives the
        // first stop signal. Their order here is also the order of the rows that the arrow key
        // test walks through.
        m_alpha = project(
            QStringLiteral("alpha"),
            R"({"name":"Alpha","scripts":{"ok":"true","exit2":"false","serve":"serve",)"
            R"("stubborn":"dev"},)"
            R"("vok":{"sites":{"alpha.example":{"domain":"alpha.example","service":"svc.example"}}}})");
        m_bare = project(QStringLiteral("bare"), R"({"name":"Bare"})");
        // Alpha has to come first, since task() looks in the first project of the store.
        openWindow({m_alpha, m_bare});
        // A fatal failure in SetUp makes Google Test skip the test body, so the tests may use
        // Alpha's tile without checking it.
        ASSERT_NE(leftPane()->tile(m_alpha), nullptr);
    }

    // Finds the row by its object name, such as "taskRow:ok", on each call, so the result is the
    // row present at that moment.
    ListRow* taskRow(const char* name) {
        return row(m_alpha, QStringLiteral("taskRow:") + QLatin1String(name));
    }
    // Reads the store anew on each call. The waits depend on this: a pointer taken before a run
    // need not be the object that later carries the new status or output.
    TaskPtr task(const char* name) {
        return taskNamed(store().projects().first(), QString::fromLatin1(name));
    }
    // The dialog on screen; a closed one may wait for its deletion a little longer.
    ConfirmDialog* removeDialog() {
        // findChildren also returns hidden dialogs, so visibility tells the open dialog from one
        // that is closed but not yet deleted.
        for (auto* dialog :
             m_app->findChildren<ConfirmDialog*>(QStringLiteral("removeProjectDialog")))
            if (dialog->isVisible())
                return dialog;
        // Null stands for "no dialog is open", and the tests wait for it after an answer.
        return nullptr;
    }

    // Folder paths as returned by project(). They also serve as the keys by which tiles and rows
    // are found and saved lists are compared.
    QString m_alpha;
    QString m_bare;
};

TEST_F(ProjectTileOnStore, AFailedTaskRowIsRedUnlessSelected) {
    // The button both starts the task and selects it, which the check of selectedTask below
    // depends on.
    click(toggleOf(taskRow("exit2")));
    ASSERT_TRUE(waitUntil([&] { return task("exit2")->status() == TaskStatus::failed; }));
    // This pointer is kept while the selection moves to another row, so the test also needs the
    // tile to update its rows in place rather than replace them.
    ListRow* failed = taskRow("exit2");
    EXPECT_EQ(failed->content().subtitle, QStringLiteral("Exit: 2"));
    // Started from its row, the task is the selected one: drawn as selected.
    ASSERT_EQ(store().selectedTask(), task("exit2"));
    EXPECT_LE(colorDistance(backgroundOf(failed), roleColor(ColorRole::primaryContainer)), 2);
    EXPECT_TRUE(failed->content().titleBold);

    // A click on the row, not on its button, only moves the selection. The failed row loses the
    // selected look and its red background shows, though its status has not changed.
    click(taskRow("ok"));
    ASSERT_EQ(store().selectedTask(), task("ok"));
    EXPECT_LE(colorDistance(backgroundOf(failed), roleColor(ColorRole::errorContainer)), 2);
    EXPECT_FALSE(failed->content().titleBold);
    EXPECT_GT(
        pixelsNear(toggleOf(failed)->grab().toImage(), roleColor(ColorRole::onErrorContainer), 10),
        8);
    EXPECT_LE(colorDistance(backgroundOf(taskRow("ok")), roleColor(ColorRole::primaryContainer)),
              2);
}

TEST_F(ProjectTileOnStore, ARunningTaskShowsStopInBlueThenPlayAgain) {
    click(toggleOf(taskRow("serve")));
    // Stopped only once it prints: the process has started then.
    ASSERT_TRUE(waitUntil([&] { return task("serve")->output().contains("serving"); }));
    ASSERT_EQ(task("serve")->status(), TaskStatus::running);
    // Moves the selection away from serve. While selected, its stop icon would be drawn in
    // onPrimaryContainer, and the check for the primary colour would fail.
    click(taskRow("ok"));
    ListRow* running = taskRow("serve");
    EXPECT_EQ(running->content().subtitle, QStringLiteral("Running..."));
    EXPECT_EQ(toggleOf(running)->glyph(), Icon::stopCircle);
    EXPECT_EQ(toggleOf(running)->toolTip(), QStringLiteral("Stop serve"));
    EXPECT_GT(pixelsNear(toggleOf(running)->grab().toImage(), roleColor(ColorRole::primary), 10),
              8);

    click(toggleOf(running));
    // Waits for any end of the run. The missing subtitle checked below then rules out a failure,
    // which would show "Exit: " and a code: a stop by the user must not be reported as one.
    ASSERT_TRUE(waitUntil([&] { return task("serve")->status() != TaskStatus::running; }));
    EXPECT_EQ(toggleOf(taskRow("serve"))->glyph(), Icon::playCircle);
    EXPECT_EQ(toggleOf(taskRow("serve"))->toolTip(), QStringLiteral("Start serve"));
    EXPECT_EQ(taskRow("serve")->content().subtitle, std::nullopt);
}

TEST_F(ProjectTileOnStore, AStoppedTaskShowsStoppingAtOnceUntilItsProcessEnds) {
    // Waiting for the output before the stop matters here: a signal sent before the script is
    // ready to ignore it could end the process at once, and "Stopping..." might never be seen.
    click(toggleOf(taskRow("stubborn")));
    ASSERT_TRUE(waitUntil([&] { return task("stubborn")->output().contains("ignoring"); }));
    // The row and the output's header say so from the press on; the process ignores SIGTERM
    // and ends at the kill after the grace.
    click(toggleOf(taskRow("stubborn")));
    // One pass of the event loop delivers pending updates to the row. There is no wait on purpose:
    // the text must change with the press, well before the process has ended.
    QCoreApplication::processEvents();
    EXPECT_EQ(taskRow("stubborn")->content().subtitle, QStringLiteral("Stopping..."));
    // A disabled button takes no clicks, so a second press cannot reach the task while the stop is
    // under way.
    EXPECT_FALSE(toggleOf(taskRow("stubborn"))->isEnabled());
    PaneHeader* header = nullptr;
    // More than one header can exist in the right pane, on pages that are not in front. Visibility
    // picks the one in use, and the last visible one wins.
    for (auto* shown : rightPane()->findChildren<PaneHeader*>())
        if (shown->isVisible())
            header = shown;
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(waitUntil([&] { return header->detail() == QStringLiteral("Stopping..."); }));

    // The explicit limit of 5000 leaves time for the grace to run out before the kill. The task
    // must end up idle, not failed, even though its process was killed.
    ASSERT_TRUE(waitUntil([&] { return task("stubborn")->status() == TaskStatus::idle; }, 5000));
    EXPECT_EQ(taskRow("stubborn")->content().subtitle, std::nullopt);
    EXPECT_TRUE(toggleOf(taskRow("stubborn"))->isEnabled());
    // The header goes back to the command of the script, which is "dev" for stubborn in Alpha's
    // package.json. The same header object is read before and after, so it must survive the
    // change.
    EXPECT_EQ(header->detail(), QStringLiteral("dev"));
}

TEST_F(ProjectTileOnStore, ASuccessfulTaskHasNoSubtitle) {
    click(toggleOf(taskRow("ok")));
    ASSERT_TRUE(waitUntil([&] { return task("ok")->status() == TaskStatus::success; }));
    // The code is recorded even though the row does not show it: 0 is a known result, not the
    // absence of one.
    EXPECT_EQ(task("ok")->lastExitCode(), 0);
    EXPECT_EQ(taskRow("ok")->content().subtitle, std::nullopt);
}

TEST_F(ProjectTileOnStore, RowsShowNamesAndSelectOnATap) {
    ProjectTile* tile = leftPane()->tile(m_alpha);
    EXPECT_EQ(tile->headerRow()->content().title, QStringLiteral("Alpha"));
    EXPECT_EQ(tile->headerRow()->content().subtitle, m_alpha);
    // The name part of the object name is the site's name. In this project the name and the domain
    // are the same text, so the subtitle check alone does not tell them apart.
    ListRow* site = row(m_alpha, QStringLiteral("siteRow:alpha.example"));
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->content().subtitle, QStringLiteral("alpha.example"));
    // The row is offered only to a project without sites, and Alpha has one.
    EXPECT_EQ(tile->launchRow(), nullptr);

    click(site);
    ASSERT_NE(store().selectedSite(), nullptr);
    EXPECT_EQ(store().selectedSite()->name(), QStringLiteral("alpha.example"));
    // Tapping the header row does nothing.
    click(tile->headerRow());
    // The site chosen before must still be selected, so the click on the header neither selects
    // something else nor clears the selection.
    EXPECT_NE(store().selectedSite(), nullptr);
}

TEST_F(ProjectTileOnStore, AProjectWithoutSitesOffersLaunch) {
    ProjectTile* tile = leftPane()->tile(m_bare);
    ASSERT_NE(tile, nullptr);
    ListRow* launch = tile->launchRow();
    ASSERT_NE(launch, nullptr);
    EXPECT_EQ(launch->content().title, QStringLiteral("Launch"));
    EXPECT_TRUE(launch->content().titleItalic);
    EXPECT_EQ(launch->content().titleColor, RoleColor{ColorRole::primary});
    // Asking for a row that does not exist gives null, so index 0 is a valid question for a
    // project with no scripts or sites.
    EXPECT_EQ(tile->taskRow(0), nullptr);
    EXPECT_EQ(tile->siteRow(0), nullptr);
    // Only the header row and the "Launch" row.
    const auto shownRows = [&] {
        // Counts with isVisibleTo, which asks whether a row would show if the tile did. Rows
        // hidden inside the tile are left out, while the state of the window around it has no
        // effect. Each bool adds 0 or 1.
        int shown = 0;
        for (ListRow* row : tile->findChildren<ListRow*>())
            shown += row->isVisibleTo(tile);
        return shown;
    };
    EXPECT_TRUE(waitUntil([&] { return shownRows() == 2; })) << shownRows();

    // The click only names the project as the launch target in the store; no site exists yet that
    // could be launched.
    click(launch);
    ASSERT_NE(store().launchTargetProject(), nullptr);
    EXPECT_EQ(store().launchTargetProject()->path(), m_bare);
}

TEST_F(ProjectTileOnStore, CancelInTheRemoveDialogKeepsTheProject) {
    // Opens the dialog without going through the menu. The call has to return while the dialog is
    // still open, because the test answers it from the lines that follow.
    leftPane()->tile(m_bare)->confirmRemoval();
    ASSERT_TRUE(waitUntil([&] { return removeDialog() != nullptr; }));
    ConfirmDialog* dialog = removeDialog();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Remove Project"));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("dialogText"))->text(),
              QStringLiteral("Remove \"Bare\" from the list?\n\nThis will not delete the project "
                             "files."));
    EXPECT_EQ(dialog->confirmButton()->text(), QStringLiteral("Remove"));
    // The kind is checked as well as the text, so a change that moves the emphasis off the
    // "Remove" button is noticed.
    EXPECT_EQ(dialog->confirmButton()->kind(), MaterialButton::Kind::filled);
    EXPECT_EQ(dialog->cancelButton()->text(), QStringLiteral("Cancel"));

    click(dialog->cancelButton());
    EXPECT_TRUE(waitUntil([&] { return removeDialog() == nullptr; }));
    // Nothing is expected to happen, so there is no condition to wait for. Running the event loop
    // for a short while gives an unwanted removal the time to show up before the lists are
    // compared.
    test::spin(50);
    EXPECT_EQ(paths(store()), (QStringList{m_alpha, m_bare}));
    // The list in the store and the saved one are separate, and a cancel must leave both alone, in
    // the same order.
    EXPECT_EQ(savedPaths(), (QStringList{m_alpha, m_bare}));
    EXPECT_TRUE(QDir(m_bare).exists());
}

TEST_F(ProjectTileOnStore, EnterInTheRemoveDialogAnswersWithTheFocusedCancel) {
    leftPane()->tile(m_bare)->confirmRemoval();
    ASSERT_TRUE(
        waitUntil([&] { return removeDialog() != nullptr && removeDialog()->isVisible(); }));
    ConfirmDialog* dialog = removeDialog();
    // The focus starts on "Cancel", so that pressing Enter without reading the text cannot remove
    // a project.
    EXPECT_EQ(dialog->focusWidget(), dialog->cancelButton());
    QTest::keyClick(dialog->cancelButton(), Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return removeDialog() == nullptr; }));
    test::spin(50);
    EXPECT_EQ(paths(store()), (QStringList{m_alpha, m_bare}));

    // Tab to "Remove" and Enter removes.
    leftPane()->tile(m_bare)->confirmRemoval();
    ASSERT_TRUE(
        waitUntil([&] { return removeDialog() != nullptr && removeDialog()->isVisible(); }));
    // Fetched again because this is a second opening; the dialog answered before may already be
    // deleted.
    dialog = removeDialog();
    dialog->confirmButton()->setFocus(Qt::TabFocusReason);
    // Qt has two codes for this key: Key_Return for the main keyboard, used above, and Key_Enter
    // for the keypad. Between them, the two answers cover both.
    QTest::keyClick(dialog->confirmButton(), Qt::Key_Enter);
    EXPECT_TRUE(waitUntil([&] { return paths(store()) == QStringList{m_alpha}; }));
}

TEST_F(ProjectTileOnStore, RemoveFromTheMenuRemovesTheProjectOnly) {
    click(leftPane()->tile(m_bare)->findChild<IconButton*>(QStringLiteral("projectMenu")));
    QMenu* menu = nullptr;
    // The menu is a popup of its own, so it is taken from the application rather than searched for
    // in the tile. It must be visible before the click, which needs the final geometry of its
    // entries.
    ASSERT_TRUE(waitUntil([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu && menu->isVisible();
    }));
    QStringList entries;
    QAction* remove = nullptr;
    for (QAction* action : menu->actions()) {
        // Joins the shown text and the data string, as in "Remove from list=remove", so one
        // comparison covers wording, identifiers and order.
        entries.append(action->text() + u'=' + action->data().toString());
        if (action->data().toString() == QLatin1String("remove"))
            remove = action;
    }
    EXPECT_EQ(entries,
              (QStringList{"Configure=configure", "Manage files=open", "Remove from list=remove"}));
    ASSERT_NE(remove, nullptr);
    // Clicks the middle of the entry instead of triggering the action, so the menu's own mouse
    // handling is part of the test.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(remove).center());

    // Choosing the entry only opens the dialog; the project goes when "Remove" is pressed there.
    ASSERT_TRUE(waitUntil([&] { return removeDialog() != nullptr; }));
    click(removeDialog()->confirmButton());
    ASSERT_TRUE(waitUntil([&] { return paths(store()) == QStringList{m_alpha}; }));
    // The saved list and the tile may follow the store a little later, so each gets its own wait.
    EXPECT_TRUE(waitUntil([&] { return savedPaths() == QStringList{m_alpha}; }));
    EXPECT_TRUE(waitUntil([&] { return leftPane()->tile(m_bare) == nullptr; }));
    EXPECT_EQ(removeDialog(), nullptr);
    // The folder stays where it was.
    EXPECT_TRUE(QFileInfo::exists(m_bare + QStringLiteral("/package.json")));
}

TEST_F(ProjectTileOnStore, ConfigureFromTheMenuOpensTheConfiguration) {
    click(leftPane()->tile(m_alpha)->findChild<IconButton*>(QStringLiteral("projectMenu")));
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu && menu->isVisible();
    }));
    // From the keyboard: the first entry, then Enter.
    QTest::keyClick(menu, Qt::Key_Down);
    // Key_Down makes the first entry current, which is "Configure" in the order checked by the
    // previous test; Return then triggers it.
    QTest::keyClick(menu, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return store().configuringProject() != nullptr; }));
    EXPECT_EQ(store().configuringProject()->path(), m_alpha);
}

TEST_F(ProjectTileOnStore, ArrowsMoveBetweenRowsEnterSelectsSpaceStartsAndStops) {
    ListRow* ok = taskRow("ok");
    // Sets the starting point of the walk. Every later key goes to whatever widget has the focus,
    // so one wrong step makes the following checks fail too.
    ok->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return ok->hasFocus(); }));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), taskRow("exit2"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), taskRow("serve"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), taskRow("stubborn"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), row(m_alpha, QStringLiteral("siteRow:alpha.example")));
    // On into the next tile.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    // The focus goes from Alpha's last row straight to Bare's "Launch" row, so the header row of a
    // tile is not a stop for the arrows.
    EXPECT_EQ(QApplication::focusWidget(), leftPane()->tile(m_bare)->launchRow());
    // Three steps back: the site row of Alpha, then stubborn, then serve. This crosses the border
    // between the tiles in the other direction.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), taskRow("serve"));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(store().selectedTask(), task("serve"));
    // Enter selects without starting, unlike the button, which does both.
    EXPECT_EQ(store().selectedTask()->status(), TaskStatus::idle);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return task("serve")->output().contains("serving"); }));
    EXPECT_EQ(task("serve")->status(), TaskStatus::running);
    // The next Space goes to the focused widget, so the row must have the focus after the start or
    // the stop would reach something else.
    ASSERT_TRUE(waitUntil([&] { return taskRow("serve")->hasFocus(); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return task("serve")->status() != TaskStatus::running; }));
}

TEST_F(ProjectTileOnStore, EveryIconButtonIsNamedByItsTooltip) {
    // With serve running, the window holds both kinds of button, so "Stop serve" can be looked for
    // beside the "Start" names.
    click(toggleOf(taskRow("serve")));
    ASSERT_TRUE(waitUntil([&] { return task("serve")->output().contains("serving"); }));
    // Hidden buttons are in this list too, so the count of 8 below is a lower bound: 2 in the
    // pane, 2 menus and 4 for Alpha's tasks.
    const QList<IconButton*> buttons = m_app->findChildren<IconButton*>();
    // Create, Import, a menu per tile and a play or stop button per task and site row.
    EXPECT_GE(buttons.size(), 2 + 2 + 4);
    QStringList names;
    for (IconButton* button : buttons) {
        // Only buttons that would show in the app are held to the rule; a hidden one may have no
        // tooltip yet.
        if (!button->isVisibleTo(m_app))
            continue;
        EXPECT_FALSE(button->toolTip().isEmpty());
        // An icon has no text that a screen reader could speak, so the tooltip must be given as
        // the accessible name too, and must change with it when a task starts or stops.
        EXPECT_EQ(button->accessibleName(), button->toolTip());
        names.append(button->accessibleName());
    }
    // The loop above accepts any text that is not empty. This list ties the names to their
    // purpose, and the message tells which one is absent.
    for (const char* expected :
         {"Create", "Import", "Project actions", "Start ok", "Stop serve", "Start alpha.example"})
        EXPECT_TRUE(names.contains(QLatin1String(expected))) << expected;
}

} // namespace
} // namespace vok
