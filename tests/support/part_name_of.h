#pragma once

#include <array>
#include <cstdint>

#include <QByteArray>
#include <QString>

#include <blake3.h>

namespace vok::test {

// The name a part store gives content, worked out here with the reference library rather than
// with the code under test.
inline QString partNameOf(const QByteArray& content) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, content.constData(), static_cast<size_t>(content.size()));
    std::array<std::uint8_t, BLAKE3_OUT_LEN> digest{};
    blake3_hasher_finalize(&hasher, digest.data(), digest.size());
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest.data()), BLAKE3_OUT_LEN).toHex());
}

} // namespace vok::test
