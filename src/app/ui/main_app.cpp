/*
 * Fills the window with the home screen, listens to the window manager for as long as the widget
 * lives, and on a close request disposes of the global store before awaiting the window's
 * destruction.
 */
#include "ui/main_app.h"

#include <QVBoxLayout>

#include "app_info.h"
#include "store/project_provider.h"
#include "ui/home_screen.h"

namespace vok {

MainApp::MainApp(std::shared_ptr<WindowManager> windowManager, QWidget* parent)
    : QWidget(parent), m_windowManager(std::move(windowManager)) {
    setWindowTitle(QString::fromUtf8(kAppTitle));
    if (m_windowManager)
        m_windowManager->addListener(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new HomeScreen(this));
}

MainApp::~MainApp() {
    if (m_windowManager)
        m_windowManager->removeListener(this);
}

ProjectProvider& MainApp::store() {
    // The store is a child of this widget, which deletes it.
    if (!m_store)
        m_store = new ProjectProvider(nullptr, nullptr, this);
    return *m_store;
}

void MainApp::onWindowClose() { closeWindow(); }

QCoro::Task<void> MainApp::closeWindow() {
    // Asking globalInstance instead of store() keeps a close from making a store that no screen
    // had asked for.
    if (ProjectProvider* store = ProjectProvider::globalInstance())
        store->dispose();
    // The window manager outlives this widget, which goes with the window.
    auto windowManager = m_windowManager;
    if (windowManager)
        co_await windowManager->destroy();
}

} // namespace vok
