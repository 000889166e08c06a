#include "publish/reply_wait.h"

#include <exception>

#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <QCoroSignal>

#include "util/errors.h"
#include "util/timeout.h"

namespace vok {

namespace {

// Qt reports HTTP error statuses as reply errors too; those are answers, not failures of the
// transfer, and go to the caller with their status.
bool isHttpStatusError(QNetworkReply::NetworkError error) {
    return error == QNetworkReply::ProtocolInvalidOperationError ||
           (error >= QNetworkReply::ContentAccessDenied &&
            error <= QNetworkReply::UnknownContentError) ||
           (error >= QNetworkReply::InternalServerError &&
            error <= QNetworkReply::UnknownServerError);
}

} // namespace

QCoro::Task<HttpResponse> awaitReplyWithin(QNetworkReply* reply, std::chrono::milliseconds limit,
                                           QString timeoutMessage) {
    enum class Outcome { pending, replied, timedOut, abandoned };

    const QPointer<QNetworkReply> watched(reply);
    Outcome outcome = Outcome::pending;
    {
        // Everything that races lives in this block, so no timer outlives the request.
        TimeoutRace race;
        QTimer limitTimer;
        const auto settle = [&outcome, &race](Outcome result) {
            if (outcome != Outcome::pending)
                return;
            outcome = result;
            emit race.settled();
        };
        QObject::connect(reply, &QNetworkReply::finished, &race,
                         [settle] { settle(Outcome::replied); });
        QObject::connect(reply, &QObject::destroyed, &race,
                         [settle] { settle(Outcome::abandoned); });
        limitTimer.setSingleShot(true);
        QObject::connect(&limitTimer, &QTimer::timeout, &race,
                         [settle] { settle(Outcome::timedOut); });
        limitTimer.start(limit);
        if (reply->isFinished())
            settle(Outcome::replied);
        if (outcome == Outcome::pending) {
            auto settled = qCoro(&race, &TimeoutRace::settled);
            co_await settled;
        }
    }

    std::exception_ptr error;
    HttpResponse response;
    if (outcome == Outcome::timedOut) {
        error = std::make_exception_ptr(TimeoutException(timeoutMessage));
    } else if (!watched || outcome != Outcome::replied) {
        error = std::make_exception_ptr(
            Exception(QStringLiteral("The request was abandoned before its answer arrived")));
    } else {
        const QVariant status = watched->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() &&
            (watched->error() == QNetworkReply::NoError || isHttpStatusError(watched->error()))) {
            response.statusCode = status.toInt();
            response.body = watched->readAll();
            response.contentType = watched->rawHeader("Content-Type");
        } else {
            error = std::make_exception_ptr(Exception(watched->errorString()));
        }
    }

    if (watched) {
        // A request that timed out stops its transfer at once, so a stalled server holds no
        // connection of ours.
        if (!watched->isFinished())
            watched->abort();
        watched->deleteLater();
    }
    if (error)
        std::rethrow_exception(error);
    co_return response;
}

} // namespace vok
