#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QCborMap>
#include <QCborValue>
#include <QString>
#include <QStringList>

namespace vok {

// Keys shared by the service's responses.
inline constexpr qint64 kSuccessKey = 1;
inline constexpr qint64 kErrorsKey = 2;
inline constexpr qint64 kWarningsKey = 3;
inline constexpr qint64 kInfoKey = 4;
inline constexpr qint64 kBytesKey = 5;
inline constexpr qint64 kHashListKey = 6;

// The most bytes that a response body may unpack to. The service's answers are small maps
// (messages, a bundle hash, a team list) ...
inline constexpr qsizetype kMaxDecodedResponseBytes = 4LL * 1024 * 1024;

// ... except the lists of missing part hashes, which name parts of the bundle that was sent: the
// small maps' allowance and 64 bytes for each of its partCount parts (a listed hash takes 34).
constexpr qsizetype maxDecodedHashListBytes(qsizetype partCount) {
    return kMaxDecodedResponseBytes + 64 * partCount;
}

// The most bytes that a gzip body unpacking to at most maxDecodedBytes takes on the wire: the
// content, an eighth more for an encoder that codes every byte with up to nine bits, and the
// framing. A body that keeps coming past it is cut off while it arrives.
constexpr qint64 maxEncodedBytes(qsizetype maxDecodedBytes) {
    return maxDecodedBytes + maxDecodedBytes / 8 + 64 * 1024;
}

// The map inside a response body: gunzip, then exactly one CBOR item, which must be a map.
// Throws FormatException naming what is wrong (gzip, CBOR, trailing bytes, not a map, more
// than maxDecodedBytes unpacked). At most about twice maxDecodedBytes is held at once.
QCborMap decodeResponseBody(QByteArrayView body,
                            qsizetype maxDecodedBytes = kMaxDecodedResponseBytes);

// The same without the gzip layer.
QCborMap decodeCborMap(QByteArrayView cbor);

// The texts of an array of text strings under key; elements of other types and empty texts
// are dropped. Anything but an array (or no value) gives an empty list: message lists are
// advisory, so a malformed one must not fail a launch.
QStringList parseCborStringList(const QCborMap& map, qint64 key);

// The byte strings of the array under key 6 as lowercase hexadecimal (64 characters for a
// 32-byte hash); other elements are skipped. No array gives an empty list.
QStringList parseCborHashList(const QCborMap& map);

// The byte string under key 5, or empty bytes when it is absent or of another type.
QByteArray parseCborBytes(const QCborMap& map);

// The text under key, none when the key is absent. Any other type throws TypeError naming what
// the value is (e.g. "the team's ID").
std::optional<QString> parseCborOptionalText(const QCborMap& map, qint64 key, const QString& what);

// How an error message names a CBOR value's type ("a text string", "an integer", ...).
QString cborTypeName(const QCborValue& value);

// A boolean field: absent reads as false, a boolean as its value. Any other type throws
// TypeError, since guessing a success flag could report a failure as success.
bool parseCborBool(const QCborMap& map, qint64 key);

} // namespace vok
