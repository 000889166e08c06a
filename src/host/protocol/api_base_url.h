#pragma once

#include <optional>

#include <QByteArrayView>
#include <QString>

namespace vok::host {

// The API's base URL as one request reached it, and the origin of the pages served there.
// A service listening on every address (0.0.0.0) has no one address to advertise, so without a
// public URL each request is answered with the address that its client used: its Host header,
// when that is a plain address, else the address the API listens on.
class ApiBaseUrl {
public:
    ApiBaseUrl() = default;
    // listening: the URL of the address the API listens on, with the API's own scheme;
    // publicUrl: where clients reach the API behind a proxy, which every request is told of;
    // empty when there is none.
    ApiBaseUrl(const QString& listening, const QString& publicUrl);

    // The base URL for a request with this Host header.
    QString forHost(QByteArrayView host) const;
    // Whether a request with this Origin and Host headers comes from a page of the API's own: of
    // the origin that the Host header names, or of the public URL.
    bool isOwnOrigin(QByteArrayView origin, QByteArrayView host) const;
    bool secure() const;

    // A Host header as a URL's authority, in lower case, when it is a DNS name, an IPv4 address
    // or a bracketed IPv6 address, each with an optional port; none for anything else.
    static std::optional<QString> authority(QByteArrayView host);

private:
    QString m_scheme = QStringLiteral("https");
    QString m_listening;
    QString m_public;
};

} // namespace vok::host
