#include "publish/parallel_uploader.h"

#include <algorithm>
#include <exception>

#include <QDateTime>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <QCoroSignal>
#include <QCoroTimer>

#include "net/network_client.h"
#include "net/reply_wait.h"
#include "net/cbor_post_request.h"
#include "protocol/request_codec.h"
#include "net/single_send_body.h"
#include "util/background.h"
#include "util/errors.h"
#include "util/http_date.h"
#include "util/timeout.h"

namespace vok {

namespace {

constexpr std::chrono::milliseconds kPauseLook{50};

bool isTransientStatus(int status) {
    return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 ||
           status == 504;
}

bool isTransientError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TransferException& transfer) {
        return transfer.isTransient();
    } catch (const TimeoutException&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// One request of a chunk: its answer, or why none came.
struct ParallelUploader::Attempt {
    std::optional<HttpResponse> response;
    std::exception_ptr error;
    // From the first connection to this answer, retries and pauses included.
    std::chrono::milliseconds duration{0};

    bool mayRetry() const {
        return response ? isTransientStatus(response->statusCode) : isTransientError(error);
    }
    QString reason() const {
        return response ? QStringLiteral("HTTP %1").arg(response->statusCode) : displayText(error);
    }
};

ParallelUploader::ParallelUploader(std::chrono::milliseconds requestLimit, CancelCheck isCancelled,
                                   RetryPolicy retries, QObject* parent)
    : QObject(parent), m_requestLimit(requestLimit), m_isCancelled(std::move(isCancelled)),
      m_retries(retries), m_bodies(kParallelRequests + kBodiesAhead),
      m_connections(kParallelRequests) {
    for (QNetworkAccessManager*& client : m_clients)
        client = NetworkClient::create(this);
}

ParallelUploader::~ParallelUploader() {
    close();
}

int ParallelUploader::nextClient() {
    return m_handedOut++ % kClientCount;
}

bool ParallelUploader::stopped() const {
    return m_closed || (m_isCancelled && m_isCancelled());
}

std::chrono::milliseconds ParallelUploader::retryPause(const RetryPolicy& policy, int retry,
                                                       const QByteArray& retryAfter) {
    using std::chrono::milliseconds;
    milliseconds pause = policy.firstPause * (1LL << std::clamp(retry - 1, 0, 20));
    const QByteArray asked = retryAfter.trimmed();
    if (!asked.isEmpty()) {
        bool isNumber = false;
        const qint64 seconds = asked.toLongLong(&isNumber);
        if (isNumber && seconds >= 0) {
            pause = std::max(pause, milliseconds(std::min<qint64>(seconds, 24 * 3600) * 1000));
        } else {
            // An HTTP date in any of its three forms; a date in the form of mail (a numeric
            // zone) is understood too.
            const QDateTime now = QDateTime::currentDateTimeUtc();
            std::optional<QDateTime> when = parseHttpDate(asked, now);
            if (!when) {
                const QDateTime mailDate =
                    QDateTime::fromString(QString::fromLatin1(asked), Qt::RFC2822Date);
                if (mailDate.isValid())
                    when = mailDate;
            }
            if (when)
                pause = std::max(pause, milliseconds(std::clamp<qint64>(now.msecsTo(*when), 0,
                                                                        24LL * 3600 * 1000)));
        }
    }
    return std::min(pause, policy.longestPause);
}

void ParallelUploader::uploadChunksParallel(QList<BodyBuilder> builders, QUrl url,
                                            QByteArray authorization) {
    m_authorization = std::move(authorization);
    m_results.assign(static_cast<size_t>(builders.size()), std::nullopt);
    m_delivered = 0;
    // Each chunk queues for its body slot now, in index order, so bodies are built in that order.
    for (qsizetype i = 0; i < builders.size(); ++i)
        uploadChunk(static_cast<int>(i), std::move(builders[i]), url);
}

QCoro::Task<bool> ParallelUploader::pause(std::chrono::milliseconds duration) {
    const QPointer<ParallelUploader> self(this);
    QElapsedTimer waited;
    waited.start();
    while (self && !stopped() && waited.elapsed() < duration.count()) {
        co_await QCoro::sleepFor(
            std::min(kPauseLook, duration - std::chrono::milliseconds(waited.elapsed())));
    }
    co_return self && !stopped();
}

QCoro::Task<ParallelUploader::Attempt> ParallelUploader::send(int index, const RequestBody& body,
                                                              const QUrl& url) {
    Attempt attempt;
    const auto failure = std::make_shared<std::exception_ptr>();
    try {
        QNetworkAccessManager* client = m_clients[static_cast<size_t>(nextClient())];
        // Sent once per attempt: a connection that closes before the answer fails the attempt,
        // and the retries below decide whether and when the chunk goes again.
        SingleSendBody* device = body.open(failure);
        QNetworkRequest request = cborPostRequest(url);
        request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        if (!m_authorization.isEmpty())
            request.setRawHeader("Authorization", m_authorization);
        QNetworkReply* reply = client->post(request, device);
        device->setParent(reply);
        connect(reply, &QNetworkReply::uploadProgress, this,
                [this, index](qint64 bodySent, qint64 bodyTotal) {
                    emit chunkProgress(index, bodySent, bodyTotal);
                });
        attempt.response =
            co_await awaitReplyWithin(reply, m_requestLimit, QStringLiteral("Request timed out"));
    } catch (const TransferException& transfer) {
        // Qt could not rewind the body for a send of its own: the service closed the connection
        // without an answer, and the attempt failed as such.
        attempt.error = transfer.error() == QNetworkReply::ContentReSendError
                            ? std::make_exception_ptr(TransferException(
                                  QStringLiteral("The service closed the connection before it "
                                                 "answered"),
                                  QNetworkReply::RemoteHostClosedError))
                            : std::current_exception();
    } catch (...) {
        attempt.error = std::current_exception();
    }
    // A body made while it went out that could not be made (a file that changed or cannot be
    // read): that is why the request failed, and no retry would mend it.
    if (*failure) {
        attempt.response.reset();
        attempt.error = *failure;
    }
    co_return attempt;
}

QCoro::Task<std::optional<ParallelUploader::Attempt>>
ParallelUploader::sendWithRetries(int index, RequestBody body, QUrl url) {
    const QPointer<ParallelUploader> self(this);
    QElapsedTimer busy;
    for (int retry = 0;; ++retry) {
        // The first attempt holds the connection that the chunk queued for in its turn.
        if (retry > 0) {
            const bool connected = co_await m_connections.acquire();
            if (!self)
                co_return std::nullopt;
            if (!connected)
                co_return std::nullopt;
        }
        if (stopped()) {
            m_connections.release();
            co_return std::nullopt;
        }
        if (!busy.isValid())
            busy.start();
        Attempt attempt = co_await send(index, body, url);
        if (!self)
            co_return std::nullopt;
        m_connections.release();
        if (m_closed)
            co_return std::nullopt;
        attempt.duration = std::chrono::milliseconds(busy.elapsed());
        if (!attempt.mayRetry() || retry == m_retries.maxRetries)
            co_return attempt;
        emit chunkRetrying(index, retry + 1, attempt.reason());
        // The connection serves other chunks during the pause.
        if (!co_await pause(
                retryPause(m_retries, retry + 1,
                           attempt.response ? attempt.response->retryAfter : QByteArray())))
            co_return std::nullopt;
    }
}

QCoro::Task<void> ParallelUploader::uploadChunk(int index, BodyBuilder build, QUrl url) {
    const QPointer<ParallelUploader> self(this);
    const bool slotted = co_await m_bodies.acquire();
    if (!self || !slotted || m_closed)
        co_return;

    // The chunk queues for a connection now, so that connections go to the chunks in index
    // order, and builds its body while it waits: when a request ends, the next body is ready.
    QCoro::Task<bool> gettingConnection = m_connections.acquire();
    QElapsedTimer building;
    building.start();
    ChunkUploadResult result;
    result.index = index;
    std::exception_ptr error;
    std::optional<RequestBody> body;
    try {
        if (stopped())
            throw Exception(QStringLiteral("Upload cancelled"));
        // Reading the files and compressing takes long enough to be felt; it runs on the pool's
        // threads while the event loop goes on.
        auto buildBody = [build = std::move(build)] { return build(); };
        body = co_await runInBackground(std::move(buildBody));
        result.duration = std::chrono::milliseconds(building.elapsed());
    } catch (...) {
        error = std::current_exception();
    }
    // Whatever happened, the place in the queue is taken, and given back when it is not used.
    const bool connected = co_await std::move(gettingConnection);
    if (!self || m_closed)
        co_return;
    std::optional<Attempt> attempt;
    if (connected && body && !stopped()) {
        attempt = co_await sendWithRetries(index, std::move(*body), url);
        if (!self || m_closed)
            co_return;
    } else if (connected) {
        m_connections.release();
    }
    if (attempt) {
        result.duration += attempt->duration;
        if (attempt->response) {
            result.success = attempt->response->statusCode == 200;
            result.statusCode = attempt->response->statusCode;
            result.responseBody = attempt->response->body;
        } else {
            error = attempt->error;
        }
    } else if (!error) {
        error = std::make_exception_ptr(Exception(QStringLiteral("Upload cancelled")));
    }
    if (error)
        result.error = displayText(error);
    m_bodies.release();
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
    m_bodies.close();
    m_connections.close();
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
