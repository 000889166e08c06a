/*
 * Decides which texts become browser addresses, and completes a typed host into an address.
 */
#include "util/web_address.h"

namespace vok {

std::optional<QUrl> WebAddress::parseWebUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    // Text without a scheme, such as "example.org", parses as a relative path with no host, so it
    // gives nothing.
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    return url;
}

QString WebAddress::withScheme(const QString& hostOrUrl) {
    if (hostOrUrl.startsWith(QLatin1String("http://")) ||
        hostOrUrl.startsWith(QLatin1String("https://")))
        return hostOrUrl;
    return QStringLiteral("https://") + hostOrUrl;
}

} // namespace vok
