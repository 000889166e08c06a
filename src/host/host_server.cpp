/*
 * Serves two kinds of connections: the publishing API with its admin pages, over TLS when that is
 * configured, and the published sites. listen() binds both ports and loads the TLS files, run()
 * blocks while it accepts connections and deals them out to one event loop per thread, and stop()
 * ends it. session() reads a connection's requests in turn and hands them to serveApi() or
 * serveSite(), whose result tells whether the connection can take another. Coroutines stay on
 * their connection's thread, so the cache of small parts needs no lock; the count of uploads,
 * shared by the threads, has one.
 */
#include "host/host_server.h"

// Asio's coroutine support is switched on by the build (BOOST_ASIO_HAS_CO_AWAIT): it looks for
// clang's old experimental header otherwise.
#include <utility>

#include <array>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <QByteArray>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

#include "host/admin_console.h"
#include "host/key_issuer.h"
#include "host/live_sites.h"
#include "host/part_store.h"
#include "host/publication_service.h"
#include "host/site_responder.h"
#include "util/errors.h"

namespace vok::host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

namespace {

constexpr auto kIdleTimeout = std::chrono::seconds(60);
// A page and what it loads come over one connection within moments: for this long after a
// connection's request for a page, its requests are answered from that page's release, and
// its requests for anything but a page for a while longer.
constexpr auto kPinTime = std::chrono::seconds(2);
constexpr auto kAssetPinTime = std::chrono::seconds(30);

// The release a connection answers from, while it is pinned.
struct SitePin {
    QString domain;
    // Shares ownership, so the release stays in memory while the pin holds it, whatever m_sites
    // returns by then.
    std::shared_ptr<const SiteIndex> site;
    // When the release was looked up. Requests answered from the pin do not move it, so a busy
    // connection still gets to a newer release in time.
    std::chrono::steady_clock::time_point madeAt;
};

beast::string_view viewOf(const QByteArray& bytes) {
    return {bytes.constData(), std::size_t(bytes.size())};
}

// Whether a request's path asks for a page (a folder, an .html file, or a name without an
// extension) rather than what a page loads.
bool asksForPage(beast::string_view target) {
    // /docs/ leaves an empty name and /about one without a dot, so both are pages;
    // /docs/site.css?v=2 leaves site.css and is not.
    const beast::string_view path = target.substr(0, target.find('?'));
    const beast::string_view name = path.substr(path.rfind('/') + 1);
    return name.empty() || name.find('.') == beast::string_view::npos || name.ends_with(".html") ||
           name.ends_with(".htm");
}

// Parts of small files kept whole, one cache per thread: a part never changes (its name is its
// content), so nothing kept is ever stale.
class SmallPartCache {
public:
    static constexpr qint64 kLargest = 64 * 1024;
    // 32 MiB for each thread, room for 512 parts of the largest size.
    static constexpr qint64 kBudget = 32 << 20;

    std::shared_ptr<const std::string> find(const QString& part) const {
        const auto it = m_parts.find(part);
        return it == m_parts.end() ? nullptr : it->second;
    }
    void keep(const QString& part, std::shared_ptr<const std::string> content) {
        // There is no order of use to evict by: a part that would pass the budget empties the
        // whole cache first. Replies still using a dropped part hold their own shared_ptr to it.
        if (m_bytes + qint64(content->size()) > kBudget) {
            m_parts.clear();
            m_bytes = 0;
        }
        m_bytes += qint64(content->size());
        m_parts.emplace(part, std::move(content));
    }

private:
    std::unordered_map<QString, std::shared_ptr<const std::string>> m_parts;
    qint64 m_bytes = 0;
};

// A connection stays on one thread, so its requests meet the same cache, without a lock.
thread_local SmallPartCache smallParts;
// One deadline for all of a request after its header: reading the body, the work and sending the
// reply. It is not renewed as bytes arrive.
constexpr auto kTransferTimeout = std::chrono::seconds(600);
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// A body over kInlineBodyBytes goes out in pieces of this size, so a large file needs one such
// buffer for its reply.
constexpr std::size_t kChunkBytes = 256 * 1024;
constexpr qint64 kInlineBodyBytes = 256 * 1024;

const char* const kDiscoveryPath = "/.well-known/web-publication-protocol";
const char* const kCborGzip = "application/cbor+gzip";

using Request = http::request_parser<http::buffer_body>;

std::string pathOf(beast::string_view target) {
    const auto query = target.find('?');
    return std::string(target.substr(0, query));
}

// The site a Host header names: lowercase, without its port, and without ".localhost", which
// browsers send to this machine.
QString siteName(beast::string_view host) {
    // Blog.Example.com:8080 becomes blog.example.com, and blog.example.com.localhost:8080 does
    // too. The port has to go first, since the endings looked for next would be hidden behind it.
    QString name = QString::fromUtf8(host.data(), qsizetype(host.size())).trimmed().toLower();
    if (name.startsWith(u'[')) // an IPv6 address names no site
        return {};
    if (const qsizetype colon = name.lastIndexOf(u':'); colon >= 0)
        name.truncate(colon);
    if (name.endsWith(u'.'))
        name.chop(1);
    static const QString kLocal = QStringLiteral(".localhost");
    if (name.endsWith(kLocal))
        name.chop(kLocal.size());
    return name;
}

// get_lowest_layer() reaches the tcp_stream beneath TLS as well as a plain one, so the code for
// both kinds of stream can be one template.
template <class Stream> tcp::socket::lowest_layer_type& socketOf(Stream& stream) {
    return beast::get_lowest_layer(stream).socket();
}

template <class Stream> void expire(Stream& stream, std::chrono::seconds after) {
    beast::get_lowest_layer(stream).expires_after(after);
}

} // namespace

class HostServer::Impl {
public:
    Impl(PublicationService& service, KeyIssuer& keys, AdminConsole& admin, LiveSites& sites,
         const PartStore& parts, Options options)
        : m_service(service), m_keys(keys), m_admin(admin), m_sites(sites), m_parts(parts),
          m_options(std::move(options)), m_apiAcceptor(m_io), m_sitesAcceptor(m_io),
          m_tls(asio::ssl::context::tls_server) {}

    // Has to come before run() and before the ports are asked for. Both ports are taken before the
    // TLS files are read, so a bad certificate throws with the ports already bound.
    void listen() {
        bind(m_apiAcceptor, m_options.api, "API");
        bind(m_sitesAcceptor, m_options.sites, "sites");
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
            // With the certificate loaded first, OpenSSL also refuses a private key that does not
            // match it.
            m_tls.use_private_key_file(m_options.tls->privateKeyFile.toStdString(),
                                       asio::ssl::context::pem, ec);
            if (ec)
                throw Exception(
                    QStringLiteral("Cannot read the private key %1: %2")
                        .arg(m_options.tls->privateKeyFile, QString::fromStdString(ec.message())));
        }
    }

    // Asks the bound socket, so a configured port of 0 gives the port the system chose. It throws
    // before listen().
    std::uint16_t apiPort() const { return m_apiAcceptor.local_endpoint().port(); }
    std::uint16_t sitesPort() const { return m_sitesAcceptor.local_endpoint().port(); }

    // publicUrl, when configured, is returned as it stands, without a scheme or port added. The
    // fallback needs listen() to have run, as it asks for the bound port.
    QString apiUrl() const {
        if (!m_options.publicUrl.isEmpty())
            return m_options.publicUrl;
        return QStringLiteral("%1://%2:%3")
            .arg(m_options.tls ? QStringLiteral("https") : QStringLiteral("http"),
                 hostText(m_options.api.host))
            .arg(apiPort());
    }

    QString sitesUrl() const {
        return QStringLiteral("http://%1:%2").arg(hostText(m_options.sites.host)).arg(sitesPort());
    }

    // One event loop per thread, each connection on one of them from its accept to its end:
    // a connection's coroutine never moves between threads, so it needs no strand.
    void run() {
        // hardware_concurrency() may be 0 when the system cannot tell; max() makes it at least two
        // threads.
        const int threads = m_options.threads > 0
                                ? m_options.threads
                                : int(std::max(2u, std::thread::hardware_concurrency()));
        // Starts at 1 because the calling thread runs m_io itself: four threads make three more
        // loops.
        for (int i = 1; i < threads; ++i)
            m_loops.push_back(std::make_unique<asio::io_context>(1));
        // A loop without work would return from run() at once; the guards keep the idle ones
        // waiting for connections.
        std::vector<asio::executor_work_guard<asio::io_context::executor_type>> busy;
        for (const auto& loop : m_loops)
            busy.push_back(asio::make_work_guard(*loop));
        asio::co_spawn(m_io, accept(m_apiAcceptor, true), asio::detached);
        asio::co_spawn(m_io, accept(m_sitesAcceptor, false), asio::detached);
        std::vector<std::thread> pool;
        for (const auto& loop : m_loops)
            pool.emplace_back([&context = *loop] { context.run(); });
        // Blocks the caller until stop(). The other loops are stopped after it, and the join makes
        // sure that no handler is still running when run() returns.
        m_io.run();
        for (const auto& loop : m_loops)
            loop->stop();
        for (std::thread& thread : pool)
            thread.join();
    }

    // Stopping m_io is enough: run() then stops the other loops. io_context::stop() may be called
    // from another thread.
    void stop() { m_io.stop(); }

private:
    // The colons of an IPv6 address would run into the one before the port, so it goes in
    // brackets.
    static QString hostText(const std::string& host) {
        const QString text = QString::fromStdString(host);
        return text.contains(u':') ? u'[' + text + u']' : text;
    }

    void bind(tcp::acceptor& acceptor, const Address& address, const char* what) {
        beast::error_code ec;
        const auto ip = asio::ip::make_address(address.host, ec);
        if (ec)
            throw Exception(QStringLiteral("The %1 address %2 is not an IP address")
                                .arg(QLatin1String(what), QString::fromStdString(address.host)));
        const tcp::endpoint endpoint(ip, address.port);
        acceptor.open(endpoint.protocol(), ec);
        // Lets a restarted server bind while connections of the old process still linger in
        // TIME_WAIT.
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

    // Runs until the acceptor is closed or m_io stops, once for each of the two ports. acceptor is
    // a member of Impl, so the reference holds for a detached coroutine.
    awaitable<void> accept(tcp::acceptor& acceptor, bool api) {
        for (;;) {
            beast::error_code ec;
            // The next loop in turn takes the connection.
            const std::size_t turn = m_nextLoop++ % (m_loops.size() + 1);
            // With three further loops turn runs 0, 1, 2, 3, 0 and so on: 0 is m_io and the others
            // are m_loops[0] to m_loops[2].
            asio::io_context& loop = turn == 0 ? m_io : *m_loops[turn - 1];
            // The socket is created on the chosen loop, though the accept itself runs on m_io; its
            // executor then places the session there.
            tcp::socket socket =
                co_await acceptor.async_accept(loop, asio::redirect_error(use_awaitable, ec));
            if (ec) {
                if (ec == asio::error::operation_aborted)
                    co_return;
                // Out of descriptors for a moment, or a connection reset before its accept: a
                // short pause, so that a lasting shortage does not spin.
                asio::steady_timer pause(m_io, std::chrono::milliseconds(50));
                co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
                continue;
            }
            socket.set_option(tcp::no_delay(true), ec);
            const auto executor = socket.get_executor();
            // m_tls was set up in listen() and serves the API alone; site connections are plain
            // HTTP.
            if (api && m_options.tls) {
                asio::co_spawn(executor,
                               tlsSession(beast::ssl_stream<beast::tcp_stream>(
                                   beast::tcp_stream(std::move(socket)), m_tls)),
                               asio::detached);
            } else {
                asio::co_spawn(executor, session(beast::tcp_stream(std::move(socket)), api),
                               asio::detached);
            }
        }
    }

    awaitable<void> tlsSession(beast::ssl_stream<beast::tcp_stream> stream) {
        expire(stream, std::chrono::seconds(30));
        beast::error_code ec;
        co_await stream.async_handshake(asio::ssl::stream_base::server,
                                        asio::redirect_error(use_awaitable, ec));
        if (ec)
            co_return;
        co_await session(std::move(stream), true);
    }

    // Takes the stream by value: the accepting coroutine goes on at once, and the stream must live
    // in this coroutine's frame.
    template <class Stream> awaitable<void> session(Stream stream, bool api) {
        // Outside the loop, as it may already hold the start of the next request when a client
        // sends several without waiting.
        beast::flat_buffer buffer;
        SitePin pin;
        for (;;) {
            // A parser reads one message, so every request gets a new one.
            Request request;
            request.header_limit(kHeaderLimit);
            // Each handler bounds what it keeps. (No limit at all, boost::none, trips Beast 1.74's
            // check of a known Content-Length.)
            request.body_limit(std::numeric_limits<std::uint64_t>::max());
            expire(stream, kIdleTimeout);
            beast::error_code ec;
            co_await http::async_read_header(stream, buffer, request,
                                             asio::redirect_error(use_awaitable, ec));
            // Covers a closed connection, the idle timeout and a header over the limit alike; none
            // of them gets an answer.
            if (ec)
                break;
            expire(stream, kTransferTimeout);
            const bool keepAlive = request.get().keep_alive();
            bool open = false;
            try {
                if (api)
                    open = co_await serveApi(stream, buffer, request);
                else
                    open = co_await serveSite(stream, buffer, request, pin);
            } catch (const std::exception& error) {
                qWarning("Request failed: %s", error.what());
                open = false;
            }
            if (!open || !keepAlive)
                break;
        }
        beast::error_code ignored;
        socketOf(stream).shutdown(tcp::socket::shutdown_both, ignored);
    }

    // Reads the rest of the request's body in pieces, handing each to sink; false when the
    // connection failed.
    template <class Stream, class Sink>
    static awaitable<bool> readBody(Stream& stream, beast::flat_buffer& buffer, Request& request,
                                    Sink&& sink) {
        // The parser writes into this chunk through buffer_body, so a body of any length needs 64
        // KiB here.
        std::vector<char> chunk(64 * 1024);
        while (!request.is_done()) {
            request.get().body().data = chunk.data();
            request.get().body().size = chunk.size();
            beast::error_code ec;
            co_await http::async_read(stream, buffer, request,
                                      asio::redirect_error(use_awaitable, ec));
            // need_buffer says that the chunk is full, not that the read failed.
            if (ec == http::error::need_buffer)
                ec = {};
            if (ec) {
                qWarning("DEBUG read body: %s", ec.message().c_str());
                co_return false;
            }
            // The parser leaves in size the room it did not use: 65536 less 536 left means that
            // 65000 bytes came in.
            sink(QByteArrayView(chunk.data(), qsizetype(chunk.size() - request.get().body().size)));
        }
        co_return true;
    }

    template <class Stream>
    static awaitable<bool> send(Stream& stream, Request& request, int status,
                                const char* contentType, std::string body, bool keepOpen = true,
                                const QList<std::pair<QByteArray, QByteArray>>& headers = {}) {
        http::response<http::string_body> response{http::status(status), request.get().version()};
        response.set(http::field::content_type, contentType);
        // set() replaces a header of the same name, so a pair in headers can override the content
        // type, and of two pairs with one name the later stays.
        for (const auto& [name, value] : headers)
            response.set(beast::string_view(name.constData(), std::size_t(name.size())),
                         beast::string_view(value.constData(), std::size_t(value.size())));
        response.body() = std::move(body);
        // A request whose body was not read whole leaves the connection unusable.
        const bool open = keepOpen && request.is_done();
        response.keep_alive(request.get().keep_alive() && open);
        response.prepare_payload();
        beast::error_code ec;
        co_await http::async_write(stream, response, asio::redirect_error(use_awaitable, ec));
        co_return !ec && open;
    }

    template <class Stream>
    static awaitable<bool> sendAnswer(Stream& stream, Request& request, const ApiAnswer& answer) {
        const QByteArray body = answer.body();
        co_return co_await send(stream, request, answer.status, kCborGzip, body.toStdString());
    }

    template <class Stream>
    awaitable<bool> serveApi(Stream& stream, beast::flat_buffer& buffer, Request& request) {
        const auto& header = request.get();
        const std::string path = pathOf(header.target());
        if (path == kDiscoveryPath) {
            if (header.method() != http::verb::get && header.method() != http::verb::head)
                co_return co_await send(stream, request, 405, "text/plain", "GET only\n", false);
            const QString base = apiUrl();
            const QJsonObject document{
                {QStringLiteral("protocols"), QJsonArray{QStringLiteral("trenno/0")}},
                {QStringLiteral("url"), base},
                {QStringLiteral("apiKeyManagementUrl"), base + QStringLiteral("/admin")},
            };
            co_return co_await send(stream, request, 200, "application/json",
                                    QJsonDocument(document).toJson().toStdString());
        }
        if (path == "/api/0/request-key") {
            if (header.method() != http::verb::post)
                co_return co_await send(stream, request, 405, "text/plain", "POST only\n", false);
            std::optional<QByteArray> body = co_await readSmallBody(stream, buffer, request);
            // The connection closes without an answer, both for a failed read and for a body over
            // the limit.
            if (!body)
                co_return false;
            // remote_endpoint() throws if the client is gone by now; session() catches it and
            // closes.
            const QString address =
                QString::fromStdString(socketOf(stream).remote_endpoint().address().to_string());
            co_return co_await sendAnswer(stream, request,
                                          m_keys.request(*body, address, apiUrl()));
        }
        static const std::string kPollPrefix = "/api/0/request-key/poll/";
        // rfind() from position 0 tests for the prefix. The rest of the path is the code, and
        // another method on this path goes on to the checks below.
        if (path.rfind(kPollPrefix, 0) == 0 && header.method() == http::verb::get)
            co_return co_await pollForKey(stream, request,
                                          QString::fromStdString(path.substr(kPollPrefix.size())));
        // Asked before the method check below, which lets nothing but POST through, as the admin
        // pages take GET too.
        if (AdminConsole::handles(QString::fromStdString(path)))
            co_return co_await serveAdmin(stream, buffer, request, path);
        static const std::map<std::string, ApiRequest::Endpoint> kCalls{
            {"/api/0/suggest", ApiRequest::Endpoint::suggest},
            {"/api/0/bundle", ApiRequest::Endpoint::bundle},
            {"/api/0/finalize", ApiRequest::Endpoint::finalize},
            {"/api/0/teams", ApiRequest::Endpoint::teams},
        };
        // Kept out of kCalls because its body is streamed by receiveParts() instead of being
        // collected here.
        const bool missing = path == "/api/0/missing";
        const auto call = kCalls.find(path);
        if (!missing && call == kCalls.end())
            co_return co_await send(stream, request, 404, "text/plain", "Not found\n", false);
        if (header.method() != http::verb::post)
            co_return co_await send(stream, request, 405, "text/plain", "POST only\n", false);
        if (missing)
            co_return co_await receiveParts(stream, buffer, request);

        const qsizetype limit = m_service.maxRequestBytes();
        // A declared length over the limit is refused before the body is read. It then stays
        // unread, so send() closes the connection. A chunked body declares no length and is
        // counted below.
        if (const auto length = request.content_length(); length && *length > quint64(limit))
            co_return co_await sendAnswer(
                stream, request,
                ApiAnswer::refusal(QStringLiteral("The request is larger than %1 bytes").arg(limit),
                                   413));
        QByteArray body;
        bool tooLarge = false;
        if (!co_await readBody(stream, buffer, request, [&](QByteArrayView piece) {
                // body never grows past limit. Once tooLarge is set the answer is 413, but the
                // pieces are still read to the end, so the connection can be used again.
                if (body.size() + piece.size() > limit)
                    tooLarge = true;
                else
                    body.append(piece);
            }))
            co_return false;
        if (tooLarge)
            co_return co_await sendAnswer(
                stream, request,
                ApiAnswer::refusal(QStringLiteral("The request is larger than %1 bytes").arg(limit),
                                   413));
        // A plain call, not a coroutine: the other connections of this loop wait until it returns.
        co_return co_await sendAnswer(stream, request, m_service.call(call->second, body));
    }

    // A body of at most a few KB, read whole; none when the connection failed or it is larger.
    template <class Stream>
    static awaitable<std::optional<QByteArray>>
    readSmallBody(Stream& stream, beast::flat_buffer& buffer, Request& request) {
        constexpr qsizetype kLimit = 64 * 1024;
        QByteArray body;
        bool tooLarge = false;
        if (!co_await readBody(stream, buffer, request,
                               [&](QByteArrayView piece) {
                                   if (body.size() + piece.size() > kLimit)
                                       tooLarge = true;
                                   else
                                       body.append(piece);
                               }) ||
            tooLarge)
            co_return std::nullopt;
        co_return body;
    }

    // Holds the poll until the request is approved or the hold runs out (408), looking again
    // every half second; the connection stays free for nothing else meanwhile, but no thread is
    // held.
    template <class Stream>
    awaitable<bool> pollForKey(Stream& stream, Request& request, const QString& code) {
        // code refers to a temporary in the caller's co_await expression. It lives until this
        // coroutine ends, so pollForKey() may be awaited there but not spawned on its own.
        const beast::string_view target = request.get().target();
        const auto mark = target.find('?');
        const QUrlQuery query(
            mark == beast::string_view::npos
                ? QString()
                : QString::fromUtf8(target.data() + mark + 1, qsizetype(target.size() - mark - 1)));
        const QString secret = query.queryItemValue(QStringLiteral("secret"), QUrl::FullyDecoded);
        const auto deadline = std::chrono::steady_clock::now() + m_options.pollHold;
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (;;) {
            // Status 0 means that there is no decision yet. Polling comes before the deadline
            // check, so even a hold of zero looks once; a hold of 2 seconds looks at about 0, 0.5,
            // 1, 1.5 and 2 seconds and then answers 408.
            const KeyIssuer::PollAnswer answer = m_keys.poll(code, secret);
            if (answer.status != 0)
                co_return co_await send(stream, request, answer.status, "text/plain; charset=utf-8",
                                        answer.body.toStdString());
            if (std::chrono::steady_clock::now() >= deadline)
                co_return co_await send(stream, request, 408, "text/plain; charset=utf-8",
                                        "Not approved yet\n");
            timer.expires_after(std::chrono::milliseconds(500));
            beast::error_code ec;
            co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
        }
    }

    template <class Stream>
    awaitable<bool> serveAdmin(Stream& stream, beast::flat_buffer& buffer, Request& request,
                               const std::string& path) {
        const auto& header = request.get();
        const auto field = [&](http::field which) {
            const beast::string_view value = header[which];
            return QByteArray(value.data(), qsizetype(value.size()));
        };
        AdminRequest admin;
        admin.method = header.method() == http::verb::post  ? QByteArrayLiteral("POST")
                       : header.method() == http::verb::get ? QByteArrayLiteral("GET")
                                                            : QByteArrayLiteral("OTHER");
        admin.path = QString::fromStdString(path);
        admin.cookie = field(http::field::cookie);
        admin.origin = field(http::field::origin);
        if (header.method() == http::verb::post) {
            std::optional<QByteArray> form = co_await readSmallBody(stream, buffer, request);
            if (!form)
                co_return false;
            admin.form = *form;
        }
        const AdminResponse answer = m_admin.handle(admin);
        // The page headers are appended last, so in send() they win over headers of the same name
        // from the answer.
        co_return co_await send(stream, request, answer.status, "text/html; charset=utf-8",
                                answer.body.toStdString(), true,
                                answer.headers + AdminConsole::pageHeaders());
    }

    // The missing parts stream to the part store as they arrive; a refused part ends the call
    // (and the connection, whose body is left unread) at once, keeping nothing of it.
    template <class Stream>
    awaitable<bool> receiveParts(Stream& stream, beast::flat_buffer& buffer, Request& request) {
        // The key comes after the parts, so uploads at once are bounded per address.
        const std::string address = socketOf(stream).remote_endpoint().address().to_string();
        // Lives in the coroutine's frame until the answer has been sent, and every way out of here
        // gives the place back.
        UploadSlot slot(*this, address);
        if (!slot.taken())
            co_return co_await sendAnswer(
                stream, request,
                ApiAnswer::refusal(QStringLiteral("Too many uploads at once from %1; at most %2")
                                       .arg(QString::fromStdString(address))
                                       .arg(m_options.uploadsPerAddress),
                                   429));
        const std::unique_ptr<PublicationService::Upload> upload = m_service.beginUpload();
        std::optional<ApiAnswer> refused;
        // After a refusal the later pieces are read but no longer fed to upload, so the body is
        // read to its end before the refusal is sent.
        const bool read = co_await readBody(stream, buffer, request, [&](QByteArrayView piece) {
            if (!refused)
                refused = refusalOf([&] { upload->feed(piece); });
        });
        if (!read)
            co_return false;
        // finish() runs only if no piece was refused, and it may refuse as well. Without a
        // refusal, answer is therefore set when it is read below.
        std::optional<ApiAnswer> answer;
        if (!refused)
            refused = refusalOf([&] { answer = upload->finish(); });
        co_return co_await sendAnswer(stream, request, refused ? *refused : *answer);
    }

    // Runs a step of an upload; what it throws becomes the answer that refuses the upload:
    // 507 for a full disk, 500 for another failure to keep the parts, 400 for a body that is
    // not a missing-parts call or a part that no bundle lacks.
    template <class Step> static std::optional<ApiAnswer> refusalOf(Step&& step) {
        // The clauses are tried from the top, so the 400 for Error stays last. Standard exceptions
        // of other types go up to session(), which logs them and closes the connection.
        try {
            step();
            return std::nullopt;
        } catch (const StorageFullException& error) {
            return ApiAnswer::refusal(error.message(), 507);
        } catch (const FileSystemException& error) {
            qWarning().noquote() << "Cannot keep parts:" << error.displayText();
            return ApiAnswer::refusal(error.message(), 500);
        } catch (const Error& error) {
            return ApiAnswer::refusal(error.message(), 400);
        }
    }

    template <class Stream>
    awaitable<bool> serveSite(Stream& stream, beast::flat_buffer& /*buffer*/, Request& request,
                              SitePin& pin) {
        const auto& header = request.get();
        if (!request.is_done()) // a body on a request for a page: not ours to read
            co_return co_await send(stream, request, 400, "text/plain", "Unexpected body\n", false);
        const QString name = siteName(header[http::field::host]);
        std::shared_ptr<const SiteIndex> site;
        if (!name.isEmpty()) {
            const auto now = std::chrono::steady_clock::now();
            // A page asked for at 0 s makes the pin. With no other lookup between, a stylesheet at
            // 10 s is answered from the same release, while a page at 3 s or an image at 31 s
            // looks the site up afresh and makes a new pin.
            const auto age = now - pin.madeAt;
            // A name without a site leaves pin.site null, so it is looked up every time.
            if (pin.site && pin.domain == name &&
                (age < kPinTime || (age < kAssetPinTime && !asksForPage(header.target())))) {
                site = pin.site;
            } else {
                site = m_sites.site(name);
                pin = {name, site, now};
            }
        }
        const auto field = [&](http::field which) {
            const beast::string_view value = header[which];
            return QByteArray(value.data(), qsizetype(value.size()));
        };
        const beast::string_view method = header.method_string();
        const beast::string_view target = header.target();
        const auto sizeOf = [this](const QString& part) {
            if (const auto kept = smallParts.find(part))
                return qint64(kept->size());
            return m_parts.size(part);
        };
        // site may be null here, for a Host header that names no site. The responder works out the
        // whole reply before anything is read from the store or sent.
        const SiteReply reply = SiteResponder::answer(
            site.get(), sizeOf, QByteArray(method.data(), qsizetype(method.size())),
            QByteArray(target.data(), qsizetype(target.size())), field(http::field::if_none_match),
            field(http::field::range));

        std::shared_ptr<const std::string> kept;
        std::unique_ptr<PartReader> reader;
        if (!reply.part.isEmpty() && reply.sendBody)
            kept = smallParts.find(reply.part);
        if (!reply.part.isEmpty() && reply.sendBody && !kept) {
            // Opened before anything is sent, so a part that is not there can still become a 500.
            reader = m_parts.open(reply.part);
            if (!reader)
                co_return co_await send(stream, request, 500, "text/plain",
                                        "The file is missing from the store\n", false);
        }
        http::response<http::string_body> response{http::status(reply.status), header.version()};
        if (!reply.contentType.isEmpty())
            response.set(http::field::content_type, viewOf(reply.contentType));
        if (!reply.etag.isEmpty())
            response.set(http::field::etag, viewOf(reply.etag));
        if (!reply.location.isEmpty())
            response.set(http::field::location, viewOf(reply.location));
        if (!reply.contentRange.isEmpty())
            response.set(http::field::content_range, viewOf(reply.contentRange));
        if (site) {
            response.set(http::field::cache_control, SiteResponder::kCacheControl);
            response.set(http::field::accept_ranges, "bytes");
        }
        response.keep_alive(header.keep_alive());
        beast::error_code ec;
        // Goes by the length of the reply, not of the file: 1000 bytes out of a 10 MB part are
        // inline.
        const bool inlineBody = reply.part.isEmpty() || reply.length <= kInlineBodyBytes;
        if (reply.sendBody && inlineBody) {
            if (reply.part.isEmpty()) {
                response.body() = reply.text.toStdString();
            } else {
                const qint64 size = reply.partSize;
                // A range reads the whole part as well: for 100 bytes at offset 200 of a
                // 10000-byte part, all 10000 are read and kept, and the reply copies 200 to 299.
                // Later requests on this thread then find it in the cache.
                if (!kept && size <= SmallPartCache::kLargest) {
                    // A small part is read whole once and kept for the next requests.
                    auto content = std::make_shared<std::string>(std::size_t(size), '\0');
                    if (!readFully(*reader, 0, content->data(), size))
                        co_return false;
                    kept = content;
                    smallParts.keep(reply.part, std::move(content));
                }
                if (kept) {
                    response.body().assign(*kept, std::size_t(reply.offset),
                                           std::size_t(reply.length));
                } else {
                    response.body().resize(std::size_t(reply.length));
                    if (!readFully(*reader, reply.offset, response.body().data(), reply.length))
                        co_return false;
                }
            }
            response.prepare_payload();
            co_await http::async_write(stream, response, asio::redirect_error(use_awaitable, ec));
            co_return !ec;
        }
        // The head alone (HEAD, 304), or the head and then the part in pieces.
        if (reply.status != 304)
            response.content_length(std::uint64_t(reply.length));
        // The serializer sends the header by itself, with the length set above unless the status
        // is 304; response.body() stays empty.
        http::response_serializer<http::string_body> serializer(response);
        co_await http::async_write_header(stream, serializer,
                                          asio::redirect_error(use_awaitable, ec));
        if (ec || !reply.sendBody)
            co_return !ec;
        // Needs reader, which is set here: a body longer than 256 KiB cannot come from the cache,
        // whose parts are at most 64 KiB.
        std::vector<char> chunk(kChunkBytes);
        for (qint64 sent = 0; sent < reply.length;) {
            // 600 KiB goes out as 256, 256 and 88 KiB. The next piece is read after the last was
            // written, so a slow client holds one chunk.
            const qint64 size = std::min<qint64>(qint64(chunk.size()), reply.length - sent);
            // The header with its length is already sent, so closing the connection is the one way
            // left to tell the client that the body is short.
            if (!readFully(*reader, reply.offset + sent, chunk.data(), size))
                co_return false;
            co_await asio::async_write(stream, asio::buffer(chunk.data(), std::size_t(size)),
                                       asio::redirect_error(use_awaitable, ec));
            if (ec)
                co_return false;
            sent += size;
        }
        co_return true;
    }

    // One upload's place among those of its address, given back when it ends.
    class UploadSlot {
    public:
        UploadSlot(Impl& server, std::string address)
            : m_server(server), m_address(std::move(address)) {
            // Counting and comparing happen under one lock, as uploads on other threads use the
            // same map. With a limit of 4, a fifth upload finds count at 4 and is not taken.
            const std::lock_guard lock(m_server.m_uploadsMutex);
            int& count = m_server.m_uploads[m_address];
            m_taken = count < m_server.m_options.uploadsPerAddress;
            if (m_taken)
                ++count;
        }
        ~UploadSlot() {
            const std::lock_guard lock(m_server.m_uploadsMutex);
            // A refused slot was not counted, so it takes nothing back. The entry goes with the
            // last upload, which keeps addresses from piling up in the map.
            if (m_taken && --m_server.m_uploads[m_address] == 0)
                m_server.m_uploads.erase(m_address);
        }
        UploadSlot(const UploadSlot&) = delete;
        UploadSlot& operator=(const UploadSlot&) = delete;
        bool taken() const { return m_taken; }

    private:
        Impl& m_server;
        std::string m_address;
        bool m_taken = false;
    };

    // readAt() may return less than asked, so this goes on from where it stopped. An error, or the
    // end of the data before size is reached, gives false; a size of 0 is true without a read.
    static bool readFully(PartReader& reader, qint64 offset, char* data, qint64 size) {
        for (qint64 done = 0; done < size;) {
            const qint64 read = reader.readAt(offset + done, data + done, size - done);
            if (read <= 0)
                return false;
            done += read;
        }
        return true;
    }

    // References that must outlive the server. Sessions on different threads use them at the same
    // time without a lock here, so they have to allow that themselves.
    PublicationService& m_service;
    KeyIssuer& m_keys;
    AdminConsole& m_admin;
    LiveSites& m_sites;
    const PartStore& m_parts;
    Options m_options;
    asio::io_context m_io;                                  // accepts, and serves connections too
    std::vector<std::unique_ptr<asio::io_context>> m_loops; // the other threads' loops
    std::size_t m_nextLoop = 0; // only the accepting coroutines, on m_io, use it
    // Built on m_io, so m_io has to stay declared above the two acceptors.
    tcp::acceptor m_apiAcceptor;
    tcp::acceptor m_sitesAcceptor;
    asio::ssl::context m_tls;
    std::mutex m_uploadsMutex;
    std::map<std::string, int> m_uploads; // uploads under way, by address
};

HostServer::HostServer(PublicationService& service, KeyIssuer& keys, AdminConsole& admin,
                       LiveSites& sites, const PartStore& parts, Options options)
    : m_impl(std::make_unique<Impl>(service, keys, admin, sites, parts, std::move(options))) {}

// Defined here, where Impl is complete, as unique_ptr needs it to delete the object.
HostServer::~HostServer() = default;

void HostServer::listen() {
    m_impl->listen();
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

QString HostServer::sitesUrl() const {
    return m_impl->sitesUrl();
}

void HostServer::run() {
    m_impl->run();
}

// Does not wait for the connections: requests under way are left where they stand.
void HostServer::stop() {
    m_impl->stop();
}

} // namespace vok::host
