#include "main_app_window.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>

#include "app.h"
#include "app_info.h"
#include "platform/desktop/desktop_url_opener.h"
#include "platform/desktop/dialog_directory_picker.h"
#include "platform/desktop/freedesktop_notifications.h"
#include "platform/desktop/gui_clipboard.h"
#include "platform/desktop/gui_screen_info.h"
#include "platform/desktop/portal_system_appearance.h"
#include "platform/desktop/widget_window_manager.h"
#include "platform/keychain_credential_store.h"
#include "platform/path_folder_bookmarks.h"
#include "platform/platform_registry.h"
#include "platform/qt_standard_directories.h"
#include "platform/settings_key_value_preferences.h"
#include "ui/shell/app_host.h"

namespace vok {

QRect MainAppWindow::initialFrame() {
    QRect frame(0, 0, 1200, 800);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        frame.moveCenter(screen->availableGeometry().center());
    return frame;
}

MainAppWindow::MainAppWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QString::fromUtf8(kAppTitle));
    setGeometry(initialFrame());

    auto* fileMenu = menuBar()->addMenu(QStringLiteral("&File"));
    auto* quit = fileMenu->addAction(QStringLiteral("&Quit"));
    quit->setShortcut(QKeySequence::Quit);
    // Quitting is a close request like the title bar's, so the library can shut down first.
    connect(quit, &QAction::triggered, this, &QWidget::close);

    m_host = new AppHost(this);
    const QRect frame = geometry();
    setCentralWidget(m_host);
    setGeometry(frame);
    setMinimumSize(kMinimumWindowWidth, kMinimumWindowHeight);
    registerPlatformFacilities();
    // The library starts from the event loop, once the window is fully made.
    QTimer::singleShot(0, m_host, [host = m_host] { appMain(host); });
}

void MainAppWindow::registerPlatformFacilities() {
    auto& registry = PlatformRegistry::instance();
    registry.registerDirectoryPicker(std::make_shared<DialogDirectoryPicker>());
    registry.registerFolderBookmarks(std::make_shared<PathFolderBookmarks>());
    registry.registerStandardDirectories(std::make_shared<QtStandardDirectories>());
    registry.registerScreenInfo(std::make_shared<GuiScreenInfo>());
    registry.registerKeyValuePreferences(std::make_shared<SettingsKeyValuePreferences>());
    registry.registerUrlOpener(std::make_shared<DesktopUrlOpener>());
    registry.registerWindowManager(std::make_shared<WidgetWindowManager>(this));
    registry.setCredentialStore(
        std::make_shared<KeychainCredentialStore>(QString::fromUtf8(kBundleIdentifier)));
    registry.setClipboard(std::make_shared<GuiClipboard>());
    registry.setSystemAppearance(std::make_shared<PortalSystemAppearance>());
    registry.setDesktopNotifications(std::make_shared<FreedesktopNotifications>());
}

} // namespace vok
