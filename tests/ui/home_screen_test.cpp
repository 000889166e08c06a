// The home screen on the real store: the drag bar and its clamps, importing a folder through the
// picker (cancelled, already listed, failing), and the file manager's failure.

#include <ostream>

#include <QMenu>

#include "ui/shell/drag_bar.h"
#include "ui/projects/projects_callout.h"
#include "window_fixture.h"

namespace vok {
namespace {

using test::click;
using test::sendMouse;
using test::waitUntil;

// One parameter of the width test. The drags run in the same window without a reset, so an
// expected width depends on those before it.
struct WidthCase {
    const char* name;
    int windowWidth;
    // Horizontal drags of the bar, one after the other, and the width after each.
    QList<std::pair<int, int>> drags;
};

// The case's name in test listings.
void PrintTo(const WidthCase& c, std::ostream* os) {
    *os << c.name;
}

class HomeScreenWidth : public test::WindowFixture,
                        public ::testing::WithParamInterface<WidthCase> {};

TEST_P(HomeScreenWidth, TheBarResizesTheListWithinItsClamps) {
    openWindow({}, QSize(GetParam().windowWidth, 700));
    DragBar* bar = home()->dragBar();
    ASSERT_NE(bar, nullptr);
    // The drags count from this starting width of 300, so the test waits for the layout to reach
    // it before pressing the bar.
    ASSERT_TRUE(waitUntil([&] { return leftPane()->width() == 300; }));

    // A drag starts from the clamped width, not from where the pointer ended. At 1200, 450 + 400 =
    // 850 is cut to 592, and the next drag by -100 gives 492. The last one, 492 - 600, falls below
    // zero and ends at the minimum of 300.
    for (const auto& [distance, expected] : GetParam().drags) {
        // Pressed in the bar, moved in a few steps (the pointer leaves the bar at once), released.
        const QPoint start = bar->rect().center();
        sendMouse(bar, QEvent::MouseButtonPress, start, Qt::LeftButton);
        // Integer division rounds the steps: a drag by 150 moves to 37, 75, 112 and 150. The
        // fourth step covers the full distance, so the release at the same point adds no movement.
        for (int step = 1; step <= 4; ++step)
            sendMouse(bar, QEvent::MouseMove, start + QPoint(distance * step / 4, 3),
                      Qt::LeftButton);
        sendMouse(bar, QEvent::MouseButtonRelease, start + QPoint(distance, 3), Qt::NoButton);
        // The width the screen has settled on must be right as soon as the button is up, while the
        // pane itself may take some turns of the event loop to be laid out.
        EXPECT_EQ(home()->leftPaneWidth(), expected) << "after a drag by " << distance;
        EXPECT_TRUE(waitUntil([&] { return leftPane()->width() == expected; }))
            << "list " << leftPane()->width() << " wide after a drag by " << distance;
        // The right-hand side keeps at least 600 whenever the window allows it.
        EXPECT_GE(rightPane()->width(), std::min(600, GetParam().windowWidth - 308));
    }
}

// The upper clamp is the window width less 608, and the minimum of 300 wins when that is smaller.
// At 800 the difference is 192, so the list stays at 300 and the right pane is held only to 800 -
// 308 = 492.
INSTANTIATE_TEST_SUITE_P(
    HomeScreen, HomeScreenWidth,
    ::testing::Values(
        // 900 - 608 < 300: the list cannot grow.
        WidthCase{"window900", 900, {{200, 300}, {-50, 300}}},
        WidthCase{"window800", 800, {{300, 300}}},
        // 1200 - 608 = 592.
        WidthCase{"window1200", 1200, {{150, 450}, {400, 592}, {-100, 492}, {-600, 300}}}),
    [](const ::testing::TestParamInfo<WidthCase>& info) { return info.param.name; });

// Checks the clamp as a plain function of two numbers, without opening a window, so widths next to
// a limit can be tried exactly.
TEST(HomeScreenLayout, ListWidthForABody) {
    // The pair 1058 and 1057 sits on the edge: 1058 - 608 = 450 still fits the stored 450, one
    // pixel less cuts it to 449. At 200 the difference is negative and the minimum of 300 still
    // holds, even though it is wider than the space available.
    const struct {
        double stored;
        int available;
        int expected;
    } cases[] = {{300, 1200, 300}, {592, 1200, 592}, {700, 1200, 592}, {450, 900, 300},
                 {100, 1200, 300}, {450, 1058, 450}, {450, 1057, 449}, {400, 800, 300},
                 {350, 200, 300},  {300, 908, 300}};
    for (const auto& c : cases)
        EXPECT_EQ(HomeScreen::leftPaneWidthFor(c.stored, c.available), c.expected)
            << c.stored << " in " << c.available;
}

class HomeScreenImport : public test::WindowFixture {
protected:
    // The name goes into the JSON unescaped, so it must hold no quotes or backslashes.
    QByteArray packageJson(const char* name) {
        return QByteArray(R"({"name":")") + name + R"(","scripts":{"ok":"true"}})";
    }

    // Asks about visibility relative to the pane, so the answer does not depend on the window
    // being on screen. A pane without a callout counts as not showing it.
    bool calloutShown() const {
        auto* callout = leftPane()->findChild<ProjectsCallout*>();
        return callout && callout->isVisibleTo(leftPane());
    }

    // The importing row of a path that the pane holds now; it is shown at the next turn of the
    // event loop, unless it is gone by then.
    ListRow* importingRow(const QString& path) const {
        auto* row = leftPane()->findChild<ListRow*>(QStringLiteral("importingRow:") + path);
        // Qt reports a new child as hidden until it is first shown. The explicit show/hide
        // attribute tells such a row, which still counts, from one that was hidden on purpose.
        const bool hidden =
            row && row->isHidden() && row->testAttribute(Qt::WA_WState_ExplicitShowHide);
        return row && !hidden ? row : nullptr;
    }
};

TEST_F(HomeScreenImport, TheCalloutGivesWayToTheImportingRowThenTheTile) {
    const QString folder = project("blog", packageJson("blog"));
    openWindow();
    EXPECT_TRUE(calloutShown());

    // What the list shows at each change of the store while the import runs.
    struct Seen {
        bool callout;
        bool importing;
        bool tile;
    };
    QList<Seen> seen;
    // Qt calls slots in the order they were connected. This one is connected after the window
    // opened, so slots the window connected to the signal earlier have run before the pane is
    // inspected.
    QObject::connect(&store(), &ProjectProvider::changed, m_app, [&] {
        ListRow* row = importingRow(folder);
        seen.append({calloutShown(),
                     row && row->content().subtitle == QStringLiteral("Importing...") &&
                         row->content().title == QStringLiteral("blog"),
                     leftPane()->tile(folder) != nullptr});
    });
    m_picker->setAnswer(folder);
    click(leftPane()->findChild<QWidget*>(QStringLiteral("importButton")));
    ASSERT_TRUE(waitUntil([&] { return leftPane()->tile(folder) != nullptr; }));
    // The tile can appear before the list is written, so the saved paths get a wait of their own.
    EXPECT_TRUE(waitUntil([&] { return savedPaths() == QStringList{folder}; }));

    // The first record is taken at the first change after the click, when the importing row must
    // have replaced the callout and the tile must not exist yet. Without this guard, first() on an
    // empty list would be invalid.
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_FALSE(seen.first().callout);
    EXPECT_TRUE(seen.first().importing);
    EXPECT_FALSE(seen.first().tile);
    EXPECT_FALSE(calloutShown());
    EXPECT_EQ(importingRow(folder), nullptr);
    EXPECT_EQ(snackMessage(), QString());
}

TEST_F(HomeScreenImport, ACancelledPickerShowsNothing) {
    openWindow();
    m_picker->setAnswer(std::nullopt);
    click(leftPane()->findChild<QWidget*>(QStringLiteral("importButton")));
    // A cancelled import leaves no visible result to wait for, so the picker's record of being
    // asked shows that the click got through.
    ASSERT_TRUE(waitUntil([&] { return m_picker->initialDirectories().size() == 1; }));
    // Leaves time for a late snack bar or store change to turn up before the checks that nothing
    // happened.
    test::spin(50);
    EXPECT_EQ(SnackBar::of(m_app), nullptr);
    EXPECT_TRUE(store().projects().isEmpty());
    EXPECT_TRUE(store().importErrors().isEmpty());
    EXPECT_TRUE(calloutShown());
}

TEST_F(HomeScreenImport, AFolderAlreadyListedShowsNothingAndChangesNothing) {
    const QString blog = project("blog", packageJson("blog"));
    const QString docs = project("docs", packageJson("docs"));
    openWindow({blog, docs});
    ASSERT_EQ(paths(store()), (QStringList{blog, docs}));
    // Counting starts once both projects are listed, so changes made while loading are not
    // included.
    int changes = 0;
    QObject::connect(&store(), &ProjectProvider::changed, m_app, [&] { ++changes; });

    m_picker->setAnswer(docs);
    click(leftPane()->findChild<QWidget*>(QStringLiteral("importButton")));
    ASSERT_TRUE(waitUntil([&] { return m_picker->initialDirectories().size() == 1; }));
    test::spin(100);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(paths(store()), (QStringList{blog, docs}));
    // The saved list is compared as well as the store, order included, so a reordering or a second
    // entry for docs would show.
    EXPECT_EQ(savedPaths(), (QStringList{blog, docs}));
    EXPECT_EQ(SnackBar::of(m_app), nullptr);
}

TEST_F(HomeScreenImport, AFailedImportShowsItsErrorInASnackBar) {
    openWindow();
    // The path lies inside the test's directory but is not created, which makes the import fail on
    // a missing folder.
    const QString missing = m_dir.filePath(QStringLiteral("gone"));
    m_picker->setAnswer(missing);
    click(leftPane()->findChild<QWidget*>(QStringLiteral("importButton")));
    ASSERT_TRUE(waitUntil([&] { return !snackMessage().isEmpty(); }));
    EXPECT_EQ(snackMessage(), QStringLiteral("Directory does not exist: ") + missing);
    EXPECT_EQ(SnackBar::of(m_app)->currentKind(), SnackBar::Kind::error);
    EXPECT_TRUE(store().projects().isEmpty());

    // A second failure waits for the first message to go.
    const QString broken = project("broken", "{\"name\": ");
    m_picker->setAnswer(broken);
    click(leftPane()->findChild<QWidget*>(QStringLiteral("importButton")));
    // The picker's record keeps growing through the test, so the second request brings it to 2.
    ASSERT_TRUE(waitUntil([&] { return m_picker->initialDirectories().size() == 2; }));
    EXPECT_TRUE(waitUntil([&] { return SnackBar::of(m_app)->waitingCount() == 1; }));
    EXPECT_EQ(snackMessage(), QStringLiteral("Directory does not exist: ") + missing);
}

TEST_F(HomeScreenImport, AFolderThatCannotBeReadReportsTheReason) {
    openWindow();
    // The object breaks off after its first key, so the folder exists but its package.json cannot
    // be parsed. No other message is up in this test, so the error is shown at once instead of
    // waiting.
    const QString broken = project("broken", "{\"name\": ");
    m_picker->setAnswer(broken);
    click(leftPane()->findChild<QWidget*>(QStringLiteral("importButton")));
    ASSERT_TRUE(waitUntil([&] { return !snackMessage().isEmpty(); }));
    // Compares the fixed start of the message and leaves the parser's own wording after it open.
    EXPECT_TRUE(snackMessage().startsWith(QStringLiteral("Invalid JSON format: ")))
        << snackMessage().toStdString();
    EXPECT_TRUE(store().projects().isEmpty());
}

TEST_F(HomeScreenImport, AFileManagerThatCannotStartIsReported) {
    const QString blog = project("blog", packageJson("blog"));
    openWindow({blog});
    ProjectTile* tile = leftPane()->tile(blog);
    ASSERT_NE(tile, nullptr);
    click(tile->findChild<QWidget*>(QStringLiteral("projectMenu")));
    QMenu* menu = nullptr;
    // The menu is a popup window of its own, so it is looked up through the application and not
    // among the tile's children.
    ASSERT_TRUE(waitUntil([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu && menu->isVisible();
    }));
    QAction* open = nullptr;
    // The entry is found by its data, which keeps the search independent of the visible label; the
    // label is checked on its own below.
    for (QAction* action : menu->actions())
        if (action->data().toString() == QLatin1String("open"))
            open = action;
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), QStringLiteral("Manage files"));

    // No file manager can be found while the action runs.
    const QByteArray path = qgetenv("PATH");
    // PATH belongs to the whole process, so the old value is kept and put back right after the
    // click. The search for a program therefore has to happen while the click is being handled to
    // meet the directory that does not exist.
    qputenv("PATH", m_dir.filePath(QStringLiteral("no-programs-here")).toUtf8());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(open).center());
    qputenv("PATH", path);

    ASSERT_TRUE(waitUntil([&] { return !snackMessage().isEmpty(); }));
    EXPECT_TRUE(snackMessage().startsWith(QStringLiteral("Failed to open file explorer: ")))
        << snackMessage().toStdString();
    EXPECT_TRUE(snackMessage().contains(blog));
}

} // namespace
} // namespace vok
