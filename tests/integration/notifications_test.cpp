// Notifications of ended tasks and launches over a real session bus (run inside
// dbus-run-session): a stand-in for org.freedesktop.Notifications, served from this process,
// records what it is asked to show and sends ActionInvoked as a click would. The store runs real
// tasks (a fake Bun) and real launches (the local publication service).

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include "platform/desktop/freedesktop_notifications.h"
#include "platform/window_manager.h"
#include "store/completion_notifier.h"
#include "store/project_provider_fixture.h"
#include "support/publication_test_server.h"
#include "support/wait.h"

namespace vok {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

// The notification server's interface, as far as showing goes.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        uint id;
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    QList<Shown> shown;

    // Sends ActionInvoked for a shown notification, as the server does when it is clicked,
    // then NotificationClosed (reason 2: dismissed by the user).
    void click(uint id) {
        QDBusMessage invoked =
            QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
        invoked << id << QStringLiteral("default");
        QDBusConnection::sessionBus().send(invoked);
        QDBusMessage closed =
            QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("NotificationClosed"));
        closed << id << uint(2);
        QDBusConnection::sessionBus().send(closed);
    }

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout) {
        Q_UNUSED(replacesId)
        Q_UNUSED(appIcon)
        Q_UNUSED(expireTimeout)
        const uint id = uint(shown.size()) + 1;
        shown.append({id, appName, summary, body, actions, hints});
        return id;
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
};

namespace {

// The window as the notifier sees it: active or not, and how often it was brought forward.
class FakeWindow final : public WindowManager {
public:
    bool active = false;
    int broughtToFront = 0;

    void initialize() override {}
    void setPreventClose(bool) override {}
    void addListener(WindowListener*) override {}
    void removeListener(WindowListener*) override {}
    bool isActive() const override { return active; }
    void bringToFront() override {
        ++broughtToFront;
        active = true;
    }
    void hide() override {}
    QCoro::Task<void> destroy() override { co_return; }
};

const QString kApiKey = QStringLiteral("stored-api-key");

// Stands in for Bun: the scripts of the project below.
const QByteArray kFakeBun = R"SH(#!/bin/sh
case "$2" in
build) if [ -f "$(dirname "$0")/build-fails" ]; then echo "failing" >&2; exit 2; fi; exit 0 ;;
check) echo "fine"; exit 0 ;;
serve) echo ready; exec sleep 30 ;;
esac
echo "unknown $2"; exit 9
)SH";

class NotificationsTest : public test::ProjectProviderFixture {
protected:
    void SetUp() override {
        test::ProjectProviderFixture::SetUp();
        test::writeFile(m_bun, kFakeBun);
        ASSERT_TRUE(m_bus.isConnected()) << "run inside dbus-run-session";
    }
    void TearDown() override {
        m_bus.unregisterObject(kPath);
        m_bus.unregisterService(kService);
        test::ProjectProviderFixture::TearDown();
    }

    // The build script fails with status 2 from now on (a launch runs it first).
    void buildFails() { test::writeFile(m_support.filePath("binaries/bun-1.3.2/build-fails"), ""); }

    void serveNotifications() {
        ASSERT_TRUE(m_bus.registerObject(kPath, &m_server, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(m_bus.registerService(kService));
    }

    // A loaded store on a project with the fake Bun's scripts and one site on the local
    // publication service, watched by a notifier.
    std::unique_ptr<ProjectProvider> store() {
        const QString path = project(
            "blog",
            QStringLiteral(R"({"name":"blog","scripts":{"build":"b","serve":"s","check":"c"},)"
                           R"("vok":{"sites":{"prod":{"domain":"blog.example","service":"%1"}}}})")
                .arg(m_publication.serviceUrl())
                .toUtf8());
        test::writeFile(path + "/index.html", "<h1>blog</h1>");
        save({path});
        const QString service = m_publication.serviceUrl().mid(QStringLiteral("https://").size());
        setApiKey(service, kApiKey);
        m_publication.setAcceptedApiKey(kApiKey);
        auto store = loadedStore();
        m_notifier = std::make_unique<CompletionNotifier>(
            *store, std::make_shared<FreedesktopNotifications>(), m_window);
        return store;
    }

    // Runs a task to its end.
    static void runTask(ProjectProvider& store, const QString& name) {
        const ProjectPtr project = store.projects()[0];
        test::run(store.toggleTask(project, taskNamed(project, name)));
        ASSERT_TRUE(waitFor([&] {
            const TaskPtr task = listedTask(store, name);
            return task && task->status() != TaskStatus::running;
        }));
    }

    QDBusConnection m_bus = QDBusConnection::sessionBus();
    FakeNotificationServer m_server;
    std::shared_ptr<FakeWindow> m_window = std::make_shared<FakeWindow>();
    test::PublicationTestServer m_publication;
    std::unique_ptr<CompletionNotifier> m_notifier;
};

TEST_F(NotificationsTest, FailedTaskInTheBackgroundIsNotifiedAndTheClickShowsIt) {
    buildFails();
    serveNotifications();
    auto store = this->store();
    runTask(*store, "build");
    ASSERT_TRUE(test::waitUntil([&] { return !m_server.shown.isEmpty(); }));
    const auto& shown = m_server.shown.first();
    EXPECT_EQ(shown.summary, "build failed (exit 2)");
    EXPECT_EQ(shown.body, "blog");
    EXPECT_EQ(shown.appName, "Vantre Vok");
    EXPECT_TRUE(shown.actions.contains("default"));
    EXPECT_EQ(shown.hints.value("desktop-entry").toString(), "dev.trenno.vok");

    // The user looks at another task, then clicks the notification.
    store->selectTask(listedTask(*store, "check"));
    m_server.click(shown.id);
    ASSERT_TRUE(test::waitUntil([&] { return m_window->broughtToFront == 1; }));
    EXPECT_EQ(store->selectedTask(), listedTask(*store, "build"));
    EXPECT_EQ(m_server.shown.size(), 1);
}

TEST_F(NotificationsTest, LaunchInTheBackgroundIsNotifiedAndTheClickShowsTheSite) {
    serveNotifications();
    auto store = this->store();
    const ProjectPtr project = store->projects()[0];
    test::run(store->toggleLaunch(project, siteNamed(project, "prod")));
    ASSERT_EQ(siteNamed(store->projects()[0], "prod")->status(), TaskStatus::success);
    ASSERT_TRUE(test::waitUntil([&] { return !m_server.shown.isEmpty(); }));
    EXPECT_EQ(m_server.shown.first().summary, "blog.example launched");

    runTask(*store, "check");
    ASSERT_TRUE(test::waitUntil([&] { return m_server.shown.size() == 2; }));
    EXPECT_EQ(m_server.shown[1].summary, "check finished");
    EXPECT_EQ(store->selectedTask(), listedTask(*store, "check"));

    m_server.click(m_server.shown.first().id);
    ASSERT_TRUE(test::waitUntil([&] { return m_window->broughtToFront == 1; }));
    EXPECT_EQ(store->selectedSite(), siteNamed(store->projects()[0], "prod"));
    EXPECT_EQ(store->selectedTask(), nullptr);
}

TEST_F(NotificationsTest, NothingWhileTheWindowIsActive) {
    buildFails();
    serveNotifications();
    auto store = this->store();
    m_window->active = true;
    runTask(*store, "build");
    runTask(*store, "check");
    // The notifier decides when the store reports the end; a round trip over the bus after that
    // would have brought any notification in.
    m_window->active = false;
    runTask(*store, "check");
    ASSERT_TRUE(test::waitUntil([&] { return !m_server.shown.isEmpty(); }));
    test::spin(100);
    ASSERT_EQ(m_server.shown.size(), 1);
    EXPECT_EQ(m_server.shown.first().summary, "check finished");
}

TEST_F(NotificationsTest, NothingForATaskTheUserStopped) {
    serveNotifications();
    auto store = this->store();
    const ProjectPtr project = store->projects()[0];
    test::run(store->toggleTask(project, taskNamed(project, "serve")));
    ASSERT_TRUE(waitFor([&] { return listedTask(*store, "serve")->output().contains("ready"); }));
    test::run(store->toggleTask(store->projects()[0], listedTask(*store, "serve")));
    EXPECT_EQ(listedTask(*store, "serve")->status(), TaskStatus::idle);
    // A task that ends by itself afterwards is notified, and is the only one.
    runTask(*store, "check");
    ASSERT_TRUE(test::waitUntil([&] { return !m_server.shown.isEmpty(); }));
    test::spin(100);
    ASSERT_EQ(m_server.shown.size(), 1);
    EXPECT_EQ(m_server.shown.first().summary, "check finished");
}

TEST_F(NotificationsTest, NoServiceMeansNoNotificationAndNoError) {
    buildFails();
    // Nobody owns the name on this bus: the call fails, quietly.
    auto store = this->store();
    runTask(*store, "build");
    test::spin(200);
    const TaskPtr build = listedTask(*store, "build");
    EXPECT_EQ(build->status(), TaskStatus::failed);
    EXPECT_EQ(build->lastExitCode(), 2);
    EXPECT_TRUE(m_server.shown.isEmpty());
    // A service that appears later gets the next one.
    serveNotifications();
    runTask(*store, "check");
    ASSERT_TRUE(test::waitUntil([&] { return !m_server.shown.isEmpty(); }));
    EXPECT_EQ(m_server.shown.first().summary, "check finished");
}

TEST(CompletionTexts, SummariesSayWhatEndedAndHow) {
    EXPECT_EQ(CompletionNotifier::taskSummary("build", 0), "build finished");
    EXPECT_EQ(CompletionNotifier::taskSummary("build", 2), "build failed (exit 2)");
    EXPECT_EQ(CompletionNotifier::taskSummary("build", -9), "build failed (signal 9)");
    EXPECT_EQ(CompletionNotifier::taskSummary("build", -1), "build could not start");
    EXPECT_EQ(CompletionNotifier::launchSummary("blog.example", true), "blog.example launched");
    EXPECT_EQ(CompletionNotifier::launchSummary("blog.example", false),
              "blog.example failed to launch");
}

} // namespace
} // namespace vok

#include "notifications_test.moc"
