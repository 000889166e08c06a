/*
 * Fills a registry with bookmarks, folders, preferences and credentials, then moves it into a new
 * AppContext. It registers no directory picker, URL opener or window manager, so code shared with
 * the window must allow for their absence.
 */
#include "context/tool_context.h"

#include "app_info.h"
#include "platform/keychain_credential_store.h"
#include "platform/path_folder_bookmarks.h"
#include "platform/qt_standard_directories.h"
#include "platform/settings_key_value_preferences.h"

namespace vok {

std::unique_ptr<AppContext> makeToolContext() {
    PlatformRegistry platform;
    platform.registerFolderBookmarks(std::make_shared<PathFolderBookmarks>());
    platform.registerStandardDirectories(std::make_shared<QtStandardDirectories>());
    platform.registerKeyValuePreferences(std::make_shared<SettingsKeyValuePreferences>());
    platform.setCredentialStore(
        std::make_shared<KeychainCredentialStore>(QString::fromUtf8(kBundleIdentifier)));
    return std::make_unique<AppContext>(std::move(platform));
}

} // namespace vok
