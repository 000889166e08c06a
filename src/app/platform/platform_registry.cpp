/*
 * Stores the facilities handed over at start. The macro writes the register methods, which also
 * note a label in m_order; the set methods only store the pointer.
 */
#include "platform/platform_registry.h"

namespace vok {

// Defines one register method. Registering the same type again replaces the facility but appends
// its label a second time. The label must be a string literal, because QStringLiteral needs one.
#define VOK_REGISTER(Type, member, label)                                                          \
    void PlatformRegistry::register##Type(std::shared_ptr<Type> facility) {                        \
        member = std::move(facility);                                                              \
        m_order.append(QStringLiteral(label));                                                     \
    }

VOK_REGISTER(DirectoryPicker, m_directoryPicker, "directory picker")
VOK_REGISTER(FolderBookmarks, m_folderBookmarks, "folder bookmarks")
VOK_REGISTER(StandardDirectories, m_standardDirectories, "standard directories")
VOK_REGISTER(ScreenInfo, m_screenInfo, "screen information")
VOK_REGISTER(KeyValuePreferences, m_keyValuePreferences, "key-value preferences")
VOK_REGISTER(UrlOpener, m_urlOpener, "URL opener")
VOK_REGISTER(WindowManager, m_windowManager, "window manager")
#undef VOK_REGISTER

void PlatformRegistry::setCredentialStore(std::shared_ptr<CredentialStore> facility) {
    m_credentialStore = std::move(facility);
}

void PlatformRegistry::setClipboard(std::shared_ptr<Clipboard> facility) {
    m_clipboard = std::move(facility);
}

void PlatformRegistry::setSystemAppearance(std::shared_ptr<SystemAppearance> facility) {
    m_systemAppearance = std::move(facility);
}

void PlatformRegistry::setDesktopNotifications(std::shared_ptr<DesktopNotifications> facility) {
    m_desktopNotifications = std::move(facility);
}

// Assigning a fresh registry empties the recorded order along with the pointers, so a new field is
// reset without a change here. A facility that someone else still shares stays alive.
void PlatformRegistry::clear() {
    *this = PlatformRegistry();
}

} // namespace vok
