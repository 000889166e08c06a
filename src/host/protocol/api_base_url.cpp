#include "host/protocol/api_base_url.h"

#include <QHostAddress>
#include <QStringList>
#include <QUrl>

namespace vok::host {

namespace {

bool isDigits(QStringView text) {
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return !text.isEmpty();
}

// A decimal number as a URL writes it: no sign, no leading zero, at most max.
bool isNumberUpTo(QStringView text, int max) {
    return isDigits(text) && text.size() <= 5 && (text.size() == 1 || text[0] != u'0') &&
           text.toInt() <= max;
}

bool isIpv4(const QString& name) {
    const QStringList parts = name.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts)
        if (!isNumberUpTo(part, 255))
            return false;
    return true;
}

// Lower-case letters, digits and hyphens in labels of 1 to 63, the last one starting with a
// letter: browsers read a name that ends in a number as an IPv4 address ("1.2.3", "a.0x1").
bool isDnsName(const QString& name) {
    if (name.size() > 253)
        return false;
    const QStringList labels = name.split(u'.');
    for (const QString& label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (const QChar c : label)
            if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-'))
                return false;
    }
    const QChar first = labels.last().front();
    return first >= u'a' && first <= u'z';
}

// scheme://host[:port] as browsers write an origin: lower case, without the scheme's default
// port; empty for anything but an http or https URL with a host.
QString originOf(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    if (!url.isValid() || host.isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return {};
    QString origin =
        scheme + QStringLiteral("://") + (host.contains(u':') ? u'[' + host + u']' : host);
    const int port = url.port();
    if (port >= 0 && port != (scheme == QLatin1String("https") ? 443 : 80))
        origin += u':' + QString::number(port);
    return origin;
}

} // namespace

ApiBaseUrl::ApiBaseUrl(const QString& listening, const QString& publicUrl)
    : m_scheme(QUrl(listening).scheme().toLower()), m_listening(listening), m_public(publicUrl) {}

QString ApiBaseUrl::forHost(QByteArrayView host) const {
    if (!m_public.isEmpty())
        return m_public;
    if (const std::optional<QString> named = authority(host))
        return m_scheme + QStringLiteral("://") + *named;
    return m_listening;
}

bool ApiBaseUrl::isOwnOrigin(QByteArrayView origin, QByteArrayView host) const {
    // An origin is a scheme, a host and maybe a port: nothing more.
    const QUrl url(QString::fromLatin1(origin), QUrl::StrictMode);
    if (!url.path().isEmpty() || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        return false;
    const QString given = originOf(url);
    if (given.isEmpty())
        return false;
    if (const std::optional<QString> named = authority(host);
        named && given == originOf(QUrl(m_scheme + QStringLiteral("://") + *named)))
        return true;
    return !m_public.isEmpty() && given == originOf(QUrl(m_public));
}

bool ApiBaseUrl::secure() const {
    return m_scheme == QLatin1String("https");
}

std::optional<QString> ApiBaseUrl::authority(QByteArrayView host) {
    // Longer than the longest DNS name with a port.
    if (host.isEmpty() || host.size() > 253 + 6)
        return std::nullopt;
    const QString text = QString::fromLatin1(host).toLower();
    QString name;
    qsizetype end = 0; // where the port's colon is, if any
    if (text.startsWith(u'[')) {
        end = text.indexOf(u']') + 1;
        if (end == 0)
            return std::nullopt;
        const QString inner = text.mid(1, end - 2);
        QHostAddress address;
        // A zone ("%eth0") is written "%25eth0" in a URL; a Host header has no need of it.
        if (inner.contains(u'%') || !address.setAddress(inner) ||
            address.protocol() != QAbstractSocket::IPv6Protocol)
            return std::nullopt;
        name = u'[' + address.toString() + u']';
    } else {
        end = text.indexOf(u':');
        if (end < 0)
            end = text.size();
        name = text.left(end);
        if (!isIpv4(name) && !isDnsName(name))
            return std::nullopt;
    }
    if (end == text.size())
        return name;
    const QString port = text.mid(end + 1);
    if (text[end] != u':' || !isNumberUpTo(port, 65535) || port == QLatin1String("0"))
        return std::nullopt;
    return name + u':' + port;
}

} // namespace vok::host
