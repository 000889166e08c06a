#include "host/server/host_server.h"

#include <sys/resource.h>

#include <array>
#include <chrono>
#include <limits>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/ssl.hpp>

#include "host/server/address_budget.h"
#include "host/server/api_handler.h"
#include "host/server/idle_connections.h"
#include "host/server/listening_sockets.h"
#include "host/server/request_head.h"
#include "host/server/request_recorder.h"
#include "host/server/site_handler.h"
#include "host/server/trusted_proxies.h"
#include "host/server/worker_pool.h"
#include "util/errors.h"

namespace vok::host {

using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

namespace {

// How long a connection may wait for its next request, whose head must then come whole.
constexpr auto kIdleTimeout = std::chrono::seconds(60);
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// Descriptors kept for what is not a connection: part files being sent or written, the
// database, the listeners.
constexpr rlim_t kDescriptorsKept = 64;
// Threads on which the sites' requests wait for a store on another machine: they mostly wait on
// the network, so more of them than cores.
constexpr int kStoreWaitThreads = 8;
// While the server stops: how long a connection may wait for a request that is then answered
// as its last, before it is closed.
constexpr auto kLastRequestGrace = std::chrono::milliseconds(500);

// Reads the next request's head on a connection; false when the connection ended, failed, the
// head did not come in time, or it was refused (and answered so).
template <class Stream>
awaitable<bool> readHead(Stream& stream, beast::flat_buffer& buffer, HttpRequest& request) {
    request.header_limit(kHeaderLimit);
    // Each handler bounds what it keeps. (No limit at all, boost::none, trips Beast 1.74's check
    // of a known Content-Length.)
    request.body_limit(std::numeric_limits<std::uint64_t>::max());
    expire(stream, kIdleTimeout);
    beast::error_code ec;
    co_await http::async_read_header(stream, buffer, request,
                                     asio::redirect_error(use_awaitable, ec));
    request.received = std::chrono::steady_clock::now();
    co_return !ec && co_await RequestHead::admit(stream, request);
}

// The limit of open files raised as far as the system lets this process: each connection takes
// one. Gives the limit in force.
rlim_t raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur;
}

// Ends a connection. When its last request was answered before its body was read (a refusal),
// the peer may still be sending that body, and a close at once would make the peer's system
// drop the answer for a reset: the answer is followed by a half close, and what still comes is
// read and dropped, for a moment and up to a bound, before the connection closes.
template <class Stream> awaitable<void> end(Stream& stream, bool bodyUnread) {
    constexpr auto kLinger = std::chrono::seconds(2);
    constexpr std::size_t kLingerBytes = 64 << 20;
    beast::error_code ec;
    auto& lowest = beast::get_lowest_layer(stream);
    if (bodyUnread) {
        lowest.socket().shutdown(tcp::socket::shutdown_send, ec);
        lowest.expires_after(kLinger);
        std::array<char, 16 * 1024> dropped; // NOLINT: filled by the reads
        for (std::size_t read = 0; !ec && read < kLingerBytes;)
            read += co_await lowest.async_read_some(asio::buffer(dropped),
                                                    asio::redirect_error(use_awaitable, ec));
    }
    lowest.socket().shutdown(tcp::socket::shutdown_both, ec);
}

} // namespace

class HostServer::Impl {
public:
    Impl(PublicationService& service, KeyIssuer& keys, AdminConsole& admin, LiveSites& sites,
         const PartStore& parts, CompressedParts& compressed, Options options)
        : m_service(service), m_keys(keys), m_admin(admin), m_options(std::move(options)),
          m_proxies(m_options.trustedProxies),
          // m_storeWaits is made below; the handler keeps a reference until requests come.
          m_sitesHandler(sites, parts, compressed, m_storeWaits,
                         TlsAllowance(sites, m_proxies, m_options.publicUrl), m_options.stall),
          m_recorder(m_options.metrics, m_options.accessLog, m_proxies), m_work(threadCount()),
          m_storeWaits(parts.local() ? 1 : kStoreWaitThreads), m_apiAcceptor(m_io),
          m_sitesAcceptor(m_io), m_tls(asio::ssl::context::tls_server) {}

    void listen(ListeningSockets handed) {
        const rlim_t descriptors = raiseDescriptorLimit();
        m_connections.emplace(std::uint64_t(std::max(1, m_options.connectionsPerAddress)),
                              std::uint64_t(descriptors > 2 * kDescriptorsKept
                                                ? descriptors - kDescriptorsKept
                                                : descriptors / 2));
        bind(m_apiAcceptor, m_options.api, "API", handed);
        bind(m_sitesAcceptor, m_options.sites, "sites", handed);
        if (!handed.untaken().empty()) {
            const tcp::endpoint stray = handed.untaken().front().address;
            throw Exception(
                QStringLiteral("vok-host was handed a socket that listens on %1:%2, which is "
                               "neither the API's address (--api) nor the sites' (--sites): give "
                               "the addresses that the socket unit listens on")
                    .arg(hostText(stray.address().to_string()))
                    .arg(stray.port()));
        }
        if (m_options.tls) {
            m_tls.set_options(asio::ssl::context::default_workarounds |
                              asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                              asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
            beast::error_code ec;
            m_tls.use_certificate_chain_file(m_options.tls->certificateChainFile.toStdString(), ec);
            if (ec)
                throw Exception(QStringLiteral("Cannot read the certificate %1: %2")
                                    .arg(m_options.tls->certificateChainFile,
                                         QString::fromStdString(ec.message())));
            m_tls.use_private_key_file(m_options.tls->privateKeyFile.toStdString(),
                                       asio::ssl::context::pem, ec);
            if (ec)
                throw Exception(
                    QStringLiteral("Cannot read the private key %1: %2")
                        .arg(m_options.tls->privateKeyFile, QString::fromStdString(ec.message())));
        }
        m_api.emplace(m_service, m_keys, m_admin, m_work, m_proxies,
                      ApiHandler::Options{apiBaseUrl(), m_options.uploadsPerAddress,
                                          m_options.pollHold, m_options.unverifiedBytesPerAddress,
                                          m_options.unverifiedBytes, m_options.requestMemory,
                                          m_options.stall});
    }

    std::uint16_t apiPort() const { return m_apiAcceptor.local_endpoint().port(); }
    std::uint16_t sitesPort() const { return m_sitesAcceptor.local_endpoint().port(); }

    QString apiUrl() const {
        return m_options.publicUrl.isEmpty() ? listeningUrl() : m_options.publicUrl;
    }

    ApiBaseUrl apiBaseUrl() const { return ApiBaseUrl(listeningUrl(), m_options.publicUrl); }

    QString sitesUrl() const {
        return QStringLiteral("http://%1:%2").arg(hostText(m_options.sites.host)).arg(sitesPort());
    }

    // One event loop per thread, each connection on one of them from its accept to its end:
    // a connection's coroutine never moves between threads, so it needs no strand.
    void run() {
        m_idle.push_back(std::make_unique<IdleConnections>(m_io));
        for (int i = 1; i < threadCount(); ++i) {
            m_loops.push_back(std::make_unique<asio::io_context>(1));
            m_idle.push_back(std::make_unique<IdleConnections>(*m_loops.back()));
        }
        std::vector<asio::executor_work_guard<asio::io_context::executor_type>> busy;
        for (const auto& loop : m_loops)
            busy.push_back(asio::make_work_guard(*loop));
        asio::co_spawn(m_io, accept(m_apiAcceptor, true), asio::detached);
        asio::co_spawn(m_io, accept(m_sitesAcceptor, false), asio::detached);
        std::vector<std::thread> pool;
        for (const auto& loop : m_loops)
            pool.emplace_back([&context = *loop] { context.run(); });
        m_io.run();
        for (const auto& loop : m_loops)
            loop->stop();
        for (std::thread& thread : pool)
            thread.join();
    }

    void stop() { m_io.stop(); }

    std::uint64_t openConnections() const { return m_connections ? m_connections->inUse() : 0; }

    void drain(std::chrono::milliseconds bound) {
        asio::post(m_io, [this, bound] {
            if (m_draining)
                return;
            m_draining = true;
            // A socket handed to this process stays open where it came from: the connections
            // that come now wait in its queue for the next process.
            beast::error_code ec;
            m_apiAcceptor.close(ec);
            m_sitesAcceptor.close(ec);
            if (m_api)
                m_api->stopHolding();
            for (const auto& idle : m_idle)
                idle->close(kLastRequestGrace);
            asio::co_spawn(m_io, endWhenDrained(std::chrono::steady_clock::now() + bound),
                           asio::detached);
        });
    }

private:
    int threadCount() const {
        return m_options.threads > 0 ? m_options.threads
                                     : int(std::max(2u, std::thread::hardware_concurrency()));
    }

    QString listeningUrl() const {
        return QStringLiteral("%1://%2:%3")
            .arg(m_options.tls ? QStringLiteral("https") : QStringLiteral("http"),
                 hostText(m_options.api.host))
            .arg(apiPort());
    }

    static QString hostText(const std::string& host) {
        const QString text = QString::fromStdString(host);
        return text.contains(u':') ? u'[' + text + u']' : text;
    }

    void bind(tcp::acceptor& acceptor, const Address& address, const char* what,
              ListeningSockets& handed) {
        beast::error_code ec;
        const auto ip = asio::ip::make_address(address.host, ec);
        if (ec)
            throw Exception(QStringLiteral("The %1 address %2 is not an IP address")
                                .arg(QLatin1String(what), QString::fromStdString(address.host)));
        const tcp::endpoint endpoint(ip, address.port);
        if (const std::optional<int> socket = handed.take(endpoint)) {
            acceptor.assign(endpoint.protocol(), *socket, ec);
            if (ec)
                throw Exception(
                    QStringLiteral("Cannot take the socket handed for the %1: %2")
                        .arg(QLatin1String(what), QString::fromStdString(ec.message())));
            return;
        }
        acceptor.open(endpoint.protocol(), ec);
        if (!ec)
            acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec)
            acceptor.bind(endpoint, ec);
        if (!ec)
            acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec)
            throw Exception(QStringLiteral("Cannot listen for the %1 on %2:%3: %4")
                                .arg(QLatin1String(what), QString::fromStdString(address.host))
                                .arg(address.port)
                                .arg(QString::fromStdString(ec.message())));
    }

    awaitable<void> accept(tcp::acceptor& acceptor, bool api) {
        for (;;) {
            beast::error_code ec;
            // The next loop in turn takes the connection.
            const std::size_t turn = m_nextLoop++ % (m_loops.size() + 1);
            asio::io_context& loop = turn == 0 ? m_io : *m_loops[turn - 1];
            tcp::socket socket =
                co_await acceptor.async_accept(loop, asio::redirect_error(use_awaitable, ec));
            if (ec) {
                if (ec == asio::error::operation_aborted || !acceptor.is_open())
                    co_return;
                // Out of descriptors for a moment, or a connection reset before its accept: a
                // short pause, so that a lasting shortage does not spin.
                asio::steady_timer pause(m_io, std::chrono::milliseconds(50));
                co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
                continue;
            }
            const asio::ip::address peer =
                TrustedProxies::plain(socket.remote_endpoint(ec).address());
            if (ec)
                continue;
            // A proxy speaks for many clients: only the connections in all bound it.
            AddressBudget::Share place =
                m_connections->share(m_proxies.trusts(peer) ? std::string() : peer.to_string());
            if (!place.grow(1)) {
                // Closed as it came: the address holds as many connections as it may, or the
                // process as many as its descriptors allow.
                socket.close(ec);
                m_recorder.connectionRefused();
                continue;
            }
            socket.set_option(tcp::no_delay(true), ec);
            const auto executor = socket.get_executor();
            IdleConnections& idle = *m_idle[turn];
            if (api && m_options.tls) {
                asio::co_spawn(executor,
                               tlsSession(beast::ssl_stream<beast::tcp_stream>(
                                              beast::tcp_stream(std::move(socket)), m_tls),
                                          peer, std::move(place), idle),
                               asio::detached);
            } else if (api) {
                asio::co_spawn(
                    executor,
                    apiSession(beast::tcp_stream(std::move(socket)), peer, std::move(place), idle),
                    asio::detached);
            } else {
                asio::co_spawn(executor,
                               sitesSession(beast::tcp_stream(std::move(socket)), peer,
                                            std::move(place), idle),
                               asio::detached);
            }
        }
    }

    // place: the connection's place among those of its address, held until it ends; idle: its
    // loop's connections that wait for a request.
    awaitable<void> tlsSession(beast::ssl_stream<beast::tcp_stream> stream, asio::ip::address peer,
                               AddressBudget::Share place, IdleConnections& idle) {
        expire(stream, std::chrono::seconds(30));
        beast::error_code ec;
        co_await stream.async_handshake(asio::ssl::stream_base::server,
                                        asio::redirect_error(use_awaitable, ec));
        if (!ec)
            co_await apiSession(std::move(stream), peer, std::move(place), idle);
    }

    template <class Stream>
    awaitable<void> apiSession(Stream stream, asio::ip::address peer, AddressBudget::Share place,
                               IdleConnections& idle) {
        beast::flat_buffer buffer;
        bool bodyUnread = false;
        for (;;) {
            HttpRequest request;
            if (!co_await nextRequest(stream, buffer, request, idle)) {
                m_recorder.answered(HostMetrics::Listener::api, request, peer); // a refused head
                break;
            }
            const bool goOn = co_await answered(
                request, [&] { return m_api->serve(stream, buffer, request, peer); });
            m_recorder.answered(HostMetrics::Listener::api, request, peer);
            bodyUnread = !request.is_done();
            if (!goOn || !request.get().keep_alive())
                break;
        }
        co_await end(stream, bodyUnread);
        place.release();
    }

    awaitable<void> sitesSession(beast::tcp_stream stream, asio::ip::address peer,
                                 AddressBudget::Share place, IdleConnections& idle) {
        beast::flat_buffer buffer;
        SiteHandler::Connection connection;
        bool bodyUnread = false;
        for (;;) {
            HttpRequest request;
            if (!co_await nextRequest(stream, buffer, request, idle)) {
                m_recorder.answered(HostMetrics::Listener::sites, request, peer); // a refused head
                break;
            }
            const bool goOn = co_await answered(
                request, [&] { return m_sitesHandler.serve(stream, request, connection, peer); });
            m_recorder.answered(HostMetrics::Listener::sites, request, peer);
            bodyUnread = !request.is_done();
            if (!goOn || !request.get().keep_alive())
                break;
        }
        co_await end(stream, bodyUnread);
        place.release();
    }

    // Reads the head of a connection's next request, as one of the connections that wait for
    // one; while the server stops, the request is the connection's last.
    template <class Stream>
    static awaitable<bool> nextRequest(Stream& stream, beast::flat_buffer& buffer,
                                       HttpRequest& request, IdleConnections& idle) {
        bool read = false;
        {
            const IdleConnections::Waiting waiting(idle, beast::get_lowest_layer(stream));
            read = co_await readHead(stream, buffer, request);
        }
        if (read && idle.closing())
            request.get().keep_alive(false);
        co_return read;
    }

    // Ends run() once no connection is left, or at deadline.
    awaitable<void> endWhenDrained(std::chrono::steady_clock::time_point deadline) {
        asio::steady_timer pause(m_io);
        while (m_connections->inUse() > 0 && std::chrono::steady_clock::now() < deadline) {
            pause.expires_after(std::chrono::milliseconds(20));
            co_await pause.async_wait(use_awaitable);
        }
        if (const std::uint64_t left = m_connections->inUse())
            qWarning("vok-host: %llu connections were still served when the time to finish "
                     "ran out, and are cut",
                     static_cast<unsigned long long>(left));
        m_io.stop();
    }

    // Whether a handler answered request and the connection may go on; a handler that throws
    // closes it.
    template <class Handler> awaitable<bool> answered(HttpRequest& request, Handler&& handler) {
        try {
            co_return co_await handler();
        } catch (const std::exception& error) {
            m_recorder.failed(request, error);
            co_return false;
        }
    }

    PublicationService& m_service;
    KeyIssuer& m_keys;
    AdminConsole& m_admin;
    Options m_options;
    TrustedProxies m_proxies;
    SiteHandler m_sitesHandler;
    RequestRecorder m_recorder;
    // Each loop's (m_io's first), before the loops: their connections' coroutines, which end with
    // the loops, hold places in them.
    std::vector<std::unique_ptr<IdleConnections>> m_idle;
    std::optional<ApiHandler> m_api;                        // once the API's address is known
    std::optional<AddressBudget> m_connections;             // once the descriptor limit is known
    asio::io_context m_io;                                  // accepts, and serves connections too
    std::vector<std::unique_ptr<asio::io_context>> m_loops; // the other threads' loops
    std::size_t m_nextLoop = 0; // only the accepting coroutines, on m_io, use it
    bool m_draining = false;    // only on m_io
    // After the loops, so that it goes first: none of its threads hands a result to a loop
    // that is gone.
    WorkerPool m_work;
    // Where the sites' requests wait for parts that are not on this machine yet, apart from the
    // workers, so that a burst of first reads holds up no upload (one thread for a folder).
    WorkerPool m_storeWaits;
    tcp::acceptor m_apiAcceptor;
    tcp::acceptor m_sitesAcceptor;
    asio::ssl::context m_tls;
};

HostServer::HostServer(PublicationService& service, KeyIssuer& keys, AdminConsole& admin,
                       LiveSites& sites, const PartStore& parts, CompressedParts& compressed,
                       Options options)
    : m_impl(std::make_unique<Impl>(service, keys, admin, sites, parts, compressed,
                                    std::move(options))) {}

HostServer::~HostServer() = default;

void HostServer::listen(ListeningSockets handed) {
    m_impl->listen(std::move(handed));
}

std::uint16_t HostServer::apiPort() const {
    return m_impl->apiPort();
}

std::uint16_t HostServer::sitesPort() const {
    return m_impl->sitesPort();
}

QString HostServer::apiUrl() const {
    return m_impl->apiUrl();
}

ApiBaseUrl HostServer::apiBaseUrl() const {
    return m_impl->apiBaseUrl();
}

QString HostServer::sitesUrl() const {
    return m_impl->sitesUrl();
}

std::uint64_t HostServer::openConnections() const {
    return m_impl->openConnections();
}

void HostServer::run() {
    m_impl->run();
}

void HostServer::stop() {
    m_impl->stop();
}

void HostServer::drain(std::chrono::milliseconds bound) {
    m_impl->drain(bound);
}

} // namespace vok::host
