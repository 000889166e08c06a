#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include "net/request_body.h"
#include "util/semaphore.h"

namespace vok {

// The outcome of one chunk of parts.
struct ChunkUploadResult {
    int index = 0;
    bool success = false; // the HTTP status was 200
    int statusCode = 0;   // 0 when no response came
    std::optional<QByteArray> responseBody;
    std::optional<QString> error; // display text, when no response came
    // Building the body plus sending it (every attempt and the pauses between them), without
    // the time spent waiting for a free connection.
    std::chrono::milliseconds duration{0};
};

// How a chunk whose request failed for a passing reason is sent again.
struct RetryPolicy {
    int maxRetries = 3;
    // The pause before the first retry; each later one is twice the one before.
    std::chrono::milliseconds firstPause = std::chrono::seconds(1);
    // No pause is longer, whatever the service asks for in Retry-After.
    std::chrono::milliseconds longestPause = std::chrono::seconds(60);
};

// Sends chunks of parts over three HTTP clients of its own, at most three requests at once, and
// hands the results back in chunk order. Bodies are built on worker threads ahead of the
// requests, so that a connection that comes free has its next body ready. A request that fails
// for a passing reason (connection refused, reset, closed before the answer or timed out; HTTP
// 408, 429, 500, 502, 503, 504) is sent again as the RetryPolicy says; sending a chunk twice is
// harmless, since the service names parts by their hash. Those retries are the only new sends:
// the HTTP layer never sends a body again on its own, so a chunk goes out at most
// 1 + maxRetries times.
class ParallelUploader : public QObject {
    Q_OBJECT
public:
    // Builds one chunk's request body. Runs on a worker thread, so it must only use what it
    // holds by value. May throw: the chunk then fails with the error's text, and nothing of it
    // is sent. A body made while it is sent may fail too: its request is abandoned before its
    // last byte and the chunk fails with the source's error, without a retry.
    using BodyBuilder = std::function<RequestBody()>;
    // Asked before a chunk is sent; a true answer keeps it (and every later chunk) at home.
    using CancelCheck = std::function<bool()>;

    static constexpr int kClientCount = 3;
    static constexpr int kParallelRequests = 3;
    // Bodies that may be ready or in the making besides those on the wire.
    static constexpr int kBodiesAhead = 2;

    explicit ParallelUploader(std::chrono::milliseconds requestLimit = std::chrono::seconds(600),
                              CancelCheck isCancelled = {}, RetryPolicy retries = {},
                              QObject* parent = nullptr);
    ~ParallelUploader() override;

    // Starts every chunk at once; bodies are built and sent in index order, and each request
    // takes the next client in turn and POSTs its body to url, with an Authorization header when
    // authorization is not empty.
    void uploadChunksParallel(QList<BodyBuilder> builders, QUrl url, QByteArray authorization = {});

    // The next result in chunk order, once it is in; none after the last one, or when the
    // uploader was closed or maxWait passed first (then the same result is asked for next time).
    QCoro::Task<std::optional<ChunkUploadResult>>
    nextResult(std::chrono::milliseconds maxWait = std::chrono::milliseconds::max());
    bool hasMoreResults() const { return !m_closed && m_delivered < m_results.size(); }

    // Aborts the transfers in progress and drops the chunks that did not start. Idempotent.
    void close();
    bool isClosed() const { return m_closed; }

    // The pause before retry number `retry` (from 1), given the failed answer's Retry-After
    // header (seconds or an HTTP date; empty when none).
    static std::chrono::milliseconds retryPause(const RetryPolicy& policy, int retry,
                                                const QByteArray& retryAfter);

signals:
    void resultArrived();
    // A chunk's request body is on its way: bodySent of bodyTotal bytes are out.
    void chunkProgress(int index, qint64 bodySent, qint64 bodyTotal);
    // A chunk's request failed for reason and is sent again, for the retry-th time.
    void chunkRetrying(int index, int retry, const QString& reason);

private:
    struct Attempt;

    QCoro::Task<void> uploadChunk(int index, BodyBuilder build, QUrl url);
    QCoro::Task<Attempt> send(int index, const RequestBody& body, const QUrl& url);
    // Sends body until an answer comes that is not a passing failure or the retries are used
    // up; none when the upload stopped meanwhile. The first attempt goes on the connection the
    // caller holds; each retry waits for a free one. Gives the connection back in every case.
    QCoro::Task<std::optional<Attempt>> sendWithRetries(int index, RequestBody body, QUrl url);
    // Waits for duration, looking often whether the upload was closed or cancelled meanwhile;
    // false then.
    QCoro::Task<bool> pause(std::chrono::milliseconds duration);
    bool stopped() const;
    int nextClient();

    std::chrono::milliseconds m_requestLimit;
    CancelCheck m_isCancelled;
    RetryPolicy m_retries;
    std::array<QNetworkAccessManager*, kClientCount> m_clients{};
    int m_handedOut = 0;
    Semaphore m_bodies;
    Semaphore m_connections;
    std::vector<std::optional<ChunkUploadResult>> m_results;
    QByteArray m_authorization; // the header of every request; empty: none
    size_t m_delivered = 0;
    bool m_closed = false;
};

} // namespace vok
