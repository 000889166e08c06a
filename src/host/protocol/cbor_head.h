#pragma once

#include <array>
#include <cstddef>

#include <QtGlobal>

#include "host/protocol/request_format.h"

namespace vok::host {

// One CBOR head (RFC 8949 §3.1) read a byte at a time, for the readers that take a body as it
// streams in: its major type and the count, length or value that it holds.
class CborHead {
public:
    static constexpr unsigned char kBreak = 0xff;

    // Takes the next byte; true once the head is whole. A head is refused as not well-formed
    // CBOR when its additional information is 28 to 30.
    bool take(unsigned char byte) {
        if (m_complete)
            m_size = 0;
        m_bytes[m_size++] = byte;
        const unsigned info = m_bytes[0] & 0x1f;
        if (info > 27 && info != 31)
            refuseRequest(QStringLiteral("the body is not well-formed CBOR"));
        m_complete = info < 24 || info == 31 || m_size == 1 + (std::size_t(1) << (info - 24));
        return m_complete;
    }

    unsigned char first() const { return m_bytes[0]; }
    unsigned major() const { return m_bytes[0] >> 5; }
    bool indefinite() const { return (m_bytes[0] & 0x1f) == 31; }
    // What the head holds after its type: a count, a length or a value.
    quint64 value() const {
        const unsigned info = m_bytes[0] & 0x1f;
        if (info < 24 || info == 31)
            return info;
        quint64 value = 0;
        for (std::size_t i = 1; i < m_size; ++i)
            value = (value << 8) | m_bytes[i];
        return value;
    }

private:
    std::array<unsigned char, 9> m_bytes{};
    std::size_t m_size = 0;
    bool m_complete = false;
};

} // namespace vok::host
