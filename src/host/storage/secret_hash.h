#pragma once

#include <QByteArrayView>
#include <QString>

namespace vok::host {

// How vok-host keeps secrets that it must recognise but never show again (API keys, the admin
// token, a key request's secret): the lowercase hex of their SHA-256.
QString secretHash(const QString& secret);

// A new secret: 32 bytes from the system's random source, base64url without padding.
QString randomSecret();

// Whether two hashes are equal, taking as long whatever they hold, so that the time of a
// comparison tells nothing about a secret.
bool sameHash(QByteArrayView a, QByteArrayView b);

} // namespace vok::host
