#include "net/reply_wait.h"

#include <algorithm>
#include <exception>

#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <QCoroSignal>

#include "util/errors.h"
#include "net/network_errors.h"
#include "util/timeout.h"

namespace vok {

namespace {

// Qt reports HTTP error statuses as reply errors too (400 as an invalid operation, the others as
// content or server errors); those are answers, not failures of the transfer, and go to the
// caller with their status.
bool isHttpStatusError(QNetworkReply::NetworkError error) {
    return error == QNetworkReply::ProtocolInvalidOperationError ||
           (error >= QNetworkReply::ContentAccessDenied &&
            error <= QNetworkReply::UnknownContentError) ||
           (error >= QNetworkReply::InternalServerError &&
            error <= QNetworkReply::UnknownServerError);
}

// The most of a body that Qt holds before it is taken.
constexpr qint64 kReadSlice = 256 * 1024;

Exception tooLargeError(qint64 maxBody) {
    return Exception(QStringLiteral("The response is larger than %1 bytes").arg(maxBody));
}

} // namespace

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

    const QPointer<QNetworkReply> watched(reply);
    Outcome outcome = Outcome::pending;
    const qint64 maxBody = watch.maxBodyBytes;
    // Qt holds at most this much of the body before it is taken here; the transfer waits for
    // room meanwhile. Without the bound a fast peer fills memory faster than the event loop
    // looks at the size.
    reply->setReadBufferSize(std::min(kReadSlice, maxBody + 1));
    QByteArray body;
    {
        // Everything that races lives in this block, so no timer outlives the request.
        TimeoutRace race;
        QTimer limitTimer;
        QTimer lookTimer;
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
        // The body is taken as it arrives, and the transfer ends as soon as it passes the cap;
        // a length announced over the cap ends it before the body is read at all.
        const auto take = [&body, &outcome, settle, maxBody, reply] {
            if (outcome != Outcome::pending)
                return;
            const qint64 size = body.size() + reply->bytesAvailable();
            if (size > maxBody) {
                settle(Outcome::tooLarge);
                return;
            }
            if (size > body.capacity())
                body.reserve(std::min(maxBody, std::max(size, 2 * body.capacity())));
            body.append(reply->readAll());
        };
        QObject::connect(reply, &QNetworkReply::readyRead, &race, take);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &race, [settle, maxBody, reply] {
            const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
            if (announced.isValid() && announced.toLongLong() > maxBody)
                settle(Outcome::tooLarge);
        });
        limitTimer.setSingleShot(true);
        QObject::connect(&limitTimer, &QTimer::timeout, &race,
                         [settle] { settle(Outcome::timedOut); });
        limitTimer.start(watch.limit);
        if (watch.isCancelled) {
            const auto look = [settle, &watch] {
                if (watch.isCancelled())
                    settle(Outcome::cancelled);
            };
            QObject::connect(&lookTimer, &QTimer::timeout, &race, look);
            lookTimer.start(watch.lookInterval);
            look(); // the first look happens at once
        }
        if (reply->isFinished()) {
            take();
            settle(Outcome::replied);
        }
        if (outcome == Outcome::pending) {
            auto settled = qCoro(&race, &TimeoutRace::settled);
            co_await settled;
        }
    }

    std::exception_ptr error;
    HttpResponse response;
    switch (outcome) {
    case Outcome::replied:
        if (!watched) {
            error = std::make_exception_ptr(
                Exception(QStringLiteral("The request was abandoned before its answer arrived")));
        } else if (watched->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() &&
                   (watched->error() == QNetworkReply::NoError ||
                    isHttpStatusError(watched->error()))) {
            response.statusCode =
                watched->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // What came with the end of the transfer.
            if (body.size() + watched->bytesAvailable() > maxBody) {
                error = std::make_exception_ptr(tooLargeError(maxBody));
                break;
            }
            body.append(watched->readAll());
            response.body = std::move(body);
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
        error = std::make_exception_ptr(tooLargeError(maxBody));
        break;
    case Outcome::abandoned:
    case Outcome::pending:
        error = std::make_exception_ptr(
            Exception(QStringLiteral("The request was abandoned before its answer arrived")));
        break;
    }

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
    return awaitReplyWithin(reply, ReplyWatch{limit, std::move(timeoutMessage)});
}

} // namespace vok
