/*
 * Hands a URL to the desktop only when it is valid and has one of four schemes; open asks canOpen
 * first, so others return false unopened.
 */
#include "platform/desktop/desktop_url_opener.h"

#include <QDesktopServices>

namespace vok {

bool DesktopUrlOpener::canOpen(const QUrl& url) const {
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                             scheme == QLatin1String("file") || scheme == QLatin1String("mailto"));
}

bool DesktopUrlOpener::open(const QUrl& url) {
    return canOpen(url) && QDesktopServices::openUrl(url);
}

} // namespace vok
