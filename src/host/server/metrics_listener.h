#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QString>

namespace vok::host {

// The metrics' own address: GET /metrics answers what Prometheus scrapes, on a thread of its
// own, apart from the API and the sites, so that a scrape never waits behind them nor they
// behind it. Meant for loopback or a private network: it holds a few connections at once.
class MetricsListener {
public:
    // exposition: the metrics' text, made for each scrape on the listener's thread.
    explicit MetricsListener(std::function<std::string()> exposition);
    // Stops serving.
    ~MetricsListener();
    MetricsListener(const MetricsListener&) = delete;
    MetricsListener& operator=(const MetricsListener&) = delete;

    // Binds host:port (port 0: any free one); throws Exception saying where and why when it
    // cannot.
    void listen(const std::string& host, std::uint16_t port);
    std::uint16_t port() const;
    // Where the metrics are asked for: http://HOST:PORT/metrics.
    QString url() const;
    // Serves on a thread of its own until the listener goes.
    void start();

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace vok::host
