/*
 * Serves the metrics text over plain HTTP from one thread that runs its own io_context. listen()
 * binds on the caller's thread and reports failure there; start() must come after it and launches
 * the thread, where accept() spawns one serve() coroutine per connection taken. These coroutines
 * share the connection count without a lock because they all run on that one thread. Destruction
 * stops the loop and waits for the thread.
 */
#include "host/server/metrics_listener.h"

#include <chrono>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "host/server/http_exchange.h"
#include "util/errors.h"

namespace vok::host {

namespace {

// A scraper keeps its connection between scrapes, a few seconds apart.
constexpr auto kScrapeIdle = std::chrono::seconds(120);
constexpr int kMostScrapers = 8;
constexpr std::uint32_t kScrapeHeadLimit = 8 * 1024;

} // namespace

class MetricsListener::Impl {
public:
    explicit Impl(std::function<std::string()> exposition)
        : m_exposition(std::move(exposition)), m_acceptor(m_io) {}

    ~Impl() {
        // stop() makes run() return once the handler in progress ends, so the join can last as
        // long as one call of the exposition. Without start() there is no thread to join.
        m_io.stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    void listen(const std::string& host, std::uint16_t port) {
        beast::error_code ec;
        const auto ip = asio::ip::make_address(host, ec);
        if (ec)
            throw Exception(QStringLiteral("The metrics' address %1 is not an IP address")
                                .arg(QString::fromStdString(host)));
        const asio::ip::tcp::endpoint endpoint(ip, port);
        m_acceptor.open(endpoint.protocol(), ec);
        // Each step runs only while ec is clear, so the error thrown below is the first one. The
        // address option has to be set before bind() to have effect.
        if (!ec)
            m_acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec)
            m_acceptor.bind(endpoint, ec);
        if (!ec)
            m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec)
            throw Exception(QStringLiteral("Cannot listen for the metrics on %1:%2: %3")
                                .arg(QString::fromStdString(host))
                                .arg(port)
                                .arg(QString::fromStdString(ec.message())));
    }

    // Asked of the socket, so after binding port 0 it gives the port the system chose.
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

    QString url() const {
        const asio::ip::address host = m_acceptor.local_endpoint().address();
        const QString text = QString::fromStdString(host.to_string());
        return QStringLiteral("http://%1:%2/metrics")
            .arg(host.is_v6() ? u'[' + text + u']' : text)
            .arg(port());
    }

    void start() {
        // Spawned before the thread starts, since run() returns at once when the context has no
        // work.
        asio::co_spawn(m_io, accept(), asio::detached);
        m_thread = std::thread([this] { m_io.run(); });
    }

private:
    asio::awaitable<void> accept() {
        for (;;) {
            beast::error_code ec;
            asio::ip::tcp::socket socket =
                co_await m_acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec == asio::error::operation_aborted)
                co_return;
            if (ec || m_open >= kMostScrapers)
                continue; // a socket not taken closes as it goes
            // Counted before serve() runs, so the limit includes connections taken but not yet
            // served; serve() takes it back as it ends.
            ++m_open;
            asio::co_spawn(m_io, serve(beast::tcp_stream(std::move(socket))), asio::detached);
        }
    }

    asio::awaitable<void> serve(beast::tcp_stream stream) {
        // Kept across rounds, as a read may take in bytes of the next request; the parser holds
        // one message and is made anew.
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::empty_body> parser;
            parser.header_limit(kScrapeHeadLimit);
            parser.body_limit(0);
            // One deadline covers the wait for the request, its reading and the writing of the
            // answer; a scraper silent for 120 seconds ends in the error below and is closed.
            stream.expires_after(kScrapeIdle);
            beast::error_code ec;
            co_await http::async_read(stream, buffer, parser,
                                      asio::redirect_error(asio::use_awaitable, ec));
            if (ec)
                break;
            const auto& request = parser.get();
            const beast::string_view target = request.target();
            http::response<http::string_body> response{http::status::ok, request.version()};
            // The query does not count: "/metrics?a=1" is served. The path is judged before the
            // method, so a POST elsewhere gets 404, not 405.
            if (target.substr(0, target.find('?')) != "/metrics") {
                response.result(http::status::not_found);
                response.set(http::field::content_type, "text/plain; charset=utf-8");
                response.body() = "The metrics are at /metrics\n";
            } else if (request.method() != http::verb::get) {
                response.result(http::status::method_not_allowed);
                response.set(http::field::allow, "GET");
                response.set(http::field::content_type, "text/plain; charset=utf-8");
                response.body() = "GET only\n";
            } else {
                response.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
                response.body() = m_exposition();
            }
            response.keep_alive(request.keep_alive());
            response.prepare_payload();
            co_await http::async_write(stream, response,
                                       asio::redirect_error(asio::use_awaitable, ec));
            if (ec || !request.keep_alive())
                break;
        }
        beast::error_code ignored;
        stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        --m_open;
    }

    std::function<std::string()> m_exposition;
    // Declared before m_acceptor, which is built on it and so must be destroyed first.
    asio::io_context m_io{1};
    asio::ip::tcp::acceptor m_acceptor;
    int m_open = 0; // connections served; only on m_io's thread
    std::thread m_thread;
};

MetricsListener::MetricsListener(std::function<std::string()> exposition)
    : m_impl(std::make_unique<Impl>(std::move(exposition))) {}

MetricsListener::~MetricsListener() = default;

void MetricsListener::listen(const std::string& host, std::uint16_t port) {
    m_impl->listen(host, port);
}

std::uint16_t MetricsListener::port() const {
    return m_impl->port();
}

QString MetricsListener::url() const {
    return m_impl->url();
}

void MetricsListener::start() {
    m_impl->start();
}

} // namespace vok::host
