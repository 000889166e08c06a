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
constexpr qsizetype kMax = 1 << 20;

// What the app sends, from the app's own request code.
QByteArray sent(QCborMap fields, std::optional<QString> team = std::nullopt) {
    return encodeRequest(std::move(fields), QStringLiteral("the-key"), team);
}

TEST(ApiRequest, ReadsWhatTheAppSends) {
    const QByteArray hash(32, '\x2a');
    const ApiRequest suggest = ApiRequest::read(
        Endpoint::suggest, sent({{5, QStringLiteral("Blog.Example.com")}, {6, hash}}, "team-7"),
        kMax);
    EXPECT_EQ(suggest.apiKey(), "the-key");
    EXPECT_EQ(suggest.teamId(), QStringLiteral("team-7"));
    EXPECT_EQ(suggest.domain(), "blog.example.com");
    EXPECT_EQ(suggest.payload(), hash);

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
    const auto raw = [](const std::function<void(CborWriter&)>& write) {
        QByteArray cbor;
        CborWriter writer(&cbor);
        write(writer);
        return gzipCompress(cbor);
    };
    const struct {
        const char* name;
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
    for (const auto& c : cases)
        EXPECT_EQ(ApiRequest::isDomainName(QString::fromUtf8(c.text)), c.valid) << c.text;
    EXPECT_TRUE(ApiRequest::isDomainName(QString(63, u'a') + QStringLiteral(".example")));
    EXPECT_FALSE(ApiRequest::isDomainName(QString(64, u'a') + QStringLiteral(".example")));
    EXPECT_FALSE(ApiRequest::isDomainName(QString(254, u'a')));
}

// Names that reach this machine or an address were published like any other, and a request
// with such a Host header then got that key's page.
TEST(ApiRequest, ReservedNames) {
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
