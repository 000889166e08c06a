#pragma once

#include <exception>

#include "host/server/host_metrics.h"
#include "host/server/http_exchange.h"

namespace vok::host {

class AccessLog;
class TrustedProxies;

// What becomes of each request once it has been answered: its line in the access log, when
// there is one, and its counts in the metrics.
class RequestRecorder {
public:
    // metrics, log: none, nothing is counted, logged.
    RequestRecorder(HostMetrics* metrics, AccessLog* log, const TrustedProxies& proxies)
        : m_metrics(metrics), m_log(log), m_proxies(proxies) {}

    // request came from peer on listener and was answered, or ended without an answer; a
    // request whose head never came whole is not one.
    void answered(HostMetrics::Listener listener, HttpRequest& request,
                  const asio::ip::address& peer);
    // The handler of request threw error: logged with the request, which counts as failed.
    void failed(HttpRequest& request, const std::exception& error);
    // A connection closed as it came, for the bound of its address.
    void connectionRefused();

private:
    HostMetrics* m_metrics;
    AccessLog* m_log;
    const TrustedProxies& m_proxies;
};

} // namespace vok::host
