#include "platform/web_browser.h"

#include "platform/platform_registry.h"
#include "util/web_address.h"

namespace vok {

bool WebBrowser::open(const QString& text) {
    const auto url = WebAddress::parseWebUrl(text);
    const auto opener = PlatformRegistry::instance().urlOpener();
    if (!url || !opener || !opener->canOpen(*url))
        return false;
    return opener->open(*url);
}

} // namespace vok
