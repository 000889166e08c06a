#include "protocol/deflate_block_finder.h"

#include <array>
#include <cstdint>

#include "util/errors.h"

namespace vok {

namespace {

constexpr int kMaxCodeBits = 15;
// Codes up to this long are found by one look-up; longer ones, which are rare, bit by bit.
constexpr int kTableBits = 10;

constexpr std::array<std::uint8_t, 29> kLengthExtraBits = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, 30> kDistanceExtraBits = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                             4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                             9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the lengths of the code length code are sent.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

[[noreturn]] void malformed() {
    throw Exception(QStringLiteral("The deflate stream is not well formed"));
}

// Reads the stream's bits, least significant first, as deflate packs them.
class BitReader {
public:
    explicit BitReader(QByteArrayView data)
        : m_data(reinterpret_cast<const std::uint8_t*>(data.data())),
          m_size(static_cast<size_t>(data.size())) {}

    // At least count (up to 56) bits in the buffer, zeros past the end of the data (reading
    // them is an error, found by position()).
    void fill(int count) {
        while (m_count < count) {
            if (m_next < m_size)
                m_buffer |= std::uint64_t{m_data[m_next]} << m_count;
            ++m_next;
            m_count += 8;
        }
    }
    std::uint32_t peek(int count) {
        fill(count);
        return static_cast<std::uint32_t>(m_buffer & ((std::uint64_t{1} << count) - 1));
    }
    void drop(int count) {
        m_buffer >>= count;
        m_count -= count;
    }
    std::uint32_t take(int count) {
        const std::uint32_t value = peek(count);
        drop(count);
        return value;
    }
    // Drops the bits up to the next byte boundary.
    void align() { drop(m_count % 8); }
    // Skips count whole bytes, which must follow a byte boundary.
    void skipBytes(size_t count) {
        while (count > 0 && m_count >= 8) {
            drop(8);
            --count;
        }
        m_next += count;
        if (m_next > m_size)
            malformed();
    }
    // The bit that is read next, from the start of the data.
    qint64 position() const { return static_cast<qint64>(m_next) * 8 - m_count; }
    bool overran() const { return position() > static_cast<qint64>(m_size) * 8; }

private:
    const std::uint8_t* m_data;
    size_t m_size;
    size_t m_next = 0;
    std::uint64_t m_buffer = 0;
    int m_count = 0;
};

// A canonical Huffman code: a table for the codes up to kTableBits long, and the counts and
// symbols of the canonical ordering for the others.
class HuffmanCode {
public:
    // lengths: the code length of each symbol (0: unused).
    template <size_t N> void build(const std::array<std::uint8_t, N>& lengths, size_t symbols) {
        m_counts.fill(0);
        for (size_t s = 0; s < symbols; ++s)
            ++m_counts[lengths[s]];
        m_counts[0] = 0;
        std::array<std::uint16_t, kMaxCodeBits + 2> offsets{};
        for (int length = 1; length <= kMaxCodeBits; ++length)
            offsets[length + 1] = static_cast<std::uint16_t>(offsets[length] + m_counts[length]);
        for (size_t s = 0; s < symbols; ++s)
            if (lengths[s] != 0)
                m_symbols[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);

        // The table: each code's bits reversed (deflate sends codes from their first bit),
        // repeated for every value of the bits that follow it.
        m_table.fill(0);
        std::uint32_t code = 0;
        size_t index = 0;
        for (int length = 1; length <= kTableBits; ++length) {
            for (int i = 0; i < m_counts[length]; ++i) {
                std::uint32_t reversed = 0;
                for (int bit = 0; bit < length; ++bit)
                    reversed |= ((code >> bit) & 1u) << (length - 1 - bit);
                const auto entry = static_cast<std::uint16_t>((m_symbols[index] << 4) | length);
                for (std::uint32_t fill = reversed; fill < m_table.size(); fill += 1u << length)
                    m_table[fill] = entry;
                ++code;
                ++index;
            }
            code <<= 1;
        }
    }

    int decode(BitReader& bits) const {
        const std::uint16_t entry = m_table[bits.peek(kTableBits)];
        if ((entry & 15) == 0) [[unlikely]]
            return decodeLong(bits);
        bits.drop(entry & 15);
        return entry >> 4;
    }

private:
    // A long code (or none): the canonical ordering, a bit at a time.
    [[gnu::noinline]] int decodeLong(BitReader& bits) const {
        int code = 0;
        int first = 0;
        int index = 0;
        for (int length = 1; length <= kMaxCodeBits; ++length) {
            code |= static_cast<int>(bits.take(1));
            const int count = m_counts[length];
            if (code - count < first)
                return m_symbols[static_cast<size_t>(index + (code - first))];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        malformed();
    }

    std::array<std::uint16_t, 1u << kTableBits> m_table{};
    std::array<std::uint16_t, kMaxCodeBits + 1> m_counts{};
    std::array<std::uint16_t, 320> m_symbols{};
};

// Reads the symbols of one Huffman block up to its end.
void skipSymbols(BitReader& bits, const HuffmanCode& literals, const HuffmanCode& distances) {
    while (true) {
        bits.fill(48);
        const int symbol = literals.decode(bits);
        if (symbol < 256)
            continue;
        if (symbol == 256)
            return;
        const int length = symbol - 257;
        if (length >= static_cast<int>(kLengthExtraBits.size()))
            malformed();
        bits.drop(kLengthExtraBits[static_cast<size_t>(length)]);
        const int distance = distances.decode(bits);
        if (distance >= static_cast<int>(kDistanceExtraBits.size()))
            malformed();
        bits.drop(kDistanceExtraBits[static_cast<size_t>(distance)]);
        if (bits.overran())
            malformed();
    }
}

} // namespace

DeflateStreamEnd findDeflateStreamEnd(QByteArrayView stream) {
    BitReader bits(stream);
    HuffmanCode literals;
    HuffmanCode distances;
    DeflateStreamEnd end;
    bool last = false;
    while (!last) {
        end.lastBlockBit = bits.position();
        last = bits.take(1) != 0;
        const std::uint32_t type = bits.take(2);
        if (type == 0) {
            bits.align();
            const std::uint32_t length = bits.take(16);
            if ((length ^ bits.take(16)) != 0xFFFF)
                malformed();
            bits.skipBytes(length);
        } else if (type == 1) {
            std::array<std::uint8_t, 288> lengths{};
            for (size_t s = 0; s < lengths.size(); ++s)
                lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
            literals.build(lengths, lengths.size());
            std::array<std::uint8_t, 30> distanceLengths{};
            distanceLengths.fill(5);
            distances.build(distanceLengths, distanceLengths.size());
            skipSymbols(bits, literals, distances);
        } else if (type == 2) {
            const size_t literalCount = bits.take(5) + 257;
            const size_t distanceCount = bits.take(5) + 1;
            const size_t lengthCodeCount = bits.take(4) + 4;
            std::array<std::uint8_t, 19> lengthCodeLengths{};
            for (size_t i = 0; i < lengthCodeCount; ++i)
                lengthCodeLengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(bits.take(3));
            HuffmanCode lengthCode;
            lengthCode.build(lengthCodeLengths, lengthCodeLengths.size());
            std::array<std::uint8_t, 320> lengths{};
            size_t filled = 0;
            while (filled < literalCount + distanceCount) {
                const int symbol = lengthCode.decode(bits);
                if (symbol < 16) {
                    lengths[filled++] = static_cast<std::uint8_t>(symbol);
                    continue;
                }
                std::uint8_t repeated = 0;
                size_t times = 0;
                if (symbol == 16) {
                    if (filled == 0)
                        malformed();
                    repeated = lengths[filled - 1];
                    times = 3 + bits.take(2);
                } else if (symbol == 17) {
                    times = 3 + bits.take(3);
                } else {
                    times = 11 + bits.take(7);
                }
                if (filled + times > literalCount + distanceCount)
                    malformed();
                for (size_t i = 0; i < times; ++i)
                    lengths[filled++] = repeated;
            }
            if (lengths[256] == 0)
                malformed(); // no end-of-block code
            literals.build(lengths, literalCount);
            std::array<std::uint8_t, 32> distanceLengths{};
            for (size_t i = 0; i < distanceCount; ++i)
                distanceLengths[i] = lengths[literalCount + i];
            distances.build(distanceLengths, distanceCount);
            skipSymbols(bits, literals, distances);
        } else {
            malformed();
        }
        if (bits.overran())
            malformed();
    }
    end.endBit = bits.position();
    return end;
}

} // namespace vok
