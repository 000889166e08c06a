#pragma once

#include <QUrl>

namespace vok {

// Opens addresses in the user's browser (or the application registered for them).
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool canOpen(const QUrl& url) const = 0;
    // Returns whether the address was handed over.
    virtual bool open(const QUrl& url) = 0;
};

} // namespace vok
