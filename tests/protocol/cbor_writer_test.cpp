/*
 * Pins the exact bytes the CBOR writer produces, because a decoder would accept several encodings
 * of the same value. Expected bytes are mostly assembled by hand from a head and a body, and the
 * tests reach the writer three ways: the streaming calls, head(), and encode() for whole Qt
 * values. The rules under test are shortest heads, indefinite containers from 256 entries,
 * insertion order in maps, and refusal of tagged values.
 */
#include <algorithm>
#include <limits>
#include <stdexcept>

#include <QCborArray>
#include <QCborMap>
#include <QDateTime>
#include <QUrl>

#include <gtest/gtest.h>

#include "protocol/cbor_writer.h"
#include "support/byte_list.h"
#include "support/qt_printers.h"

namespace vok {
namespace {

using test::bytes;

// The rows sit on both sides of each change in head size. Values up to 23 fit in the first byte;
// 24 needs 0x18 and one more byte, 256 needs 0x19 and two, 65536 needs 0x1A and four, and
// 4294967296 needs 0x1B and eight, most significant byte first.
TEST(CborWriterTest, UnsignedIntegersUseTheShortestHead) {
    const struct {
        quint64 value;
        QByteArray expected;
    } rows[] = {
        {0, bytes({0x00})},
        {23, bytes({0x17})},
        {24, bytes({0x18, 0x18})},
        {255, bytes({0x18, 0xFF})},
        {256, bytes({0x19, 0x01, 0x00})},
        {65535, bytes({0x19, 0xFF, 0xFF})},
        {65536, bytes({0x1A, 0x00, 0x01, 0x00, 0x00})},
        {4294967295ULL, bytes({0x1A, 0xFF, 0xFF, 0xFF, 0xFF})},
        {4294967296ULL, bytes({0x1B, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00})},
    };
    for (const auto& row : rows) {
        QByteArray out;
        CborWriter(&out).writeUnsigned(row.value);
        EXPECT_EQ(out, row.expected) << row.value;
        EXPECT_EQ(CborWriter::head(0, row.value), row.expected) << row.value;
        // A QCborValue integer is a signed 64-bit number, so only values within that range can go
        // through encode().
        if (row.value <= quint64(std::numeric_limits<qint64>::max())) {
            EXPECT_EQ(CborWriter::encode(QCborValue(qint64(row.value))), row.expected) << row.value;
        }
    }
}

// A string's head is an unsigned integer's head holding the byte length, with the major type in
// the top three bits. The rows therefore list plain integer heads and the loop adds the type.
TEST(CborWriterTest, StringLengthsUseTheShortestHeadAndOneChunk) {
    const struct {
        qsizetype length;
        QByteArray head;
    } rows[] = {
        {0, bytes({0x00})},
        {23, bytes({0x17})},
        {24, bytes({0x18, 0x18})},
        {255, bytes({0x18, 0xFF})},
        {256, bytes({0x19, 0x01, 0x00})},
        {65535, bytes({0x19, 0xFF, 0xFF})},
        {65536, bytes({0x1A, 0x00, 0x01, 0x00, 0x00})},
    };
    for (const auto& row : rows) {
        const QByteArray content(row.length, 'a');

        QByteArray text = row.head;
        // For length 24 the head 0x18 0x18 becomes 0x78 0x18. Only the first byte carries the
        // type.
        text[0] = static_cast<char>(text[0] | 0x60); // major type 3
        EXPECT_EQ(CborWriter::encode(QString::fromLatin1(content)), text + content) << row.length;

        QByteArray binary = row.head;
        binary[0] = static_cast<char>(binary[0] | 0x40); // major type 2
        EXPECT_EQ(CborWriter::encode(content), binary + content) << row.length;
        EXPECT_EQ(CborWriter::head(2, static_cast<quint64>(row.length)), binary) << row.length;
        EXPECT_EQ(CborWriter::head(3, static_cast<quint64>(row.length)), text.left(binary.size()))
            << row.length;
    }
}

TEST(CborWriterTest, TextIsWrittenAsUtf8) {
    // One character, but two bytes in UTF-8, and the head counts bytes: 0x60 | 2 is 0x62.
    EXPECT_EQ(CborWriter::encode(QStringLiteral("\u00e9")), bytes({0x62, 0xC3, 0xA9}));
}

// Containers of n one-byte elements: definite heads below 256 entries, indefinite from 256 on.
TEST(CborWriterTest, ContainersBelow256EntriesAreDefiniteAndFrom256Indefinite) {
    const struct {
        qsizetype entries;
        QByteArray head; // low bits of the head; the major type is added per container
        // An indefinite container has no count in its head, so it must be closed by a 0xFF break
        // byte after the last entry.
        bool indefinite;
    } rows[] = {
        {0, bytes({0x00}), false},         {1, bytes({0x01}), false},
        {23, bytes({0x17}), false},        {24, bytes({0x18, 0x18}), false},
        {255, bytes({0x18, 0xFF}), false}, {256, bytes({0x1F}), true},
        {300, bytes({0x1F}), true},        {65535, bytes({0x1F}), true},
        {65536, bytes({0x1F}), true},
    };
    for (const auto& row : rows) {
        QCborArray array;
        QCborMap map;
        QByteArray arrayBody;
        QByteArray mapBody;
        for (qsizetype i = 0; i < row.entries; ++i) {
            array.append(7);
            arrayBody.append('\x07');
        }
        // Distinct three-character text keys keep every entry the same size, so only the
        // map's own head varies. Maps are checked up to 300 entries.
        for (qsizetype i = 0; i < std::min<qsizetype>(row.entries, 300); ++i) {
            // Keys run from "000" to "299", each four bytes when encoded: the head 0x63 and three
            // digits.
            const QString key = QString::number(i).rightJustified(3, u'0');
            map.insert(key, 7);
            mapBody.append(CborWriter::encode(key)).append('\x07');
        }

        QByteArray arrayHead = row.head;
        // Major type 4. An indefinite array gets 0x1F | 0x80 = 0x9F.
        arrayHead[0] = static_cast<char>(arrayHead[0] | 0x80);
        const QByteArray arrayBytes = CborWriter::encode(array);
        EXPECT_EQ(arrayBytes,
                  arrayHead + arrayBody + (row.indefinite ? bytes({0xFF}) : QByteArray()))
            << "array of " << row.entries;

        if (row.entries > 300)
            continue;
        QByteArray mapHead = row.head;
        // Major type 5. An indefinite map gets 0x1F | 0xA0 = 0xBF.
        mapHead[0] = static_cast<char>(mapHead[0] | 0xA0);
        EXPECT_EQ(CborWriter::encode(map),
                  mapHead + mapBody + (row.indefinite ? bytes({0xFF}) : QByteArray()))
            << "map of " << row.entries;
    }
}

TEST(CborWriterTest, StreamingHeadsFollowTheSameRule) {
    QByteArray out;
    CborWriter writer(&out);
    // The count is of key and value pairs, so the two keys 1 and 2 with their containers make up
    // the whole map.
    writer.startMap(2);
    writer.writeUnsigned(1);
    writer.startArray(256);
    for (int i = 0; i < 256; ++i)
        writer.writeBytes(QByteArray());
    // The end call writes 0xFF only for a container that was started as indefinite. Here that is
    // the array; the two maps, with 2 and 0 entries, add nothing when they end.
    writer.endArray();
    writer.writeUnsigned(2);
    writer.startMap(0);
    writer.endMap();
    writer.endMap();

    QByteArray expected = bytes({0xA2, 0x01, 0x9F});
    // An empty byte string is the single byte 0x40, so the array's body is 256 of them.
    expected.append(QByteArray(256, '\x40'));
    expected.append(bytes({0xFF, 0x02, 0xA0}));
    EXPECT_EQ(out, expected);
}

TEST(CborWriterTest, MapsKeepInsertionOrder) {
    QCborMap map;
    map.insert(5, QStringLiteral("a"));
    map.insert(1, QStringLiteral("k"));
    map.insert(2, QStringLiteral("t"));
    // The keys stay in the order 5, 1, 2. Sorting them, as canonical CBOR does, would change the
    // bytes.
    EXPECT_EQ(CborWriter::encode(map),
              bytes({0xA3, 0x05, 0x61, 'a', 0x01, 0x61, 'k', 0x02, 0x61, 't'}));

    QCborMap names;
    names.insert(QStringLiteral("b"), 1);
    names.insert(QStringLiteral("a"), 2);
    EXPECT_EQ(CborWriter::encode(names), bytes({0xA2, 0x61, 'b', 0x01, 0x61, 'a', 0x02}));
}

TEST(CborWriterTest, EmptyBundleRoot) {
    EXPECT_EQ(CborWriter::encode(QCborMap{{1, QCborMap()}}), bytes({0xA1, 0x01, 0xA0}));
}

TEST(CborWriterTest, OtherSimpleValues) {
    EXPECT_EQ(CborWriter::encode(QCborValue(false)), bytes({0xF4}));
    EXPECT_EQ(CborWriter::encode(QCborValue(true)), bytes({0xF5}));
    EXPECT_EQ(CborWriter::encode(QCborValue(nullptr)), bytes({0xF6}));
    // A negative n is stored as -1 - n under major type 1: -1 becomes 0, and -25 becomes 24, the
    // first that needs a second byte.
    EXPECT_EQ(CborWriter::encode(QCborValue(-1)), bytes({0x20}));
    EXPECT_EQ(CborWriter::encode(QCborValue(-25)), bytes({0x38, 0x18}));
}

// Qt represents dates and URLs as tagged values, so they are refused along with explicit tags. The
// last case shows that a tag nested in an array is found as well.
TEST(CborWriterTest, TaggedValuesAreRefused) {
    EXPECT_THROW(CborWriter::encode(QCborValue(QDateTime::currentDateTimeUtc())),
                 std::invalid_argument);
    EXPECT_THROW(CborWriter::encode(QCborValue(QUrl(QStringLiteral("https://a.example")))),
                 std::invalid_argument);
    EXPECT_THROW(
        CborWriter::encode(QCborValue(QCborKnownTags::PositiveBignum, QByteArray("\x01", 1))),
        std::invalid_argument);
    EXPECT_THROW(CborWriter::encode(QCborArray{1, QCborValue(QCborTag(99), 1)}),
                 std::invalid_argument);
}

TEST(CborWriterTest, DecodesBackToTheSameValue) {
    const QCborMap value{
        {1, QCborMap{{QStringLiteral("index.html"), QCborMap{{2, QByteArray(32, '\x11')}}},
                     {QStringLiteral("css"),
                      QCborMap{{1, QCborMap{{QStringLiteral("a.css"),
                                             QCborMap{{2, QByteArray(32, '\x22')}}}}}}}}}};
    const QByteArray encoded = CborWriter::encode(value);
    EXPECT_EQ(QCborValue::fromCbor(encoded).toMap(), value);
    // Qt's own encoder agrees for small definite containers: the same bytes.
    EXPECT_EQ(encoded, QCborValue(value).toCbor());
}

} // namespace
} // namespace vok
