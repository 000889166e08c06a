#pragma once

#include <chrono>
#include <unordered_map>

#include <boost/asio/io_context.hpp>

#include "host/server/http_exchange.h"

namespace vok::host {

// The connections of one event loop that wait for their next request, for a stop that ends
// them without cutting a request: once the loop is closing, a request that comes is answered as
// its connection's last ("Connection: close"), and a connection is closed once it has waited a
// moment and has nothing unread. Closing at once would cut the requests that clients sent just
// then over connections they kept open. All but close() on the loop's thread; the loop must
// end before this object does, and the connections' coroutines with it.
class IdleConnections {
public:
    explicit IdleConnections(asio::io_context& loop);

    // A connection registered while it waits for the head of its next request.
    class Waiting {
    public:
        Waiting(IdleConnections& idle, beast::tcp_stream& stream);
        ~Waiting();
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

    private:
        IdleConnections& m_idle;
        beast::tcp_stream& m_stream;
    };

    // Whether a request read now is its connection's last.
    bool closing() const { return m_closing; }
    // From any thread: from now on, the connections that have waited grace for a request are
    // closed.
    void close(std::chrono::milliseconds grace);

private:
    asio::awaitable<void> sweep();

    asio::io_context& m_loop;
    std::unordered_map<beast::tcp_stream*, std::chrono::steady_clock::time_point> m_waiting;
    std::chrono::milliseconds m_grace{0};
    bool m_closing = false;
};

} // namespace vok::host
