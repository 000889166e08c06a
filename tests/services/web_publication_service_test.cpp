/*
 * Checks how a publishing service's discovery document is fetched, read and cached. A local server
 * supplies the document and counts the requests for it, which is how the tests tell a cached
 * answer from a new fetch. When a fetch fails, getProtocolMetadata gives no value, while
 * getApiKeyManagementUrl fails with an "unsupported" error, as it also does for a sound document
 * without a key page. The cache and the time limit are static, so the fixture resets them around
 * each test.
 */
#include <chrono>


#include <gtest/gtest.h>

#include "services/web_publication_service.h"
#include "support/coro.h"
#include "support/coro_errors.h"
#include "support/publication_test_server.h"
#include "support/qt_printers.h"
#include "util/errors.h"

namespace vok {
namespace {

using test::Answer;
using test::errorText;
using test::PublicationTestServer;
using test::run;

class WebPublicationServiceTest : public ::testing::Test {
protected:
    WebPublicationServiceTest() {
        WebPublicationService::clearCache();
        WebPublicationService::setFetchTimeLimit(std::chrono::seconds(5));
    }
    ~WebPublicationServiceTest() override {
        WebPublicationService::clearCache();
        // The limit holds for the whole process, so the default goes back for tests that run
        // later.
        WebPublicationService::setFetchTimeLimit(WebPublicationService::kDefaultFetchTimeLimit);
    }

    QString unsupported(const QString& service) const {
        return QStringLiteral("Exception: Service ") + service +
               QStringLiteral(" does not support Vantre Vok's protocol");
    }

    int discoveryCount() const {
        return m_server.requestCount(PublicationTestServer::kDiscoveryPath);
    }

    // Must stay declared before m_service, whose initialiser asks it for its address.
    PublicationTestServer m_server;
    const QString m_service = m_server.serviceUrl();
};

TEST_F(WebPublicationServiceTest, AnswersTheKeyManagementPageAndCachesIt) {
    m_server.setDiscoveryDocument(
        R"({"protocols":["trenno/0"],"url":"https://x.example","apiKeyManagementUrl":"https://x.example/keys"})");
    EXPECT_EQ(run(WebPublicationService::getApiKeyManagementUrl(m_service)),
              QStringLiteral("https://x.example/keys"));
    EXPECT_EQ(run(WebPublicationService::getApiKeyManagementUrl(m_service)),
              QStringLiteral("https://x.example/keys"));
    // Two questions but one request: the second answer came from the cache.
    EXPECT_EQ(discoveryCount(), 1);

    const auto metadata = run(WebPublicationService::getProtocolMetadata(m_service));
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ(metadata->protocols, QStringList{QStringLiteral("trenno/0")});
    EXPECT_EQ(metadata->url, QStringLiteral("https://x.example"));
}

TEST_F(WebPublicationServiceTest, ADocumentWithoutAKeyPageIsUnsupportedButCached) {
    // The document is sound and merely lacks the key page, so it is cached and the second error
    // below costs no further request.
    m_server.setDiscoveryDocument(R"({"protocols":["trenno/0"],"url":"https://x.example"})");
    EXPECT_EQ(errorText(WebPublicationService::getApiKeyManagementUrl(m_service)),
              unsupported(m_service));
    EXPECT_TRUE(WebPublicationService::isCached(m_service));
    EXPECT_EQ(errorText(WebPublicationService::getApiKeyManagementUrl(m_service)),
              unsupported(m_service));
    EXPECT_EQ(discoveryCount(), 1);
}

TEST_F(WebPublicationServiceTest, ADocumentWithoutTrennoStillGivesItsKeyPage) {
    // The number 3 in the list comes back as the text "3" and does not spoil the document. The
    // missing url is reported as no value, not as an empty text.
    m_server.setDiscoveryDocument(
        R"({"protocols":["other/9", 3],"apiKeyManagementUrl":"https://x.example/keys"})");
    EXPECT_EQ(run(WebPublicationService::getApiKeyManagementUrl(m_service)),
              QStringLiteral("https://x.example/keys"));
    const auto metadata = run(WebPublicationService::getProtocolMetadata(m_service));
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ(metadata->protocols, (QStringList{QStringLiteral("other/9"), QStringLiteral("3")}));
    EXPECT_FALSE(metadata->url.has_value());
}

TEST_F(WebPublicationServiceTest, ASlowServiceIsUnsupportedAndFetchedAgainLater) {
    WebPublicationService::setFetchTimeLimit(std::chrono::milliseconds(300));
    // The first request gets no answer within the 300 ms set above, so it ends by the time limit.
    m_server.setAnswer(PublicationTestServer::kDiscoveryPath, Answer::stalled(), 1);
    EXPECT_EQ(errorText(WebPublicationService::getApiKeyManagementUrl(m_service)),
              unsupported(m_service));
    EXPECT_FALSE(WebPublicationService::isCached(m_service));
    m_server.releaseStalled();

    m_server.setDiscoveryDocument(R"({"apiKeyManagementUrl":"https://x.example/keys"})");
    EXPECT_EQ(run(WebPublicationService::getApiKeyManagementUrl(m_service)),
              QStringLiteral("https://x.example/keys"));
    // One request timed out and one succeeded. Had the failure been cached, the count would have
    // stayed at 1.
    EXPECT_EQ(discoveryCount(), 2);
}

TEST_F(WebPublicationServiceTest, FailuresGiveNoMetadataAndAreNotCached) {
    // The first row sends a good document with status 500, so the status alone must cause the
    // failure. The last one has a good key page beside a malformed url, which shows that one
    // member of the wrong type spoils the whole document.
    const struct {
        const char* name;
        QByteArray document;
        std::optional<Answer> answer;
    } rows[] = {
        {"status 500", R"({"apiKeyManagementUrl":"https://x.example/keys"})",
         Answer::withStatus(500)},
        {"not JSON", "not json", std::nullopt},
        {"not an object", R"(["https://x.example/keys"])", std::nullopt},
        {"key page not a string", R"({"apiKeyManagementUrl":7})", std::nullopt},
        {"url not a string", R"({"url":[1],"apiKeyManagementUrl":"https://x.example/keys"})",
         std::nullopt},
    };
    for (const auto& row : rows) {
        WebPublicationService::clearCache();
        // Without this, the status 500 of the first row would still answer for the rows after it,
        // and their documents would never be read.
        m_server.clearAnswers();
        m_server.setDiscoveryDocument(row.document);
        if (row.answer)
            m_server.setAnswer(PublicationTestServer::kDiscoveryPath, *row.answer);
        EXPECT_FALSE(run(WebPublicationService::getProtocolMetadata(m_service)).has_value())
            << row.name;
        EXPECT_FALSE(WebPublicationService::isCached(m_service)) << row.name;
        EXPECT_EQ(errorText(WebPublicationService::getApiKeyManagementUrl(m_service)),
                  unsupported(m_service))
            << row.name;
    }
}

TEST_F(WebPublicationServiceTest, AnUnreachableServiceIsUnsupported) {
    // Nothing normally listens on port 1 of the local machine, so the connection is refused at
    // once and the test need not sit out the time limit.
    const QString service = QStringLiteral("https://127.0.0.1:1");
    EXPECT_EQ(errorText(WebPublicationService::getApiKeyManagementUrl(service)),
              unsupported(service));
}

TEST_F(WebPublicationServiceTest, TheServiceTextIsTheCacheKeyAsGiven) {
    m_server.setDiscoveryDocument(R"({"apiKeyManagementUrl":"https://x.example/keys"})");
    // Cuts off the scheme, which the service must then supply itself. Both spellings reach the
    // same server, but each gets its own cache entry, hence two requests.
    const QString bare = m_service.mid(QStringLiteral("https://").size());
    EXPECT_EQ(run(WebPublicationService::getApiKeyManagementUrl(bare)),
              QStringLiteral("https://x.example/keys"));
    EXPECT_EQ(run(WebPublicationService::getApiKeyManagementUrl(m_service)),
              QStringLiteral("https://x.example/keys"));
    EXPECT_TRUE(WebPublicationService::isCached(bare));
    EXPECT_TRUE(WebPublicationService::isCached(m_service));
    EXPECT_EQ(discoveryCount(), 2);
}

TEST(WebPublicationProtocolTest, FromJsonReadsTheThreeMembers) {
    // The reader is lenient about some members and strict about others. A text where a list
    // belongs gives no protocols, a null url gives no value and a missing key page gives an empty
    // text, but a key page of the wrong type throws.
    const auto protocol = WebPublicationProtocol::from(
        DiscoveryDocument::parse(R"({"protocols":"trenno/0","url":null})"));
    EXPECT_TRUE(protocol.protocols.isEmpty());
    EXPECT_FALSE(protocol.url.has_value());
    EXPECT_TRUE(protocol.apiKeyManagementUrl.isEmpty());
    EXPECT_THROW(WebPublicationProtocol::from(
                     DiscoveryDocument::parse(R"({"apiKeyManagementUrl":true})")),
                 TypeError);
}

} // namespace
} // namespace vok
