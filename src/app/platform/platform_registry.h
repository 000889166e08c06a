/*
 * Holds the platform facilities as shared pointers, so that the code using them depends on the
 * interfaces and not on a concrete platform. The start code fills it through the register and set
 * methods, and users then fetch what they need through the getters. The getters neither create nor
 * check anything, so a facility must be put in before it is fetched.
 */
#pragma once

#include <memory>

#include <QStringList>

#include "platform/clipboard.h"
#include "platform/credential_store.h"
#include "platform/desktop_notifications.h"
#include "platform/directory_picker.h"
#include "platform/folder_bookmarks.h"
#include "platform/key_value_preferences.h"
#include "platform/screen_info.h"
#include "platform/standard_directories.h"
#include "platform/system_appearance.h"
#include "platform/url_opener.h"
#include "platform/window_manager.h"

namespace vok {

// The platform facilities of one start of the app, held by its AppContext. The seven
// facilities of the window are recorded in the order of their registration; the credential
// store, the clipboard, the system appearance and the desktop notifications are set beside
// them. A facility that was not given is null.
class PlatformRegistry {
public:
    // The register methods take shared ownership and add a label to the registration order. A null
    // facility is stored as given, and its label is still recorded.
    void registerDirectoryPicker(std::shared_ptr<DirectoryPicker> facility);
    void registerFolderBookmarks(std::shared_ptr<FolderBookmarks> facility);
    void registerStandardDirectories(std::shared_ptr<StandardDirectories> facility);
    void registerScreenInfo(std::shared_ptr<ScreenInfo> facility);
    void registerKeyValuePreferences(std::shared_ptr<KeyValuePreferences> facility);
    void registerUrlOpener(std::shared_ptr<UrlOpener> facility);
    void registerWindowManager(std::shared_ptr<WindowManager> facility);
    // The set methods replace the facility without touching the registration order, so they can be
    // called at any point without changing what registrationOrder() gives.
    void setCredentialStore(std::shared_ptr<CredentialStore> facility);
    void setClipboard(std::shared_ptr<Clipboard> facility);
    void setSystemAppearance(std::shared_ptr<SystemAppearance> facility);
    void setDesktopNotifications(std::shared_ptr<DesktopNotifications> facility);

    const QStringList& registrationOrder() const { return m_order; }

    // The getters return a copy of the shared pointer, so a facility stays alive for its holder
    // even after clear() or a replacement. Test the result for null before using it.
    std::shared_ptr<DirectoryPicker> directoryPicker() const { return m_directoryPicker; }
    std::shared_ptr<FolderBookmarks> folderBookmarks() const { return m_folderBookmarks; }
    std::shared_ptr<StandardDirectories> standardDirectories() const {
        return m_standardDirectories;
    }
    std::shared_ptr<ScreenInfo> screenInfo() const { return m_screenInfo; }
    std::shared_ptr<KeyValuePreferences> keyValuePreferences() const {
        return m_keyValuePreferences;
    }
    std::shared_ptr<UrlOpener> urlOpener() const { return m_urlOpener; }
    std::shared_ptr<WindowManager> windowManager() const { return m_windowManager; }
    std::shared_ptr<CredentialStore> credentialStore() const { return m_credentialStore; }
    std::shared_ptr<Clipboard> clipboard() const { return m_clipboard; }
    std::shared_ptr<SystemAppearance> systemAppearance() const { return m_systemAppearance; }
    std::shared_ptr<DesktopNotifications> desktopNotifications() const {
        return m_desktopNotifications;
    }

    // Forgets every facility (tests).
    void clear();

private:
    // Labels such as "directory picker", one per register call, in call order.
    QStringList m_order;
    std::shared_ptr<DirectoryPicker> m_directoryPicker;
    std::shared_ptr<FolderBookmarks> m_folderBookmarks;
    std::shared_ptr<StandardDirectories> m_standardDirectories;
    std::shared_ptr<ScreenInfo> m_screenInfo;
    std::shared_ptr<KeyValuePreferences> m_keyValuePreferences;
    std::shared_ptr<UrlOpener> m_urlOpener;
    std::shared_ptr<WindowManager> m_windowManager;
    // From here on the fields are filled by the set methods and leave no label in m_order.
    std::shared_ptr<CredentialStore> m_credentialStore;
    std::shared_ptr<Clipboard> m_clipboard;
    std::shared_ptr<SystemAppearance> m_systemAppearance;
    std::shared_ptr<DesktopNotifications> m_desktopNotifications;
};

} // namespace vok
