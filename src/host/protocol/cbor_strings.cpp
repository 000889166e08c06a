/*
 * Joins the chunks that QCborStreamReader hands out into one string, until it reports the string's
 * end or an error.
 */
#include "host/protocol/cbor_strings.h"

namespace vok::host {

std::optional<QString> CborStrings::readText(QCborStreamReader& reader) {
    QString text;
    auto chunk = reader.readString();
    for (; chunk.status == QCborStreamReader::Ok; chunk = reader.readString())
        text += chunk.data;
    if (chunk.status == QCborStreamReader::Error)
        return std::nullopt;
    return text;
}

std::optional<QByteArray> CborStrings::readBytes(QCborStreamReader& reader, qsizetype maxBytes) {
    QByteArray bytes;
    auto chunk = reader.readByteArray();
    for (; chunk.status == QCborStreamReader::Ok; chunk = reader.readByteArray()) {
        bytes += chunk.data;
        // Tested after the chunk is added, so the buffer can pass maxBytes by one chunk; the
        // reader is then left inside the string.
        if (bytes.size() > maxBytes)
            return std::nullopt;
    }
    if (chunk.status == QCborStreamReader::Error)
        return std::nullopt;
    return bytes;
}

} // namespace vok::host
