/*
 * Sends requests through LaunchService to a local HTTPS server and checks the bytes that arrive,
 * how answers turn into values or error texts, and how cancelling, time limits, disposal and
 * destruction end a request. A typical test scripts an answer with setAnswer, starts a request
 * through suggest, and then either runs it to its end with run or errorText, or keeps the task and
 * uses waitFor until the server has seen the request. Scripted answers are set for one use, so a
 * later request in the same test gets the server's normal 200 again. Cancellation is tracked per
 * launch key, which is why several tests use a second key.
 */
#include <QCborArray>
#include <QElapsedTimer>
#include <QNetworkRequest>

#include "publish/launch_service_fixture.h"
#include "protocol/response_decoder.h"
#include "util/errors.h"

namespace vok {
namespace {

using test::Answer;
using test::errorOf;
using test::errorText;
using test::PublicationTestServer;
using test::run;
using test::waitFor;

class LaunchServiceTest : public test::LaunchServiceFixture {
protected:
    // Passes on the task from makeApiRequest instead of awaiting it. The request gets under way
    // without being awaited: tests keep the returned task and see the request reach the server
    // before they ask for its result.
    QCoro::Task<ApiResponse> suggest(QString launchKey,
                                     std::optional<QString> teamId = std::nullopt) {
        return m_service->makeApiRequest(
            std::move(launchKey), url(PublicationTestServer::kSuggestPath),
            suggestBody(QStringLiteral("site.example"), std::move(teamId)));
    }
};

TEST_F(LaunchServiceTest, ApiRequestsArePostedWithTheTwoHeadersAndTheKeyOnlyInTheBody) {
    const ApiResponse response = run(suggest(m_launchKey));
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_TRUE(parseCborBool(response.map, kSuccessKey));

    const auto requests = m_server.requests(PublicationTestServer::kSuggestPath);
    ASSERT_EQ(requests.size(), 1);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, QStringLiteral("POST"));
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/cbor+gzip"));
    EXPECT_EQ(request.header("Accept"), QByteArray("application/cbor+gzip"));
    // The compression is declared in the media type above, so no separate encoding header is
    // expected.
    EXPECT_TRUE(request.header("Content-Encoding").isEmpty());
    EXPECT_TRUE(request.header("Authorization").isEmpty());
    for (const auto& [name, value] : request.headers)
        EXPECT_FALSE(value.contains("api-key")) << name.toStdString();
    EXPECT_FALSE(request.target.contains(QStringLiteral("api-key")));
    // The API key travels as the text under integer key 1 of the CBOR map.
    EXPECT_EQ(request.text(1), QStringLiteral("api-key"));
    EXPECT_EQ(m_service->outstandingRequests(), 0);
}

// suggestBody supplies keys 5 and 6, and encodeRequest puts 1 after them, then 2 when there is a
// team. The comparison is on lists, so the same keys in another order would fail.
TEST_F(LaunchServiceTest, TheServiceReceivesKeysInTheirOrder) {
    const struct {
        const char* name;
        // An absent team and an empty one must give the same body: both rows expect no key 2.
        std::optional<QString> teamId;
        QList<qint64> keys;
    } rows[] = {
        {"no team", std::nullopt, {5, 6, 1}},
        {"empty team", QString(), {5, 6, 1}},
        {"team", QStringLiteral("team-7"), {5, 6, 1, 2}},
    };
    for (const auto& row : rows) {
        // Drops the previous row's request, so that exactly one is expected and index 0 belongs to
        // this row.
        m_server.clearRequests();
        run(suggest(m_launchKey, row.teamId));
        const auto requests = m_server.requests(PublicationTestServer::kSuggestPath);
        ASSERT_EQ(requests.size(), 1) << row.name;
        EXPECT_EQ(requests[0].keys(), row.keys) << row.name;
        if (row.teamId && !row.teamId->isEmpty()) {
            EXPECT_EQ(requests[0].text(2), *row.teamId);
        }
    }

    // A single endpoint field: 5, then 1 (and 2 with a team).
    m_server.clearRequests();
    run(m_service->makeApiRequest(
        m_launchKey, url(PublicationTestServer::kFinalizePath),
        encodeRequest(QCborMap{{5, QStringLiteral("d")}}, QStringLiteral("k"), QString())));
    run(m_service->makeApiRequest(m_launchKey, url(PublicationTestServer::kFinalizePath),
                                  encodeRequest(QCborMap{{5, QStringLiteral("d")}},
                                                QStringLiteral("k"), QStringLiteral("t"))));
    const auto requests = m_server.requests(PublicationTestServer::kFinalizePath);
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].keys(), (QList<qint64>{5, 1}));
    EXPECT_EQ(requests[1].keys(), (QList<qint64>{5, 1, 2}));
    // Pins the raw encoding as well: A2 opens a map of two pairs, 05 is the key, 61 announces a
    // text of one byte and 64 is "d". With a team the map has three pairs, hence A3 below.
    EXPECT_EQ(requests[0].cbor->left(4), QByteArray("\xA2\x05\x61\x64", 4));
    EXPECT_EQ(requests[1].cbor->left(4), QByteArray("\xA3\x05\x61\x64", 4));
}

TEST_F(LaunchServiceTest, StatusesOtherThan200AreFailures) {
    // Other 2xx codes are in the list on purpose: 201, 202 and 204 fail just like 404 or 500.
    for (int status : {201, 202, 204, 400, 401, 404, 409, 500, 502, 503}) {
        m_server.setAnswer(PublicationTestServer::kSuggestPath, Answer::withStatus(status), 1);
        EXPECT_EQ(errorText(suggest(m_launchKey)),
                  QStringLiteral("Exception: Request failed: %1").arg(status))
            << status;
    }
    // Even with a well-formed body.
    m_server.setAnswer(PublicationTestServer::kSuggestPath,
                       Answer::withMap(QCborMap{{1, true}}, 201), 1);
    EXPECT_EQ(errorText(suggest(m_launchKey)), QStringLiteral("Exception: Request failed: 201"));
    // makeRequest itself hands any status back.
    m_server.setAnswer(PublicationTestServer::kSuggestPath, Answer::withStatus(500), 1);
    // The caller's function does the sending, using the client and the parsed URL that the service
    // hands it. An empty body is enough here because the answer is scripted.
    const HttpResponse raw =
        run(m_service->makeRequest(m_launchKey, url(PublicationTestServer::kSuggestPath),
                                   [](QNetworkAccessManager& client, const QUrl& target) {
                                       return client.post(cborPostRequest(target), QByteArray());
                                   }));
    EXPECT_EQ(raw.statusCode, 500);
    // The body comes back undecoded: this plain text is not gzip, so decoding it would have raised
    // an error instead.
    EXPECT_EQ(raw.body, QByteArray("status 500"));
}

// The rows follow the decoding stages: gzip, then CBOR, then the check for a map, and finally the
// size limit. An empty body with status 200 counts as a gzip stream that ends too early, not as an
// empty response.
TEST_F(LaunchServiceTest, MalformedResponsesEndInAClearError) {
    const struct {
        const char* name;
        Answer answer;
        // Compared as a prefix, so the parser's own detail after "Invalid CBOR data: " may vary.
        const char* expectedStart;
    } rows[] = {
        {"not gzip", Answer::notGzip(),
         "FormatException: Invalid gzip data: incorrect header check"},
        {"truncated gzip", Answer::truncatedGzip(),
         "FormatException: Invalid gzip data: the stream ends too early"},
        {"empty body", Answer::withBody(QByteArray()),
         "FormatException: Invalid gzip data: the stream ends too early"},
        {"not CBOR", Answer::invalidCbor(), "FormatException: Invalid CBOR data: "},
        {"CBOR that is not a map", Answer::notAMap(),
         "FormatException: The response is an array, not a CBOR map"},
        {"a body that never ends", Answer::endlessBody(),
         "Exception: The response is larger than 4784128 bytes"},
    };
    for (const auto& row : rows) {
        m_server.setAnswer(PublicationTestServer::kSuggestPath, row.answer, 1);
        const QString error = errorText(suggest(m_launchKey));
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(row.expectedStart)))
            << row.name << ": " << error.toStdString();
    }
    EXPECT_EQ(m_service->outstandingRequests(), 0);
}

// The list, hash and byte readers turn a mistyped value into an empty result, but the boolean
// reader throws, so a mistyped success flag is not taken for true or false.
TEST_F(LaunchServiceTest, ValuesOfTheWrongTypeAreReadSafely) {
    m_server.setAnswer(PublicationTestServer::kSuggestPath, Answer::wrongTypes(), 1);
    const ApiResponse response = run(suggest(m_launchKey));
    EXPECT_TRUE(parseCborStringList(response.map, kErrorsKey).isEmpty());
    EXPECT_TRUE(parseCborStringList(response.map, kWarningsKey).isEmpty());
    EXPECT_TRUE(parseCborStringList(response.map, kInfoKey).isEmpty());
    EXPECT_TRUE(parseCborHashList(response.map).isEmpty());
    EXPECT_TRUE(parseCborBytes(response.map).isEmpty());
    EXPECT_THROW(parseCborBool(response.map, kSuccessKey), TypeError);
}

TEST_F(LaunchServiceTest, ADroppedConnectionIsATransportError) {
    m_server.setAnswer(PublicationTestServer::kSuggestPath, Answer::dropped(), 1);
    const QString error = errorText(suggest(m_launchKey));
    // The rest of the text is left open. The two checks below make sure that a missing response is
    // reported neither as a bad status nor as a decoding error.
    EXPECT_TRUE(error.startsWith(QStringLiteral("Exception: "))) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("Request failed"))) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("gzip"))) << error.toStdString();
    // The client recovers for the next request.
    EXPECT_EQ(run(suggest(m_launchKey)).statusCode, 200);
}

TEST_F(LaunchServiceTest, ACancelledLaunchSendsNothing) {
    // The flag can be set before any request exists. It is looked at before sending, so the
    // server's request list stays empty.
    m_service->cancelLaunch(m_launchKey);
    EXPECT_EQ(errorText(suggest(m_launchKey)), QStringLiteral("Exception: Launch cancelled"));
    EXPECT_TRUE(m_server.requests().isEmpty());
    EXPECT_EQ(m_service->outstandingRequests(), 0);
    // Another launch is not affected.
    EXPECT_EQ(run(suggest(QStringLiteral("/projects/site:staging"))).statusCode, 200);
}

TEST_F(LaunchServiceTest, CancellingEndsTheOutstandingRequestAndTheClientStaysUsable) {
    m_server.setAnswer(PublicationTestServer::kSuggestPath, Answer::stalled(), 1);
    auto pending = suggest(m_launchKey);
    // Cancelling must wait until the request has arrived; otherwise this would repeat the case of
    // a launch cancelled before sending.
    ASSERT_TRUE(
        waitFor([&] { return m_server.requestCount(PublicationTestServer::kSuggestPath) == 1; }));
    EXPECT_EQ(m_service->outstandingRequests(), 1);

    // Started just before the cancellation, to tell it apart from the fixture's five-second
    // request limit, which would also end a stalled request.
    QElapsedTimer clock;
    clock.start();
    m_service->cancelLaunch(m_launchKey);
    EXPECT_EQ(errorText(std::move(pending)), QStringLiteral("Exception: Launch cancelled"));
    // About one look interval (100 ms); the bound is loose so a busy machine does not fail it.
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(m_service->outstandingRequests(), 0);

    // A following launch reaches the service through the same client.
    const ApiResponse next = run(suggest(QStringLiteral("/projects/site:staging")));
    EXPECT_EQ(next.statusCode, 200);
    EXPECT_EQ(m_server.requestCount(PublicationTestServer::kSuggestPath), 2);
}

TEST_F(LaunchServiceTest, CancellingOneLaunchLeavesAnotherLaunchsRequestAlone) {
    // The two answers are used in order: the first request stalls, the second is answered after
    // 400 ms. Waiting for the first to arrive before starting the second fixes which launch gets
    // which answer.
    m_server.setAnswer(PublicationTestServer::kSuggestPath, Answer::stalled(), 1);
    m_server.setAnswer(PublicationTestServer::kSuggestPath,
                       Answer::delayed(std::chrono::milliseconds(400)), 1);
    const QString otherKey = QStringLiteral("/projects/other:production");

    auto cancelled = suggest(m_launchKey);
    ASSERT_TRUE(
        waitFor([&] { return m_server.requestCount(PublicationTestServer::kSuggestPath) == 1; }));
    auto other = suggest(otherKey);
    ASSERT_TRUE(
        waitFor([&] { return m_server.requestCount(PublicationTestServer::kSuggestPath) == 2; }));
    // The delay keeps the second request open while the first is cancelled, so both are
    // outstanding here.
    EXPECT_EQ(m_service->outstandingRequests(), 2);

    m_service->cancelLaunch(m_launchKey);
    EXPECT_EQ(errorText(std::move(cancelled)), QStringLiteral("Exception: Launch cancelled"));
    const ApiResponse response = run(std::move(other));
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_TRUE(parseCborBool(response.map, kSuccessKey));
    EXPECT_EQ(m_service->outstandingRequests(), 0);
}

TEST_F(LaunchServiceTest, ARequestThatOutlivesItsLimitTimesOut) {
    LaunchTimeLimits limits = shortLimits();
    limits.request = std::chrono::milliseconds(200);
    useService(limits);
    m_server.setAnswer(PublicationTestServer::kSuggestPath,
                       Answer::delayed(std::chrono::milliseconds(600)), 1);

    // The request gives up after about 200 ms, while its answer is due at 600 ms. The further wait
    // of 600 ms below ends near 800 ms, after that answer was due.
    const std::exception_ptr error = errorOf(suggest(m_launchKey));
    ASSERT_TRUE(error);
    EXPECT_EQ(displayText(error), QStringLiteral("TimeoutException: Request timed out"));
    // The type is checked besides the text, so callers can catch a timeout separately from other
    // failures.
    EXPECT_THROW(std::rethrow_exception(error), TimeoutException);
    EXPECT_EQ(m_service->outstandingRequests(), 0);

    // The late answer arrives and is dropped; the client keeps working.
    QTest::qWait(600);
    EXPECT_EQ(run(suggest(m_launchKey)).statusCode, 200);
}

TEST_F(LaunchServiceTest, TheCancellationLookStopsWithTheRequest) {
    // A launch cancelled after its request has completed affects only its next request.
    EXPECT_EQ(run(suggest(m_launchKey)).statusCode, 200);
    EXPECT_EQ(m_service->outstandingRequests(), 0);
    m_service->cancelLaunch(m_launchKey);
    // Long enough for two of the 100 ms look intervals to pass.
    QTest::qWait(250);
    EXPECT_EQ(m_server.requestCount(PublicationTestServer::kSuggestPath), 1);
    // Nothing has cleared the flag since, as no launch was begun under this key.
    EXPECT_EQ(errorText(suggest(m_launchKey)), QStringLiteral("Exception: Launch cancelled"));
}

TEST_F(LaunchServiceTest, LaunchesStartWithAClearedFlagAndForgetItAtTheEnd) {
    m_service->cancelLaunch(m_launchKey);
    EXPECT_TRUE(m_service->isCancelled(m_launchKey));
    // Beginning a launch clears a flag left over from earlier, so the request below goes through.
    // Ending it removes the flag too, and a key that was never used reads as not cancelled.
    m_service->beginLaunch(m_launchKey);
    EXPECT_FALSE(m_service->isCancelled(m_launchKey));
    EXPECT_EQ(run(suggest(m_launchKey)).statusCode, 200);
    m_service->cancelLaunch(m_launchKey);
    m_service->endLaunch(m_launchKey);
    EXPECT_FALSE(m_service->isCancelled(m_launchKey));
    EXPECT_FALSE(m_service->isCancelled(QStringLiteral("never seen")));
}

TEST_F(LaunchServiceTest, DisposeCancelsRunningLaunchesAndClosesTheClient) {
    // Begins the launch first, as a launch sequence would, so that it counts as running when
    // dispose is called.
    m_service->beginLaunch(m_launchKey);
    m_server.setAnswer(PublicationTestServer::kSuggestPath, Answer::stalled(), 1);
    auto pending = suggest(m_launchKey);
    ASSERT_TRUE(
        waitFor([&] { return m_server.requestCount(PublicationTestServer::kSuggestPath) == 1; }));

    m_service->dispose();
    EXPECT_TRUE(m_service->isClosed());
    EXPECT_TRUE(m_service->isCancelled(m_launchKey));
    // The waiting request reports the cancellation, not the closed client. The next one uses a new
    // key without a flag and therefore reports the closed client.
    EXPECT_EQ(errorText(std::move(pending)), QStringLiteral("Exception: Launch cancelled"));

    EXPECT_EQ(errorText(suggest(QStringLiteral("/projects/late:site"))),
              QStringLiteral("Exception: The HTTP client is closed"));
    // Discovery wraps the inner error in its own message, which is why "Exception: " appears
    // twice.
    EXPECT_EQ(errorText(m_service->discoverProtocol(m_server.serviceUrl())),
              QStringLiteral(
                  "Exception: Protocol discovery failed: Exception: The HTTP client is closed"));
    EXPECT_EQ(m_server.requestCount(PublicationTestServer::kSuggestPath), 1);
    // Polled rather than read once, since the count may fall only after the caller has received
    // its error.
    EXPECT_TRUE(waitFor([&] { return m_service->outstandingRequests() == 0; }));
}

// The task outlives the service here and must still finish. No cancellation took place, so the
// error names the closed client instead.
TEST_F(LaunchServiceTest, DestroyingTheServiceEndsAWaitingRequest) {
    m_server.setAnswer(PublicationTestServer::kSuggestPath, Answer::stalled(), 1);
    auto pending = suggest(m_launchKey);
    ASSERT_TRUE(
        waitFor([&] { return m_server.requestCount(PublicationTestServer::kSuggestPath) == 1; }));
    m_service.reset();
    EXPECT_EQ(errorText(std::move(pending)),
              QStringLiteral("Exception: The HTTP client was closed before the response arrived"));
}

} // namespace
} // namespace vok
