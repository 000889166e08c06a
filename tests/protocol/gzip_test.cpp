/*
 * Checks gzip packing and unpacking. Compressed output must equal, byte for byte, what zlib gives
 * when driven directly with fixed settings, so a change of level, header or library shows here
 * even though the data would still unpack. Unpacking is tested with joined members, damaged input
 * and a size limit, where the exact error text matters.
 */
#include <QRandomGenerator>

#include <gtest/gtest.h>
#include <zlib.h>

#include "protocol/gzip.h"
#include "support/qt_printers.h"
#include "util/errors.h"

namespace vok {
namespace {

// Text-like data that deflate compresses well, so compression settings show in the output.
QByteArray sampleData(qsizetype size) {
    QByteArray data;
    // The seed is fixed, so a shorter sample is the beginning of a longer one.
    QRandomGenerator random(42);
    while (data.size() < size)
        data.append("word" + QByteArray::number(random.bounded(500)) + ' ');
    return data.left(size);
}

// zlib driven directly with the framing parameters: the bytes the service's peers expect.
QByteArray referenceGzip(const QByteArray& data) {
    z_stream stream{};
    // Level 6, with 16 added to the window bits to make zlib write a gzip header and trailer
    // around the data.
    deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(
        static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// Success gives a text of its own, so input that is wrongly accepted shows up as a mismatch in the
// table.
QString decompressError(const QByteArray& data) {
    try {
        gzipDecompress(data);
    } catch (const Error& e) {
        return e.displayText();
    }
    return QStringLiteral("(no error)");
}

TEST(GzipTest, CompressesWithTheProtocolsSettings) {
    for (qsizetype size : {qsizetype{0}, qsizetype{1}, qsizetype{1000}, qsizetype{300000}}) {
        const QByteArray data = sampleData(size);
        const QByteArray compressed = gzipCompress(data);
        EXPECT_EQ(compressed, referenceGzip(data)) << size;
        // A gzip member has a 10-byte header and an 8-byte trailer, even for empty content.
        ASSERT_GE(compressed.size(), 18);
        // Two magic bytes, method 8 for deflate, and no flags, which means no file name or other
        // optional field.
        EXPECT_EQ(compressed.left(4), QByteArray("\x1f\x8b\x08\x00", 4)) << "one plain member";
        EXPECT_EQ(gzipDecompress(compressed), data) << size;
    }
}

TEST(GzipTest, LargeInputsRoundTrip) {
    const QByteArray data = sampleData(3 * 1024 * 1024);
    const QByteArray compressed = gzipCompress(data);
    EXPECT_LT(compressed.size(), data.size());
    EXPECT_EQ(gzipDecompress(compressed), data);
}

TEST(GzipTest, ConcatenatedMembersAreJoined) {
    EXPECT_EQ(gzipDecompress(gzipCompress("abc") + gzipCompress("def")), QByteArray("abcdef"));
}

TEST(GzipTest, InvalidStreamsFailWithTheReason) {
    const QByteArray whole = gzipCompress(sampleData(5000));
    QByteArray badChecksum = whole;
    // The trailer is four bytes of CRC-32 and then four of length, so the sixth byte from the end
    // belongs to the checksum. Flipping bits with XOR is certain to change it.
    badChecksum[badChecksum.size() - 6] =
        static_cast<char>(badChecksum[badChecksum.size() - 6] ^ 0x55);

    // Cutting four bytes leaves the checksum but drops the length, which counts as an early end.
    // Bytes after a complete member are read as the header of another member, which is why "xyz"
    // fails the header check.
    const struct {
        const char* name;
        QByteArray data;
        const char* expected;
    } rows[] = {
        {"empty", QByteArray(), "FormatException: Invalid gzip data: the stream ends too early"},
        {"plain text", "this is not gzip",
         "FormatException: Invalid gzip data: incorrect header check"},
        {"cut in half", whole.left(whole.size() / 2),
         "FormatException: Invalid gzip data: the stream ends too early"},
        {"missing trailer", whole.left(whole.size() - 4),
         "FormatException: Invalid gzip data: the stream ends too early"},
        {"wrong checksum", badChecksum, "FormatException: Invalid gzip data: incorrect data check"},
        {"garbage after the member", whole + "xyz",
         "FormatException: Invalid gzip data: incorrect header check"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(decompressError(row.data), QString::fromUtf8(row.expected)) << row.name;
}

TEST(GzipTest, ContentBeyondTheLimitIsRefused) {
    // A few kilobytes that unpack to a megabyte: the limit stops the unpacking, not memory.
    const QByteArray bomb = gzipCompress(QByteArray(1024 * 1024, '\0'));
    ASSERT_LT(bomb.size(), 4096);
    // The limit is inclusive: content of exactly that size still unpacks.
    EXPECT_EQ(gzipDecompress(bomb, 1024 * 1024).size(), 1024 * 1024);
    try {
        gzipDecompress(bomb, 100000);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.displayText(),
                  "FormatException: Invalid gzip data: the content is larger than 100000 bytes");
    }
}

} // namespace
} // namespace vok
