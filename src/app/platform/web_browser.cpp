/*
 * Lets only text that parses as a web address reach the platform's opener; a missing opener or a
 * refusal gives false.
 */
#include "platform/web_browser.h"

#include "util/web_address.h"

namespace vok {

WebBrowser::WebBrowser(std::shared_ptr<UrlOpener> opener) : m_opener(std::move(opener)) {}

bool WebBrowser::open(const QString& text) const {
    const auto url = WebAddress::parseWebUrl(text);
    if (!url || !m_opener || !m_opener->canOpen(*url))
        return false;
    return m_opener->open(*url);
}

} // namespace vok
