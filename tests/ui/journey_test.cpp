// A user's way through the real main window: import a folder, run its build and read the
// coloured output, launch its site to the local publication service, choose a team, see every
// step completed, and remove the project again.

#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QTextBlock>
#include <QTextDocument>

#include "main_app_window.h"
#include "services/binary_manager.h"
#include "services/preferences_service.h"
#include "support/memory_credential_store.h"
#include "support/publication_test_server.h"
#include "support/sample_workspace.h"
#include "support/test_environment.h"
#include "ui/app_host.h"
#include "ui/controls/confirm_dialog.h"
#include "ui/controls/material_button.h"
#include "ui/launch_status_widget.h"
#include "ui/launch_step_tile.h"
#include "ui/projects_callout.h"
#include "ui/terminal_output.h"
#include "window_fixture.h"

namespace vok {
namespace {

using test::click;
using test::waitUntil;

constexpr quint32 kCyan = 0xFF11A8CD;
constexpr quint32 kYellow = 0xFFE5E510;

// The foreground of the first piece of the document whose text is text.
std::optional<quint32> foregroundOf(const QTextDocument* document, const QString& text) {
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().text() == text)
                return it.fragment().charFormat().foreground().color().rgba();
    return std::nullopt;
}

class Journey : public ::testing::Test {
protected:
    void SetUp() override {
        PlatformRegistry::instance().clear();
        PreferencesService::setShared(nullptr);
        BinaryManager::clearCache();
        Theme::instance().setDark(false);
    }
    void TearDown() override {
        delete m_window.data();
        test::finishBackgroundWork();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PlatformRegistry::instance().clear();
        PreferencesService::setShared(nullptr);
        BinaryManager::clearCache();
    }

    MainApp* app() const {
        return m_window && m_window->host() ? static_cast<MainApp*>(m_window->host()->root())
                                            : nullptr;
    }
    LeftPane* leftPane() const { return app()->findChild<LeftPane*>(); }
    RightPane* rightPane() const { return app()->findChild<RightPane*>(); }
    ListRow* row(const QString& path, const QString& name) const {
        ProjectTile* tile = leftPane()->tile(path);
        return tile ? tile->findChild<ListRow*>(name) : nullptr;
    }

    // Outlives the window, whose connections it would otherwise wait for.
    test::PublicationTestServer m_server;
    QPointer<MainAppWindow> m_window;
};

TEST_F(Journey, ImportRunLaunchChooseATeamAndRemove) {
    test::PublicationTestServer& server = m_server;
    const QString domain = QStringLiteral("journey.example.com");
    server.requireTeam(domain, QStringLiteral("team-7"));
    server.setTeams({{QStringLiteral("team-42"), QStringLiteral("Marketing")},
                     {QStringLiteral("team-7"), QStringLiteral("Documentation")}});
    server.setAcceptedApiKey(QStringLiteral("journey-key"));

    test::SampleWorkspace workspace(test::testHome() + QStringLiteral("/Journey"));
    const QString folder = workspace.addProject(
        QStringLiteral("journey"), {{QStringLiteral("build"), QStringLiteral("eleventy")}}, domain,
        server.serviceUrl());
    test::SampleWorkspace::saveProjectList({});
    test::SampleWorkspace::installSampleBun();

    m_window = new MainAppWindow;
    // Before the event loop starts the library: the key in memory, the picker answering the
    // folder, the browser recorded, and no desktop portal.
    auto credentials = std::make_shared<test::MemoryCredentialStore>();
    credentials->items[QStringLiteral("api_keys")] =
        QStringLiteral(R"({"%1":"journey-key"})")
            .arg(server.serviceUrl().mid(QStringLiteral("https://").size()));
    auto& registry = PlatformRegistry::instance();
    registry.setCredentialStore(credentials);
    registry.registerDirectoryPicker(std::make_shared<test::FakeDirectoryPicker>(folder));
    registry.registerUrlOpener(std::make_shared<test::RecordingUrlOpener>());
    registry.setSystemAppearance(nullptr);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    ASSERT_TRUE(
        waitUntil([&] { return app() && app()->hasStore() && !app()->store().loading(); }, 10000));
    ProjectProvider& store = app()->store();
    EXPECT_TRUE(leftPane()->findChild<ProjectsCallout*>()->isVisibleTo(leftPane()));

    // Import.
    click(leftPane()->findChild<QWidget*>(QStringLiteral("importButton")));
    ASSERT_TRUE(waitUntil([&] { return leftPane()->tile(folder) != nullptr; }));
    EXPECT_EQ(leftPane()->tile(folder)->headerRow()->content().title, QStringLiteral("journey"));
    EXPECT_FALSE(leftPane()->findChild<ProjectsCallout*>()->isVisibleTo(leftPane()));

    // Run the build from its row and read its output.
    ListRow* build = row(folder, QStringLiteral("taskRow:build"));
    ASSERT_NE(build, nullptr);
    click(build->trailingWidget());
    ASSERT_TRUE(waitUntil(
        [&] {
            const TaskPtr task = store.selectedTask();
            return task && task->name() == QLatin1String("build") &&
                   task->status() == TaskStatus::success;
        },
        10000));
    TerminalOutput* terminal = rightPane()->terminal();
    ASSERT_NE(terminal, nullptr);
    ASSERT_TRUE(waitUntil([&] { return terminal->shownText().contains("Build finished"); }));
    EXPECT_EQ(rightPane()->page(), RightPane::Page::task);
    EXPECT_FALSE(terminal->shownText().contains(QChar(0x1B)));
    const QTextDocument* document = terminal->textView()->document();
    EXPECT_EQ(foregroundOf(document, QStringLiteral("[11ty]")), kCyan);
    EXPECT_EQ(foregroundOf(document, QStringLiteral("_site/index.html")), kYellow);
    EXPECT_EQ(foregroundOf(document, QStringLiteral("https://www.11ty.dev/docs/")), 0xFF3B8EEAu);

    // Launch the site from its row; the service asks for a team.
    ListRow* site = row(folder, QStringLiteral("siteRow:") + domain);
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->content().subtitle, domain);
    click(site->trailingWidget());
    ASSERT_TRUE(waitUntil([&] { return store.teamSelectionPending(); }, 20000));
    EXPECT_EQ(rightPane()->page(), RightPane::Page::launch);
    EXPECT_EQ(row(folder, QStringLiteral("siteRow:") + domain)->content().subtitle,
              QStringLiteral("Launching..."));
    LaunchStatusWidget* launch = rightPane()->launchStatus();
    ASSERT_TRUE(waitUntil([&] {
        auto* choice = launch->findChild<QWidget*>(QStringLiteral("teamRow:team-7"));
        return choice && choice->isVisible();
    }));
    auto* select = launch->findChild<MaterialButton*>(QStringLiteral("selectTeamButton"));
    ASSERT_NE(select, nullptr);
    EXPECT_FALSE(select->isEnabled());
    click(launch->findChild<QWidget*>(QStringLiteral("teamRow:team-7")));
    ASSERT_TRUE(select->isEnabled());
    click(select);

    ASSERT_TRUE(waitUntil(
        [&] {
            const SitePtr selected = store.selectedSite();
            return selected && selected->status() == TaskStatus::success;
        },
        20000));
    const SitePtr launched = store.selectedSite();
    ASSERT_FALSE(launched->steps().isEmpty());
    for (const LaunchStepPtr& step : launched->steps())
        EXPECT_EQ(step->status(), LaunchStepStatus::completed) << step->title().toStdString();
    ASSERT_TRUE(waitUntil([&] { return launch->stepTiles().size() == launched->steps().size(); }));
    for (LaunchStepTile* tile : launch->stepTiles())
        EXPECT_TRUE(tile->titleText().endsWith(QStringLiteral("s)")))
            << tile->titleText().toStdString();
    EXPECT_EQ(launch->teamSelectionTile(), nullptr);
    EXPECT_TRUE(server.liveBundle(domain).has_value());
    EXPECT_EQ(row(folder, QStringLiteral("siteRow:") + domain)->content().subtitle,
              QStringLiteral("Launched"));

    // Remove it through the project menu and the dialog.
    click(leftPane()->tile(folder)->findChild<QWidget*>(QStringLiteral("projectMenu")));
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu && menu->isVisible();
    }));
    QAction* remove = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QLatin1String("Remove from list"))
            remove = action;
    ASSERT_NE(remove, nullptr);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(remove).center());
    ConfirmDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = m_window->findChild<ConfirmDialog*>(QStringLiteral("removeProjectDialog"));
        return dialog && dialog->isVisible();
    }));
    click(dialog->confirmButton());
    ASSERT_TRUE(waitUntil([&] { return store.projects().isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] { return leftPane()->tile(folder) == nullptr; }));
    EXPECT_TRUE(waitUntil(
        [&] { return leftPane()->findChild<ProjectsCallout*>()->isVisibleTo(leftPane()); }));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/package.json")));
}

} // namespace
} // namespace vok
