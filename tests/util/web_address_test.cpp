#include <memory>

#include <gtest/gtest.h>

#include <QString>
#include <QUrl>

#include "platform/platform_registry.h"
#include "support/recording_url_opener.h"
#include "util/web_address.h"

namespace vok {
namespace {

class WebAddressOpening : public ::testing::Test {
protected:
    void SetUp() override {
        PlatformRegistry::instance().clear();
        PlatformRegistry::instance().registerUrlOpener(m_opener);
    }
    void TearDown() override { PlatformRegistry::instance().clear(); }

    std::shared_ptr<test::RecordingUrlOpener> m_opener =
        std::make_shared<test::RecordingUrlOpener>();
};

TEST(WebAddress, ParsesHttpAndHttpsAddressesWithAHost) {
    for (const char* text : {"https://vok.example/admin", "http://127.0.0.1:8443/admin?team=1",
                             "HTTPS://Example.com/Path"}) {
        const auto url = WebAddress::parseWebUrl(QString::fromUtf8(text));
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

TEST_F(WebAddressOpening, OpensAWebAddressThroughTheRegisteredOpener) {
    EXPECT_TRUE(WebAddress::openInBrowser(QStringLiteral("https://vok.example/admin")));
    EXPECT_EQ(m_opener->opened(), QList<QUrl>{QUrl(QStringLiteral("https://vok.example/admin"))});
}

TEST_F(WebAddressOpening, NeverHandsOverOtherSchemes) {
    for (const char* text : {"file:///etc/passwd", "javascript:alert(1)", "mailto:a@b.example"})
        EXPECT_FALSE(WebAddress::openInBrowser(QString::fromUtf8(text))) << text;
    EXPECT_TRUE(m_opener->asked().isEmpty());
    EXPECT_TRUE(m_opener->opened().isEmpty());
}

TEST_F(WebAddressOpening, AnOpenerThatCannotOpenIsAskedFirst) {
    m_opener->openable = false;
    EXPECT_FALSE(WebAddress::openInBrowser(QStringLiteral("https://vok.example/admin")));
    EXPECT_EQ(m_opener->asked().size(), 1);
    EXPECT_TRUE(m_opener->opened().isEmpty());
}

TEST(WebAddress, NothingOpensWithoutAnOpener) {
    PlatformRegistry::instance().clear();
    EXPECT_FALSE(WebAddress::openInBrowser(QStringLiteral("https://vok.example/admin")));
}

} // namespace
} // namespace vok
