/*
 * Feeds the response decoder with good and bad bodies, then tries the helpers that read one value
 * out of a decoded map. A body has to pass three stages in turn, gzip, CBOR and the check for a
 * map, and the error text tells which one refused it. The helpers differ in strictness: lists and
 * byte strings of a wrong type read as empty, while a boolean of a wrong type throws.
 */
#include <QCborArray>

#include <gtest/gtest.h>

#include "protocol/cbor_writer.h"
#include "protocol/gzip.h"
#include "protocol/response_decoder.h"
#include "support/qt_printers.h"
#include "util/errors.h"

namespace vok {
namespace {

// Turns the outcome of decoding into text, so that the table of bad bodies can compare strings.
// Only Error is caught; an exception of another type leaves the function and fails the test.
QString decodeError(const QByteArray& body) {
    try {
        decodeResponseBody(body);
    } catch (const Error& e) {
        return e.displayText();
    }
    // This text starts with none of the expected prefixes, so a body that decodes without an error
    // fails its row.
    return QStringLiteral("(no error)");
}

TEST(ResponseDecoderTest, DecodesAGzippedMap) {
    const QCborMap map{{1, true}, {5, QByteArray("\x01\x02", 2)}};
    EXPECT_EQ(decodeResponseBody(gzipCompress(CborWriter::encode(map))), map);
}

// The rows follow the stages of decoding. In "cut CBOR" the head A2 promises two pairs but only 1:
// true follows. In "two items" an empty map is the single byte A0, so one byte is left over after
// the first.
TEST(ResponseDecoderTest, AnythingButAGzippedMapIsAClearError) {
    const QByteArray array = gzipCompress(CborWriter::encode(QCborArray{1, 2}));
    const struct {
        const char* name;
        QByteArray body;
        // Only the start of the message is compared, which leaves the detail after "data: " free
        // to change.
        const char* expectedStart;
    } rows[] = {
        {"not gzip", "plain", "FormatException: Invalid gzip data: "},
        {"empty", QByteArray(), "FormatException: Invalid gzip data: "},
        {"truncated gzip", array.left(array.size() - 3), "FormatException: Invalid gzip data: "},
        {"empty CBOR", gzipCompress(QByteArray()), "FormatException: Invalid CBOR data: "},
        {"not CBOR", gzipCompress(QByteArray("\xff\xfe", 2)),
         "FormatException: Invalid CBOR data: "},
        {"cut CBOR", gzipCompress(QByteArray("\xa2\x01\xf5", 3)),
         "FormatException: Invalid CBOR data: "},
        {"two items", gzipCompress(CborWriter::encode(QCborMap()) + CborWriter::encode(QCborMap())),
         "FormatException: Invalid CBOR data: 1 bytes after the item"},
        {"array", array, "FormatException: The response is an array, not a CBOR map"},
        {"text", gzipCompress(CborWriter::encode(QStringLiteral("hi"))),
         "FormatException: The response is a text string, not a CBOR map"},
    };
    for (const auto& row : rows)
        EXPECT_TRUE(decodeError(row.body).startsWith(QString::fromUtf8(row.expectedStart)))
            << row.name << ": " << decodeError(row.body).toStdString();
}

TEST(ResponseDecoderTest, StringListsKeepOnlyNonEmptyTexts) {
    const struct {
        const char* name;
        QCborValue value;
        QStringList expected;
    } rows[] = {
        {"text, number, empty text",
         QCborArray{QStringLiteral("first"), 7, QStringLiteral("")},
         {QStringLiteral("first")}},
        {"all texts",
         QCborArray{QStringLiteral("a"), QStringLiteral("b")},
         {QStringLiteral("a"), QStringLiteral("b")}},
        {"bytes and maps skipped",
         QCborArray{QByteArray("x"), QCborMap(), QStringLiteral("c")},
         {QStringLiteral("c")}},
        {"text instead of an array", QStringLiteral("oops"), {}},
        {"map instead of an array", QCborMap{{1, QStringLiteral("a")}}, {}},
        {"empty array", QCborArray(), {}},
    };
    for (const auto& row : rows) {
        // The same value is tried under the three list keys, because the key is a parameter and
        // the filtering must not depend on it.
        for (qint64 key : {kErrorsKey, kWarningsKey, kInfoKey})
            EXPECT_EQ(parseCborStringList(QCborMap{{key, row.value}}, key), row.expected)
                << row.name;
    }
    EXPECT_TRUE(parseCborStringList(QCborMap(), kErrorsKey).isEmpty());
    // A list stored under key 3 must not turn up when the errors are asked for.
    EXPECT_TRUE(
        parseCborStringList(QCborMap{{3, QCborArray{QStringLiteral("w")}}}, kErrorsKey).isEmpty());
}

TEST(ResponseDecoderTest, HashListsAreLowercaseHex) {
    // Eight hex digits and 56 times 'c' make 64 digits, which is a hash of 32 bytes.
    const QByteArray hash = QByteArray::fromHex("00ff10ab" + QByteArray(56, 'c'));
    // Elements that are not byte strings are skipped, but the length is not checked: the single
    // byte AB is kept and comes out as "ab".
    const QCborMap map{{6, QCborArray{hash, QStringLiteral("skip"), 3, QByteArray("\xAB", 1)}}};
    EXPECT_EQ(parseCborHashList(map),
              (QStringList{QStringLiteral("00ff10ab") + QString(56, u'c'), QStringLiteral("ab")}));
    EXPECT_EQ(parseCborHashList(map).first().size(), 64);
    EXPECT_TRUE(parseCborHashList(QCborMap()).isEmpty());
    // A hash that stands alone under key 6, outside an array, is not taken as a list of one.
    EXPECT_TRUE(parseCborHashList(QCborMap{{6, QByteArray(32, 'x')}}).isEmpty());
}

TEST(ResponseDecoderTest, BytesOnlyFromAByteString) {
    // The length is passed along because the first byte is zero and would otherwise end the
    // literal.
    EXPECT_EQ(parseCborBytes(QCborMap{{5, QByteArray("\x00\x01", 2)}}), QByteArray("\x00\x01", 2));
    EXPECT_TRUE(parseCborBytes(QCborMap{{5, QStringLiteral("text")}}).isEmpty());
    EXPECT_TRUE(parseCborBytes(QCborMap{{5, QCborArray{QByteArray("x")}}}).isEmpty());
    EXPECT_TRUE(parseCborBytes(QCborMap()).isEmpty());
}

TEST(ResponseDecoderTest, BooleansAreFalseWhenAbsentAndAnErrorWhenMistyped) {
    EXPECT_FALSE(parseCborBool(QCborMap(), kSuccessKey));
    EXPECT_TRUE(parseCborBool(QCborMap{{1, true}}, kSuccessKey));
    EXPECT_FALSE(parseCborBool(QCborMap{{1, false}}, kSuccessKey));
    EXPECT_TRUE(parseCborBool(QCborMap{{5, true}}, 5));

    // Null and undefined count as present here. QCborMap gives undefined for a missing key too, so
    // the value alone cannot tell an absent key, which is false, from one that holds undefined,
    // which is an error.
    const struct {
        const char* name;
        QCborValue value;
        const char* expected;
    } rows[] = {
        {"integer", 1, "Expected a boolean under key 1 of the response, found an integer"},
        {"text", QStringLiteral("true"),
         "Expected a boolean under key 1 of the response, found a text string"},
        {"null", QCborValue(nullptr), "Expected a boolean under key 1 of the response, found null"},
        {"undefined", QCborValue(),
         "Expected a boolean under key 1 of the response, found undefined"},
    };
    for (const auto& row : rows) {
        try {
            parseCborBool(QCborMap{{1, row.value}}, kSuccessKey);
            // Reached only when the call above returns, so a mistyped value that is read quietly
            // fails its row.
            ADD_FAILURE() << row.name << " was read as a boolean";
        } catch (const TypeError& e) {
            EXPECT_EQ(e.displayText(), QString::fromUtf8(row.expected)) << row.name;
        }
    }
}

} // namespace
} // namespace vok
