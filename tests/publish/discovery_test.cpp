/*
 * Runs protocol discovery against HTTP servers started by the tests. A case sets what the server
 * will answer, calls discoverProtocol, then reads the outcome through run for a result or
 * errorText for a failure. The answer must be in place before the call, because the request goes
 * out to m_server and is served from it. Failure texts are built in layers, with the cause
 * appended to "Exception: Protocol discovery failed: ", so rewording any layer breaks the exact
 * matches here.
 */
#include "publish/launch_service_fixture.h"

namespace vok {
namespace {

using test::Answer;
using test::errorText;
using test::PublicationTestServer;
using test::run;

// Adds nothing to the fixture. TEST_F names the suite after the class, so the subclass gives these
// tests their own suite name.
class DiscoveryTest : public test::LaunchServiceFixture {};

// The number 3 in the list comes out as the string "3" instead of failing the document, members
// that discovery doesn't use are ignored, and "trenno/0" need not come first.
TEST_F(DiscoveryTest, ReadsProtocolsAndBaseUrl) {
    m_server.setDiscoveryDocument(
        R"({"protocols":["other/2","trenno/0",3],"url":"https://api.example/v","apiKeyManagementUrl":"x","extra":1})");
    const DiscoveryResult result = run(m_service->discoverProtocol(m_server.serviceUrl()));
    EXPECT_EQ(result.baseUrl, QStringLiteral("https://api.example/v"));
    EXPECT_EQ(result.protocols, (QStringList{"other/2", "trenno/0", "3"}));

    const auto requests = m_server.requests();
    // ASSERT rather than EXPECT, so that an empty list ends the test before requests[0] is read.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, QStringLiteral("GET"));
    EXPECT_EQ(requests[0].target, PublicationTestServer::kDiscoveryPath);
    EXPECT_TRUE(requests[0].body.isEmpty());
}

// The address carries no scheme, so the server is reached only if https is assumed. The base URL
// comes from the served document, which makes a match proof that the request got through.
TEST_F(DiscoveryTest, ABareHostIsReachedOverHttps) {
    const QString bareHost = QStringLiteral("127.0.0.1:%1").arg(m_server.port());
    EXPECT_EQ(run(m_service->discoverProtocol(bareHost)).baseUrl, m_server.serviceUrl());
}

TEST_F(DiscoveryTest, ATrailingSlashIsKept) {
    // The well-known path is appended to the text as given: a trailing slash yields "//", a
    // missing scheme becomes https, and an explicit http scheme and port are kept.
    EXPECT_EQ(discoveryUrl(QStringLiteral("https://vok.example/")),
              QStringLiteral("https://vok.example//.well-known/web-publication-protocol"));
    EXPECT_EQ(discoveryUrl(QStringLiteral("vok.example")),
              QStringLiteral("https://vok.example/.well-known/web-publication-protocol"));
    EXPECT_EQ(discoveryUrl(QStringLiteral("http://vok.example:8080")),
              QStringLiteral("http://vok.example:8080/.well-known/web-publication-protocol"));
    // Qt's HTTP stack normalises the path of the request line, so the service sees one slash.
    EXPECT_EQ(run(m_service->discoverProtocol(m_server.serviceUrl() + u'/')).baseUrl,
              m_server.serviceUrl());
    ASSERT_EQ(m_server.requests().size(), 1);
    EXPECT_EQ(m_server.requests()[0].target, PublicationTestServer::kDiscoveryPath);
}

TEST_F(DiscoveryTest, DocumentsThatDoNotServeFailWithTheirReason) {
    const QString prefix = QStringLiteral("Exception: Protocol discovery failed: ");
    // The rows also pin the order of checks: protocols present and not empty, then "trenno/0"
    // among them, then the url. Matching is case-sensitive, so "Trenno/0" counts as unknown. A
    // null url is treated as missing, while 42 is reported as a wrong type, without the inner
    // "Exception: ".
    const struct {
        const char* name;
        const char* document;
        QString expected;
    } rows[] = {
        {"empty protocols", R"({"protocols":[],"url":"https://a"})",
         prefix + "Exception: Protocols field missing or empty in discovery response"},
        {"no protocols", R"({"url":"https://a"})",
         prefix + "Exception: Protocols field missing or empty in discovery response"},
        {"protocols not a list", R"({"protocols":"trenno/0","url":"https://a"})",
         prefix + "Exception: Protocols field missing or empty in discovery response"},
        {"trenno/0 not offered", R"({"protocols":["a/1","Trenno/0"],"url":"https://a"})",
         prefix + "Exception: Unknown protocols: a/1, Trenno/0. Expected trenno/0"},
        {"no url", R"({"protocols":["trenno/0"]})",
         prefix + "Exception: URL field missing or empty in discovery response"},
        {"empty url", R"({"protocols":["trenno/0"],"url":""})",
         prefix + "Exception: URL field missing or empty in discovery response"},
        {"null url", R"({"protocols":["trenno/0"],"url":null})",
         prefix + "Exception: URL field missing or empty in discovery response"},
        {"numeric url", R"({"protocols":["trenno/0"],"url":42})",
         prefix + "The \"url\" member of the discovery response is a number, not a string"},
        {"protocols checked before url", R"({"protocols":["x/1"],"url":42})",
         prefix + "Exception: Unknown protocols: x/1. Expected trenno/0"},
    };
    for (const auto& row : rows) {
        m_server.setDiscoveryDocument(row.document);
        EXPECT_EQ(errorText(m_service->discoverProtocol(m_server.serviceUrl())), row.expected)
            << row.name;
    }
}

TEST_F(DiscoveryTest, BodiesThatAreNotAJsonObjectFailToParse) {
    const QString prefix = QStringLiteral("Exception: Protocol discovery failed: Exception: Failed "
                                          "to parse protocol discovery response: ");
    // The array and the quoted string are valid JSON, yet they fail like broken text because the
    // top level must be an object.
    for (const char* document :
         {"not json", "", "[\"trenno/0\"]", "\"trenno/0\"", "{\"protocols\":"}) {
        m_server.setDiscoveryDocument(document);
        const QString error = errorText(m_service->discoverProtocol(m_server.serviceUrl()));
        EXPECT_TRUE(error.startsWith(prefix)) << document << ": " << error.toStdString();
        EXPECT_GT(error.size(), prefix.size()) << "the parser's reason follows";
    }
}

TEST_F(DiscoveryTest, StatusesOtherThan200Fail) {
    // 201 and 204 are successes in HTTP but still fail here, since discovery accepts no status but
    // 200.
    for (int status : {201, 204, 400, 404, 410, 500, 503}) {
        m_server.setAnswer(PublicationTestServer::kDiscoveryPath, Answer::withStatus(status), 1);
        EXPECT_EQ(
            errorText(m_service->discoverProtocol(m_server.serviceUrl())),
            QStringLiteral("Exception: Protocol discovery failed: Exception: Failed to discover "
                           "protocol: HTTP %1")
                .arg(status))
            << status;
    }
}

TEST_F(DiscoveryTest, ACharsetNamedByTheServiceIsHonoured) {
    // The byte E9 is "é" in ISO-8859-1 but is not valid UTF-8 before a quote, so the expected URL
    // appears only if the charset in the header drives the decoding. It is appended separately
    // because a raw string literal doesn't process escapes.
    QByteArray latin1 = R"({"protocols":["trenno/0"],"url":"https://caf)";
    latin1.append('\xE9').append("\"}");
    m_server.setAnswer(PublicationTestServer::kDiscoveryPath,
                       Answer::withBody(latin1, 200, "application/json; charset=ISO-8859-1"));
    EXPECT_EQ(run(m_service->discoverProtocol(m_server.serviceUrl())).baseUrl,
              QStringLiteral("https://caf\u00e9"));
}

TEST_F(DiscoveryTest, ASilentServiceTimesOut) {
    LaunchTimeLimits limits = shortLimits();
    // The limit shows up in the message in seconds: 200 ms becomes "0.2 seconds".
    limits.discovery = std::chrono::milliseconds(200);
    useService(limits);
    m_server.setAnswer(PublicationTestServer::kDiscoveryPath, Answer::stalled());
    EXPECT_EQ(errorText(m_service->discoverProtocol(m_server.serviceUrl())),
              QStringLiteral("Exception: Protocol discovery failed: TimeoutException: No discovery "
                             "response within 0.2 seconds"));
    // The server never answers, so the timeout itself has to take the request off the count.
    EXPECT_EQ(m_service->outstandingRequests(), 0);
}

TEST_F(DiscoveryTest, TransportFailuresAreWrapped) {
    // Declared outside the block so that the URL outlives its server. Once the block ends nothing
    // listens on that port, and the connection is refused.
    QString closedPortUrl;
    {
        test::PublicationTestServer gone;
        closedPortUrl = gone.serviceUrl();
    }
    const QString refused = errorText(m_service->discoverProtocol(closedPortUrl));
    EXPECT_TRUE(
        refused.startsWith(QStringLiteral("Exception: Protocol discovery failed: Exception: ")))
        << refused.toStdString();
    EXPECT_TRUE(refused.contains(QStringLiteral("refused"), Qt::CaseInsensitive))
        << refused.toStdString();

    m_server.setAnswer(PublicationTestServer::kDiscoveryPath, Answer::dropped());
    const QString dropped = errorText(m_service->discoverProtocol(m_server.serviceUrl()));
    EXPECT_TRUE(
        dropped.startsWith(QStringLiteral("Exception: Protocol discovery failed: Exception: ")))
        << dropped.toStdString();
    // A connection dropped without a response has no status, so it must not read like the "HTTP
    // 500" style of failure.
    EXPECT_FALSE(dropped.contains(QStringLiteral("HTTP"))) << dropped.toStdString();
}

TEST_F(DiscoveryTest, ACertificateFromAnUnknownAuthorityIsRejected) {
    // The platform's certificate checks stay on: a service whose authority is not trusted fails.
    test::PublicationTestServer untrusted(test::makeCertificateChain());
    const QString error = errorText(m_service->discoverProtocol(untrusted.serviceUrl()));
    EXPECT_TRUE(
        error.startsWith(QStringLiteral("Exception: Protocol discovery failed: Exception: ")))
        << error.toStdString();
    // The wording comes from the TLS layer, so either term is accepted.
    EXPECT_TRUE(error.contains(QStringLiteral("SSL"), Qt::CaseInsensitive) ||
                error.contains(QStringLiteral("certificate"), Qt::CaseInsensitive))
        << error.toStdString();
    // The handshake fails before any HTTP is sent, so the server records no request.
    EXPECT_TRUE(untrusted.requests().isEmpty());
}

} // namespace
} // namespace vok
