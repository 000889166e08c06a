#include "host/server/idle_connections.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace vok::host {

namespace {

// How often a closing loop looks for connections that waited long enough.
constexpr auto kIdleSweep = std::chrono::milliseconds(50);

} // namespace

IdleConnections::IdleConnections(asio::io_context& loop) : m_loop(loop) {}

IdleConnections::Waiting::Waiting(IdleConnections& idle, beast::tcp_stream& stream)
    : m_idle(idle), m_stream(stream) {
    m_idle.m_waiting.emplace(&m_stream, std::chrono::steady_clock::now());
}

IdleConnections::Waiting::~Waiting() {
    m_idle.m_waiting.erase(&m_stream);
}

void IdleConnections::close(std::chrono::milliseconds grace) {
    asio::post(m_loop, [this, grace] {
        if (m_closing)
            return;
        m_closing = true;
        m_grace = grace;
        asio::co_spawn(m_loop, sweep(), asio::detached);
    });
}

asio::awaitable<void> IdleConnections::sweep() {
    asio::steady_timer pause(m_loop);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        for (const auto& [stream, since] : m_waiting) {
            beast::error_code ec;
            // Bytes already come are a request on its way: it is read and answered.
            if (now - since >= m_grace && stream->socket().available(ec) == 0)
                stream->cancel();
        }
        pause.expires_after(kIdleSweep);
        co_await pause.async_wait(asio::use_awaitable);
    }
}

} // namespace vok::host
