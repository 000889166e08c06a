/*
 * Drives KeyRequestService through whole key exchanges against a local test server. An exchange
 * posts a CBOR key request, hands the approval URL and request id to a callback, then polls with a
 * secret until the key arrives, a final error comes, the polls run out or the caller cancels.
 * Tests replace the server's answers for one path at a time and then check the key or the exact
 * error text together with the number of polls. Limits are shortened where a test has to wait for
 * them.
 */
#include <chrono>
#include <memory>

#include <QCborArray>
#include <QCborMap>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include "services/key_request_service.h"
#include "support/coro.h"
#include "support/coro_errors.h"
#include "support/publication_test_server.h"
#include "support/qt_printers.h"

namespace vok {
namespace {

using test::Answer;
using test::errorText;
using test::PublicationTestServer;
using test::run;

// Holds the server, the service and a record of what the approval callback received. Without
// changes by a test, the server answers both steps so that an exchange succeeds with its standard
// key.
class KeyRequestServiceTest : public ::testing::Test {
protected:
    // Short limits, so a test that goes wrong fails in seconds.
    static KeyRequestLimits shortLimits() {
        // maxPolls keeps its default; tests that need the polls to run out set it themselves.
        KeyRequestLimits limits;
        limits.request = std::chrono::seconds(5);
        limits.poll = std::chrono::seconds(5);
        limits.pause = std::chrono::milliseconds(50);
        return limits;
    }

    // Replaces the service, so call it before exchange(): a task already started would belong to
    // the destroyed one.
    void useLimits(KeyRequestLimits limits) {
        m_service = std::make_unique<KeyRequestService>(limits);
    }

    // Returns the task without waiting for it, so that callers can choose run() for a key or
    // errorText() for a failure. The callback writes to the fixture, which must therefore outlive
    // the task.
    QCoro::Task<QString> exchange() {
        const KeyRequestService::ApprovalCallback onApproval = [this](QString url, QString id) {
            ++m_approvals;
            m_approvalUrl = url;
            m_requestId = id;
            m_pollsBeforeApproval = m_server.requestCount(m_pollPath);
        };
        return m_service->requestAndAwaitKey(onApproval, m_server.serviceUrl());
    }

    // Counts from the server's request log, which keeps growing until clearRequests().
    int polls() const { return m_server.requestCount(m_pollPath); }

    // Declared first so that it is destroyed last.
    PublicationTestServer m_server;
    std::unique_ptr<KeyRequestService> m_service =
        std::make_unique<KeyRequestService>(shortLimits());
    const QString m_pollPath = PublicationTestServer::KeyRequest().pollPath;
    int m_approvals = 0;
    // Starts at -1 so that a 0 can come only from the callback having run before the first poll.
    int m_pollsBeforeApproval = -1;
    QString m_approvalUrl;
    QString m_requestId;
};

TEST_F(KeyRequestServiceTest, AnApprovedRequestYieldsTheKey) {
    EXPECT_EQ(run(exchange()), QStringLiteral("issued-api-key"));
    EXPECT_EQ(m_approvals, 1);
    EXPECT_EQ(m_pollsBeforeApproval, 0);
    EXPECT_EQ(m_approvalUrl, m_server.url(QStringLiteral("/approve/1")));
    EXPECT_EQ(m_requestId, QStringLiteral("REQ-1"));
    EXPECT_EQ(polls(), 1);

    // The request body is a map with the single key 1, which holds the client name.
    const auto requests = m_server.requests(PublicationTestServer::kRequestKeyPath);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, QStringLiteral("POST"));
    EXPECT_EQ(requests[0].keys(), QList<qint64>{1});
    EXPECT_TRUE(requests[0].text(1).startsWith(QStringLiteral("Vantre Vok on ")));
    EXPECT_EQ(requests[0].text(1), KeyRequestService::clientName());
}

TEST_F(KeyRequestServiceTest, TheSecretTravelsPercentEncodedInThePollQueryOnly) {
    run(exchange());
    const auto pollRequests = m_server.requests(m_pollPath);
    ASSERT_EQ(pollRequests.size(), 1);
    EXPECT_EQ(pollRequests[0].method, QStringLiteral("GET"));
    // The characters '+', '/' and '=' must appear as %2B, %2F and %3D. A bare '+' in a query is
    // often read as a space, which would change the secret.
    EXPECT_EQ(pollRequests[0].target, m_pollPath + QStringLiteral("?secret=s3cret%2B%2F%3D"));
    EXPECT_TRUE(pollRequests[0].body.isEmpty());
    // Besides the query, the secret must not leak into a header value.
    for (const auto& [name, value] : pollRequests[0].headers)
        EXPECT_FALSE(value.contains("s3cret")) << name.toStdString();
}

TEST_F(KeyRequestServiceTest, ARequestWithoutIdGivesAnEmptyRequestId) {
    // Only the id is changed, so the poll path still matches m_pollPath.
    PublicationTestServer::KeyRequest request;
    request.requestId = std::nullopt;
    m_server.setKeyRequest(request);
    EXPECT_EQ(run(exchange()), QStringLiteral("issued-api-key"));
    EXPECT_EQ(m_approvals, 1);
    EXPECT_TRUE(m_requestId.isEmpty());
}

TEST_F(KeyRequestServiceTest, TheKeyIsUsedUnchanged) {
    // The line break at the end is part of the answer and must survive. Trimming would hand back a
    // different key from the one the server issued.
    m_server.setAnswer(m_pollPath, Answer::withBody("key-with-break\n", 200, "text/plain"));
    EXPECT_EQ(run(exchange()), QStringLiteral("key-with-break\n"));
}

// Failures of the first step carry an outer prefix and keep the inner text, "Exception: "
// included. Status 500 thus gives "Exception: Failed to request key: Exception: Request failed:
// 500". A refusal joins its list of messages with ", ", and a missing success flag counts as a
// refusal with no messages, so its text ends after the colon and space.
TEST_F(KeyRequestServiceTest, KeyRequestFailuresAreWrapped) {
    const QString prefix = QStringLiteral("Exception: Failed to request key: ");
    const struct {
        const char* name;
        Answer answer;
        QString expected;
    } rows[] = {
        {"status", Answer::withStatus(500), QStringLiteral("Exception: Request failed: 500")},
        {"refused",
         Answer::withMap(
             QCborMap{{1, false}, {2, QCborArray{QStringLiteral("a"), QStringLiteral("b")}}}),
         QStringLiteral("Exception: Request failed: a, b")},
        {"no success flag", Answer::withMap(QCborMap{{5, QStringLiteral("u")}}),
         QStringLiteral("Exception: Request failed: ")},
        {"empty secret",
         Answer::withMap(QCborMap{{1, true},
                                  {5, QStringLiteral("https://a.example")},
                                  {6, QStringLiteral("/poll")},
                                  {7, QString()}}),
         QStringLiteral("Exception: Invalid response: missing required fields")},
        {"missing poll path",
         Answer::withMap(QCborMap{
             {1, true}, {5, QStringLiteral("https://a.example")}, {7, QStringLiteral("s")}}),
         QStringLiteral("Exception: Invalid response: missing required fields")},
    };
    for (const auto& row : rows) {
        // Each row starts from the standard answers with just the key-request path replaced.
        m_server.clearAnswers();
        m_server.setAnswer(PublicationTestServer::kRequestKeyPath, row.answer);
        EXPECT_EQ(errorText(exchange()), prefix + row.expected) << row.name;
    }
    // A secret of the wrong type is a decoding error, wrapped too.
    m_server.clearAnswers();
    m_server.setAnswer(PublicationTestServer::kRequestKeyPath,
                       Answer::withMap(QCborMap{{1, true},
                                                {5, QStringLiteral("https://a.example")},
                                                {6, QStringLiteral("/poll")},
                                                {7, 7}}));
    EXPECT_TRUE(errorText(exchange()).startsWith(prefix));
    // The counters were never reset, so zero here covers all six failed exchanges: approval is not
    // asked for and no poll is sent unless the first answer is complete.
    EXPECT_EQ(m_approvals, 0);
    EXPECT_EQ(polls(), 0);
}

TEST_F(KeyRequestServiceTest, ASilentKeyRequestTimesOutWrapped) {
    KeyRequestLimits limits = shortLimits();
    // Only the request limit is cut. The poll limit stays at five seconds, so the timeout belongs
    // to the first step.
    limits.request = std::chrono::milliseconds(300);
    useLimits(limits);
    m_server.setAnswer(PublicationTestServer::kRequestKeyPath, Answer::stalled());
    EXPECT_TRUE(
        errorText(exchange())
            .startsWith(QStringLiteral("Exception: Failed to request key: TimeoutException: ")));
    m_server.releaseStalled();
}

// These statuses end polling after one try, and their texts lack the "Failed to request key"
// prefix because they arise after the first step. The 302 row shows that a redirect is reported as
// a failure with its status instead of being followed.
TEST_F(KeyRequestServiceTest, FinalPollAnswersEndTheExchangeAtOnce) {
    const struct {
        int status;
        QString expected;
    } rows[] = {
        {404, QStringLiteral("Exception: Key request not found or expired")},
        {401, QStringLiteral("Exception: Invalid secret")},
        {500, QStringLiteral("Exception: Failed to get key: 500")},
        {302, QStringLiteral("Exception: Failed to get key: 302")},
    };
    for (const auto& row : rows) {
        m_server.clearAnswers();
        // Without this, polls() would count the earlier rows too and the second row would see 2.
        m_server.clearRequests();
        m_approvals = 0;
        m_server.setAnswer(m_pollPath, Answer::withStatus(row.status));
        EXPECT_EQ(errorText(exchange()), row.expected) << row.status;
        EXPECT_EQ(polls(), 1) << row.status;
        EXPECT_EQ(m_approvals, 1) << row.status;
    }
}

TEST_F(KeyRequestServiceTest, AWrongSecretIsAnsweredInvalid) {
    // The first answer carries a secret other than the one the server expects, while the poll path
    // keeps its standard answer. The refusal therefore comes from the server's own check of the
    // query.
    m_server.setAnswer(PublicationTestServer::kRequestKeyPath,
                       Answer::withMap(QCborMap{{1, true},
                                                {5, QStringLiteral("https://a.example")},
                                                {6, m_pollPath},
                                                {7, QStringLiteral("other")}}));
    EXPECT_EQ(errorText(exchange()), QStringLiteral("Exception: Invalid secret"));
}

TEST_F(KeyRequestServiceTest, TwoTimeoutAnswersArePolledAgainAfterPauses) {
    // The 408 answer is used for two polls, after which the standard answer returns. That makes
    // three polls with a pause after each of the first two.
    m_server.setAnswer(m_pollPath, Answer::withStatus(408), 2);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(run(exchange()), QStringLiteral("issued-api-key"));
    EXPECT_EQ(polls(), 3);
    EXPECT_GE(elapsed.elapsed(), 100); // two pauses of 50 ms
    EXPECT_EQ(m_approvals, 1);
}

TEST_F(KeyRequestServiceTest, TimeoutAnswersStopAfterTheLastPoll) {
    KeyRequestLimits limits = shortLimits();
    limits.maxPolls = 3;
    useLimits(limits);
    // With no count given, every poll gets 408, so maxPolls is what ends the exchange.
    m_server.setAnswer(m_pollPath, Answer::withStatus(408));
    EXPECT_EQ(errorText(exchange()),
              QStringLiteral("Exception: Request timeout - please try again"));
    EXPECT_EQ(polls(), 3);
}

TEST_F(KeyRequestServiceTest, SilentPollsTimeOutAndArePolledAgain) {
    KeyRequestLimits limits = shortLimits();
    limits.poll = std::chrono::milliseconds(200);
    limits.maxPolls = 2;
    useLimits(limits);
    m_server.setAnswer(m_pollPath, Answer::stalled());
    // When the last poll ends without any answer the text differs from the one after a 408 answer,
    // so the two kinds of timeout can be told apart.
    EXPECT_EQ(errorText(exchange()),
              QStringLiteral("Exception: Poll timeout - user may not have approved yet"));
    EXPECT_EQ(polls(), 2);
    m_server.releaseStalled();
}

TEST_F(KeyRequestServiceTest, TheDefaultsAreTheRealLimits) {
    // With these values an unanswered exchange can last 30 polls of 90 seconds, which is 45
    // minutes, plus the pauses between them.
    const KeyRequestLimits limits;
    EXPECT_EQ(limits.request, std::chrono::seconds(30));
    EXPECT_EQ(limits.poll, std::chrono::seconds(90));
    EXPECT_EQ(limits.pause, std::chrono::seconds(2));
    EXPECT_EQ(limits.maxPolls, 30);
}

TEST_F(KeyRequestServiceTest, CancellingDuringAStalledPollEndsPromptly) {
    // With 90 seconds allowed for a poll, finishing in under five can only come from the
    // cancellation and not from a timeout.
    useLimits(KeyRequestLimits()); // the real 90-second poll limit
    m_server.setAnswer(m_pollPath, Answer::stalled());
    QTimer watcher;
    // run the exchange and the timer on one event loop: each tick looks for the first poll and
    // cancels once the server has seen it. Cancelling earlier would test the case before polling
    // instead. The timer stops first so that cancelRequest is called once.
    QObject::connect(&watcher, &QTimer::timeout, [this, &watcher] {
        if (polls() >= 1) {
            watcher.stop();
            m_service->cancelRequest();
        }
    });
    watcher.start(20);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(errorText(exchange()), QStringLiteral("Exception: Request cancelled"));
    EXPECT_LT(elapsed.elapsed(), 5000);
    EXPECT_EQ(polls(), 1);
    m_server.releaseStalled();
}

TEST_F(KeyRequestServiceTest, CancellingBeforeThePollMakesNone) {
    // Cancels from inside the callback, while the service is still between the first answer and
    // the first poll. The service must notice this before it sends anything more.
    const KeyRequestService::ApprovalCallback onApproval = [this](QString, QString) {
        ++m_approvals;
        m_service->cancelRequest();
    };
    EXPECT_EQ(errorText(m_service->requestAndAwaitKey(onApproval, m_server.serviceUrl())),
              QStringLiteral("Exception: Request cancelled"));
    EXPECT_EQ(m_approvals, 1);
    EXPECT_EQ(polls(), 0);

    // The next exchange starts afresh.
    EXPECT_EQ(run(exchange()), QStringLiteral("issued-api-key"));
}

} // namespace
} // namespace vok
