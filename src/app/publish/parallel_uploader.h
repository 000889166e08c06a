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

#include "publish/semaphore.h"

namespace vok {

// The outcome of one chunk of parts.
struct ChunkUploadResult {
    int index = 0;
    bool success = false; // the HTTP status was 200
    int statusCode = 0;   // 0 when no response came
    std::optional<QByteArray> responseBody;
    std::optional<QString> error; // display text, when no response came
    // From the moment the chunk got its permit (its body still to be built) to the response
    // or the error.
    std::chrono::milliseconds duration{0};
};

// Sends chunks of parts over three HTTP clients of its own, at most three requests at once,
// and hands the results back in chunk order.
class ParallelUploader : public QObject {
    Q_OBJECT
public:
    using Chunk = QList<QByteArray>;
    // Builds a chunk's request body. Runs on a worker thread, so it must only use its argument
    // and what it holds by value.
    using ChunkEncoder = std::function<QByteArray(const Chunk&)>;
    // Asked before a chunk is sent; a true answer keeps it (and every later chunk) at home.
    using CancelCheck = std::function<bool()>;

    static constexpr int kClientCount = 3;
    static constexpr int kParallelRequests = 3;

    explicit ParallelUploader(std::chrono::milliseconds requestLimit = std::chrono::seconds(600),
                              CancelCheck isCancelled = {}, QObject* parent = nullptr);
    ~ParallelUploader() override;

    // Starts every chunk at once; each waits for a permit in index order, then takes the next
    // client in turn, builds its body off the event loop and POSTs it to url.
    void uploadChunksParallel(QList<Chunk> chunks, ChunkEncoder encoder, QUrl url);

    // The next result in chunk order, once it is in; none after the last one, or when the
    // uploader was closed or maxWait passed first (then the same result is asked for next time).
    QCoro::Task<std::optional<ChunkUploadResult>>
    nextResult(std::chrono::milliseconds maxWait = std::chrono::milliseconds::max());
    bool hasMoreResults() const { return !m_closed && m_delivered < m_results.size(); }

    // Aborts the transfers in progress and drops the chunks that did not start. Idempotent.
    void close();
    bool isClosed() const { return m_closed; }

signals:
    void resultArrived();
    // A chunk's request body is on its way: bodySent of bodyTotal bytes are out.
    void chunkProgress(int index, qint64 bodySent, qint64 bodyTotal);

private:
    QCoro::Task<void> uploadChunk(int index, Chunk chunk, ChunkEncoder encoder, QUrl url);
    int nextClient();

    std::chrono::milliseconds m_requestLimit;
    CancelCheck m_isCancelled;
    std::array<QNetworkAccessManager*, kClientCount> m_clients{};
    int m_handedOut = 0;
    Semaphore m_permits;
    std::vector<std::optional<ChunkUploadResult>> m_results;
    size_t m_delivered = 0;
    bool m_closed = false;
};

} // namespace vok
