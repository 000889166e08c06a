#pragma once

#include <optional>

#include <QString>
#include <QUrl>

namespace vok {

// Addresses that come from outside the app (a service's answer, task output, what the user
// typed) and are opened in the browser. Only http and https addresses are ever opened: any
// other scheme (file, a desktop handler) is treated as an address that cannot be opened (see
// WebBrowser).
class WebAddress {
public:
    // text as a URL that may go to the browser: an http or https URL with a host.
    static std::optional<QUrl> parseWebUrl(const QString& text);

    // A hosting provider as the user typed it, made into an address: "https://" in front,
    // unless it already starts with "http://" or "https://".
    static QString withScheme(const QString& hostOrUrl);
};

} // namespace vok
