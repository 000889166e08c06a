// A user's way through the real main window: import a folder, run its build and read the
// coloured output, launch its site to a real vok-host, choose a team, see every step completed
// and the site live, and remove the project again.

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QFileInfo>
#include <QMenu>
#include <QTextBlock>
#include <QTextDocument>

#include "context/window_context.h"
#include "main_app_window.h"
#include "services/binary_manager.h"
#include "services/preferences_service.h"
#include "support/coro.h"
#include "support/memory_clipboard.h"
#include "support/memory_credential_store.h"
#include "support/sample_workspace.h"
#include "support/test_environment.h"
#include "support/vok_host_process.h"
#include "ui/shell/app_host.h"
#include "ui/controls/confirm_dialog.h"
#include "ui/controls/material_button.h"
#include "ui/controls/reorderable_list.h"
#include "ui/controls/text_field.h"
#include "ui/forms/launch_target_form.h"
#include "ui/forms/message_band.h"
#include "ui/forms/project_config_form.h"
#include "ui/forms/project_creation_form.h"
#include "ui/forms/settings_form.h"
#include "ui/launch/launch_status_widget.h"
#include "ui/launch/launch_step_tile.h"
#include "ui/projects/projects_callout.h"
#include "ui/output/terminal_output.h"
#include "window_fixture.h"

namespace vok {
namespace {

using test::click;
using test::run;
using test::waitUntil;

// Opaque colours as 0xAARRGGBB, the layout QColor::rgba() returns, so the two can be compared
// directly.
constexpr quint32 kCyan = 0xFF11A8CD;
constexpr quint32 kYellow = 0xFFE5E510;

// The foreground of the first run of the terminal view whose text is text.
std::optional<quint32> foregroundOf(const TerminalOutput& terminal, const QString& text) {
    // Treats a text block of the document as one terminal line. A run must equal the text exactly;
    // a longer run that merely contains it does not match.
    const int lines = terminal.textView()->document()->blockCount();
    for (int line = 0; line < lines; ++line)
        for (const TerminalOutput::ShownRun& run : terminal.shownRuns(line))
            if (run.text == text)
                return run.format.foreground().color().rgba();
    // An empty result compares unequal to a colour, so text that is missing fails the same check
    // as text in the wrong colour.
    return std::nullopt;
}

// Runs the real window against a vok-host process, with the platform services replaced in each
// test before the window is shown. The tests create the window and context themselves; TearDown
// takes the window down while the context and host still exist.
class Journey : public ::testing::Test {
protected:
    void SetUp() override {
        // The cache is static and would carry over between tests, so it is emptied here before a
        // test installs its own bun, and again in TearDown.
        BinaryManager::clearCache();
        // The theme is one instance for the whole process, so a dark setting from an earlier test
        // would otherwise remain.
        Theme::instance().setDark(false);
    }
    void TearDown() override {
        // The window goes first, because it was started with a reference to the context, which
        // lives until the fixture is destroyed. Deleting null is harmless if a test failed before
        // creating it.
        delete m_window.data();
        // Work still under way is finished while the context it may use is alive.
        test::finishBackgroundWork();
        // Objects passed to deleteLater() normally wait for an event loop. None runs after the
        // test body, so their deletion is forced here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        BinaryManager::clearCache();
    }

    // Null until the window has a host with a root, which lets a wait condition poll it from the
    // start. The cast is unchecked and relies on the root being a MainApp.
    MainApp* app() const {
        return m_window && m_window->host() ? static_cast<MainApp*>(m_window->host()->root())
                                            : nullptr;
    }
    // This and rightPane() use app() without a null check, so call them only after waiting for the
    // app to exist.
    LeftPane* leftPane() const { return app()->findChild<LeftPane*>(); }
    RightPane* rightPane() const { return app()->findChild<RightPane*>(); }
    // Gives null for a missing tile as well as a missing row, so it can be polled while the list
    // is still changing.
    ListRow* row(const QString& path, const QString& name) const {
        ProjectTile* tile = leftPane()->tile(path);
        return tile ? tile->findChild<ListRow*>(name) : nullptr;
    }

    // Outlives the window, whose connections it would otherwise wait for.
    test::VokHostProcess m_host;
    // Outlives the window, as in the app: a save may still be on its way when the window goes.
    std::unique_ptr<AppContext> m_context;
    // The tests create the window with new and TearDown deletes it; the pointer turns null by
    // itself if the window goes earlier.
    QPointer<MainAppWindow> m_window;
};

TEST_F(Journey, ImportRunLaunchChooseATeamAndRemove) {
    const QString domain = QStringLiteral("journey.example.com");
    // The key itself goes into the app's credential store, while its id is what the host's
    // commands use to attach it to teams.
    const auto [key, keyId] = m_host.addKey(QStringLiteral("journey"));
    // The same key is added to both teams, so it does not single one out. The domain is then tied
    // to team-7, the row the test picks later.
    for (const auto& [team, name] :
         {std::pair{"team-42", "Marketing"}, std::pair{"team-7", "Documentation"}}) {
        m_host.command({"teams", "add", team, "--name", name});
        m_host.command({"teams", "add-key", team, keyId});
    }
    m_host.command({"teams", "require", domain, "team-7"});

    test::SampleWorkspace workspace(test::testHome() + QStringLiteral("/Journey"));
    // The project comes with a build task and a site that already names the domain and the
    // service, so it can be launched from its row without filling in a form.
    const QString folder = workspace.addProject(
        QStringLiteral("journey"), {{QStringLiteral("build"), QStringLiteral("eleventy")}}, domain,
        m_host.service());
    // The saved list must be empty before the window starts, since the first check expects the
    // callout of an empty list.
    test::SampleWorkspace::saveProjectList({});
    test::SampleWorkspace::installSampleBun();

    // The order is fixed: the context is made from the window, and start() then receives the
    // context.
    m_window = new MainAppWindow;
    m_context = makeWindowContext(m_window);
    m_window->start(*m_context);
    // Before the event loop starts the library: the key in memory, the picker answering the
    // folder, the browser recorded, and no desktop portal.
    auto credentials = std::make_shared<test::MemoryCredentialStore>();
    // The keys are stored as one JSON object under a single entry, with the service as the name
    // and the key as the value.
    credentials->items[QStringLiteral("api_keys")] =
        QStringLiteral(R"({"%1":"%2"})").arg(m_host.service(), key);
    PlatformRegistry& registry = m_context->platform();
    registry.setCredentialStore(credentials);
    registry.registerDirectoryPicker(std::make_shared<test::FakeDirectoryPicker>(folder));
    registry.registerUrlOpener(std::make_shared<test::RecordingUrlOpener>());
    registry.setSystemAppearance(nullptr);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    // The conditions are tested from left to right, so the store is not touched before the app
    // exists and has one. Loading must be over, or the callout check below could run too early.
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
    // Name and status are checked together, so another selected task or a build that is still
    // running does not end the wait.
    ASSERT_TRUE(waitUntil(
        [&] {
            const TaskPtr task = store.selectedTask();
            return task && task->name() == QLatin1String("build") &&
                   task->status() == TaskStatus::success;
        },
        10000));
    TerminalOutput* terminal = rightPane()->terminal();
    ASSERT_NE(terminal, nullptr);
    // The task can succeed before its last output has reached the view, so the text is waited for
    // separately.
    ASSERT_TRUE(waitUntil([&] { return terminal->shownText().contains("Build finished"); }));
    EXPECT_EQ(rightPane()->page(), RightPane::Page::task);
    // The escape character must not reach the visible text: colour sequences have to become
    // formats, which the next checks read from the runs.
    EXPECT_FALSE(terminal->shownText().contains(QChar(0x1B)));
    EXPECT_EQ(foregroundOf(*terminal, QStringLiteral("[11ty]")), kCyan);
    EXPECT_EQ(foregroundOf(*terminal, QStringLiteral("_site/index.html")), kYellow);
    EXPECT_EQ(foregroundOf(*terminal, QStringLiteral("https://www.11ty.dev/docs/")), 0xFF3B8EEAu);

    // Launch the site from its row; the service asks for a team.
    ListRow* site = row(folder, QStringLiteral("siteRow:") + domain);
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->content().subtitle, domain);
    click(site->trailingWidget());
    // A pending choice in the store marks the point where the launch stops for the user. The
    // longer limit leaves time for the exchange with the host process.
    ASSERT_TRUE(waitUntil([&] { return store.teamSelectionPending(); }, 20000));
    EXPECT_EQ(rightPane()->page(), RightPane::Page::launch);
    EXPECT_EQ(row(folder, QStringLiteral("siteRow:") + domain)->content().subtitle,
              QStringLiteral("Launching..."));
    LaunchStatusWidget* launch = rightPane()->launchStatus();
    // The store can report the pending choice before its rows are on screen, so the row itself is
    // waited for before it is clicked.
    ASSERT_TRUE(waitUntil([&] {
        auto* choice = launch->findChild<QWidget*>(QStringLiteral("teamRow:team-7"));
        return choice && choice->isVisible();
    }));
    auto* select = launch->findChild<MaterialButton*>(QStringLiteral("selectTeamButton"));
    ASSERT_NE(select, nullptr);
    // The button must stay disabled until a team is picked; the same button is checked again right
    // after the click on the row.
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
    // With no steps the loop below would check nothing and pass, so an empty list has to fail
    // here.
    ASSERT_FALSE(launched->steps().isEmpty());
    for (const LaunchStepPtr& step : launched->steps())
        EXPECT_EQ(step->status(), LaunchStepStatus::completed) << step->title().toStdString();
    // The tiles may lag behind the store's steps, so the counts must agree before the titles are
    // read.
    ASSERT_TRUE(waitUntil([&] { return launch->stepTiles().size() == launched->steps().size(); }));
    for (LaunchStepTile* tile : launch->stepTiles())
        EXPECT_TRUE(tile->titleText().endsWith(QStringLiteral("s)")))
            << tile->titleText().toStdString();
    EXPECT_EQ(launch->teamSelectionTile(), nullptr);
    // The site is live, byte for byte.
    for (const QString& file : {QStringLiteral("index.html"), QStringLiteral("style.css")}) {
        // Fetches the file from the host itself, not through the app, and compares it with the
        // source in the project's public folder. For index.html the request path is /index.html.
        const test::VokHostProcess::Response served = m_host.fetch(domain, u'/' + file);
        EXPECT_EQ(served.status, 200) << file.toStdString();
        EXPECT_EQ(served.body, test::readFile(folder + QStringLiteral("/public/") + file));
    }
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
    // Clicks the middle of the entry in the open menu instead of triggering the action, so the
    // menu's own mouse handling is part of the test.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(remove).center());
    ConfirmDialog* dialog = nullptr;
    // The dialog is looked up from the window by its object name, and the test waits until it is
    // visible before confirming.
    ASSERT_TRUE(waitUntil([&] {
        dialog = m_window->findChild<ConfirmDialog*>(QStringLiteral("removeProjectDialog"));
        return dialog && dialog->isVisible();
    }));
    click(dialog->confirmButton());
    // The store is emptied first; the tile and the callout follow in the pane, so they get waits
    // of their own.
    ASSERT_TRUE(waitUntil([&] { return store.projects().isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] { return leftPane()->tile(folder) == nullptr; }));
    EXPECT_TRUE(waitUntil(
        [&] { return leftPane()->findChild<ProjectsCallout*>()->isVisibleTo(leftPane()); }));
    // Removing a project takes it off the list and must leave its files on disk.
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/package.json")));
}

// Everything through the forms, from an empty list: create an Eleventy project, configure its
// tasks and folder, add its site, get the settings from the missing key, request a key through
// the service's approval flow, save it, and see the launch complete and the site live.
TEST_F(Journey, CreateConfigureAddASiteRequestAKeyAndLaunch) {
    const QString service = m_host.service();
    const QString domain = QStringLiteral("forms.example.com");

    const QString parent = test::testHome() + QStringLiteral("/Projects");
    // The picker will answer with this directory, so it has to exist before the form uses it.
    QDir().mkpath(parent);
    test::SampleWorkspace::saveProjectList({});
    test::SampleWorkspace::installSampleBun();

    m_window = new MainAppWindow;
    m_context = makeWindowContext(m_window);
    m_window->start(*m_context);
    PlatformRegistry& registry = m_context->platform();
    // The credential store starts empty here, so the first launch finds no key and has to lead to
    // the settings form.
    registry.setCredentialStore(std::make_shared<test::MemoryCredentialStore>());
    registry.registerDirectoryPicker(std::make_shared<test::FakeDirectoryPicker>(parent));
    // The opener and the clipboard are kept in local variables because the test later reads what
    // the app handed to them.
    auto opener = std::make_shared<test::RecordingUrlOpener>();
    registry.registerUrlOpener(opener);
    auto clipboard = std::make_shared<test::MemoryClipboard>();
    registry.setClipboard(clipboard);
    registry.setSystemAppearance(nullptr);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    ASSERT_TRUE(
        waitUntil([&] { return app() && app()->hasStore() && !app()->store().loading(); }, 10000));
    ProjectProvider& store = app()->store();
    // The search is limited to a scope because several cards hold fields of the same name, such as
    // nameField.
    const auto field = [](QWidget* scope, const char* name) {
        return scope->findChild<TextField*>(QLatin1String(name));
    };
    // Selecting the old text first makes the typed text replace it. Key events are sent instead of
    // setting the text, so the form sees the edit as it would from a user. The assertion ends only
    // this lambda, not the test.
    const auto type = [](TextField* target, const QString& text) {
        ASSERT_NE(target, nullptr);
        target->lineEdit()->setFocus();
        target->lineEdit()->selectAll();
        QTest::keyClicks(target->lineEdit(), text);
    };

    // Create an Eleventy project in a chosen folder.
    click(leftPane()->findChild<QWidget*>(QStringLiteral("createButton")));
    ProjectCreationForm* creation = nullptr;
    // The assignment inside the condition keeps the form as soon as it is found, for use after the
    // wait.
    ASSERT_TRUE(waitUntil([&] { return (creation = app()->findChild<ProjectCreationForm*>()); }));
    click(creation->findChild<QWidget*>(QStringLiteral("chooseFolderButton")));
    // The picker's answer reaches the field after the click has returned, so the text is waited
    // for.
    ASSERT_TRUE(
        waitUntil([&] { return field(creation, "parentDirectoryField")->text() == parent; }));
    click(creation->findChild<QWidget*>(QStringLiteral("typeCard:11ty")));
    type(field(creation, "nameField"), QStringLiteral("forms-site"));
    click(creation->findChild<QWidget*>(QStringLiteral("createProjectButton")));
    const QString folder = parent + QStringLiteral("/forms-site");
    ASSERT_TRUE(waitUntil(
        [&] { return leftPane()->tile(folder) && row(folder, QStringLiteral("taskRow:build")); },
        10000));
    EXPECT_FALSE(store.creationFormShown());
    EXPECT_NE(row(folder, QStringLiteral("launchRow")), nullptr);

    // Configure it: the build command, a task of its own, and the folder to upload.
    store.selectTask(nullptr);
    click(leftPane()->tile(folder)->findChild<QWidget*>(QStringLiteral("projectMenu")));
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu && menu->isVisible();
    }));
    QAction* configure = menu->actions().value(0);
    ASSERT_EQ(configure->text(), QStringLiteral("Configure"));
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(configure).center());
    ProjectConfigForm* config = nullptr;
    // The form fills its cards while it loads, so they are not counted or edited until loading is
    // over.
    ASSERT_TRUE(waitUntil([&] {
        config = app()->findChild<ProjectConfigForm*>();
        return config && !config->isLoading();
    }));
    // The new project brings two tasks. Card 0 is the build task, as the package.json check at the
    // end confirms, and an added card goes to the end at index 2.
    auto* taskList = config->findChild<ReorderableList*>(QStringLiteral("taskCards"));
    ASSERT_EQ(taskList->count(), 2);
    type(field(taskList->itemAt(0), "commandField"), QStringLiteral("eleventy --quiet"));
    // The search goes through the header first, so the button found is the one that adds a task.
    click(config->findChild<QWidget*>(QStringLiteral("tasksHeader"))
              ->findChild<QWidget*>(QStringLiteral("addButton")));
    ASSERT_EQ(taskList->count(), 3);
    type(field(taskList->itemAt(2), "nameField"), QStringLiteral("check"));
    type(field(taskList->itemAt(2), "commandField"), QStringLiteral("eleventy --dryrun"));
    type(field(config, "directoryField"), QStringLiteral("_site"));
    click(config->findChild<QWidget*>(QStringLiteral("saveButton")));
    // Both the closed form and the new task's row are needed: together they show that the save
    // went through and reached the list.
    ASSERT_TRUE(waitUntil([&] {
        return !store.configuringProject() && row(folder, QStringLiteral("taskRow:check"));
    }));

    // Add its site: the launch target form, then the settings for the missing key.
    click(row(folder, QStringLiteral("launchRow")));
    LaunchTargetForm* target = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (target = app()->findChild<LaunchTargetForm*>()); }));
    type(field(target, "hostingProviderField"), service);
    type(field(target, "domainField"), domain);
    click(target->findChild<QWidget*>(QStringLiteral("launchButton")));
    SettingsForm* settings = nullptr;
    // Without a key for the service, the launch button leads to the settings instead of an upload.
    // The launch stays pending and goes on after the key is saved.
    ASSERT_TRUE(waitUntil([&] {
        settings = app()->findChild<SettingsForm*>();
        return settings && !settings->isLoading();
    }));
    EXPECT_EQ(settings->findChild<MessageBand*>(QStringLiteral("bannerBand"))->message(),
              QStringLiteral("You need an API key for %1 to upload projects.").arg(service));

    // Request a key; the service's page approves it while the dialog waits.
    auto* keyList = settings->findChild<ReorderableList*>(QStringLiteral("keyCards"));
    // The form already holds one card for the service that lacks a key, so the request can start
    // without adding a card.
    ASSERT_EQ(keyList->count(), 1);
    click(keyList->itemAt(0)->findChild<QWidget*>(QStringLiteral("requestKeyButton")));
    QWidget* dialog = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            dialog = m_window->findChild<QWidget*>(QStringLiteral("approvalDialog"));
            return dialog && dialog->isVisible();
        },
        10000));
    // The operator approves the request on vok-host's command line.
    const QStringList waiting = m_host.waitingKeyRequests();
    // Exactly one request must be waiting, which also makes the index 0 used below valid.
    ASSERT_EQ(waiting.size(), 1);
    const QString approval = m_host.apiUrl() + QStringLiteral("/admin/key-requests/") + waiting[0];
    // The same approval address must have gone to the clipboard and to the browser. If nothing was
    // opened, value(0) gives an empty URL and the check fails without reading past the list.
    EXPECT_EQ(clipboard->text(), approval);
    EXPECT_EQ(opener->opened().value(0), QUrl(approval));
    m_host.command({"keys", "approve", waiting[0]});
    // The approval happens outside the app, so the form has to pick up the key by itself while the
    // dialog is open.
    ASSERT_TRUE(waitUntil([&] { return !settings->entries()[0].key.isEmpty(); }, 10000));
    // Copied before saving, because the form may be gone by the time the stored key is compared.
    const QString key = settings->entries()[0].key;
    click(settings->findChild<QWidget*>(QStringLiteral("saveButton")));

    // The launch that waited for the key goes through.
    ASSERT_TRUE(waitUntil(
        [&] {
            const SitePtr selected = store.selectedSite();
            return selected && selected->name() == domain &&
                   selected->status() == TaskStatus::success;
        },
        20000));
    EXPECT_EQ(rightPane()->page(), RightPane::Page::launch);
    const test::VokHostProcess::Response page = m_host.fetch(domain, QStringLiteral("/"));
    EXPECT_EQ(page.status, 200);
    // A request for the root must return index.html from _site, the folder entered in the
    // configuration form.
    EXPECT_EQ(page.body, test::readFile(folder + QStringLiteral("/_site/index.html")));
    // Reads the keys back through the preferences: one entry for the service, equal to the key the
    // form received.
    EXPECT_EQ(run(m_context->preferences().getApiKeys()), (ApiKeys{{service, key}}));
    // Reads the file from disk and not from the store, which shows that the edits from both the
    // configuration and the launch target form were written to it.
    const Json written = decodeJson(test::readFile(folder + QStringLiteral("/package.json")));
    EXPECT_EQ(written.at("scripts").at("build"), "eleventy --quiet");
    EXPECT_EQ(written.at("scripts").at("check"), "eleventy --dryrun");
    EXPECT_EQ(written.at("vok").at("directory"), "_site");
    EXPECT_EQ(written.at("vok").at("sites").at(domain.toStdString()).at("service"),
              service.toStdString());
}

} // namespace
} // namespace vok
