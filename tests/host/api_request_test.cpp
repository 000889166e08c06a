/*
 * Feeds request bodies to ApiRequest::read and checks what comes out or which exception refuses
 * them. A body is a gzip-packed CBOR map with small numbers as keys: 1 holds the API key, 5 the
 * domain and 6 the payload, a hash or a bundle depending on the endpoint. Good bodies come from
 * the app's own encoder, so both ends are held to one format, while broken ones are written by
 * hand. The memory test watches a grant callback to see how much is unpacked before a refusal, and
 * the last two tests cover the domain name rules on their own.
 */
#include <QCborArray>
#include <QCborMap>

#include <gtest/gtest.h>

#include "host/protocol/api_request.h"
#include "protocol/cbor_writer.h"
#include "protocol/gzip.h"
#include "protocol/request_codec.h"
#include "util/errors.h"

namespace vok::host {
namespace {

using Endpoint = ApiRequest::Endpoint;
// Bounds the unpacked size, 1,048,576 bytes; a packed body can be far smaller.
constexpr qsizetype kMax = 1 << 20;

// What the app sends, from the app's own request code.
QByteArray sent(QCborMap fields, std::optional<QString> team = std::nullopt) {
    // The encoder adds the API key, so callers list the other fields only, and an empty map is a
    // complete request for teams.
    return encodeRequest(std::move(fields), QStringLiteral("the-key"), team);
}

TEST(ApiRequest, ReadsWhatTheAppSends) {
    const QByteArray hash(32, '\x2a');
    // The domain is sent in mixed case and must come back in lower case.
    const ApiRequest suggest = ApiRequest::read(
        Endpoint::suggest, sent({{5, QStringLiteral("Blog.Example.com")}, {6, hash}}, "team-7"),
        kMax);
    EXPECT_EQ(suggest.apiKey(), "the-key");
    EXPECT_EQ(suggest.teamId(), QStringLiteral("team-7"));
    EXPECT_EQ(suggest.domain(), "blog.example.com");
    EXPECT_EQ(suggest.payload(), hash);

    // The bundle is CBOR itself but travels as a byte string, and must come back byte for byte.
    const QByteArray bundle = CborWriter::encode(QCborMap{{1, QCborMap{}}});
    const ApiRequest upload = ApiRequest::read(
        Endpoint::bundle, sent({{5, QStringLiteral("docs.localhost")}, {6, bundle}}), kMax);
    EXPECT_EQ(upload.payload(), bundle);
    EXPECT_EQ(upload.teamId(), std::nullopt);

    const ApiRequest teams = ApiRequest::read(Endpoint::teams, sent({}), kMax);
    EXPECT_EQ(teams.apiKey(), "the-key");
    EXPECT_TRUE(teams.domain().isEmpty());
}

TEST(ApiRequest, RefusesAnythingElseWhole) {
    const QByteArray hash(32, '\x2a');
    // Writes the CBOR by hand, because a QCborMap cannot hold the same key twice.
    const auto raw = [](const std::function<void(CborWriter&)>& write) {
        QByteArray cbor;
        CborWriter writer(&cbor);
        write(writer);
        return gzipCompress(cbor);
    };
    const struct {
        const char* name;
        // Which fields are allowed depends on this: a domain is required by finalize but refused
        // by teams.
        Endpoint endpoint;
        QByteArray body;
    } cases[] = {
        {"not gzip", Endpoint::suggest, "plain text"},
        {"too large", Endpoint::suggest, gzipCompress(QByteArray(kMax + 1, 'a'))},
        {"an array", Endpoint::suggest, gzipCompress(CborWriter::encode(QCborArray{1}))},
        {"no key", Endpoint::suggest, encodeBody(QCborMap{{5, "a.example"}, {6, hash}})},
        {"an empty key", Endpoint::teams, encodeBody(QCborMap{{1, QString()}})},
        {"a key of bytes", Endpoint::teams, encodeBody(QCborMap{{1, QByteArray("k")}})},
        {"another key", Endpoint::suggest, sent({{5, "a.example"}, {6, hash}, {3, 1}})},
        {"parts to suggest", Endpoint::suggest, sent({{5, "a.example"}, {6, hash}, {7, 1}})},
        {"a domain to teams", Endpoint::teams, sent({{5, "a.example"}})},
        {"no domain", Endpoint::finalize, sent({{6, hash}})},
        {"no hash", Endpoint::finalize, sent({{5, "a.example"}})},
        {"a short hash", Endpoint::finalize, sent({{5, "a.example"}, {6, QByteArray(31, 'a')}})},
        {"a hash as text", Endpoint::suggest, sent({{5, "a.example"}, {6, QString(32, u'a')}})},
        {"a domain of bytes", Endpoint::suggest, sent({{5, QByteArray("a.example")}, {6, hash}})},
        {"a path for a domain", Endpoint::suggest, sent({{5, "../etc"}, {6, hash}})},
        {"a text key", Endpoint::teams, gzipCompress(CborWriter::encode(QCborMap{{"1", "k"}}))},
        {"a key twice", Endpoint::teams, raw([](CborWriter& w) {
             // Both entries are identical, so even a repetition that leaves no doubt about the
             // value is refused.
             w.startMap(2);
             for (int i = 0; i < 2; ++i) {
                 w.writeUnsigned(1);
                 w.writeText(u"k");
             }
             w.endMap();
         })},
        {"bytes after the map", Endpoint::teams,
         gzipCompress(CborWriter::encode(QCborMap{{1, "k"}}) + QByteArray(1, '\0'))},
    };
    for (const auto& c : cases)
        EXPECT_THROW(ApiRequest::read(c.endpoint, c.body, kMax), FormatException) << c.name;
}

TEST(ApiRequest, AnUnpackingBodyTakesOnlyTheMemoryItIsGranted) {
    const QByteArray bundle =
        CborWriter::encode(QCborMap{{1, QCborMap{{"a", QByteArray(5000, 'x')}}}});
    const QByteArray body = sent({{5, QStringLiteral("a.example")}, {6, bundle}});
    qsizetype granted = 0;
    const auto grantAll = [&granted](qsizetype bytes) {
        granted += bytes;
        return true;
    };
    const ApiRequest read = ApiRequest::read(Endpoint::bundle, body, kMax, grantAll);
    EXPECT_EQ(read.payload(), bundle);
    // The trailer told the size: one grant of about what the body unpacks to.
    EXPECT_GE(granted, bundle.size());
    // The slack covers the API key, the domain and the CBOR heads around the bundle.
    EXPECT_LT(granted, bundle.size() + 1024);

    // A trailer that tells more than the bound: refused before anything is asked for.
    granted = 0;
    // 0xa1 is the head of a map with one pair, so the first byte looks right and the size has to
    // cause the refusal.
    const QByteArray huge = gzipCompress(QByteArray(kMax + 1, '\xa1'));
    EXPECT_THROW(ApiRequest::read(Endpoint::bundle, huge, kMax, grantAll), TooLargeException);
    EXPECT_EQ(granted, 0);

    // A trailer that lies (a second, tiny member), and a string in chunks that declare little
    // each: memory is asked for as the chunks come, never beyond the bound, and the body is
    // refused there.
    granted = 0;
    QByteArray chunked = CborWriter::encode(QCborMap{{5, "a.example"}});
    // Turns the head from one pair (0xa1) into two (0xa2), so that key 6 can be appended by hand.
    chunked[0] = '\xa2';
    // Key 6, then the start of a byte string of indefinite length.
    chunked += "\x06\x5f";
    // 1058 chunks, each with a three-byte head (0x59, then 0x03e8 for 1000), come to 1,061,174
    // bytes, just over the bound.
    for (qsizetype i = 0; i < kMax / 1000 + 10; ++i)
        chunked += QByteArray("\x59\x03\xe8", 3) + QByteArray(1000, 'c');
    chunked += '\xff';
    // The size at the end of a gzip body is that of its last member, here 1 byte, so it says
    // nothing of the large member before it.
    EXPECT_THROW(ApiRequest::read(Endpoint::bundle, gzipCompress(chunked) + gzipCompress("x"), kMax,
                                  grantAll),
                 TooLargeException);
    EXPECT_LE(granted, kMax);
    // Shows that the body was really unpacked in steps and not refused at the start.
    EXPECT_GT(granted, kMax / 2);

    // A head that declares more than the bound: refused there, before its bytes unpack.
    granted = 0;
    QByteArray declared = CborWriter::encode(QCborMap{{5, "a.example"}});
    declared[0] = '\xa2';
    // 0x5a announces a four-byte length, here 0x40000000 or 1 GiB, while the body holds only half
    // the bound. The length is passed to QByteArray because the bytes contain zeros, which would
    // end a plain C string.
    declared += QByteArray("\x06\x5a\x40\x00\x00\x00", 6) + QByteArray(kMax / 2, '\0');
    EXPECT_THROW(ApiRequest::read(Endpoint::bundle, gzipCompress(declared) + gzipCompress("x"),
                                  kMax, grantAll),
                 TooLargeException);
    EXPECT_LT(granted, 64 * 1024);

    // No memory to be had: the caller is told to come again.
    EXPECT_THROW(ApiRequest::read(Endpoint::bundle, body, kMax, [](qsizetype) { return false; }),
                 BusyException);

    // Not a map at its first byte: refused before the rest is unpacked.
    granted = 0;
    // A zero byte is the number 0 in CBOR. The first member unpacks to exactly the bound, so its
    // type is at fault and not its size.
    EXPECT_THROW(ApiRequest::read(Endpoint::bundle,
                                  gzipCompress(QByteArray(kMax, '\0')) + gzipCompress("x"), kMax,
                                  grantAll),
                 FormatException);
    EXPECT_LT(granted, 1024 * 1024);
}

TEST(ApiRequest, DomainNames) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"example.com", true},
        {"blog.localhost", true},
        {"a-b.c1", true},
        {"x", true},
        {"", false},
        {".example.com", false},
        {"example..com", false},
        {"-a.example", false},
        {"a-.example", false},
        {"a_b.example", false},
        {"a b.example", false},
        {"a/b", false},
        {"..", false},
        {"bücher.example", false},
    };
    // fromUtf8 turns the ü into one real letter, which is refused as it is not ASCII.
    for (const auto& c : cases)
        EXPECT_EQ(ApiRequest::isDomainName(QString::fromUtf8(c.text)), c.valid) << c.text;
    // DNS allows 63 characters in a label, so these two lines stand on either side of that limit.
    EXPECT_TRUE(ApiRequest::isDomainName(QString(63, u'a') + QStringLiteral(".example")));
    EXPECT_FALSE(ApiRequest::isDomainName(QString(64, u'a') + QStringLiteral(".example")));
    EXPECT_FALSE(ApiRequest::isDomainName(QString(254, u'a')));
}

// Names that reach this machine or an address were published like any other, and a request
// with such a Host header then got that key's page.
TEST(ApiRequest, ReservedNames) {
    // The last label decides: localhost, or a number in decimal or 0x form, because URL parsers
    // read such names as IPv4 addresses. 2130706433 and 0x7f000001 both mean 127.0.0.1. So
    // example.123 is reserved, but 127.0.0.1.example is not, nor is a.1x, whose last label is no
    // whole number.
    const struct {
        const char* text;
        bool reserved;
    } cases[] = {
        {"localhost", true},
        {"LocalHost", true},
        {"blog.localhost", true},
        {"a.b.localhost", true},
        {"127.0.0.1", true},
        {"10.0.0.1", true},
        {"example.123", true},
        {"2130706433", true},
        {"0x7f000001", true},
        {"a.0x1F", true},
        {"example.com", false},
        {"localhost.example", false},
        {"mylocalhost", false},
        {"localhostx.example", false},
        {"127.0.0.1.example", false},
        {"a.1x", false},
        {"a.0xg", false},
        {"x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ApiRequest::isReservedName(QString::fromUtf8(c.text)), c.reserved) << c.text;
}

} // namespace
} // namespace vok::host
