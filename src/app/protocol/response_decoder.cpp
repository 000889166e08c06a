/*
 * Turns the bytes of a service answer into a CBOR map and reads single fields out of it.
 * decodeResponseBody unpacks the gzip layer and passes the result to decodeCborMap; the field
 * readers then work on the finished map and share no state. The list and byte readers take a value
 * of the wrong type as empty, while the text and boolean readers throw TypeError, worded with
 * cborTypeName.
 */
#include "protocol/response_decoder.h"

#include <QCborArray>
#include <QCborStreamReader>
#include <QCborValue>

#include "protocol/gzip.h"
#include "util/errors.h"

namespace vok {

QString cborTypeName(const QCborValue& value) {
    switch (value.type()) {
    case QCborValue::Integer:
        return QStringLiteral("an integer");
    case QCborValue::ByteArray:
        return QStringLiteral("a byte string");
    case QCborValue::String:
        return QStringLiteral("a text string");
    case QCborValue::Array:
        return QStringLiteral("an array");
    case QCborValue::Map:
        return QStringLiteral("a map");
    // QCborValue gives false and true a type each, so both are needed to cover a boolean.
    case QCborValue::False:
    case QCborValue::True:
        return QStringLiteral("a boolean");
    case QCborValue::Null:
        return QStringLiteral("null");
    case QCborValue::Undefined:
        return QStringLiteral("undefined");
    case QCborValue::Double:
        return QStringLiteral("a floating-point number");
    default:
        return QStringLiteral("a tagged or simple value");
    }
}

// The unpacked bytes are a temporary that lives until the return statement ends, so the view
// handed to decodeCborMap stays valid while it parses.
QCborMap decodeResponseBody(QByteArrayView body, qsizetype maxDecodedBytes) {
    // The unpacked CBOR goes when the map is made: the two are the peak.
    return decodeCborMap(gzipDecompress(body, maxDecodedBytes));
}

QCborMap decodeCborMap(QByteArrayView cbor) {
    // Read in place: a copy would hold the answer a third time.
    const QByteArray bytes = QByteArray::fromRawData(cbor.data(), cbor.size());
    QCborStreamReader reader(bytes);
    const QCborValue value = QCborValue::fromCbor(reader);
    // Checked before the offset and the type, which say nothing useful about an item that failed
    // to parse. Empty input ends here too.
    if (const QCborError error = reader.lastError(); error != QCborError::NoError)
        throw FormatException(QStringLiteral("Invalid CBOR data: ") + error.toString());
    // The reader stops right after the first item: if a 10-byte input holds a 7-byte map, the
    // offset is 7 and the message reports 3 bytes.
    if (reader.currentOffset() != bytes.size())
        throw FormatException(QStringLiteral("Invalid CBOR data: %1 bytes after the item")
                                  .arg(bytes.size() - reader.currentOffset()));
    if (!value.isMap())
        throw FormatException(
            QStringLiteral("The response is %1, not a CBOR map").arg(cborTypeName(value)));
    return value.toMap();
}

QStringList parseCborStringList(const QCborMap& map, qint64 key) {
    QStringList texts;
    const QCborValue value = map.value(key);
    // An absent key reads as undefined, so this one test covers both a missing list and a value of
    // another type.
    if (!value.isArray())
        return texts;
    for (const QCborValue& element : value.toArray()) {
        if (element.isString() && !element.toString().isEmpty())
            texts.append(element.toString());
    }
    return texts;
}

QStringList parseCborHashList(const QCborMap& map) {
    QStringList hashes;
    const QCborValue value = map.value(kHashListKey);
    if (!value.isArray())
        return hashes;
    for (const QCborValue& element : value.toArray()) {
        // Order and duplicates are kept; the byte 0x0A becomes "0a".
        if (element.isByteArray())
            hashes.append(QString::fromLatin1(element.toByteArray().toHex()));
    }
    return hashes;
}

QByteArray parseCborBytes(const QCborMap& map) {
    const QCborValue value = map.value(kBytesKey);
    return value.isByteArray() ? value.toByteArray() : QByteArray();
}

std::optional<QString> parseCborOptionalText(const QCborMap& map, qint64 key, const QString& what) {
    // value() would give undefined for a missing key as well, so presence is asked first. An
    // explicit null under the key therefore throws.
    if (!map.contains(key))
        return std::nullopt;
    const QCborValue value = map.value(key);
    if (value.isString())
        return value.toString();
    // One arg call fills both places in a single pass, so a percent sign inside what is not taken
    // for a placeholder.
    throw TypeError(
        QStringLiteral("Expected a text string for %1, found %2").arg(what, cborTypeName(value)));
}

bool parseCborBool(const QCborMap& map, qint64 key) {
    // An explicit CBOR undefined is a value of another type, not an absent key.
    if (!map.contains(key))
        return false;
    const QCborValue value = map.value(key);
    if (value.isBool())
        return value.toBool();
    // The integer 1 under key 1 is not read as true: it gives "Expected a boolean under key 1 of
    // the response, found an integer".
    throw TypeError(QStringLiteral("Expected a boolean under key %1 of the response, found %2")
                        .arg(key)
                        .arg(cborTypeName(value)));
}

} // namespace vok
