/*
 * Fills a registry with the desktop's facilities and moves it into a new AppContext. The
 * bookmarks, folders, preferences and credential store are of the same classes as in
 * makeToolContext, which lets both contexts work on the same stored data; the rest serve the
 * desktop session.
 */
#include "context/window_context.h"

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
#include "platform/qt_standard_directories.h"
#include "platform/settings_key_value_preferences.h"

namespace vok {

std::unique_ptr<AppContext> makeWindowContext(QWidget* window) {
    PlatformRegistry platform;
    platform.registerDirectoryPicker(std::make_shared<DialogDirectoryPicker>());
    platform.registerFolderBookmarks(std::make_shared<PathFolderBookmarks>());
    platform.registerStandardDirectories(std::make_shared<QtStandardDirectories>());
    platform.registerScreenInfo(std::make_shared<GuiScreenInfo>());
    platform.registerKeyValuePreferences(std::make_shared<SettingsKeyValuePreferences>());
    platform.registerUrlOpener(std::make_shared<DesktopUrlOpener>());
    platform.registerWindowManager(std::make_shared<WidgetWindowManager>(window));
    // The identifier must stay the one makeToolContext passes, or the window and the tool would
    // look for keys under different names.
    platform.setCredentialStore(
        std::make_shared<KeychainCredentialStore>(QString::fromUtf8(kBundleIdentifier)));
    platform.setClipboard(std::make_shared<GuiClipboard>());
    platform.setSystemAppearance(std::make_shared<PortalSystemAppearance>());
    platform.setDesktopNotifications(std::make_shared<FreedesktopNotifications>());
    // The registry is moved from here, so a new facility has to be registered above this line.
    return std::make_unique<AppContext>(std::move(platform));
}

} // namespace vok
