#pragma once

#include <limits>
#include <optional>

#include <QByteArray>
#include <QCborStreamReader>
#include <QString>

namespace vok::host {

// Text and byte strings read whole from a CBOR stream, which may hand them over in chunks (an
// indefinite-length string). The reader must be at a string of that kind.
class CborStrings {
public:
    // None when the string cannot be read.
    static std::optional<QString> readText(QCborStreamReader& reader);
    // None when the string cannot be read or holds more than maxBytes; reading stops there.
    static std::optional<QByteArray>
    readBytes(QCborStreamReader& reader,
              qsizetype maxBytes = std::numeric_limits<qsizetype>::max());
};

} // namespace vok::host
