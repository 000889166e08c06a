/*
 * Checks findDeflateStreamEnd, which reports the bit positions where a raw deflate stream's last
 * block starts and where the stream ends. Streams of varied content are made by libdeflate and by
 * zlib at several levels, and the answers are compared with those that zlib's own inflate gives
 * while stepping block by block. Damaged streams must be refused with an exception.
 */
#include <QByteArray>
#include <QRandomGenerator>

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include "protocol/deflate_block_finder.h"
#include "util/errors.h"

namespace vok {
namespace {

// The fixed seed makes the same text on each run. The last word may be cut, since the result has
// exactly the requested size.
QByteArray text(qsizetype size, quint32 seed) {
    static const char* const words[] = {"<p>", "the", "site", "</p>", "launch", "{", "}", "\n"};
    QRandomGenerator random(seed);
    QByteArray result;
    while (result.size() < size) {
        result.append(words[random.bounded(8)]);
        result.append(QByteArray::number(random.bounded(50)));
    }
    result.truncate(size);
    return result;
}

QByteArray noise(qsizetype size, quint32 seed) {
    QByteArray result(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char& byte : result)
        byte = static_cast<char>(random.bounded(256));
    return result;
}

QByteArray libdeflateStream(const QByteArray& data, int level) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    // The buffer has the worst-case size, so the compressor cannot run out of room; the real size
    // is cut to afterwards.
    QByteArray out(static_cast<qsizetype>(libdeflate_deflate_compress_bound(
                       compressor, static_cast<size_t>(data.size()))),
                   Qt::Uninitialized);
    const size_t size =
        libdeflate_deflate_compress(compressor, data.constData(), static_cast<size_t>(data.size()),
                                    out.data(), static_cast<size_t>(out.size()));
    libdeflate_free_compressor(compressor);
    out.truncate(static_cast<qsizetype>(size));
    return out;
}

QByteArray zlibStream(const QByteArray& data, int level) {
    z_stream stream{};
    // Negative window bits select raw deflate, without a zlib or gzip frame, over a 32 KiB window.
    deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))),
                   Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // One call finishes the stream because the output buffer has the size deflateBound gives.
    deflate(&stream, Z_FINISH);
    out.truncate(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// The same, told by zlib's inflate, which stops after each block when asked.
DeflateStreamEnd zlibStreamEnd(const QByteArray& stream) {
    z_stream inflater{};
    inflateInit2(&inflater, -15);
    inflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.constData()));
    inflater.avail_in = static_cast<uInt>(stream.size());
    // The unpacked bytes are of no interest, so the same buffer is overwritten on each pass.
    QByteArray scratch(1 << 20, Qt::Uninitialized);
    DeflateStreamEnd end;
    while (true) {
        inflater.next_out = reinterpret_cast<Bytef*>(scratch.data());
        inflater.avail_out = static_cast<uInt>(scratch.size());
        const int code = inflate(&inflater, Z_BLOCK);
        // 128 is set when inflate has stopped at a block's end, and 64 when that block was the
        // last. The low three bits count the bits of the last consumed byte that are still unused.
        if (inflater.data_type & 128) {
            // With 10 bytes consumed and 3 bits unused, the position is 10 * 8 - 3 = 77. The end
            // of a block that is not the last is the start of the next, so lastBlockBit is
            // overwritten until the last block begins. Raw inflate does not stop before the first
            // block, so a single-block stream leaves lastBlockBit as a new DeflateStreamEnd has
            // it.
            const qint64 bit = qint64(inflater.total_in) * 8 - (inflater.data_type & 7);
            (inflater.data_type & 64 ? end.endBit : end.lastBlockBit) = bit;
        }
        if (code != Z_OK)
            break;
    }
    inflateEnd(&inflater);
    return end;
}

TEST(DeflateBlockFinder, FindsTheLastBlockAndTheEndAsInflateDoes) {
    const struct {
        const char* name;
        QByteArray data;
    } inputs[] = {
        {"nothing", {}},
        {"one byte", "x"},
        {"short text", text(100, 1)},
        {"text", text(2'000'000, 2)},
        {"noise", noise(300'000, 3)},
        {"zeros", QByteArray(1'000'000, '\0')},
        {"text and noise", text(400'000, 4) + noise(200'000, 5) + text(400'000, 6)},
    };
    for (const auto& input : inputs) {
        for (int level : {0, 1, 5, 12}) {
            const QByteArray stream = libdeflateStream(input.data, level);
            const DeflateStreamEnd found = findDeflateStreamEnd(stream);
            const DeflateStreamEnd expected = zlibStreamEnd(stream);
            EXPECT_EQ(found.lastBlockBit, expected.lastBlockBit) << input.name << " " << level;
            EXPECT_EQ(found.endBit, expected.endBit) << input.name << " " << level;
            // The end must lie within the final byte, so no whole byte is left over behind it.
            EXPECT_GT(found.endBit, stream.size() * 8 - 8) << input.name << " " << level;
        }
        // zlib's own streams: other block shapes (fixed codes, stored blocks of another size).
        for (int level : {0, 1, 9}) {
            const QByteArray stream = zlibStream(input.data, level);
            const DeflateStreamEnd found = findDeflateStreamEnd(stream);
            const DeflateStreamEnd expected = zlibStreamEnd(stream);
            EXPECT_EQ(found.lastBlockBit, expected.lastBlockBit) << input.name << " z" << level;
            EXPECT_EQ(found.endBit, expected.endBit) << input.name << " z" << level;
        }
    }
}

TEST(DeflateBlockFinder, RefusesWhatIsNotAWholeStream) {
    const QByteArray stream = libdeflateStream(text(100'000, 7), 5);
    // In turn: no input, a stream cut in half, a final block of the reserved type 3, and a stored
    // block whose length 5 is not matched by its complement (0xFFFA would be).
    for (const QByteArray& broken :
         {QByteArray(), stream.left(stream.size() / 2), QByteArray("\x07\xff\xff", 3),
          QByteArray("\x01\x05\x00\x00\x00", 5)}) {
        EXPECT_THROW(findDeflateStreamEnd(broken), Exception) << broken.toHex().toStdString();
    }
}

} // namespace
} // namespace vok
