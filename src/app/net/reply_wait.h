#pragma once

#include <chrono>
#include <functional>

#include <QNetworkReply>
#include <QString>

#include <QCoroTask>

#include "protocol/http_response.h"
#include "util/errors.h"

namespace vok {

// The most bytes of a response body that the app takes in unless the caller allows more. The
// answers are small maps and documents; a body that keeps coming (a broken or hostile peer) is
// cut off here instead of filling memory, and the event loop's time, until the time limit.
inline constexpr qint64 kMaxResponseBytes = 5LL * 1024 * 1024;

// What ends the wait for a reply besides its answer.
struct ReplyWatch {
    std::chrono::milliseconds limit;
    // Raised as TimeoutException when the limit passes first.
    QString timeoutMessage;
    // Looked at at once and every lookInterval; when it answers true the transfer is aborted and
    // Exception(cancelledMessage) raised. None: the reply cannot be cancelled.
    std::function<bool()> isCancelled = {};
    std::chrono::milliseconds lookInterval = std::chrono::milliseconds(100);
    QString cancelledMessage = {};
    qint64 maxBodyBytes = kMaxResponseBytes;
};

// A transfer that ended without an answer, with Qt's reason.
class TransferException : public Exception {
public:
    TransferException(QString message, QNetworkReply::NetworkError error)
        : Exception(std::move(message)), m_error(error) {}
    QNetworkReply::NetworkError error() const { return m_error; }
    // Whether the same request may well get through when sent again: the connection was
    // refused, reset or lost, or timed out, as happens while a service restarts or is busy.
    bool isTransient() const;

private:
    QNetworkReply::NetworkError m_error;
};

// Waits for reply under watch. An answer with any HTTP status is returned as it is. A transfer
// that fails (including one aborted from outside) raises TransferException with
// networkErrorText's text (Qt's, with the host named for certificate and proxy failures); a reply
// that is deleted before it finished raises Exception too. The transfer is aborted whenever the
// wait ends without its answer, and the reply is released whatever the outcome. No timer outlives
// the wait.
QCoro::Task<HttpResponse> awaitReplyWithin(QNetworkReply* reply, ReplyWatch watch);

// The same with only a time limit.
QCoro::Task<HttpResponse> awaitReplyWithin(QNetworkReply* reply, std::chrono::milliseconds limit,
                                           QString timeoutMessage);

} // namespace vok
