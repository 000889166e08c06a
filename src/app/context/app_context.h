#pragma once

#include <memory>

#include "platform/platform_registry.h"
#include "platform/web_browser.h"
#include "publish/launch_service.h"
#include "services/binary_manager.h"
#include "services/preferences_service.h"
#include "services/project_service.h"

namespace vok {

class LaunchHistory;

// What one start of the app is made of for as long as it runs: the platform's facilities and
// the services made on them. Made once, by makeWindowContext for the window or makeToolContext
// for vok, and handed by reference to what needs it; nothing reaches it any other way. The
// services are made on first use, from the facilities as they are then (a test may put its own
// in place before the app starts).
class AppContext {
public:
    explicit AppContext(PlatformRegistry platform);

    PlatformRegistry& platform() { return m_platform; }
    const PlatformRegistry& platform() const { return m_platform; }
    // Settings, the saved project list and the API keys, on the platform's preferences,
    // bookmarks and credential store.
    PreferencesService& preferences();
    // The managed runtime, kept in the platform's support folder.
    const std::shared_ptr<BinaryManager>& binaries();
    // A project service on these facilities: the runtime above, the platform's folder picker.
    std::shared_ptr<ProjectService> makeProjectService();
    // A launch service whose builds run on the runtime above, with the cache folder below.
    std::unique_ptr<LaunchService> makeLaunchService();
    // The platform's cache folder; none when the platform has no folders.
    QString cacheDirectory() const;
    // The sites' launch histories, in the support folder; none when the platform has no folders.
    std::shared_ptr<const LaunchHistory> launchHistory() const;
    WebBrowser browser() const { return WebBrowser(m_platform.urlOpener()); }

    // The organisation and application names under which settings, keys and the support folder
    // are kept: the window and vok share them. Call once, after the application object exists.
    static void nameApplication();

private:
    PlatformRegistry m_platform;
    std::unique_ptr<PreferencesService> m_preferences;
    std::shared_ptr<BinaryManager> m_binaries;
};

} // namespace vok
