/*
 * Turns a request's outcome into metrics counts and an access log line, each only when its target
 * was given. failed() has to run before answered() for the same request: it sets status 500 where
 * none was sent, which answered() would otherwise record as 499.
 */
#include "host/server/request_recorder.h"

#include <QDebug>

#include "host/server/access_log.h"
#include "host/server/request_head.h"
#include "util/errors.h"

namespace vok::host {

namespace {

// Views the same bytes without a copy, so the result is valid only while the request's text is.
std::string_view fieldView(beast::string_view text) {
    return {text.data(), text.size()};
}

} // namespace

void RequestRecorder::answered(HostMetrics::Listener listener, HttpRequest& request,
                               const asio::ip::address& peer) {
    if (!request.is_header_done())
        return;
    RequestOutcome& outcome = request.outcome;
    // Settled before both uses below, so metrics and log agree on 499.
    if (outcome.status == 0)
        outcome.status = RequestOutcome::kNoAnswer;
    if (m_metrics)
        m_metrics->answered(listener, outcome, std::chrono::steady_clock::now() - request.received);
    if (!m_log)
        return;
    const auto& header = request.get();
    const std::string client = RequestHead::clientOf(request, peer, m_proxies);
    m_log->write({client, fieldView(header.method_string()), fieldView(header.target()),
                  header.version(), outcome.status, outcome.bytes,
                  fieldView(header[http::field::referer]),
                  fieldView(header[http::field::user_agent])});
}

void RequestRecorder::failed(HttpRequest& request, const std::exception& error) {
    const auto* ours = dynamic_cast<const Error*>(&error);
    const beast::string_view method = request.get().method_string();
    const std::string_view target = AccessLog::shownTarget(fieldView(request.get().target()));
    qWarning().noquote() << "Request failed:"
                         << QString::fromUtf8(method.data(), qsizetype(method.size()))
                         << QString::fromUtf8(target.data(), qsizetype(target.size()))
                         << (ours ? ours->displayText() : QString::fromUtf8(error.what()));
    // A status already set stands: a handler that threw midway through a 200 is still recorded
    // with 200.
    if (request.outcome.status == 0)
        request.outcome.status = 500;
}

void RequestRecorder::connectionRefused() {
    // Metrics only: there is no request here to write a log line for.
    if (m_metrics)
        m_metrics->refused(RequestOutcome::Refusal::connections);
}

} // namespace vok::host
