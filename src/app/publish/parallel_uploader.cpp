#include "publish/parallel_uploader.h"

#include <exception>

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <QCoroSignal>

#include "publish/reply_wait.h"
#include "publish/request_codec.h"
#include "util/background.h"
#include "util/errors.h"
#include "util/timeout.h"

namespace vok {

ParallelUploader::ParallelUploader(std::chrono::milliseconds requestLimit, CancelCheck isCancelled,
                                   QObject* parent)
    : QObject(parent), m_requestLimit(requestLimit), m_isCancelled(std::move(isCancelled)),
      m_permits(kParallelRequests) {
    for (QNetworkAccessManager*& client : m_clients)
        client = new QNetworkAccessManager(this);
}

ParallelUploader::~ParallelUploader() {
    close();
}

int ParallelUploader::nextClient() {
    return m_handedOut++ % kClientCount;
}

void ParallelUploader::uploadChunksParallel(QList<Chunk> chunks, ChunkEncoder encoder, QUrl url) {
    m_results.assign(static_cast<size_t>(chunks.size()), std::nullopt);
    m_delivered = 0;
    // Each chunk queues for its permit now, in index order, so they go out in that order.
    for (qsizetype i = 0; i < chunks.size(); ++i)
        uploadChunk(static_cast<int>(i), chunks[i], encoder, url);
}

QCoro::Task<void> ParallelUploader::uploadChunk(int index, Chunk chunk, ChunkEncoder encoder,
                                                QUrl url) {
    const QPointer<ParallelUploader> self(this);
    QCoro::Task<bool> acquiring = m_permits.acquire();
    const bool granted = co_await std::move(acquiring);
    if (!self || !granted || m_closed)
        co_return;

    QElapsedTimer stopwatch;
    stopwatch.start();
    QNetworkAccessManager* client = m_clients[static_cast<size_t>(nextClient())];
    ChunkUploadResult result;
    result.index = index;
    std::exception_ptr error;
    bool sent = false;
    try {
        if (m_isCancelled && m_isCancelled())
            throw Exception(QStringLiteral("Upload cancelled"));
        // Compressing a chunk takes long enough to be felt; three of them run on the pool's
        // threads at once while the event loop goes on.
        auto build = [encoder, chunk] { return encoder(chunk); };
        QCoro::Task<QByteArray> building = runInBackground(std::move(build));
        const QByteArray body = co_await std::move(building);
        if (self && !m_closed && !(m_isCancelled && m_isCancelled())) {
            QNetworkReply* reply = client->post(cborPostRequest(url), body);
            sent = true;
            connect(reply, &QNetworkReply::uploadProgress, this,
                    [this, index](qint64 bodySent, qint64 bodyTotal) {
                        emit chunkProgress(index, bodySent, bodyTotal);
                    });
            QCoro::Task<HttpResponse> waiting =
                awaitReplyWithin(reply, m_requestLimit, QStringLiteral("Request timed out"));
            const HttpResponse response = co_await std::move(waiting);
            result.success = response.statusCode == 200;
            result.statusCode = response.statusCode;
            result.responseBody = response.body;
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (!self || m_closed)
        co_return;
    if (!sent && !error)
        error = std::make_exception_ptr(Exception(QStringLiteral("Upload cancelled")));
    if (error)
        result.error = displayText(error);
    result.duration = std::chrono::milliseconds(stopwatch.elapsed());
    m_permits.release();
    m_results[static_cast<size_t>(index)] = std::move(result);
    emit resultArrived();
}

QCoro::Task<std::optional<ChunkUploadResult>>
ParallelUploader::nextResult(std::chrono::milliseconds maxWait) {
    const auto ready = [this] {
        return m_closed || m_delivered >= m_results.size() || m_results[m_delivered].has_value();
    };
    bool timedOut = false;
    QTimer timer;
    if (!ready() && maxWait != std::chrono::milliseconds::max()) {
        timer.setSingleShot(true);
        timer.start(maxWait);
    }
    while (!ready() && !timedOut) {
        // One race per wait: the signals that end it may come several times.
        TimeoutRace wake;
        connect(this, &ParallelUploader::resultArrived, &wake, [&wake] { wake.settle(); });
        connect(&timer, &QTimer::timeout, &wake, [&wake, &timedOut] {
            timedOut = true;
            wake.settle();
        });
        auto woken = qCoro(&wake, &TimeoutRace::settled);
        co_await woken;
    }
    if (m_closed || m_delivered >= m_results.size() || !m_results[m_delivered])
        co_return std::nullopt;
    ChunkUploadResult result = *m_results[m_delivered];
    m_results[m_delivered].reset();
    ++m_delivered;
    co_return result;
}

void ParallelUploader::close() {
    if (m_closed)
        return;
    m_closed = true;
    m_permits.close();
    for (QNetworkAccessManager*& client : m_clients) {
        for (QNetworkReply* reply : client->findChildren<QNetworkReply*>()) {
            if (!reply->isFinished())
                reply->abort();
        }
        delete client;
        client = nullptr;
    }
    emit resultArrived();
}

} // namespace vok
