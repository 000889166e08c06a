#pragma once

#include <memory>

#include <QString>

#include "platform/url_opener.h"

namespace vok {

// The user's browser, for addresses that come from outside the app. Cheap to copy: copies share
// the platform's opener.
class WebBrowser {
public:
    // opener: the platform's URL opener; without one nothing opens.
    explicit WebBrowser(std::shared_ptr<UrlOpener> opener = nullptr);

    // Opens text with the opener when it is an http or https address (see
    // WebAddress::parseWebUrl) and the opener says it can open it. Gives whether it was handed
    // over.
    bool open(const QString& text) const;

private:
    std::shared_ptr<UrlOpener> m_opener;
};

} // namespace vok
