/*
 * Waits for a network reply while several events race to end the wait: the answer, the time limit,
 * a cancellation, a body that grows too large, and the destruction of the reply. The first of them
 * fixes the outcome, and later ones are ignored. The outcome then becomes either a response or a
 * stored exception, the reply is released, and only after that does the caller get the result.
 */
#include "publish/reply_wait.h"

#include <exception>

#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <QCoroSignal>

#include "util/errors.h"
#include "util/network_errors.h"
#include "util/timeout.h"

namespace vok {

namespace {

// Qt reports HTTP error statuses as reply errors too (400 as an invalid operation, the others as
// content or server errors); those are answers, not failures of the transfer, and go to the
// caller with their status.
bool isHttpStatusError(QNetworkReply::NetworkError error) {
    // The two ranges rely on the order of Qt's enum, in which content errors and server errors
    // each form one block. A 404 falls in the first and a 503 in the second; proxy and connection
    // errors lie outside both.
    return error == QNetworkReply::ProtocolInvalidOperationError ||
           (error >= QNetworkReply::ContentAccessDenied &&
            error <= QNetworkReply::UnknownContentError) ||
           (error >= QNetworkReply::InternalServerError &&
            error <= QNetworkReply::UnknownServerError);
}

} // namespace

// True for failures of the connection that may be gone on another attempt. Everything not listed,
// such as a failed TLS handshake, counts as lasting.
bool TransferException::isTransient() const {
    switch (m_error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownNetworkError:
        return true;
    default:
        return false;
    }
}

QCoro::Task<HttpResponse> awaitReplyWithin(QNetworkReply* reply, ReplyWatch watch) {
    enum class Outcome { pending, replied, timedOut, cancelled, tooLarge, abandoned };

    // Becomes null when the reply is deleted during the wait, so after the race the reply is
    // reached only through this pointer.
    const QPointer<QNetworkReply> watched(reply);
    Outcome outcome = Outcome::pending;
    {
        // Everything that races lives in this block, so no timer outlives the request.
        TimeoutRace race;
        QTimer limitTimer;
        QTimer lookTimer;
        // Keeps the first outcome: if the limit has passed and finished comes later, the result
        // stays timedOut.
        const auto settle = [&outcome, &race](Outcome result) {
            if (outcome != Outcome::pending)
                return;
            outcome = result;
            race.settle();
        };
        QObject::connect(reply, &QNetworkReply::finished, &race,
                         [settle] { settle(Outcome::replied); });
        QObject::connect(reply, &QObject::destroyed, &race,
                         [settle] { settle(Outcome::abandoned); });
        QObject::connect(reply, &QNetworkReply::downloadProgress, &race,
                         [settle, max = watch.maxBodyBytes](qint64 received, qint64) {
                             if (received > max)
                                 settle(Outcome::tooLarge);
                         });
        limitTimer.setSingleShot(true);
        QObject::connect(&limitTimer, &QTimer::timeout, &race,
                         [settle] { settle(Outcome::timedOut); });
        limitTimer.start(watch.limit);
        // Cancellation is polled, so it is noticed at the next tick of lookTimer. Capturing watch
        // by reference works because the parameter lives in the coroutine frame, which outlasts
        // the timer.
        if (watch.isCancelled) {
            const auto look = [settle, &watch] {
                if (watch.isCancelled())
                    settle(Outcome::cancelled);
            };
            QObject::connect(&lookTimer, &QTimer::timeout, &race, look);
            lookTimer.start(watch.lookInterval);
            look(); // the first look happens at once
        }
        // A reply that finished before the connections were made does not emit finished again, so
        // its state has to be asked for.
        if (reply->isFinished())
            settle(Outcome::replied);
        // When the immediate look or the check above has already settled the race, waiting for the
        // signal now could last forever.
        if (outcome == Outcome::pending) {
            auto settled = qCoro(&race, &TimeoutRace::settled);
            co_await settled;
        }
    }

    // Failures are stored instead of thrown on the spot, so that each outcome passes through the
    // release of the reply below.
    std::exception_ptr error;
    HttpResponse response;
    switch (outcome) {
    case Outcome::replied:
        if (!watched) {
            // A status alone is not enough. A 404 has a status and a matching content error, so it
            // is returned; a 200 whose connection breaks midway has a status but
            // RemoteHostClosedError, so it raises TransferException.
            error = std::make_exception_ptr(
                Exception(QStringLiteral("The request was abandoned before its answer arrived")));
        } else if (watched->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() &&
                   (watched->error() == QNetworkReply::NoError ||
                    isHttpStatusError(watched->error()))) {
            response.statusCode =
                watched->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            response.body = watched->readAll();
            response.contentType = watched->rawHeader("Content-Type");
            response.retryAfter = watched->rawHeader("Retry-After");
        } else {
            error = std::make_exception_ptr(
                TransferException(networkErrorText(*watched), watched->error()));
        }
        break;
    case Outcome::timedOut:
        error = std::make_exception_ptr(TimeoutException(watch.timeoutMessage));
        break;
    case Outcome::cancelled:
        error = std::make_exception_ptr(Exception(watch.cancelledMessage));
        break;
    case Outcome::tooLarge:
        error = std::make_exception_ptr(Exception(
            QStringLiteral("The response is larger than %1 bytes").arg(watch.maxBodyBytes)));
        break;
    case Outcome::abandoned:
    case Outcome::pending:
        error = std::make_exception_ptr(
            Exception(QStringLiteral("The request was abandoned before its answer arrived")));
        break;
    }

    // The reply may already be gone here. deleteLater leaves the deletion to the event loop, as
    // this code may still be running inside one of the reply's own signals.
    if (watched) {
        // A request that ends without its answer stops its transfer at once, so a stalled or
        // endless peer holds no connection of ours.
        if (!watched->isFinished())
            watched->abort();
        watched->deleteLater();
    }
    if (error)
        std::rethrow_exception(error);
    co_return response;
}

QCoro::Task<HttpResponse> awaitReplyWithin(QNetworkReply* reply, std::chrono::milliseconds limit,
                                           QString timeoutMessage) {
    // Only the limit and its message are set; the other fields of ReplyWatch keep their defaults.
    return awaitReplyWithin(reply, ReplyWatch{limit, std::move(timeoutMessage)});
}

} // namespace vok
