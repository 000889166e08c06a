// The project list pane: what it shows for its inputs, the index arithmetic of a drop, and on the
// real store the error rows, reordering by dragging and from the keyboard, and the Settings row.

#include "ui/controls/icon_button.h"
#include "ui/controls/material_button.h"
#include "ui/controls/reorderable_list.h"
#include "ui/projects/projects_callout.h"
#include "window_fixture.h"

namespace vok {
namespace {

using test::click;
using test::sendMouse;
using test::waitUntil;

TEST(LeftPaneNames, DisplayNameIsTheLastPartOfThePath) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"C:\\Sites\\blog", "blog"},
        {"/srv/www/site", "site"},
        {"/srv/www/site/", ""},
        {"portfolio", "portfolio"},
        {"C:\\Sites\\mixed/part", "part"},
        {"/srv/back\\slash", "slash"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LeftPane::displayName(QString::fromUtf8(c.path)), QString::fromUtf8(c.name))
            << c.path;
}

ProjectPtr projectAt(const QString& path) {
    return std::make_shared<Project>(LeftPane::displayName(path), path);
}

// Five projects; b is being imported again and d failed to load, so a, c and e are shown.
LeftPaneInputs fiveWithTwoHidden() {
    LeftPaneInputs inputs;
    for (const char* name : {"a", "b", "c", "d", "e"})
        inputs.projects.append(projectAt(QStringLiteral("/p/") + QLatin1String(name)));
    inputs.importingPaths = {QStringLiteral("/p/b")};
    inputs.importErrors = {{QStringLiteral("/p/d"), QStringLiteral("package.json not found")}};
    return inputs;
}

TEST(LeftPaneReorder, VisibleProjectsLeaveOutImportingAndFailedOnes) {
    QStringList shown;
    for (const ProjectPtr& project : LeftPane::visibleProjects(fiveWithTwoHidden()))
        shown.append(project->path());
    EXPECT_EQ(shown, (QStringList{"/p/a", "/p/c", "/p/e"}));
}

TEST(LeftPaneReorder, DropsBecomeIndexesOfTheFullList) {
    const struct {
        const char* name;
        int oldIndex;
        int newIndex;
        std::pair<int, int> expected;
    } cases[] = {
        // Below the last visible tile: behind everything, hidden entries included.
        {"firstBelowTheLast", 0, 3, {0, 5}},
        {"middleBelowTheLast", 1, 3, {2, 5}},
        // On its own place: the insertion position before it or right after it.
        {"ownPlaceBefore", 1, 1, {2, 2}},
        {"ownPlaceAfter", 2, 3, {4, 5}},
        // Before another visible tile: that tile's place in the full list, across hidden ones.
        {"lastToTheTop", 2, 0, {4, 0}},
        {"firstBeforeTheLast", 0, 2, {0, 4}},
        {"lastBeforeTheMiddle", 2, 1, {4, 2}},
        {"outOfRange", 3, 0, {-1, -1}},
        {"negative", -1, 0, {-1, -1}},
    };
    const LeftPaneInputs inputs = fiveWithTwoHidden();
    for (const auto& c : cases)
        EXPECT_EQ(LeftPane::fullListMove(inputs, c.oldIndex, c.newIndex), c.expected) << c.name;
}

TEST(LeftPaneReorder, WithNothingHiddenTheIndexesStay) {
    LeftPaneInputs inputs;
    for (const char* name : {"a", "b", "c"})
        inputs.projects.append(projectAt(QStringLiteral("/p/") + QLatin1String(name)));
    for (int from = 0; from < 3; ++from)
        for (int to = 0; to <= 3; ++to)
            EXPECT_EQ(LeftPane::fullListMove(inputs, from, to), std::make_pair(from, to));
}

// The pane on its own, shown, with actions that only count.
class LeftPaneAlone : public ::testing::Test {
protected:
    void SetUp() override {
        m_pane = std::make_unique<LeftPane>(LeftPaneActions{});
        m_pane->resize(320, 600);
        m_pane->show();
    }
    bool calloutShown() const {
        return m_pane->findChild<ProjectsCallout*>()->isVisibleTo(m_pane.get());
    }
    // The row of that name once it is shown (rows added to a shown pane appear at the next
    // turn of the event loop), or null.
    ListRow* visibleRow(const QString& name) const {
        const auto shown = [&] {
            auto* row = m_pane->findChild<ListRow*>(name);
            return row && row->isVisibleTo(m_pane.get()) ? row : nullptr;
        };
        test::waitUntil([&] { return shown() != nullptr; }, 200);
        return shown();
    }
    std::unique_ptr<LeftPane> m_pane;
};

TEST_F(LeftPaneAlone, TheCalloutShowsOnlyWhenEverythingIsEmpty) {
    m_pane->setInputs({});
    EXPECT_TRUE(calloutShown());

    LeftPaneInputs importing;
    importing.importingPaths = {QStringLiteral("/srv/www/site")};
    m_pane->setInputs(importing);
    EXPECT_FALSE(calloutShown());
    ListRow* row = visibleRow(QStringLiteral("importingRow:/srv/www/site"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->content().title, QStringLiteral("site"));
    EXPECT_EQ(row->content().subtitle, QStringLiteral("Importing..."));

    LeftPaneInputs failed;
    failed.importErrors = {{QStringLiteral("/srv/www/old"), QStringLiteral("gone")}};
    m_pane->setInputs(failed);
    EXPECT_FALSE(calloutShown());
    EXPECT_EQ(visibleRow(QStringLiteral("importingRow:/srv/www/site")), nullptr);

    LeftPaneInputs listed;
    listed.projects = {projectAt(QStringLiteral("/srv/www/blog"))};
    m_pane->setInputs(listed);
    EXPECT_FALSE(calloutShown());

    m_pane->setInputs({});
    EXPECT_TRUE(calloutShown());
}

TEST_F(LeftPaneAlone, HiddenProjectsHaveRowsButNoTiles) {
    m_pane->setInputs(fiveWithTwoHidden());
    EXPECT_EQ(m_pane->projectList()->keys(), (QStringList{"/p/a", "/p/c", "/p/e"}));
    EXPECT_NE(visibleRow(QStringLiteral("importingRow:/p/b")), nullptr);
    ListRow* error = visibleRow(QStringLiteral("errorRow:/p/d"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->content().title, QStringLiteral("d"));
    EXPECT_EQ(error->content().subtitle, QStringLiteral("package.json not found"));
    EXPECT_EQ(m_pane->tile(QStringLiteral("/p/b")), nullptr);
    EXPECT_EQ(m_pane->tile(QStringLiteral("/p/d")), nullptr);
}

TEST_F(LeftPaneAlone, AnErrorMessageBreaksAtItsOwnLineBreaks) {
    m_pane->resize(300, 600);
    LeftPaneInputs failed;
    failed.importErrors = {
        {QStringLiteral("/p/d"), QStringLiteral("Failed to import project:\nbad")}};
    m_pane->setInputs(failed);
    ListRow* row = visibleRow(QStringLiteral("errorRow:/p/d"));
    ASSERT_NE(row, nullptr);
    QFont small = row->font();
    small.setPixelSize(12);
    ASSERT_TRUE(waitUntil([&] { return row->height() == row->heightForWidth(row->width()); }));
    EXPECT_EQ(row->subtitleRect().height(), 2 * QFontMetrics(small).height());
    EXPECT_EQ(row->toolTip(), QString());
}

class LeftPaneOnStore : public test::WindowFixture {
protected:
    QString listedProject(const char* name) {
        return project(QString::fromLatin1(name),
                       QByteArray(R"({"name":")") + name + R"(","scripts":{"ok":"true"}})");
    }

    // The error row of a path while it is shown (rows that went are hidden at once and deleted
    // later), or null.
    ListRow* errorRow(const QString& path) {
        for (ListRow* row : leftPane()->findChildren<ListRow*>(QStringLiteral("errorRow:") + path))
            if (row->isVisibleTo(leftPane()))
                return row;
        return nullptr;
    }
    MaterialButton* errorButton(const QString& path, const char* name) {
        ListRow* row = errorRow(path);
        return row ? row->findChild<MaterialButton*>(QString::fromLatin1(name)) : nullptr;
    }

    // Presses on widget, moves the pointer to the vertical middle of target plus dy (both in
    // the list), and releases there, with the events a window system sends.
    void drag(QWidget* widget, QWidget* target, int dy) {
        const QPoint press = widget->rect().center();
        sendMouse(widget, QEvent::MouseButtonPress, press, Qt::LeftButton);
        const QPoint start = widget->mapToGlobal(press);
        const QPoint end = target->mapToGlobal(QPoint(press.x(), target->height() / 2 + dy));
        // Beyond the drag distance first, then on to the end.
        const QPoint past = start + QPoint(0, QApplication::startDragDistance() + 2);
        sendMouse(widget, QEvent::MouseMove, widget->mapFromGlobal(past), Qt::LeftButton);
        for (int step = 1; step <= 5; ++step)
            sendMouse(widget, QEvent::MouseMove,
                      widget->mapFromGlobal(past + (end - past) * step / 5), Qt::LeftButton);
        sendMouse(widget, QEvent::MouseButtonRelease, widget->mapFromGlobal(end), Qt::NoButton);
    }
};

TEST_F(LeftPaneOnStore, ErrorRowsRetryAndDismissThroughTheStore) {
    const QString blog = listedProject("blog");
    const QString broken = m_dir.filePath(QStringLiteral("broken"));
    const QString gone = m_dir.filePath(QStringLiteral("gone"));
    QDir().mkpath(broken);
    openWindow({blog, broken, gone});
    ASSERT_EQ(store().importErrors().size(), 2);

    ASSERT_TRUE(waitUntil([&] { return errorRow(broken) != nullptr; }));
    ListRow* brokenRow = errorRow(broken);
    ASSERT_NE(brokenRow, nullptr);
    EXPECT_EQ(brokenRow->content().title, QStringLiteral("broken"));
    EXPECT_EQ(brokenRow->content().subtitle, QStringLiteral("package.json not found at ") + broken);
    EXPECT_EQ(leftPane()->tile(broken), nullptr);

    // Dismiss forgets the failed project, also in the saved list.
    click(errorButton(gone, "dismissButton"));
    EXPECT_TRUE(waitUntil([&] { return store().importErrors().size() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return !savedPaths().contains(gone); }));
    EXPECT_EQ(errorRow(gone), nullptr);
    ASSERT_TRUE(waitUntil([&] { return errorRow(broken) != nullptr; }));

    // Retry after the folder was mended lists the project first.
    test::writeFile(broken + QStringLiteral("/package.json"), R"({"name":"mended"})");
    MaterialButton* retry = errorButton(broken, "retryButton");
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), QStringLiteral("Retry"));
    click(retry);
    ASSERT_TRUE(waitUntil([&] { return leftPane()->tile(broken) != nullptr; }));
    EXPECT_EQ(paths(store()), (QStringList{broken, blog}));
    EXPECT_TRUE(store().importErrors().isEmpty());
    EXPECT_EQ(errorRow(broken), nullptr);
}

TEST_F(LeftPaneOnStore, CutTextsReadWholeInTooltipsAndErrorRowsMakeRoomForTheirButtons) {
    const QString longName = listedProject("a-project-whose-name-is-far-too-long-for-the-pane");
    const QString shortName = listedProject("b");
    // Its message takes more than the two lines an error row shows.
    const QString gone =
        m_dir.filePath(QStringLiteral("a-folder-that-went-away-with-a-name-long-enough-to-need-"
                                      "more-than-two-lines-of-message"));
    // One whose message takes two lines.
    const QString missing = m_dir.filePath(QStringLiteral("missing"));
    openWindow({longName, shortName, gone, missing});
    ASSERT_EQ(store().importErrors().size(), 2);
    ASSERT_TRUE(waitUntil([&] { return errorRow(gone) && errorRow(missing); }));
    ASSERT_EQ(leftPane()->width(), 300);

    // A project's name and path cut to fit show whole in the tooltip; a short one has none.
    ListRow* cut = leftPane()->tile(longName)->headerRow();
    EXPECT_TRUE(cut->toolTip().contains(
        QStringLiteral("a-project-whose-name-is-far-too-long-for-the-pane")));
    EXPECT_TRUE(cut->toolTip().contains(longName));
    EXPECT_EQ(leftPane()->tile(shortName)->headerRow()->toolTip(), QString());

    for (const QString& path : {gone, missing}) {
        ListRow* row = errorRow(path);
        ASSERT_NE(row, nullptr);
        QString message;
        for (const auto& [errorPath, error] : store().importErrors())
            if (errorPath == path)
                message = error;
        // The message wraps onto two lines; the buttons go below it, at their full size.
        ASSERT_TRUE(waitUntil([&] { return row->height() == row->heightForWidth(row->width()); }))
            << row->height() << " for " << row->heightForWidth(row->width());
        QFont small = row->font();
        small.setPixelSize(12);
        EXPECT_EQ(row->subtitleRect().height(), 2 * QFontMetrics(small).height());
        MaterialButton* retry = errorButton(path, "retryButton");
        MaterialButton* dismiss = errorButton(path, "dismissButton");
        ASSERT_NE(retry, nullptr);
        ASSERT_NE(dismiss, nullptr);
        for (MaterialButton* button : {retry, dismiss}) {
            EXPECT_EQ(button->size(), button->sizeHint()) << button->text().toStdString();
            EXPECT_GT(button->mapTo(row, QPoint(0, 0)).y(), row->subtitleRect().bottom())
                << button->text().toStdString() << " overlaps the message";
            EXPECT_LE(button->mapTo(row, QPoint(0, button->height())).y(), row->height());
        }
        // Only what was cut has a tooltip.
        EXPECT_EQ(row->toolTip(),
                  path == gone ? row->content().title + u'\n' + message : QString());
    }
}

TEST_F(LeftPaneOnStore, DraggingATileReordersAndSaves) {
    const QString a = listedProject("a");
    const QString b = listedProject("b");
    const QString c = listedProject("c");
    openWindow({a, b, c});
    ASSERT_EQ(leftPane()->projectList()->keys(), (QStringList{a, b, c}));

    // Pressed on a task row of the first tile (no handle needed), dropped below the last tile.
    drag(row(a, QStringLiteral("taskRow:ok")), leftPane()->tile(c), leftPane()->tile(c)->height());
    ASSERT_TRUE(waitUntil([&] {
        return paths(store()) == QStringList{b, c, a};
    })) << paths(store()).join(u' ').toStdString();
    EXPECT_TRUE(waitUntil([&] { return savedPaths() == QStringList{b, c, a}; }));
    // The tiles are laid out in their new order before the next drag measures them.
    EXPECT_TRUE(waitUntil([&] {
        return leftPane()->projectList()->keys() == QStringList{b, c, a} &&
               leftPane()->tile(b)->y() < leftPane()->tile(c)->y() &&
               leftPane()->tile(c)->y() < leftPane()->tile(a)->y();
    }));
    // The press that started the drag did not select the row.
    EXPECT_EQ(store().selectedTask(), nullptr);
    EXPECT_FALSE(leftPane()->projectList()->isDragging());

    // The header row drags too: c up above b.
    drag(leftPane()->tile(c)->headerRow(), leftPane()->tile(b), -leftPane()->tile(b)->height());
    EXPECT_TRUE(waitUntil([&] {
        return paths(store()) == QStringList{c, b, a};
    })) << paths(store()).join(u' ').toStdString();
    EXPECT_TRUE(waitUntil([&] { return savedPaths() == QStringList{c, b, a}; }));
}

TEST_F(LeftPaneOnStore, DroppingATileOnItsOwnPlaceSavesNothing) {
    const QString a = listedProject("a");
    const QString b = listedProject("b");
    openWindow({a, b});
    // A save now would fail and show its error.
    m_prefs->failWrites = true;
    int changes = 0;
    QObject::connect(&store(), &ProjectProvider::changed, m_app, [&] { ++changes; });

    drag(leftPane()->tile(b)->headerRow(), leftPane()->tile(b), 4);
    ASSERT_FALSE(leftPane()->projectList()->isDragging());
    test::spin(100);
    EXPECT_EQ(paths(store()), (QStringList{a, b}));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(snackMessage(), QString());
    EXPECT_EQ(savedPaths(), (QStringList{a, b}));
}

TEST_F(LeftPaneOnStore, AltArrowsMoveTheFocusedTile) {
    const QString a = listedProject("a");
    const QString b = listedProject("b");
    const QString c = listedProject("c");
    openWindow({a, b, c});

    ListRow* taskRow = row(a, QStringLiteral("taskRow:ok"));
    taskRow->setFocus();
    ASSERT_TRUE(waitUntil([&] { return taskRow->hasFocus(); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down, Qt::AltModifier);
    EXPECT_TRUE(waitUntil([&] { return paths(store()) == QStringList{b, a, c}; }));
    EXPECT_TRUE(waitUntil([&] { return savedPaths() == QStringList{b, a, c}; }));

    // The row keeps its focus and moves on.
    ASSERT_TRUE(waitUntil([&] { return row(a, QStringLiteral("taskRow:ok"))->hasFocus(); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down, Qt::AltModifier);
    EXPECT_TRUE(waitUntil([&] { return paths(store()) == QStringList{b, c, a}; }));
    // The last one cannot go further down.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down, Qt::AltModifier);
    test::spin(50);
    EXPECT_EQ(paths(store()), (QStringList{b, c, a}));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up, Qt::AltModifier);
    EXPECT_TRUE(waitUntil([&] { return paths(store()) == QStringList{b, a, c}; }));
    EXPECT_TRUE(waitUntil([&] { return savedPaths() == QStringList{b, a, c}; }));
}

TEST_F(LeftPaneOnStore, SettingsRowShowsWhetherTheSettingsAreOpen) {
    openWindow();
    auto* settings = leftPane()->findChild<ListRow*>(QStringLiteral("settingsRow"));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->content().title, QStringLiteral("Settings"));
    const QPoint sample(settings->width() - 20, 4);
    const QColor container = Theme::instance().color(ColorRole::primaryContainer);
    EXPECT_GT(test::colorDistance(test::pixelOf(settings, sample), container), 12);
    EXPECT_FALSE(settings->content().titleBold);

    // Opened from the keyboard: the row is drawn without a pointer over it.
    settings->setFocus();
    QTest::keyClick(settings, Qt::Key_Return);
    ASSERT_TRUE(store().settingsShown());
    EXPECT_EQ(store().bannerMessage(), std::nullopt);
    EXPECT_LE(test::colorDistance(test::pixelOf(settings, sample), container), 2);
    EXPECT_TRUE(settings->content().titleBold);
    EXPECT_EQ(settings->content().titleColor.role, ColorRole::onPrimaryContainer);

    store().hideSettings();
    EXPECT_GT(test::colorDistance(test::pixelOf(settings, sample), container), 12);
    EXPECT_FALSE(settings->content().titleBold);
}

TEST_F(LeftPaneOnStore, CreateIsBlueWhileTheCreationFormIsOpen) {
    openWindow();
    auto* create = leftPane()->findChild<IconButton*>(QStringLiteral("createButton"));
    auto* import = leftPane()->findChild<IconButton*>(QStringLiteral("importButton"));
    ASSERT_NE(create, nullptr);
    ASSERT_NE(import, nullptr);
    const QColor faded = Theme::instance().color(ColorRole::onSurface, 0.7);
    EXPECT_EQ(create->iconColor(), faded);

    click(create);
    ASSERT_TRUE(store().creationFormShown());
    EXPECT_EQ(create->iconColor(), Theme::instance().color(ColorRole::primary));
    EXPECT_EQ(import->iconColor(), faded);
    EXPECT_GT(
        test::pixelsNear(create->grab().toImage(), Theme::instance().color(ColorRole::primary), 8),
        4);

    store().hideCreationForm();
    EXPECT_EQ(create->iconColor(), faded);
}

} // namespace
} // namespace vok
