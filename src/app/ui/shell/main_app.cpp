#include "ui/shell/main_app.h"

#include <csignal>

#include <QApplication>
#include <QVBoxLayout>

#include "app_info.h"
#include "platform/signal_bridge.h"
#include "store/completion_notifier.h"
#include "store/project_provider.h"
#include "ui/controls/accessibility.h"
#include "ui/shell/home_screen.h"
#include "ui/theme/theme.h"

namespace vok {

MainApp::MainApp(AppContext& context, QWidget* parent, StoreFactory makeStore)
    : QWidget(parent), m_context(context), m_windowManager(context.platform().windowManager()),
      m_makeStore(std::move(makeStore)) {
    setWindowTitle(QString::fromUtf8(kAppTitle));
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance()))
        Theme::instance().install(*application);
    Accessibility::install();
    if (const auto appearance = m_context.platform().systemAppearance())
        appearance->watch(
            [](std::optional<bool> dark) { Theme::instance().setSystemPreference(dark); });
    if (m_windowManager)
        m_windowManager->addListener(this);
    // SIGINT and SIGTERM end the app (see handleShutdownSignals); what the store runs is ended
    // first.
    connect(&SignalBridge::instance(), &SignalBridge::received, this, [this](int signum) {
        if ((signum == SIGINT || signum == SIGTERM) && m_store)
            m_store->dispose();
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new HomeScreen(this));
}

MainApp::~MainApp() {
    if (m_windowManager)
        m_windowManager->removeListener(this);
}

ProjectProvider& MainApp::store() {
    if (!m_store) {
        if (m_makeStore) {
            m_store = m_makeStore(this);
        } else {
            ProjectProvider::Services services;
            services.projectService = m_context.makeProjectService();
            services.preferences = &m_context.preferences();
            services.binaryManager = m_context.binaries();
            services.launchService = m_context.makeLaunchService();
            m_store = new ProjectProvider(std::move(services), this);
        }
        if (auto notifications = m_context.platform().desktopNotifications())
            new CompletionNotifier(*m_store, std::move(notifications), m_windowManager, m_store);
    }
    return *m_store;
}

void MainApp::onWindowClose() {
    closeWindow();
}

QCoro::Task<void> MainApp::closeWindow() {
    // Ctrl+Q pressed twice, or a close request while the first one shuts down.
    if (m_closing)
        co_return;
    m_closing = true;
    // The window manager outlives this widget, which goes with the window.
    auto windowManager = m_windowManager;
    if (ProjectProvider* store = m_store) {
        store->dispose();
        // The window goes at once; the app lives on until the tasks' processes have ended
        // (a process that ignores SIGTERM is killed after its grace) and the list is saved.
        if (windowManager)
            windowManager->hide();
        co_await store->whenStopped();
    }
    if (windowManager)
        co_await windowManager->destroy();
}

} // namespace vok
