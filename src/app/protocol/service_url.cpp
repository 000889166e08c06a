#include "protocol/service_url.h"

namespace vok {

QString normalizeServiceUrl(const QString& service) {
    // Case-sensitive on purpose: "HTTPS://host" is not recognised and gets a second scheme,
    // which fails loudly instead of silently reaching another address.
    if (service.startsWith(QLatin1String("http://")) ||
        service.startsWith(QLatin1String("https://")))
        return service;
    return QStringLiteral("https://") + service;
}

} // namespace vok
