#pragma once

#include <chrono>

#include <QNetworkReply>
#include <QString>

#include <QCoroTask>

#include "publish/http_response.h"

namespace vok {

// Waits for one reply of a client that is not the launch's shared one (service metadata, key
// requests and their polls), at most limit. An answer with any HTTP status is returned as it is.
// After the limit the transfer is aborted and TimeoutException(timeoutMessage) is raised; a
// transfer that fails (including one aborted from outside) raises Exception with Qt's text.
// The reply is released whatever the outcome.
QCoro::Task<HttpResponse> awaitReplyWithin(QNetworkReply* reply, std::chrono::milliseconds limit,
                                           QString timeoutMessage);

} // namespace vok
