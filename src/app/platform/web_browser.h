#pragma once

#include <QString>

namespace vok {

// The user's browser, for addresses that come from outside the app.
class WebBrowser {
public:
    // Opens text with the platform's URL opener when it is an http or https address (see
    // WebAddress::parseWebUrl) and the opener says it can open it. Gives whether it was handed
    // over.
    static bool open(const QString& text);
};

} // namespace vok
