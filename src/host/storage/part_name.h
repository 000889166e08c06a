#pragma once

#include <QString>

#include <blake3.h>

namespace vok::host {

// The name of a part: the lowercase hex of the BLAKE3 hash of its content.
class PartName {
public:
    // Whether text can name a part: 64 lowercase hex digits.
    static bool isValid(const QString& text);
    // The name of the content that hasher took in (which it finalizes).
    static QString of(blake3_hasher& hasher);
};

} // namespace vok::host
