#include "util/utf8_stream_decoder.h"

#include <cstring>

namespace vok {

int utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

namespace {

// Whether byte at position i (1-based within the sequence) may follow lead.
bool validContinuation(unsigned char lead, int i, unsigned char byte) {
    if ((byte & 0xC0) != 0x80)
        return false;
    if (i != 1)
        return true;
    // Overlong forms, surrogates and code points above U+10FFFF are excluded by the
    // allowed range of the second byte.
    switch (lead) {
    case 0xE0:
        return byte >= 0xA0;
    case 0xED:
        return byte <= 0x9F;
    case 0xF0:
        return byte >= 0x90;
    case 0xF4:
        return byte <= 0x8F;
    default:
        return true;
    }
}

} // namespace

QString Utf8StreamDecoder::decode(const QByteArray& piece) {
    // Usually nothing is pending, and the piece is checked where it is, without a copy.
    const QByteArray bytes = m_pending.isEmpty() ? piece : m_pending + piece;
    m_pending.clear();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        // Task output is mostly ASCII: runs of it are passed over eight bytes at a time.
        while (i + 8 <= size) {
            quint64 word;
            std::memcpy(&word, data + i, sizeof word);
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= size)
            break;
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const int length = utf8SequenceLength(lead);
        if (length == 0)
            return {};
        int j = 1;
        for (; j < length && i + j < size; ++j) {
            if (!validContinuation(lead, j, data[i + j]))
                return {};
        }
        if (j < length) {
            // An incomplete character at the end: keep it for the next piece.
            m_pending = bytes.mid(i);
            return QString::fromUtf8(bytes.constData(), i);
        }
        i += length;
    }
    return QString::fromUtf8(bytes);
}

} // namespace vok
