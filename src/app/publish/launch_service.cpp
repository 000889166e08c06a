#include "publish/launch_service.h"

#include <exception>

#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <QCoroSignal>

#include "publish/request_codec.h"
#include "services/task_service.h"
#include "publish/response_decoder.h"
#include "util/errors.h"
#include "util/timeout.h"

// A note on the coroutines below: GCC 12 can destroy temporaries of a full-expression that
// contains co_await twice (arguments converted to std::function, QString or std::optional
// among them). Every awaited call is therefore made into a named task first and awaited on its
// own line, so that no temporary spans a suspension.

namespace vok {

namespace {

const QString kLaunchCancelled = QStringLiteral("Launch cancelled");
const QString kClientClosedMidRequest =
    QStringLiteral("The HTTP client was closed before the response arrived");

// Qt reports HTTP error statuses as reply errors too (400 as an invalid operation, the others as
// content or server errors); those are answers, not failures of the transfer, and are handed to
// the caller with their status.
bool isHttpStatusError(QNetworkReply::NetworkError error) {
    return error == QNetworkReply::ProtocolInvalidOperationError ||
           (error >= QNetworkReply::ContentAccessDenied &&
            error <= QNetworkReply::UnknownContentError) ||
           (error >= QNetworkReply::InternalServerError &&
            error <= QNetworkReply::UnknownServerError);
}

bool hasHttpAnswer(const QNetworkReply& reply) {
    if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return false;
    return reply.error() == QNetworkReply::NoError || isHttpStatusError(reply.error());
}

QString secondsText(std::chrono::milliseconds limit) {
    return QString::number(static_cast<double>(limit.count()) / 1000.0);
}

// Deletes the reply once it has finished, without waiting for it when it already has.
void releaseReply(QNetworkReply* reply) {
    if (reply->isFinished())
        reply->deleteLater();
    else
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

} // namespace

LaunchService::LaunchService(LaunchTimeLimits limits, std::unique_ptr<QNetworkAccessManager> client,
                             std::shared_ptr<BinaryManager> binaryManager, QObject* parent)
    : QObject(parent), m_limits(limits),
      m_taskService(new TaskService(std::move(binaryManager), this)),
      m_client(client ? client.release() : new QNetworkAccessManager()) {
    m_client->setParent(this);
}

LaunchService::~LaunchService() = default;

void LaunchService::cancelLaunch(const QString& launchKey) {
    m_cancelled[launchKey] = true;
}

bool LaunchService::isCancelled(const QString& launchKey) const {
    return m_cancelled.value(launchKey, false);
}

void LaunchService::beginLaunch(const QString& launchKey) {
    m_cancelled[launchKey] = false;
}

void LaunchService::endLaunch(const QString& launchKey) {
    m_cancelled.remove(launchKey);
}

void LaunchService::dispose() {
    for (auto it = m_cancelled.begin(); it != m_cancelled.end(); ++it)
        it.value() = true;
    m_closed = true;
    releaseConnectionsWhenIdle();
}

void LaunchService::releaseConnectionsWhenIdle() {
    // Clearing the connection cache stops the client's network thread, which would break
    // transfers still running, so it waits for the last of them.
    for (const QNetworkReply* reply : m_client->findChildren<QNetworkReply*>()) {
        if (!reply->isFinished())
            return;
    }
    m_client->clearConnectionCache();
}

QNetworkReply* LaunchService::startRequest(const RequestStarter& start, const QUrl& url) {
    if (m_closed)
        throw Exception(QStringLiteral("The HTTP client is closed"));
    QNetworkReply* reply = start(*m_client, url);
    if (!reply)
        throw Exception(QStringLiteral("The request could not be started"));
    connect(reply, &QNetworkReply::finished, this, [this] {
        if (m_closed)
            QTimer::singleShot(0, this, &LaunchService::releaseConnectionsWhenIdle);
    });
    return reply;
}

QCoro::Task<DiscoveryResult> LaunchService::discoverProtocol(QString service) {
    std::exception_ptr error;
    DiscoveryResult result;
    try {
        const QUrl url(discoveryUrl(service));
        QNetworkReply* reply =
            startRequest([](QNetworkAccessManager& client,
                            const QUrl& target) { return client.get(QNetworkRequest(target)); },
                         url);
        const QString timeoutMessage = QStringLiteral("No discovery response within %1 seconds")
                                           .arg(secondsText(m_limits.discovery));
        QCoro::Task<HttpResponse> reading =
            awaitReply(reply, std::nullopt, m_limits.discovery, timeoutMessage);
        const HttpResponse response = co_await std::move(reading);
        if (response.statusCode != 200)
            throw Exception(
                QStringLiteral("Failed to discover protocol: HTTP %1").arg(response.statusCode));
        result = parseDiscoveryDocument(response.bodyAsUtf8());
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        throw Exception(QStringLiteral("Protocol discovery failed: ") + displayText(error));
    co_return result;
}

QCoro::Task<HttpResponse> LaunchService::makeRequest(QString launchKey, QString url,
                                                     RequestStarter start) {
    if (isCancelled(launchKey))
        throw Exception(kLaunchCancelled);
    QNetworkReply* reply = startRequest(start, QUrl(url));
    QCoro::Task<HttpResponse> reading =
        awaitReply(reply, launchKey, m_limits.request, QStringLiteral("Request timed out"));
    co_return co_await std::move(reading);
}

QCoro::Task<ApiResponse> LaunchService::makeApiRequest(QString launchKey, QString url,
                                                       QByteArray body) {
    const RequestStarter post = [body](QNetworkAccessManager& client, const QUrl& target) {
        return client.post(cborPostRequest(target), body);
    };
    QCoro::Task<HttpResponse> sending = makeRequest(std::move(launchKey), std::move(url), post);
    const HttpResponse response = co_await std::move(sending);
    if (response.statusCode != 200)
        throw Exception(QStringLiteral("Request failed: %1").arg(response.statusCode));
    co_return ApiResponse{decodeResponseBody(response.body), response.statusCode};
}

QCoro::Task<HttpResponse> LaunchService::awaitReply(QNetworkReply* reply,
                                                    std::optional<QString> launchKey,
                                                    std::chrono::milliseconds limit,
                                                    QString timeoutMessage) {
    enum class Outcome { pending, replied, timedOut, cancelled, abandoned };

    // The service may be destroyed while the request is outstanding (its client, and the reply
    // with it, go last); after that nothing of it may be touched.
    const QPointer<LaunchService> self(this);
    const QPointer<QNetworkReply> watched(reply);
    Outcome outcome = Outcome::pending;
    ++m_outstandingRequests;
    {
        // Everything that races lives in this block, so no timer outlives the request.
        TimeoutRace race;
        QTimer limitTimer;
        QTimer lookTimer;
        const auto settle = [&outcome, &race](Outcome result) {
            if (outcome != Outcome::pending)
                return;
            outcome = result;
            emit race.settled();
        };
        connect(reply, &QNetworkReply::finished, &race, [settle] { settle(Outcome::replied); });
        connect(reply, &QObject::destroyed, &race, [settle] { settle(Outcome::abandoned); });
        limitTimer.setSingleShot(true);
        connect(&limitTimer, &QTimer::timeout, &race, [settle] { settle(Outcome::timedOut); });
        limitTimer.start(limit);
        if (launchKey) {
            const auto look = [self, settle, key = *launchKey] {
                if (!self)
                    settle(Outcome::abandoned);
                else if (self->isCancelled(key))
                    settle(Outcome::cancelled);
            };
            connect(&lookTimer, &QTimer::timeout, &race, look);
            lookTimer.start(m_limits.cancellationLook);
            look(); // the first look happens at once
        }
        if (reply->isFinished())
            settle(Outcome::replied);
        if (outcome == Outcome::pending) {
            auto settled = qCoro(&race, &TimeoutRace::settled);
            co_await settled;
        }
    }

    if (!self)
        throw Exception(kClientClosedMidRequest);
    --m_outstandingRequests;

    std::exception_ptr error;
    HttpResponse response;
    switch (outcome) {
    case Outcome::replied:
        if (!watched) {
            error = std::make_exception_ptr(Exception(kClientClosedMidRequest));
        } else if (hasHttpAnswer(*watched)) {
            response.statusCode =
                watched->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            response.body = watched->readAll();
            response.contentType = watched->rawHeader("Content-Type");
        } else {
            error = std::make_exception_ptr(Exception(watched->errorString()));
        }
        break;
    case Outcome::timedOut:
        error = std::make_exception_ptr(TimeoutException(timeoutMessage));
        break;
    case Outcome::cancelled:
        error = std::make_exception_ptr(Exception(kLaunchCancelled));
        break;
    case Outcome::abandoned:
    case Outcome::pending:
        error = std::make_exception_ptr(Exception(kClientClosedMidRequest));
        break;
    }

    if (watched) {
        // A request that was cancelled or timed out stops its transfer at once, so a stalled
        // server holds no connection of ours.
        if (error && !watched->isFinished())
            watched->abort();
        releaseReply(watched);
    }
    if (error)
        std::rethrow_exception(error);
    co_return response;
}

} // namespace vok
