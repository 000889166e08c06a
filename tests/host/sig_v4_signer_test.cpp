#include <gtest/gtest.h>

#include "host/storage/sig_v4_signer.h"

namespace vok::host {
namespace {

// Requests and signatures from AWS's own Signature Version 4 test suite (the header-signed
// requests of tests/aws-signing-test-suite/v4 in awslabs/aws-c-auth), all signed with the
// suite's key for its "service" in us-east-1 at 20150830T123600Z. Only the cases whose
// canonical form S3 shares are here: S3 encodes a path once and never normalizes it, so the
// suite's "normalized" cases, which remove dot segments and merge slashes, and the cases that
// encode a path twice, are left out; get-slashes-unnormalized is the one that tells a signer
// that normalizes apart. The query and the path are given decoded, as the client has them.
struct SigV4Vector {
    const char* name;
    QByteArray method;
    QByteArray path;
    QList<std::pair<QByteArray, QByteArray>> query;
    QList<std::pair<QByteArray, QByteArray>> headers; // besides Host and X-Amz-Date
    QByteArray body;
    QByteArray signedHeaders;
    QByteArray signature;
};

const QList<SigV4Vector>& sigV4Vectors() {
    static const QList<SigV4Vector> vectors{
        {"get-vanilla-query-order-key-case",
         "GET",
         "/",
         {{"Param2", "value2"}, {"Param1", "value1"}},
         {},
         {},
         "host;x-amz-date",
         "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
        {"get-vanilla-empty-query-key",
         "GET",
         "/",
         {{"Param1", "value1"}},
         {},
         {},
         "host;x-amz-date",
         "a67d582fa61cc504c4bae71f336f98b97f1ea3c7a6bfe1b6e45aec72011b9aeb"},
        {"get-vanilla-query-unreserved",
         "GET",
         "/",
         {{"-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
           "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"}},
         {},
         {},
         "host;x-amz-date",
         "9c3e54bfcdf0b19771a7f523ee5669cdf59bc7cc0884027167c21bb143a40197"},
        {"get-vanilla-utf8-query",
         "GET",
         "/",
         {{"\xe1\x88\xb4", "bar"}},
         {},
         {},
         "host;x-amz-date",
         "2cdec8eed098649ff3a119c94853b13c643bcf08f8b0a1d91e12c9027818dd04"},
        {"get-header-value-trim",
         "GET",
         "/",
         {},
         {{"My-Header1", " value1"}, {"My-Header2", " \"a   b   c\""}},
         {},
         "host;my-header1;my-header2;x-amz-date",
         "acc3ed3afb60bb290fc8d2dd0098b9911fcaa05412b367055dee359757a9c736"},
        {"get-utf8",
         "GET",
         "/\xe1\x88\xb4",
         {},
         {},
         {},
         "host;x-amz-date",
         "8318018e0b0f223aa2bbf98705b62bb787dc9c0e678f255a891fd03141be5d85"},
        {"get-space",
         "GET",
         "/example space/",
         {},
         {},
         {},
         "host;x-amz-date",
         "652487583200325589f1fba4c7e578f72c47cb61beeca81406b39ddec1366741"},
        {"get-slashes-unnormalized",
         "GET",
         "//example//",
         {},
         {},
         {},
         "host;x-amz-date",
         "87cca117541a147f6df867677d98a7d80dff226d2bfca9e4ffa899665623c7e5"},
        {"post-x-www-form-urlencoded",
         "POST",
         "/",
         {},
         {{"Content-Type", "application/x-www-form-urlencoded"},
          {"Content-Length", "13"},
          {"x-amz-content-sha256",
           "9095672bbd1f56dfc5b65f3e153adc8731a4a654192329106275f4c7b24d0b6e"}},
         "Param1=value1",
         "content-length;content-type;host;x-amz-content-sha256;x-amz-date",
         "d3875051da38690788ef43de4db0d8f280229d82040bfac253562e56c3f20e0b"},
    };
    return vectors;
}

// A signer that sorted the query by its raw names, trimmed no header values, encoded UTF-8 in
// the wrong case, normalized a path or hashed the wrong payload is told by one of these.
TEST(SigV4SignerTest, SignsAsAwsPublishedTestSuiteDoes) {
    const SigV4Signer signer("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1",
                             "service");
    const QDateTime at = QDateTime::fromString(QStringLiteral("2015-08-30T12:36:00Z"), Qt::ISODate);
    ASSERT_EQ(SigV4Signer::amzDate(at), "20150830T123600Z");
    for (const SigV4Vector& vector : sigV4Vectors()) {
        SigV4Signer::Request request;
        request.method = vector.method;
        request.path = vector.path;
        request.query = vector.query;
        request.headers = {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}};
        request.headers += vector.headers;
        request.payloadHash = SigV4Signer::sha256Hex(vector.body);
        EXPECT_EQ(signer.authorization(request, at),
                  "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/"
                  "aws4_request, SignedHeaders=" +
                      vector.signedHeaders + ", Signature=" + vector.signature)
            << vector.name << "\n"
            << SigV4Signer::canonicalRequest(request).toStdString();
    }
}

// Object keys go into the path once encoded, with their slashes kept; a query's values have
// theirs encoded (a continuation token of a listing holds '/', '+' and '=').
TEST(SigV4SignerTest, EncodesPathsOnceAndQueryValuesWhole) {
    EXPECT_EQ(SigV4Signer::uriEncode("/bucket/forms/a b+c.br", true), "/bucket/forms/a%20b%2Bc.br");
    EXPECT_EQ(SigV4Signer::uriEncode("a/b+c=", false), "a%2Fb%2Bc%3D");
    EXPECT_EQ(SigV4Signer::canonicalQuery({{"uploads", ""}, {"prefix", "staging/"}}),
              "prefix=staging%2F&uploads=");
    EXPECT_EQ(SigV4Signer::sha256Hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

} // namespace
} // namespace vok::host
