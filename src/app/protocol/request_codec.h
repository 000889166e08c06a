#pragma once

#include <optional>

#include <QByteArray>
#include <QCborMap>
#include <QList>
#include <QString>
#include <QUrl>

namespace vok {

// Media type of every request and response body of the publication API: a gzip stream holding
// one CBOR item. Declared as the body's type, not as an HTTP content encoding.
inline constexpr char kCborGzipMediaType[] = "application/cbor+gzip";

// What every endpoint's path starts with, after the service's base URL.
inline constexpr char kApiPrefix[] = "/api/0";

// Wire keys shared by every authenticated request.
inline constexpr qint64 kApiKeyKey = 1;
inline constexpr qint64 kTeamIdKey = 2;

// The compressed body of an authenticated API request: the endpoint's own fields in their
// order (keys 5, 6, 7 as the endpoint defines them, never 1 or 2), then key 1 = apiKey, then
// key 2 = teamId only when one is given and not empty. The service reads the map in the order
// written, so nothing is sorted.
QByteArray encodeRequest(QCborMap fields, const QString& apiKey,
                         const std::optional<QString>& teamId);

// A map written as it is, CBOR then gzip: for bodies that carry no API key (the key request).
QByteArray encodeBody(const QCborMap& map);

} // namespace vok
