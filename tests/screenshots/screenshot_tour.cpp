// Opens the real main window on sample projects, drives it through its main states the way a
// user would (clicks on its rows and buttons), and writes a PNG of each state, light and dark,
// into the folder given as the first argument. Run under an X server (scripts/screenshots runs
// it under Xvfb), so that what is captured is what the screen shows, dialogs and menus included.

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cstdio>

#include "context/app_context.h"
#include "context/window_context.h"
#include "main_app_window.h"
#include "platform/platform_registry.h"
#include "store/project_provider.h"
#include "support/memory_credential_store.h"
#include "support/publication_test_server.h"
#include "support/recording_url_opener.h"
#include "support/sample_workspace.h"
#include "support/test_certificates.h"
#include "support/test_environment.h"
#include "support/wait.h"
#include "ui/shell/app_host.h"
#include "ui/projects/left_pane.h"
#include "ui/shell/main_app.h"
#include "ui/projects/project_tile.h"
#include "ui/theme/theme.h"
#include "ui/controls/list_row.h"

using namespace vok;

namespace {

QString g_outDir;
// Points at the window on main's stack. The helpers below use it unchecked, so main sets it before
// the first of them runs.
MainAppWindow* g_window = nullptr;

// Ends the process on the spot, without unwinding or destructors, so a failed step cannot leave
// the tour running on a half-driven window. The flush comes first because _Exit need not write out
// buffered streams. Callers such as find rely on this never returning.
void fail(const char* what) {
    std::fprintf(stderr, "screenshot tour: %s\n", what);
    std::fflush(stderr);
    std::_Exit(1);
}

void require(bool condition, const char* what) {
    if (!condition)
        fail(what);
}

// The cast is unchecked and relies on the host's root being a MainApp. The root can still be null
// early on, which is why main tests app() before it touches the store.
MainApp* app() {
    return static_cast<MainApp*>(g_window->host()->root());
}

ProjectProvider& store() {
    return app()->store();
}

// Searches the window's whole object tree by type and object name, whether or not the widget is
// visible. The result is never null, since a missing widget ends the process.
template <typename T> T* find(const QString& name) {
    T* widget = g_window->findChild<T*>(name);
    if (!widget)
        fail(qPrintable(QStringLiteral("no widget named ") + name));
    return widget;
}

// A fixed pause for changes that the tour has no condition to wait on. Where a state can be
// tested, the steps use waitUntil with a time limit instead.
void settle(int ms = 300) {
    test::spin(ms);
}

// Waits for the picture to settle, then saves it under the state's name and the current theme:
// "home" in the dark pass becomes home-dark.png. The theme is read here, so callers pass the same
// name in both passes without overwriting a file.
void shoot(const QString& name) {
    settle(400);
    const QString variant =
        Theme::instance().isDark() ? QStringLiteral("dark") : QStringLiteral("light");
    const QString file = QDir(g_outDir).filePath(name + u'-' + variant + QStringLiteral(".png"));
    QScreen* screen = QGuiApplication::primaryScreen();
    // Window 0 stands for the whole screen, cut to the window's rectangle. That is how menus and
    // dialogs, which are windows of their own, get into the picture; whatever reaches beyond the
    // rectangle is cut off.
    QPixmap pixmap =
        screen->grabWindow(0, g_window->x(), g_window->y(), g_window->width(), g_window->height());
    // Without an X server (offscreen), the window draws itself.
    if (pixmap.isNull() || QGuiApplication::platformName() == QLatin1String("offscreen"))
        pixmap = g_window->grab();
    require(pixmap.save(file), "cannot write a screenshot");
    std::printf("%s\n", qPrintable(file));
}

// Looks up the project's tile first and the row inside it, because row names repeat: each sample
// project has a taskRow:build. Like find, it never returns null.
ListRow* row(const QString& projectPath, const QString& rowName) {
    ProjectTile* tile = find<LeftPane>(QStringLiteral("leftPane"))->tile(projectPath);
    require(tile, "a sample project is not listed");
    auto* found = tile->findChild<ListRow*>(rowName);
    require(found, "a task or site row is missing");
    return found;
}

// Dialogs are top-level widgets, so they are looked up through the application and not the
// window's tree. If none with this name is visible, nothing is closed and just the pause remains.
void closeDialog(const QString& name) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == name && widget->isVisible())
            widget->close();
    settle();
}

// Sends the press and release straight to the widget, at its centre, so the real pointer's
// position plays no part.
void click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

} // namespace

// Prepares the isolated folders, the local service, the sample projects and the window, in that
// order, and then runs the tour twice. The light pass does the real work of building and
// launching; the dark pass mostly selects what the first one left behind.
int main(int argc, char** argv) {
    // Comes before the application object, so that everything made from here on already sees the
    // isolated folders.
    test::isolateUserFolders();
    QApplication application(argc, argv);
    vok::AppContext::nameApplication();
    test::trustTestCertificateAuthority();
    g_outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    QDir().mkpath(g_outDir);

    test::PublicationTestServer server;
    // Makes the launch of docs.example.com stop and ask for a team, the state that the team-choice
    // picture needs. One of the teams set next has no name, so the list shows that case too.
    server.requireTeam(QStringLiteral("docs.example.com"), QStringLiteral("team-42"));
    server.setTeams({{QStringLiteral("team-42"), QStringLiteral("Marketing")},
                     {QStringLiteral("team-7"), QStringLiteral("Documentation")},
                     {QStringLiteral("t-3"), std::nullopt}});
    const QString service = server.serviceUrl();
    // Key requests wait for an approval that the tour never gives.
    test::PublicationTestServer::KeyRequest waiting;
    waiting.approved = false;
    waiting.pollWait = std::chrono::seconds(2);
    server.setKeyRequest(waiting);

    test::SampleWorkspace workspace(test::testHome() + QStringLiteral("/Sites"));
    const QString blog =
        workspace.addProject(QStringLiteral("blog"),
                             {{QStringLiteral("build"), QStringLiteral("eleventy")},
                              {QStringLiteral("serve"), QStringLiteral("eleventy --serve")}},
                             QStringLiteral("blog.example.com"), service, QStringLiteral("_site"));
    const QString portfolio =
        workspace.addProject(QStringLiteral("portfolio"),
                             {{QStringLiteral("build"), QStringLiteral("eleventy")},
                              {QStringLiteral("fail"), QStringLiteral("eleventy --strict")}},
                             QStringLiteral("portfolio.example.com"), service);
    const QString docs = workspace.addProject(
        QStringLiteral("docs"), {{QStringLiteral("build"), QStringLiteral("hugo --minify")}},
        QStringLiteral("docs.example.com"), service);
    // This project gets no site, unlike the other three; the tour later opens the launch target
    // form through its launchRow.
    const QString landing = workspace.addProject(
        QStringLiteral("landing-page"), {{QStringLiteral("build"), QStringLiteral("vite build")}});
    // Published by mistake: a file of secrets and two names that are one on some hosts.
    test::writeFile(blog + QStringLiteral("/_site/.env"), "API_TOKEN=abc123\n");
    // The two names differ only in case. On a file system that ignores case these writes would end
    // up in one file, and the preview would have no clash to show.
    test::writeFile(blog + QStringLiteral("/_site/About.html"), "<h1>About</h1>\n");
    test::writeFile(blog + QStringLiteral("/_site/about.html"), "<h1>about</h1>\n");
    // The project list must be on disk before the window starts, because the tour then waits for
    // the saved projects to load.
    test::SampleWorkspace::saveProjectList({blog, portfolio, docs, landing});
    test::SampleWorkspace::installSampleBun();

    // Made before the window, so that it goes after it.
    std::unique_ptr<AppContext> context;
    MainAppWindow window;
    g_window = &window;
    // The context needs the window to be built, yet has to outlive it, hence the empty pointer
    // declared earlier and filled here.
    context = makeWindowContext(&window);
    window.start(*context);
    // Keys in memory, so the tour needs no keyring; the service is the local one.
    auto credentials = std::make_shared<test::MemoryCredentialStore>();
    credentials->items[QStringLiteral("api_keys")] =
        QStringLiteral("{\"") + QString(service).remove(QStringLiteral("https://")) +
        QStringLiteral("\":\"sample-key\"}");
    context->platform().setCredentialStore(credentials);
    context->platform().setSystemAppearance(nullptr);
    // Addresses the tour opens are noted, not handed to a browser.
    context->platform().registerUrlOpener(std::make_shared<test::RecordingUrlOpener>());
    Theme::instance().setDark(false);
    window.setGeometry(0, 0, 1280, 800);
    window.show();
    // The order of the tests matters: store() goes through app(), so it may be called only once
    // the app exists and has its store.
    require(test::waitUntil([] { return app() && app()->hasStore() && !store().loading(); }, 10000),
            "the saved projects did not load");

    // One pass through the states in one theme. Branches on dark run a task or launch in the light
    // pass and merely select its row in the dark one, so the dark pass depends on a finished light
    // pass.
    const auto tour = [&](bool dark) {
        Theme::instance().setDark(dark);
        // Clears the selection, so that the home picture does not show the task or site that the
        // previous pass left selected.
        store().selectTask(nullptr);
        shoot(QStringLiteral("home"));

        if (!dark) {
            // The trailing widget is the row's button, which starts the task. A click on the row
            // itself, as in the dark branch, brings up the output of the earlier run.
            click(row(blog, QStringLiteral("taskRow:build"))->trailingWidget());
            require(test::waitUntil(
                        [&] {
                            const TaskPtr task = store().selectedTask();
                            return task && task->status() == TaskStatus::success;
                        },
                        10000),
                    "the build task did not finish");
        } else {
            click(row(blog, QStringLiteral("taskRow:build")));
        }
        shoot(QStringLiteral("task-output"));

        if (!dark) {
            click(row(portfolio, QStringLiteral("taskRow:fail"))->trailingWidget());
            require(test::waitUntil(
                        [&] {
                            // The build task may still be selected at first, but it ended in
                            // success, so this wait cannot pass on it by accident.
                            const TaskPtr task = store().selectedTask();
                            return task && task->status() == TaskStatus::failed;
                        },
                        10000),
                    "the failing task did not end");
            // A launch that the service refuses to finalize, then one that goes live: the
            // launch view shows the second with both under it, in the site's history.
            const auto launchPortfolio = [&](TaskStatus expected) {
                // Starts the launch with the row's button and waits for the expected end. On the
                // second call the site still shows the failure of the first, and as success is
                // expected then, the old status does not end the wait early.
                click(row(portfolio, QStringLiteral("siteRow:portfolio.example.com"))
                          ->trailingWidget());
                require(test::waitUntil(
                            [&] {
                                const SitePtr site = store().selectedSite();
                                return site && site->status() == expected;
                            },
                            20000),
                        "the launch did not end");
            };
            server.setAnswer(test::PublicationTestServer::kFinalizePath,
                             test::Answer::withStatus(503));
            launchPortfolio(TaskStatus::failed);
            // Without this the 503 would stay in place and the second launch would fail like the
            // first.
            server.clearAnswers();
            launchPortfolio(TaskStatus::success);
        } else {
            click(row(portfolio, QStringLiteral("siteRow:portfolio.example.com")));
        }
        shoot(QStringLiteral("launch"));

        // A preview from the project's menu: what a launch would send, and what looks published
        // by mistake.
        click(find<LeftPane>(QStringLiteral("leftPane"))
                  ->tile(blog)
                  ->findChild<QWidget*>(QStringLiteral("projectMenu")));
        settle();
        // The click has returned with the menu still open, so the menu can be fetched as the
        // active popup and photographed. A menu that blocked until it closed would halt the tour
        // here.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        require(menu, "the project menu did not open");
        shoot(QStringLiteral("project-menu"));
        QAction* preview = nullptr;
        for (QAction* action : menu->actions())
            if (action->data() == QStringLiteral("preview:blog.example.com"))
                preview = action;
        require(preview, "the menu has no preview");
        // The action found above is used after the menu closes. Nothing returns to the event loop
        // in between, so the action is still alive even if closing schedules the menu for
        // deletion.
        menu->close();
        if (!dark) {
            preview->trigger();
            require(test::waitUntil(
                        [&] {
                            // A status other than running also holds before the preview has begun.
                            // The last step must therefore be titled Preview as well, and the list
                            // is checked for being empty before last() is called.
                            const SitePtr site = store().selectedSite();
                            return site && site->status() != TaskStatus::running &&
                                   !site->steps().isEmpty() &&
                                   site->steps().last()->title() == QLatin1String("Preview");
                        },
                        20000),
                    "the preview did not end");
        } else {
            click(row(blog, QStringLiteral("siteRow:blog.example.com")));
        }
        shoot(QStringLiteral("launch-preview"));

        if (!dark) {
            click(row(docs, QStringLiteral("siteRow:docs.example.com"))->trailingWidget());
            // The launch stays parked at this question, since the tour picks a row but never
            // confirms it. The dark pass can thus select the site and find the same team rows
            // again.
            require(test::waitUntil([&] { return store().teamSelectionPending(); }, 20000),
                    "the launch did not ask for a team");
        } else {
            click(row(docs, QStringLiteral("siteRow:docs.example.com")));
        }
        settle();
        click(find<QWidget>(QStringLiteral("teamRow:team-7")));
        shoot(QStringLiteral("team-choice"));

        find<LeftPane>(QStringLiteral("leftPane"))->tile(landing)->confirmRemoval();
        settle();
        shoot(QStringLiteral("remove-dialog"));
        // Dismisses the question without removing anything; the landing project is needed again
        // further down and in the next pass.
        closeDialog(QStringLiteral("removeProjectDialog"));

        // The forms.
        click(find<QWidget>(QStringLiteral("createButton")));
        settle();
        shoot(QStringLiteral("create-form"));
        // Submits the form with nothing filled in, to show how it marks its errors.
        click(find<QWidget>(QStringLiteral("createProjectButton")));
        shoot(QStringLiteral("create-form-invalid"));

        store().showProjectConfiguration(store().projects().at(0));
        // The form appears before its contents do, so the wait asks for a task card inside it and
        // not just for the form.
        require(test::waitUntil(
                    [] {
                        auto* form =
                            g_window->findChild<QWidget*>(QStringLiteral("projectConfigForm"));
                        return form && form->findChild<QWidget*>(QStringLiteral("taskCard"));
                    },
                    5000),
                "the configuration form did not load");
        shoot(QStringLiteral("configure-form"));

        click(row(landing, QStringLiteral("launchRow")));
        settle();
        shoot(QStringLiteral("launch-target-form"));

        click(find<QWidget>(QStringLiteral("settingsRow")));
        require(test::waitUntil(
                    [] { return g_window->findChild<QWidget*>(QStringLiteral("keyCard")); }, 5000),
                "the settings did not load");
        shoot(QStringLiteral("settings-form"));

        // A key requested from the service, waiting for approval in the browser.
        auto* request = find<QWidget>(QStringLiteral("requestKeyButton"));
        click(request);
        // The visibility test matters in the dark pass, where a dialog closed in the first pass
        // may still exist under the same name.
        require(test::waitUntil(
                    [] {
                        for (QWidget* widget : QApplication::topLevelWidgets())
                            if (widget->objectName() == QLatin1String("approvalDialog") &&
                                widget->isVisible())
                                return true;
                        return false;
                    },
                    10000),
                "the approval dialog did not show");
        shoot(QStringLiteral("approval-dialog"));
        closeDialog(QStringLiteral("approvalDialog"));

        // A package.json that cannot be read: the configuration form says why.
        const QByteArray good = test::readFile(landing + QStringLiteral("/package.json"));
        // The object is never closed, so this is not valid JSON. The bytes read just before are
        // kept to put the file back afterwards.
        test::writeFile(landing + QStringLiteral("/package.json"), "{\"name\": \"landing-page\",");
        store().showProjectConfiguration(
            find<LeftPane>(QStringLiteral("leftPane"))->tile(landing)->project());
        require(
            test::waitUntil(
                [] {
                    // The band may exist while hidden, so finding it is not enough; it has to be
                    // visible before the picture is taken.
                    return g_window->findChild<QWidget*>(QStringLiteral("errorBand")) &&
                           g_window->findChild<QWidget*>(QStringLiteral("errorBand"))->isVisible();
                },
                5000),
            "the configuration form did not show its error");
        shoot(QStringLiteral("configure-form-error"));
        // Restored before the form closes, so that the dark pass starts from a readable project
        // again.
        test::writeFile(landing + QStringLiteral("/package.json"), good);
        store().hideProjectConfiguration();
        settle();
    };
    // Light has to come first: the dark pass shows the task output, launches and pending team
    // question that this call produces.
    tour(false);
    tour(true);
    return 0;
}
