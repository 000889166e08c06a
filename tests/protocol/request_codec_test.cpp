/*
 * Checks the exact bytes of an encoded request. Most tests encode a small map of fields, undo the
 * gzip layer and compare the CBOR underneath with bytes written by hand, so the expectations do
 * not depend on how the compressor packs them. The order of the keys is part of what is compared.
 */
#include <QCborArray>

#include <gtest/gtest.h>

#include "protocol/cbor_writer.h"
#include "protocol/gzip.h"
#include "protocol/request_codec.h"
#include "support/byte_list.h"
#include "support/qt_printers.h"

namespace vok {
namespace {

using test::bytes;

TEST(RequestCodecTest, EndpointKeysComeFirstThenApiKeyThenTeam) {
    const QCborMap fields{{5, QStringLiteral("a.example")}};
    // 0x69 is the head of a text string of nine bytes, 0x60 + 9, the length of "a.example".
    const QByteArray domain = bytes({0x69}) + "a.example";
    // A team that is null or empty adds no key 2, so the map head stays A2 for two pairs; "t1"
    // makes it A3.
    const struct {
        const char* name;
        std::optional<QString> teamId;
        QByteArray expected;
    } rows[] = {
        {"no team", std::nullopt, bytes({0xA2, 0x05}) + domain + bytes({0x01, 0x61, 'k'})},
        {"empty team", QString(), bytes({0xA2, 0x05}) + domain + bytes({0x01, 0x61, 'k'})},
        {"empty team text", QStringLiteral(""),
         bytes({0xA2, 0x05}) + domain + bytes({0x01, 0x61, 'k'})},
        {"team", QStringLiteral("t1"),
         bytes({0xA3, 0x05}) + domain + bytes({0x01, 0x61, 'k', 0x02, 0x62, 't', '1'})},
    };
    for (const auto& row : rows)
        EXPECT_EQ(gzipDecompress(encodeRequest(fields, QStringLiteral("k"), row.teamId)),
                  row.expected)
            << row.name;
}

// The endpoint's fields stay in front in the order given, so the keys run 5, 7, 1 and are not
// sorted by number.
TEST(RequestCodecTest, EndpointFieldsKeepTheirOrder) {
    const QByteArray hash(32, '\x01');
    const QCborMap fields{{5, QStringLiteral("d")},
                          {7, QCborArray{QByteArray("p1"), QByteArray("p2")}}};
    const QByteArray expected =
        bytes({0xA3, 0x05, 0x61, 'd', 0x07, 0x82, 0x42, 'p', '1', 0x42, 'p', '2', 0x01, 0x61, 'k'});
    EXPECT_EQ(gzipDecompress(encodeRequest(fields, QStringLiteral("k"), std::nullopt)), expected);

    const QCborMap suggest{{5, QStringLiteral("d")}, {6, hash}};
    const QByteArray plain =
        gzipDecompress(encodeRequest(suggest, QStringLiteral("k"), QStringLiteral("t")));
    // A length above 23 does not fit in the head byte, so the 32-byte hash has the head 58 20.
    EXPECT_EQ(plain, bytes({0xA4, 0x05, 0x61, 'd', 0x06, 0x58, 0x20}) + hash +
                         bytes({0x01, 0x61, 'k', 0x02, 0x61, 't'}));
}

TEST(RequestCodecTest, AnApiKeyAloneForTheTeamList) {
    EXPECT_EQ(gzipDecompress(encodeRequest(QCborMap(), QStringLiteral("key"), std::nullopt)),
              bytes({0xA1, 0x01, 0x63, 'k', 'e', 'y'}));
}

// With 300 parts the array is written without a length: 9F opens it and FF closes it, just before
// key 1.
TEST(RequestCodecTest, ManyPartsGoInAnIndefiniteArray) {
    QCborArray parts;
    for (int i = 0; i < 300; ++i)
        parts.append(QByteArray(1024, 'x'));
    const QByteArray plain = gzipDecompress(encodeRequest(
        QCborMap{{5, QStringLiteral("d")}, {7, parts}}, QStringLiteral("k"), std::nullopt));
    EXPECT_EQ(plain.left(5), bytes({0xA3, 0x05, 0x61, 'd', 0x07}));
    EXPECT_EQ(static_cast<unsigned char>(plain[5]), 0x9F);
    EXPECT_EQ(plain.right(4), bytes({0xFF, 0x01, 0x61, 'k'}));
}

TEST(RequestCodecTest, BodyWithoutApiKey) {
    EXPECT_EQ(gzipDecompress(encodeBody(QCborMap{{1, QStringLiteral("Vantre Vok on host")}})),
              CborWriter::encode(QCborMap{{1, QStringLiteral("Vantre Vok on host")}}));
}

} // namespace
} // namespace vok
