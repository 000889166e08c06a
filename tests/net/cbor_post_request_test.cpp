/*
 * Pins the headers of a CBOR post request: the raw header list is compared whole and in order, so
 * an added, missing or reordered header fails the test.
 */
#include <gtest/gtest.h>

#include "net/cbor_post_request.h"

namespace vok {
namespace {

TEST(CborPostRequestTest, PostRequestsCarryExactlyTheTwoHeaders) {
    const QNetworkRequest request =
        cborPostRequest(QUrl(QStringLiteral("https://a.example/api/0/suggest")));
    EXPECT_EQ(request.rawHeaderList(), (QList<QByteArray>{"Content-Type", "Accept"}));
    EXPECT_EQ(request.rawHeader("Content-Type"), QByteArray("application/cbor+gzip"));
    EXPECT_EQ(request.rawHeader("Accept"), QByteArray("application/cbor+gzip"));
}

} // namespace
} // namespace vok
