/*
 * Checks which addresses a WebBrowser passes on to its opener. The recording opener notes
 * separately what it was asked about and what it opened, so a test can tell at which step an
 * address was stopped.
 */
#include <memory>

#include <gtest/gtest.h>

#include <QString>
#include <QUrl>

#include "platform/web_browser.h"
#include "support/recording_url_opener.h"

namespace vok {
namespace {

class WebBrowserOpening : public ::testing::Test {
protected:
    // The fixture shares the opener with the browser so that tests can change its answer and read
    // its records afterwards.
    std::shared_ptr<test::RecordingUrlOpener> m_opener =
        std::make_shared<test::RecordingUrlOpener>();
    WebBrowser m_browser{m_opener};
};

TEST_F(WebBrowserOpening, OpensAWebAddressThroughThePlatformsOpener) {
    EXPECT_TRUE(m_browser.open(QStringLiteral("https://vok.example/admin")));
    EXPECT_EQ(m_opener->opened(), QList<QUrl>{QUrl(QStringLiteral("https://vok.example/admin"))});
}

TEST_F(WebBrowserOpening, NeverHandsOverOtherSchemes) {
    for (const char* text : {"file:///etc/passwd", "javascript:alert(1)", "mailto:a@b.example"})
        EXPECT_FALSE(m_browser.open(QString::fromUtf8(text))) << text;
    // These schemes are turned down before the opener is even asked whether it could open them.
    EXPECT_TRUE(m_opener->asked().isEmpty());
    EXPECT_TRUE(m_opener->opened().isEmpty());
}

TEST_F(WebBrowserOpening, AnOpenerThatCannotOpenIsAskedFirst) {
    m_opener->openable = false;
    EXPECT_FALSE(m_browser.open(QStringLiteral("https://vok.example/admin")));
    EXPECT_EQ(m_opener->asked().size(), 1);
    EXPECT_TRUE(m_opener->opened().isEmpty());
}

TEST(WebBrowser, NothingOpensWithoutAnOpener) {
    EXPECT_FALSE(WebBrowser().open(QStringLiteral("https://vok.example/admin")));
}

} // namespace
} // namespace vok
