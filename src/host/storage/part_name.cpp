#include "host/storage/part_name.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <QByteArray>

namespace vok::host {

bool PartName::isValid(const QString& text) {
    if (text.size() != 2 * BLAKE3_OUT_LEN)
        return false;
    return std::all_of(text.utf16(), text.utf16() + text.size(), [](char16_t c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
}

QString PartName::of(blake3_hasher& hasher) {
    std::array<std::uint8_t, BLAKE3_OUT_LEN> digest{};
    blake3_hasher_finalize(&hasher, digest.data(), digest.size());
    return QString::fromLatin1(
        QByteArray::fromRawData(reinterpret_cast<const char*>(digest.data()), BLAKE3_OUT_LEN)
            .toHex());
}

} // namespace vok::host
