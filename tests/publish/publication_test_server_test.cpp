// The local publication service that launch tests rely on, driven through the client's own
// framing: if it did not behave like a service, the launch tests built on it would prove nothing.

#include <QCborArray>
#include <QNetworkRequest>

#include "protocol/cbor_writer.h"
#include "publish/launch_service_fixture.h"
#include "protocol/response_decoder.h"
#include "protocol/response_messages.h"

namespace vok {
namespace {

using test::Answer;
using test::PublicationTestServer;
using test::run;

class PublicationTestServerTest : public test::LaunchServiceFixture {
protected:
    ApiResponse post(const QString& path, QCborMap fields,
                     std::optional<QString> teamId = std::nullopt) {
        return run(m_service->makeApiRequest(
            m_launchKey, url(path),
            encodeRequest(std::move(fields), QStringLiteral("api-key"), teamId)));
    }

    static QCborMap file(const QByteArray& content) {
        return QCborMap{{2, PublicationTestServer::blake3(content)}};
    }

    const QString m_domain = QStringLiteral("site.example");
    const QByteArray m_index = "<h1>hello</h1>";
    const QByteArray m_style = "h1 { color: teal }";
    // {1: {"index.html": {2: hash}, "css": {1: {"site.css": {2: hash}}}, "copy.html": {2: hash}}}
    const QByteArray m_bundle = CborWriter::encode(QCborMap{
        {1, QCborMap{{QStringLiteral("index.html"), file(m_index)},
                     {QStringLiteral("css"),
                      QCborMap{{1, QCborMap{{QStringLiteral("site.css"), file(m_style)}}}}},
                     {QStringLiteral("copy.html"), file(m_index)}}}});
    const QByteArray m_bundleHash = PublicationTestServer::blake3(m_bundle);
};

TEST_F(PublicationTestServerTest, PublishesABundleFromSuggestionToFinalization) {
    const QString hashHex = QString::fromLatin1(m_bundleHash.toHex());

    // Unknown bundle: not present, nothing known to be missing yet.
    ApiResponse suggested =
        post(PublicationTestServer::kSuggestPath, {{5, m_domain}, {6, m_bundleHash}});
    EXPECT_FALSE(parseCborBool(suggested.map, 5));
    EXPECT_TRUE(parseCborHashList(suggested.map).isEmpty());

    // The bundle upload names its hash and the parts the service lacks (each once).
    const ApiResponse uploaded =
        post(PublicationTestServer::kBundlePath, {{5, m_domain}, {6, m_bundle}});
    EXPECT_TRUE(parseCborBool(uploaded.map, kSuccessKey));
    EXPECT_EQ(parseCborBytes(uploaded.map), m_bundleHash);
    const QStringList missing = parseCborHashList(uploaded.map);
    EXPECT_EQ(missing,
              (QStringList{QString::fromLatin1(PublicationTestServer::blake3(m_index).toHex()),
                           QString::fromLatin1(PublicationTestServer::blake3(m_style).toHex())}));
    EXPECT_TRUE(m_server.hasBundle(hashHex));

    // Finalizing before the parts arrived is refused.
    const ApiResponse early =
        post(PublicationTestServer::kFinalizePath, {{5, m_domain}, {6, m_bundleHash}});
    EXPECT_FALSE(parseCborBool(early.map, kSuccessKey));
    EXPECT_EQ(parseCborStringList(early.map, kErrorsKey).size(), 1);

    // The parts, in a chunk.
    const ApiResponse parts = post(PublicationTestServer::kMissingPath,
                                   {{5, m_domain}, {7, QCborArray{m_style, m_index}}});
    EXPECT_TRUE(parseCborBool(parts.map, kSuccessKey));
    EXPECT_TRUE(parseCborStringList(parts.map, kErrorsKey).isEmpty());
    EXPECT_EQ(m_server.storedPartHashes().size(), 2);

    const ApiResponse finalized =
        post(PublicationTestServer::kFinalizePath, {{5, m_domain}, {6, m_bundleHash}});
    EXPECT_TRUE(parseCborBool(finalized.map, kSuccessKey));
    EXPECT_EQ(m_server.liveBundle(m_domain), hashHex);

    // Now the bundle is present and complete.
    suggested = post(PublicationTestServer::kSuggestPath, {{5, m_domain}, {6, m_bundleHash}});
    EXPECT_TRUE(parseCborBool(suggested.map, 5));
    EXPECT_TRUE(parseCborHashList(suggested.map).isEmpty());
}

TEST_F(PublicationTestServerTest, APresentBundleReportsThePartsItLacks) {
    post(PublicationTestServer::kBundlePath, {{5, m_domain}, {6, m_bundle}});
    m_server.storePart(m_index);
    const ApiResponse suggested =
        post(PublicationTestServer::kSuggestPath, {{5, m_domain}, {6, m_bundleHash}});
    EXPECT_TRUE(parseCborBool(suggested.map, 5));
    EXPECT_EQ(parseCborHashList(suggested.map),
              QStringList{QString::fromLatin1(PublicationTestServer::blake3(m_style).toHex())});
}

TEST_F(PublicationTestServerTest, PartsItDidNotAskForAreRefused) {
    post(PublicationTestServer::kBundlePath, {{5, m_domain}, {6, m_bundle}});
    const ApiResponse response =
        post(PublicationTestServer::kMissingPath,
             {{5, m_domain}, {7, QCborArray{m_index, QByteArray("stray")}}});
    EXPECT_FALSE(parseCborBool(response.map, kSuccessKey));
    const QStringList errors = parseCborStringList(response.map, kErrorsKey);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(
        errors[0].contains(QString::fromLatin1(PublicationTestServer::blake3("stray").toHex())));
    EXPECT_EQ(m_server.storedPartHashes(),
              QStringList{QString::fromLatin1(PublicationTestServer::blake3(m_index).toHex())});
}

TEST_F(PublicationTestServerTest, AnInvalidBundleIsRefused) {
    const ApiResponse response = post(PublicationTestServer::kBundlePath,
                                      {{5, m_domain}, {6, CborWriter::encode(QCborMap{{1, 3}})}});
    EXPECT_FALSE(parseCborBool(response.map, kSuccessKey));
    EXPECT_EQ(parseCborStringList(response.map, kErrorsKey),
              QStringList{QStringLiteral("Invalid bundle")});
}

TEST_F(PublicationTestServerTest, ADomainCanRequireATeam) {
    m_server.requireTeam(m_domain, QStringLiteral("team-1"));
    const struct {
        const char* name;
        std::optional<QString> teamId;
        bool teamRequired;
        bool success;
    } rows[] = {
        {"no team", std::nullopt, true, false},
        {"another team", QStringLiteral("team-2"), false, false},
        {"the team", QStringLiteral("team-1"), false, true},
    };
    for (const auto& row : rows) {
        const ApiResponse response = post(PublicationTestServer::kSuggestPath,
                                          {{5, m_domain}, {6, m_bundleHash}}, row.teamId);
        QStringList lines;
        EXPECT_EQ(logResponseMessages(parseResponseMessages(response.map),
                                      [&lines](const QString& line) { lines.append(line); }),
                  row.teamRequired)
            << row.name;
        EXPECT_EQ(parseCborBool(response.map, kSuccessKey), row.success) << row.name;
    }
    // Other domains are free.
    const ApiResponse other = post(PublicationTestServer::kSuggestPath,
                                   {{5, QStringLiteral("other.example")}, {6, m_bundleHash}});
    EXPECT_TRUE(parseCborBool(other.map, kSuccessKey));
}

TEST_F(PublicationTestServerTest, ListsTeams) {
    m_server.setTeams({{QStringLiteral("t1"), QStringLiteral("Team One")},
                       {QStringLiteral("t2"), std::nullopt},
                       {std::nullopt, QStringLiteral("no id")}},
                      QStringLiteral("https://admin.example/teams"));
    const ApiResponse response = post(PublicationTestServer::kTeamsPath, {});
    EXPECT_EQ(response.map.value(6).toString(), QStringLiteral("https://admin.example/teams"));
    const QCborArray teams = response.map.value(5).toArray();
    ASSERT_EQ(teams.size(), 3);
    EXPECT_EQ(teams[0].toMap(),
              (QCborMap{{1, QStringLiteral("t1")}, {2, QStringLiteral("Team One")}}));
    EXPECT_EQ(teams[1].toMap(), (QCborMap{{1, QStringLiteral("t2")}}));
    EXPECT_EQ(teams[2].toMap(), (QCborMap{{2, QStringLiteral("no id")}}));
    EXPECT_EQ(m_server.requests(PublicationTestServer::kTeamsPath)[0].keys(), QList<qint64>{1});

    m_server.setTeams({});
    EXPECT_FALSE(post(PublicationTestServer::kTeamsPath, {}).map.contains(6));
}

TEST_F(PublicationTestServerTest, RefusesUnknownApiKeysAndWrongFraming) {
    m_server.setAcceptedApiKey(QStringLiteral("the-right-key"));
    EXPECT_EQ(test::errorText(m_service->makeApiRequest(
                  m_launchKey, url(PublicationTestServer::kSuggestPath), suggestBody())),
              QStringLiteral("Exception: Request failed: 401"));

    const HttpResponse plain =
        run(m_service->makeRequest(m_launchKey, url(PublicationTestServer::kSuggestPath),
                                   [](QNetworkAccessManager& client, const QUrl& target) {
                                       QNetworkRequest request(target);
                                       request.setHeader(QNetworkRequest::ContentTypeHeader,
                                                         QByteArray("application/json"));
                                       return client.post(request, QByteArray("{}"));
                                   }));
    EXPECT_EQ(plain.statusCode, 415);
}

TEST_F(PublicationTestServerTest, IssuesAnApiKeyThroughTheApprovalFlow) {
    const ApiResponse requested = run(m_service->makeApiRequest(
        m_launchKey, url(PublicationTestServer::kRequestKeyPath),
        encodeBody(QCborMap{{1, QStringLiteral("Vantre Vok on testhost")}})));
    EXPECT_TRUE(parseCborBool(requested.map, kSuccessKey));
    const QString pollPath = requested.map.value(6).toString();
    const QString secret = requested.map.value(7).toString();
    EXPECT_FALSE(requested.map.value(5).toString().isEmpty());
    EXPECT_EQ(requested.map.value(8).toString(), QStringLiteral("REQ-1"));
    EXPECT_EQ(m_server.requests(PublicationTestServer::kRequestKeyPath)[0].text(1),
              QStringLiteral("Vantre Vok on testhost"));

    const auto poll = [&](const QString& givenSecret) {
        const QString target = url(pollPath) + QStringLiteral("?secret=") +
                               QString::fromLatin1(QUrl::toPercentEncoding(givenSecret));
        return run(m_service->makeRequest(m_launchKey, target,
                                          [](QNetworkAccessManager& client, const QUrl& pollUrl) {
                                              return client.get(QNetworkRequest(pollUrl));
                                          }));
    };
    const HttpResponse approved = poll(secret);
    EXPECT_EQ(approved.statusCode, 200);
    EXPECT_EQ(approved.body, QByteArray("issued-api-key"));
    EXPECT_TRUE(
        m_server.requests(pollPath)[0].target.endsWith(QStringLiteral("?secret=s3cret%2B%2F%3D")));
    EXPECT_EQ(poll(QStringLiteral("wrong")).statusCode, 401);

    test::PublicationTestServer::KeyRequest waiting;
    waiting.approved = false;
    m_server.setKeyRequest(waiting);
    EXPECT_EQ(poll(secret).statusCode, 408);
    m_server.setAnswer(pollPath, Answer::withStatus(404), 1);
    EXPECT_EQ(poll(secret).statusCode, 404);
}

} // namespace
} // namespace vok
