#include "net/network_errors.h"

#include <QNetworkReply>

namespace vok {

QString networkErrorText(const QNetworkReply& reply) {
    const QString host = reply.url().host();
    switch (reply.error()) {
    case QNetworkReply::SslHandshakeFailedError:
        // The certificate checks are Qt's defaults against the system's CA store; they are never
        // relaxed, so the user is told which host failed them and why.
        return QStringLiteral("Cannot connect securely to %1: %2").arg(host, reply.errorString());
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return QStringLiteral("Cannot reach %1 through the proxy: %2")
            .arg(host, reply.errorString());
    default:
        return reply.errorString();
    }
}

} // namespace vok
