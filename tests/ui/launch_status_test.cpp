// The launch view: the timeline of steps (spinner, marks, durations, connectors, linked log
// lines, upload progress) and the team choice (rows, the mark, "Select", the empty list, the
// four buttons), on its own and, for a refreshed team list, on the real store with the local
// publication service.

#include <QLabel>
#include <QRadioButton>

#include "publish/upload_progress_meter.h"
#include "support/publication_test_server.h"
#include "ui/controls/linear_progress.h"
#include "ui/controls/material_button.h"
#include "ui/controls/progress_spinner.h"
#include "ui/launch/launch_status_widget.h"
#include "ui/launch/launch_step_tile.h"
#include "window_fixture.h"

namespace vok {
namespace {

using test::click;
using test::colorDistance;
using test::pixelsNear;
using test::sendMouse;
using test::waitUntil;

// A fixed instant instead of the current time, so the duration a tile prints depends only on the
// offset stepOf adds and is the same on each run.
const QDateTime kStart = QDateTime::fromMSecsSinceEpoch(1700000000000);

// Builds one immutable step. Completed and failed steps end 300 ms after kStart, which a tile
// prints as "(0.3s)"; running and paused ones carry no end time. A missing message (nullopt) and
// an empty one (QString()) are passed on as different values, and StatusLooks relies on the
// second.
LaunchStepPtr stepOf(LaunchStepStatus status, const QString& title, QStringList logs = {},
                     std::optional<QString> message = std::nullopt,
                     std::optional<TransferProgress> progress = std::nullopt) {
    const bool ended = status == LaunchStepStatus::completed || status == LaunchStepStatus::failed;
    return std::make_shared<const LaunchStep>(
        status, title, std::move(message), std::move(logs), kStart,
        ended ? std::optional<QDateTime>(kStart.addMSecs(300)) : std::nullopt, progress);
}

// The view on its own, with team-choice actions that record what they were asked.
class LaunchStatusAlone : public ::testing::Test {
protected:
    // The callbacks capture the fixture and append one word, or "select " plus the id, to m_calls,
    // so a test can compare both which actions ran and in what order. The view gets a real size
    // and is shown because later tests click on laid-out rows and check isVisible(), which is
    // false under a hidden window.
    void SetUp() override {
        TeamSelectionActions actions;
        actions.refresh = [this] { m_calls.append(QStringLiteral("refresh")); };
        actions.requestCreation = [this] { m_calls.append(QStringLiteral("create")); };
        actions.cancel = [this] { m_calls.append(QStringLiteral("cancel")); };
        actions.complete = [this](QString id) { m_calls.append(QStringLiteral("select ") + id); };
        m_view = std::make_unique<LaunchStatusWidget>(std::move(actions), WebBrowser(m_opener));
        m_view->resize(700, 600);
        m_view->show();
    }
    // Destroys the view while the fixture its callbacks point to is still whole.
    void TearDown() override { m_view.reset(); }

    // Replaces the complete inputs of the view, so a later call with fewer arguments also takes
    // away what an earlier one set: show(steps) ends a pending team choice. Tests call it
    // repeatedly on one view to check updates, not just the first display.
    void show(QList<LaunchStepPtr> steps, bool pending = false, QList<Team> teams = {},
              QString adminUrl = QStringLiteral("https://admin.example/teams"),
              QList<LaunchRecord> history = {}) {
        m_view->setInputs({std::move(steps), pending, std::move(teams), std::move(adminUrl),
                           std::move(history)});
        // Rows added to a shown view appear at the next turn of the event loop.
        QCoreApplication::processEvents();
    }

    // Searches the whole tree below the view and gives null when nothing matches. The helpers look
    // widgets up anew on each call because rows and the team tile can come and go between two
    // calls of show.
    template <typename T> T* named(const QString& name) { return m_view->findChild<T*>(name); }
    MaterialButton* button(const char* name) { return named<MaterialButton>(QLatin1String(name)); }
    MaterialButton* select() { return button("selectTeamButton"); }
    QWidget* teamRow(const QString& id) { return named<QWidget>(QStringLiteral("teamRow:") + id); }

    // Shared with the WebBrowser inside the view, so the tests read the addresses that the view
    // asked to open. It is created with the fixture, before SetUp hands it over.
    std::shared_ptr<test::RecordingUrlOpener> m_opener =
        std::make_shared<test::RecordingUrlOpener>();
    QStringList m_calls;
    std::unique_ptr<LaunchStatusWidget> m_view;
};

TEST_F(LaunchStatusAlone, NoStepsYet) {
    show({});
    auto* empty = named<QLabel>(QStringLiteral("launchNotStarted"));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), QStringLiteral("Launch not started yet"));
    EXPECT_TRUE(m_view->stepTiles().isEmpty());
}

// The view has to keep the tile when its step changes status: tile, spinner and title are fetched
// after the first show and read again after the second, and a rebuilt tile would leave them
// dangling.
TEST_F(LaunchStatusAlone, ARunningStepSpinsThenShowsItsDuration) {
    show({stepOf(LaunchStepStatus::running, QStringLiteral("Building bundle"))});
    ASSERT_EQ(m_view->stepTiles().size(), 1);
    LaunchStepTile* tile = m_view->stepTiles().first();
    auto* spinner = tile->findChild<ProgressSpinner*>();
    ASSERT_NE(spinner, nullptr);
    // isVisibleTo(tile) asks whether the spinner would show if the tile did, so the answer does
    // not depend on the tile's own ancestors being visible.
    EXPECT_TRUE(spinner->isVisibleTo(tile));
    EXPECT_EQ(spinner->role(), ColorRole::primary);
    auto* title = tile->findChild<QLabel*>(QStringLiteral("stepTitle"));
    EXPECT_EQ(title->text(), QStringLiteral("Building bundle"));
    EXPECT_TRUE(title->font().bold());
    EXPECT_EQ(title->palette().color(QPalette::WindowText),
              Theme::instance().color(ColorRole::primary));

    show({stepOf(LaunchStepStatus::completed, QStringLiteral("Building bundle"), {},
                 QStringLiteral("3 files"))});
    // The duration is appended to the title: 300 ms between start and end become 0.3s.
    EXPECT_EQ(tile->titleText(), QStringLiteral("Building bundle (0.3s)"));
    EXPECT_FALSE(spinner->isVisibleTo(tile));
    EXPECT_FALSE(title->font().bold());
    const QColor tertiary = Theme::instance().color(ColorRole::tertiary);
    EXPECT_EQ(title->palette().color(QPalette::WindowText), tertiary);
    auto* message = tile->findChild<QLabel*>(QStringLiteral("stepMessage"));
    EXPECT_TRUE(message->isVisibleTo(tile));
    EXPECT_EQ(message->text(), QStringLiteral("3 files"));
    // The check mark in the leading column.
    const QRect mark((LaunchStepTile::kLeadingWidth - LaunchStepTile::kMarkSize) / 2, 0,
                     LaunchStepTile::kMarkSize, LaunchStepTile::kMarkSize);
    // Counts pixels close to the status colour inside the mark's square, which is centred across
    // the leading column at the top of the tile. A threshold instead of an exact image tolerates
    // differences in antialiasing.
    EXPECT_GT(pixelsNear(tile->grab().toImage(), tertiary, 10, mark), 8);
}

// The four statuses run through one view in turn, so each look must also undo the one before, such
// as the bold title of a paused step once it is completed.
TEST_F(LaunchStatusAlone, StatusLooks) {
    const struct {
        LaunchStepStatus status;
        ColorRole color;
        bool bold;
    } cases[] = {{LaunchStepStatus::running, ColorRole::primary, true},
                 {LaunchStepStatus::paused, ColorRole::secondary, true},
                 {LaunchStepStatus::completed, ColorRole::tertiary, false},
                 {LaunchStepStatus::failed, ColorRole::error, false}};
    for (const auto& c : cases) {
        show({stepOf(c.status, QStringLiteral("Finalizing"), {}, QString())});
        LaunchStepTile* tile = m_view->stepTiles().first();
        auto* title = tile->findChild<QLabel*>(QStringLiteral("stepTitle"));
        EXPECT_EQ(title->palette().color(QPalette::WindowText), Theme::instance().color(c.color));
        EXPECT_EQ(title->font().bold(), c.bold);
        // An empty message is not shown.
        EXPECT_FALSE(tile->findChild<QLabel*>(QStringLiteral("stepMessage"))->isVisibleTo(tile));
        // A running step has the spinner in place of a painted mark, so only the other three are
        // sampled for their colour.
        if (c.status != LaunchStepStatus::running) {
            const QRect mark((LaunchStepTile::kLeadingWidth - LaunchStepTile::kMarkSize) / 2, 0,
                             LaunchStepTile::kMarkSize, LaunchStepTile::kMarkSize);
            EXPECT_GT(
                pixelsNear(tile->grab().toImage(), Theme::instance().color(c.color), 10, mark), 8);
        }
    }
}

// A connector leads from one item to the next, and the last item has none. An open team choice
// counts as an item after the steps, so it gives the last step a connector, and closing the choice
// takes that away again.
TEST_F(LaunchStatusAlone, ConnectorsJoinTheMarksUpToTheLastItem) {
    const QList<LaunchStepPtr> steps = {
        stepOf(LaunchStepStatus::completed, QStringLiteral("Running build task")),
        stepOf(LaunchStepStatus::completed, QStringLiteral("Discovering protocol")),
        stepOf(LaunchStepStatus::running, QStringLiteral("Checking bundle"))};
    // Collects what each tile says about its connector and, separately, what it paints, and
    // compares the two before returning the first. EXPECT is needed here: the fatal ASSERT macros
    // work only in functions returning void.
    const auto connectors = [&] {
        QList<bool> flags;
        QList<bool> drawn;
        for (LaunchStepTile* tile : m_view->stepTiles()) {
            flags.append(tile->hasConnector());
            // The line runs down the middle of the leading column to the tile's bottom.
            const QImage image = tile->grab().toImage();
            const int y = image.height() - 3;
            // Compares the middle of the leading column with a point near the left edge of the
            // same pixel row, which stands for the background. A difference above 4 means that a
            // line was drawn.
            drawn.append(colorDistance(image.pixelColor(LaunchStepTile::kLeadingWidth / 2, y),
                                       image.pixelColor(2, y)) > 4);
        }
        EXPECT_EQ(flags, drawn) << "what is drawn differs from what the tile says";
        return flags;
    };

    show(steps, false);
    EXPECT_EQ(connectors(), (QList<bool>{true, true, false}));
    EXPECT_EQ(m_view->teamSelectionTile(), nullptr);

    show(steps, true, {{QStringLiteral("t1"), QStringLiteral("Marketing")}});
    EXPECT_EQ(connectors(), (QList<bool>{true, true, true}));
    ASSERT_NE(m_view->teamSelectionTile(), nullptr);

    show(steps, false);
    EXPECT_EQ(connectors(), (QList<bool>{true, true, false}));
    // The connector has to be gone at once, but the team tile itself is given time to disappear,
    // so this is polled.
    EXPECT_TRUE(waitUntil([&] { return m_view->teamSelectionTile() == nullptr; }));
}

// The second address has an upper-case scheme, a port and a path, and text follows it. It must
// still be recognised, keep its spelling in the href and end before " now". The logText property
// keeps the line as plain text, without the markup.
TEST_F(LaunchStatusAlone, AddressesInALogLineAreLinks) {
    const QString first = QStringLiteral("https://blog.example.com/");
    const QString second = QStringLiteral("HTTP://127.0.0.1:8443/admin");
    show({stepOf(LaunchStepStatus::completed, QStringLiteral("Finalizing"),
                 {QStringLiteral("Plain line, no address"), QStringLiteral("Live at ") + first +
                                                                QStringLiteral(" and ") + second +
                                                                QStringLiteral(" now")})});
    LaunchStepTile* tile = m_view->stepTiles().first();
    ASSERT_EQ(tile->logLabels().size(), 2);
    EXPECT_EQ(tile->logLabels()[0]->text().count(QStringLiteral("<a ")), 0);
    QLabel* line = tile->logLabels()[1];
    EXPECT_EQ(line->text().count(QStringLiteral("<a ")), 2);
    EXPECT_TRUE(line->text().contains(QStringLiteral("href=\"") + first + u'"'));
    EXPECT_TRUE(line->text().contains(QStringLiteral("href=\"") + second + u'"'));
    EXPECT_TRUE(line->text().contains(QStringLiteral("</a> now</span>")));
    EXPECT_EQ(line->property("logText").toString(), QStringLiteral("Live at ") + first +
                                                        QStringLiteral(" and ") + second +
                                                        QStringLiteral(" now"));

    // Clicked along the line, left to right: each address opens itself, the text around them
    // nothing.
    for (int x = 0; x < line->width(); x += 3)
        QTest::mouseClick(line, Qt::LeftButton, {}, QPoint(x, line->height() / 2));
    // Clicks three pixels apart hit the same address many times, so runs of equal URLs are reduced
    // to one. An address opened again after the other would still add a third entry and fail the
    // comparison.
    QList<QUrl> distinct;
    for (const QUrl& url : m_opener->opened())
        if (distinct.isEmpty() || distinct.last() != url)
            distinct.append(url);
    EXPECT_EQ(distinct, (QList<QUrl>{QUrl(first), QUrl(second)}));
}

TEST_F(LaunchStatusAlone, UploadProgressOnlyWhileTheStepRunsWithProgress) {
    // Bytes sent, total bytes, bytes per second and seconds left, chosen to agree: 1048576 of
    // 4194304 is 0.25, or 1.0 MB of 4.0 MB; 524288 per second is 512.0 KB/s; the remaining 3145728
    // bytes take 6 s at that rate.
    const TransferProgress progress{1048576, 4194304, 524288, 6.0};
    const struct {
        LaunchStepStatus status;
        std::optional<TransferProgress> progress;
        bool shown;
    } cases[] = {{LaunchStepStatus::running, progress, true},
                 {LaunchStepStatus::running, std::nullopt, false},
                 {LaunchStepStatus::completed, progress, false},
                 {LaunchStepStatus::failed, progress, false}};
    for (const auto& c : cases) {
        show({stepOf(c.status, QStringLiteral("Uploading missing parts"),
                     {QStringLiteral("Uploading 4 parts")}, std::nullopt, c.progress)});
        LaunchStepTile* tile = m_view->stepTiles().first();
        // The bar and its text must exist even when hidden, since they are used here in each case.
        // A step that has ended may still carry progress, and then the status decides: nothing is
        // shown.
        EXPECT_EQ(tile->progressBar()->isVisibleTo(tile), c.shown);
        EXPECT_EQ(tile->progressText()->isVisibleTo(tile), c.shown);
        if (c.shown) {
            EXPECT_DOUBLE_EQ(tile->progressBar()->fraction(), 0.25);
            EXPECT_EQ(tile->progressText()->text(),
                      QStringLiteral("1.0 MB of 4.0 MB · 512.0 KB/s · 6 s left"));
        }
        // The log lines stay as they are.
        ASSERT_EQ(tile->logLabels().size(), 1);
        EXPECT_EQ(tile->logLabels()[0]->property("logText").toString(),
                  QStringLiteral("Uploading 4 parts"));
    }
}

TEST_F(LaunchStatusAlone, TeamRowsShowNamesAndIds) {
    show({stepOf(LaunchStepStatus::paused, QStringLiteral("Checking bundle"))}, true,
         {{QStringLiteral("team-42"), QStringLiteral("Marketing")},
          {QStringLiteral("t-3"), std::nullopt},
          {QStringLiteral("t-4"), QString()}});
    ASSERT_NE(m_view->teamSelectionTile(), nullptr);
    // Gives the row's label texts in child order, so the comparison also fixes that the name comes
    // before the id and that there is no further label.
    const auto texts = [&](const QString& id) {
        QStringList result;
        for (QLabel* label : teamRow(id)->findChildren<QLabel*>())
            result.append(label->text());
        return result;
    };
    EXPECT_EQ(texts(QStringLiteral("team-42")), (QStringList{"Marketing", "ID: team-42"}));
    // Without a name, whether missing or empty, the id takes the name's place. It then stands
    // alone, without the "ID: " line that would repeat it.
    EXPECT_EQ(texts(QStringLiteral("t-3")), QStringList{"t-3"});
    EXPECT_EQ(texts(QStringLiteral("t-4")), QStringList{"t-4"});
    for (const char* text : {"Team selection required",
                             "This domain requires team authentication. Please select a team:"}) {
        bool found = false;
        for (QLabel* label : m_view->teamSelectionTile()->findChildren<QLabel*>())
            found = found || (label->text() == QLatin1String(text) && label->isVisible());
        EXPECT_TRUE(found) << text;
    }
    EXPECT_FALSE(named<QWidget>(QStringLiteral("noTeamsBox"))->isVisible());
}

TEST_F(LaunchStatusAlone, SelectWaitsForAMarkAndANewListClearsIt) {
    const QList<Team> teams = {{QStringLiteral("team-42"), QStringLiteral("Marketing")},
                               {QStringLiteral("team-7"), QStringLiteral("Docs")}};
    const QList<LaunchStepPtr> steps = {
        stepOf(LaunchStepStatus::paused, QStringLiteral("Checking bundle"))};
    show(steps, true, teams);
    ASSERT_NE(select(), nullptr);
    EXPECT_FALSE(select()->isEnabled());
    // A click on the disabled button must not reach the complete action, so the list of calls
    // stays empty.
    click(select());
    EXPECT_TRUE(m_calls.isEmpty());

    // Anywhere on the row marks it.
    test::click(teamRow(QStringLiteral("team-7")));
    EXPECT_EQ(m_view->markedTeam(), QStringLiteral("team-7"));
    EXPECT_TRUE(select()->isEnabled());
    auto* radio = teamRow(QStringLiteral("team-7"))->findChild<QRadioButton*>();
    EXPECT_TRUE(radio->isChecked());
    EXPECT_TRUE(teamRow(QStringLiteral("team-7"))
                    ->findChild<QLabel*>(QStringLiteral("teamLabel"))
                    ->font()
                    .bold());
    // So does its radio button.
    test::click(teamRow(QStringLiteral("team-42"))->findChild<QRadioButton*>());
    EXPECT_EQ(m_view->markedTeam(), QStringLiteral("team-42"));
    // radio still belongs to team-7's row: marking team-42 has to uncheck it, since one team at
    // most can be marked.
    EXPECT_FALSE(radio->isChecked());

    // Other changes keep the mark.
    show({stepOf(LaunchStepStatus::paused, QStringLiteral("Checking bundle"),
                 {QStringLiteral("Team required")})},
         true, teams);
    // Only the step's log differs here and the teams are equal, so team-42 stays marked and can be
    // selected.
    EXPECT_TRUE(select()->isEnabled());

    // A new list clears it.
    show(steps, true, {teams[1], {QStringLiteral("team-9"), std::nullopt}});
    // The marked team-42 is missing from this list, while team-7 remains. A refresh that brings
    // back the very same teams is checked on the real store further down.
    EXPECT_EQ(m_view->markedTeam(), std::nullopt);
    EXPECT_FALSE(select()->isEnabled());

    test::click(teamRow(QStringLiteral("team-9")));
    test::click(select());
    // This is the only entry since the start of the test, so marking rows and the click on the
    // disabled button reported nothing.
    EXPECT_EQ(m_calls, QStringList{"select team-9"});
}

TEST_F(LaunchStatusAlone, AnEmptyListSaysWhereToMakeATeam) {
    show({stepOf(LaunchStepStatus::paused, QStringLiteral("Checking bundle"))}, true, {},
         QStringLiteral("https://admin.example/teams"));
    auto* text = named<QLabel>(QStringLiteral("noTeamsText"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(text->text(),
              QStringLiteral("No teams found. Create a team at https://admin.example/teams"));
    EXPECT_EQ(text->palette().color(QPalette::WindowText),
              Theme::instance().color(ColorRole::error));
    EXPECT_FALSE(named<QWidget>(QStringLiteral("teamBox"))->isVisible());
    EXPECT_FALSE(select()->isEnabled());

    // Collects only visible buttons in child order, so a hidden, additional or misplaced button
    // changes the list.
    QStringList labels;
    for (MaterialButton* b : m_view->teamSelectionTile()->findChildren<MaterialButton*>())
        if (b->isVisible())
            labels.append(b->text());
    EXPECT_EQ(labels, (QStringList{"Manage Teams", "Refresh", "Cancel", "Select"}));

    test::click(button("refreshTeamsButton"));
    test::click(button("cancelTeamButton"));
    EXPECT_EQ(m_calls, (QStringList{"refresh", "cancel"}));
}

// The action "create" must be reported exactly once per click, whether or not a page opened. In
// the last three cases the opener would accept the address, so it is the view's side that has to
// hold back anything other than http and https.
TEST_F(LaunchStatusAlone, ManageTeamsOpensOnlyWebAddressesAndAlwaysAsksForATeam) {
    const struct {
        const char* adminUrl;
        bool openable;
        bool opened;
    } cases[] = {
        {"https://admin.example/teams", true, true},   {"http://127.0.0.1:8443/admin", true, true},
        {"https://admin.example/teams", false, false}, {"file:///etc/passwd", true, false},
        {"javascript:alert(1)", true, false},          {"not an address", true, false}};
    for (const auto& c : cases) {
        m_calls.clear();
        m_opener->openable = c.openable;
        // The opener keeps its list across the cases, so the difference in size is checked, while
        // m_calls is cleared for each round.
        const qsizetype before = m_opener->opened().size();
        show({stepOf(LaunchStepStatus::paused, QStringLiteral("Checking bundle"))}, true,
             {{QStringLiteral("t1"), std::nullopt}}, QString::fromUtf8(c.adminUrl));
        test::click(button("manageTeamsButton"));
        EXPECT_EQ(m_opener->opened().size() - before, c.opened ? 1 : 0) << c.adminUrl;
        if (c.opened)
            EXPECT_EQ(m_opener->opened().last(), QUrl(QString::fromUtf8(c.adminUrl)));
        EXPECT_EQ(m_calls, QStringList{"create"}) << c.adminUrl;
    }
}

// On the real store: a launch to the local service whose domain needs a team.
class TeamChoiceOnStore : public test::WindowFixture {
protected:
    // The service has to be configured before openWindow, and the base fixture set up before both.
    // Two teams are offered but the domain is tied to team-7, so that is the one the tests choose
    // when a launch should go through.
    void SetUp() override {
        WindowFixture::SetUp();
        const QString service = m_server.serviceUrl();
        m_server.requireTeam(QStringLiteral("team.example"), QStringLiteral("team-7"));
        m_server.setTeams({{QStringLiteral("team-42"), QStringLiteral("Marketing")},
                           {QStringLiteral("team-7"), QStringLiteral("Docs")}},
                          service + QStringLiteral("/admin"));
        m_server.setAcceptedApiKey(QStringLiteral("key-1"));
        setApiKey(service.mid(QStringLiteral("https://").size()), QStringLiteral("key-1"));
        m_site = project(QStringLiteral("site"),
                         QStringLiteral(R"({"name":"site","vok":{"sites":{"team.example":)"
                                        R"({"domain":"team.example","service":"%1"}}}})")
                             .arg(service)
                             .toUtf8());
        test::writeFile(m_site + QStringLiteral("/index.html"), "<h1>hi</h1>");
        openWindow({m_site});
    }

    // Null while no team tile exists, so callers that wait test the pointer before isVisible(). It
    // is looked up on each call because a refresh can replace the tile and its buttons.
    MaterialButton* select() {
        return m_app->findChild<MaterialButton*>(QStringLiteral("selectTeamButton"));
    }

    test::PublicationTestServer m_server;
    QString m_site;
};

TEST_F(TeamChoiceOnStore, ARefreshedListClearsTheMarkEvenWhenItIsTheSame) {
    ListRow* siteRow = row(m_site, QStringLiteral("siteRow:team.example"));
    ASSERT_NE(siteRow, nullptr);
    click(siteRow->trailingWidget());
    // The store's flag and the widgets are awaited separately, since the button may appear later
    // than the flag is set. The longer limit covers the launch steps that run before the team
    // question.
    ASSERT_TRUE(waitUntil([&] { return store().teamSelectionPending(); }, 20000));
    ASSERT_TRUE(waitUntil([&] { return select() && select()->isVisible(); }));
    EXPECT_FALSE(select()->isEnabled());

    click(m_app->findChild<QWidget*>(QStringLiteral("teamRow:team-42")));
    ASSERT_TRUE(select()->isEnabled());

    click(m_app->findChild<MaterialButton*>(QStringLiteral("refreshTeamsButton")));
    // The first request fetched the list for the first choice and the second comes from Refresh.
    // Waiting for the count comes first because teamSelectionPending() could still be true from
    // the old choice, and the checks below would then look at the old tile.
    ASSERT_TRUE(waitUntil(
        [&] { return m_server.requestCount(test::PublicationTestServer::kTeamsPath) == 2; },
        20000));
    ASSERT_TRUE(waitUntil([&] { return store().teamSelectionPending(); }, 20000));
    ASSERT_TRUE(waitUntil([&] { return select() && select()->isVisible(); }));
    EXPECT_FALSE(select()->isEnabled());
    EXPECT_EQ(rightPane()->launchStatus()->markedTeam(), std::nullopt);

    // Answered from the new list, the launch goes on to its end.
    click(m_app->findChild<QWidget*>(QStringLiteral("teamRow:team-7")));
    // team-7 is the team the domain requires, so the launch can finish with success.
    click(select());
    EXPECT_TRUE(waitUntil(
        [&] {
            // Takes one copy of the pointer, so the null test and the status refer to the same
            // site even if the selection changes.
            const SitePtr site = store().selectedSite();
            return site && site->status() == TaskStatus::success;
        },
        20000));
}

// Choosing a team removes the button that has the focus, and Qt then may pass the focus on to some
// other widget. It has to land inside the launch view.
TEST_F(TeamChoiceOnStore, AfterChoosingATeamTheKeyboardStaysInTheLaunchView) {
    click(row(m_site, QStringLiteral("siteRow:team.example"))->trailingWidget());
    ASSERT_TRUE(waitUntil([&] { return select() && select()->isVisible(); }, 20000));
    click(m_app->findChild<QWidget*>(QStringLiteral("teamRow:team-7")));
    select()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(select()->hasFocus());
    QTest::keyClick(select(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return !store().teamSelectionPending(); }));
    // Lets focus changes that are still queued take effect before the focused widget is read.
    QCoreApplication::processEvents();
    // Never a row of the list, where Space would start a task.
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    // isAncestorOf() is false for the widget itself, so focus on the launch view as a whole needs
    // its own comparison.
    EXPECT_TRUE(rightPane()->launchStatus()->isAncestorOf(focused) ||
                focused == rightPane()->launchStatus())
        << focused->metaObject()->className() << " " << focused->objectName().toStdString();
}

TEST_F(TeamChoiceOnStore, ManageTeamsOpensTheServicePageAndAsksAgain) {
    click(row(m_site, QStringLiteral("siteRow:team.example"))->trailingWidget());
    ASSERT_TRUE(waitUntil([&] { return store().teamSelectionPending(); }, 20000));
    EXPECT_EQ(store().adminUrl(), m_server.serviceUrl() + QStringLiteral("/admin"));
    ASSERT_TRUE(waitUntil([&] {
        auto* manage = m_app->findChild<MaterialButton*>(QStringLiteral("manageTeamsButton"));
        return manage && manage->isVisible();
    }));
    // The browser cannot open it: the choice is still answered.
    m_opener->openable = false;
    click(m_app->findChild<MaterialButton*>(QStringLiteral("manageTeamsButton")));
    EXPECT_EQ(m_opener->asked(), QList<QUrl>{QUrl(m_server.serviceUrl() + "/admin")});
    EXPECT_TRUE(m_opener->opened().isEmpty());
    // Checked straight after the click, before the event loop runs again: the old choice must be
    // answered within the click, and a later look could already find the new one.
    EXPECT_FALSE(store().teamSelectionPending());
    // A new choice comes with the list fetched again.
    EXPECT_TRUE(waitUntil([&] { return store().teamSelectionPending(); }, 20000));
    // One fetch for each of the two choices, so the second did not reuse the first list.
    EXPECT_EQ(m_server.requestCount(test::PublicationTestServer::kTeamsPath), 2);
}

} // namespace
} // namespace vok
