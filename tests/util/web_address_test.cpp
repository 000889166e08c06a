/*
 * Checks which texts parseWebUrl takes as web addresses, and how withScheme completes what was
 * typed without a scheme.
 */
#include <gtest/gtest.h>

#include <QString>
#include <QUrl>

#include "util/web_address.h"

namespace vok {
namespace {

TEST(WebAddress, ParsesHttpAndHttpsAddressesWithAHost) {
    for (const char* text : {"https://vok.example/admin", "http://127.0.0.1:8443/admin?team=1",
                             "HTTPS://Example.com/Path"}) {
        const auto url = WebAddress::parseWebUrl(QString::fromUtf8(text));
        // Ends the test on failure, since the next line dereferences the result.
        ASSERT_TRUE(url.has_value()) << text;
        EXPECT_EQ(*url, QUrl(QString::fromUtf8(text))) << text;
    }
}

TEST(WebAddress, RefusesEverythingElse) {
    for (const char* text :
         {"file:///etc/passwd", "javascript:alert(1)", "mailto:team@example.com",
          "ftp://files.example/x", "https://", "http:///only/a/path", "vok.example/admin",
          "not an address", "", "data:text/html,<b>x</b>", "smb://server/share"}) {
        EXPECT_FALSE(WebAddress::parseWebUrl(QString::fromUtf8(text)).has_value()) << text;
    }
}

TEST(WebAddress, PutsHttpsInFrontOfABareHost) {
    const struct {
        const char* given;
        const char* expected;
    } cases[] = {
        {"vok.example", "https://vok.example"},
        {"localhost:8080", "https://localhost:8080"},
        {"http://vok.example", "http://vok.example"},
        {"https://vok.example/", "https://vok.example/"},
        {"", "https://"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebAddress::withScheme(QString::fromUtf8(c.given)), QString::fromUtf8(c.expected))
            << c.given;
}

} // namespace
} // namespace vok
