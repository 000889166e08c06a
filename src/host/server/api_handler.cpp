#include "host/server/api_handler.h"

#include <limits>

#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/ssl.hpp>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

#include "host/admin/admin_console.h"
#include "host/publishing/key_issuer.h"
#include "host/publishing/publication_service.h"
#include "host/server/request_head.h"
#include "host/server/worker_pool.h"
#include "host/storage/part_store.h"
#include "util/errors.h"

namespace vok::host {

namespace {

const char* const kDiscoveryPath = "/.well-known/web-publication-protocol";
const char* const kCborGzip = "application/cbor+gzip";
// Asked of a caller that may come again once others are done.
const char* const kRetryAfterSeconds = "2";
// The most that a key request or an admin form may hold.
constexpr qsizetype kSmallBody = 64 * 1024;

std::string pathOf(beast::string_view target) {
    return std::string(target.substr(0, target.find('?')));
}

QByteArrayView hostOf(const HttpRequest& request) {
    const beast::string_view host = request.get()[http::field::host];
    return QByteArrayView(host.data(), qsizetype(host.size()));
}

// The discovery document names the API at baseUrl.
std::string discoveryDocument(const QString& baseUrl) {
    const QJsonObject document{
        {QStringLiteral("protocols"), QJsonArray{QStringLiteral("trenno/0")}},
        {QStringLiteral("url"), baseUrl},
        {QStringLiteral("apiKeyManagementUrl"), baseUrl + QStringLiteral("/admin")},
        // A missing-parts call may carry its key in "Authorization: Bearer KEY" as well,
        // checked before its body is read.
        {QStringLiteral("apiKeyHeader"), true},
    };
    return QJsonDocument(document).toJson().toStdString();
}

// The key of an "Authorization: Bearer KEY" header; none without one.
std::optional<QString> bearerKey(const HttpRequest& request) {
    const beast::string_view value = request.get()[http::field::authorization];
    constexpr beast::string_view kScheme = "Bearer ";
    if (value.size() <= kScheme.size() || !beast::iequals(value.substr(0, kScheme.size()), kScheme))
        return std::nullopt;
    const beast::string_view key = value.substr(kScheme.size());
    return QString::fromUtf8(key.data(), qsizetype(key.size())).trimmed();
}

// A refusal from the server's own bounds, with the status it is answered with.
class Refusal : public Exception {
public:
    Refusal(const QString& message, int status) : Exception(message), m_status(status) {}
    int status() const { return m_status; }

private:
    int m_status;
};

// Runs a step of an upload; what it throws becomes the answer that refuses the upload: the
// server's own refusals as they are, a failure to keep the parts as StorageFailure says (507 for
// a full disk), 400 for a body that is not a missing-parts call or a part that no bundle lacks.
template <class Step> std::optional<ApiAnswer> refusalOf(Step&& step) {
    try {
        step();
        return std::nullopt;
    } catch (const Refusal& refusal) {
        return ApiAnswer::refusal(refusal.message(), refusal.status());
    } catch (const FileSystemException& error) {
        return ApiAnswer::storageFailure(error);
    } catch (const Error& error) {
        return ApiAnswer::refusal(error.message(), 400);
    }
}

bool mayComeAgain(int status) {
    return status == 429 || status == 503;
}

// The refusal that an answer of the publication API with this status is, when no bound of the
// server's own refused the call first.
RequestOutcome::Refusal apiRefusal(int status) {
    using Refusal = RequestOutcome::Refusal;
    switch (status) {
    case 200: // success false: the call was read, and what it asks may not be done
        return Refusal::refusedCall;
    case 400:
        return Refusal::malformed;
    case 401:
        return Refusal::invalidKey;
    case 413:
        return Refusal::tooLarge;
    case 503:
        return Refusal::requestMemory;
    default:
        return Refusal::none;
    }
}

} // namespace

ApiHandler::ApiHandler(PublicationService& service, KeyIssuer& keys, AdminConsole& admin,
                       WorkerPool& work, const TrustedProxies& proxies, Options options)
    : m_service(service), m_keys(keys), m_admin(admin), m_work(work), m_proxies(proxies),
      m_options(std::move(options)),
      m_uploads(quint64(m_options.uploadsPerAddress), std::numeric_limits<quint64>::max()),
      m_unverified(m_options.unverifiedBytesPerAddress, m_options.unverifiedBytes),
      m_requestMemory(m_options.requestMemory, m_options.requestMemory) {}

template <class Stream>
asio::awaitable<bool> ApiHandler::send(Stream& stream, HttpRequest& request,
                                       const ApiAnswer& answer) {
    RequestOutcome& outcome = request.outcome;
    outcome.storageFailure = answer.storageFailed;
    outcome.partsReceived = answer.partsStored;
    outcome.partBytesReceived = answer.partBytesStored;
    outcome.releaseMade = answer.released;
    if (outcome.refusal == RequestOutcome::Refusal::none && !answer.storageFailed &&
        answer.refused())
        outcome.refusal = apiRefusal(answer.status);
    QList<std::pair<QByteArray, QByteArray>> headers;
    if (mayComeAgain(answer.status))
        headers.append({QByteArrayLiteral("Retry-After"), QByteArray(kRetryAfterSeconds)});
    co_return co_await sendAnswer(stream, request, answer.status, kCborGzip,
                                  answer.body().toStdString(), true, headers, m_options.stall);
}

template <class Stream>
asio::awaitable<bool> ApiHandler::sendText(Stream& stream, HttpRequest& request, int status,
                                           std::string text, bool keepOpen) {
    co_return co_await sendAnswer(stream, request, status, "text/plain; charset=utf-8",
                                  std::move(text), keepOpen, {}, m_options.stall);
}

// Reads the request's body whole into body, within limit bytes and, when memory is given, the
// memory it grants.
template <class Stream>
asio::awaitable<ApiHandler::BodyRead>
ApiHandler::readWhole(Stream& stream, beast::flat_buffer& buffer, HttpRequest& request,
                      qsizetype limit, QByteArray& body, AddressBudget::Share* memory) {
    if (const auto length = request.content_length(); length && *length > quint64(limit))
        co_return BodyRead::tooLarge;
    std::vector<char> chunk(std::size_t(std::min<qsizetype>(limit, 64 * 1024)));
    while (!request.is_done()) {
        const std::optional<QByteArrayView> piece =
            co_await readBodyPiece(stream, buffer, request, chunk, m_options.stall);
        if (!piece)
            co_return BodyRead::failed;
        if (body.size() + piece->size() > limit)
            co_return BodyRead::tooLarge;
        if (memory && !memory->grow(quint64(piece->size())))
            co_return BodyRead::busy;
        body.append(*piece);
    }
    co_return BodyRead::whole;
}

template <class Stream>
asio::awaitable<bool> ApiHandler::serve(Stream& stream, beast::flat_buffer& buffer,
                                        HttpRequest& request, const asio::ip::address& peer) {
    const auto& header = request.get();
    const std::string path = pathOf(header.target());
    if (path == kDiscoveryPath) {
        if (header.method() != http::verb::get && header.method() != http::verb::head)
            co_return co_await sendText(stream, request, 405, "GET only\n", false);
        co_return co_await sendAnswer(stream, request, 200, "application/json",
                                      discoveryDocument(m_options.baseUrl.forHost(hostOf(request))),
                                      true, {}, m_options.stall);
    }
    // Behind a trusted proxy, the client is the one the proxy names.
    const std::string client = RequestHead::clientOf(request, peer, m_proxies);
    if (path == "/api/0/request-key") {
        if (header.method() != http::verb::post)
            co_return co_await sendText(stream, request, 405, "POST only\n", false);
        QByteArray body;
        switch (co_await readWhole(stream, buffer, request, kSmallBody, body)) {
        case BodyRead::whole:
            break;
        case BodyRead::tooLarge:
        case BodyRead::busy:
            request.outcome.refusal = RequestOutcome::Refusal::tooLarge;
            co_return co_await sendText(stream, request, 413, "The request is too large\n", false);
        case BodyRead::failed:
            co_return false;
        }
        const QString address = QString::fromStdString(client);
        const QString baseUrl = m_options.baseUrl.forHost(hostOf(request));
        const ApiAnswer answer =
            co_await m_work.run([&] { return m_keys.request(body, address, baseUrl); });
        if (answer.status == 429)
            request.outcome.refusal = RequestOutcome::Refusal::keyRequests;
        co_return co_await send(stream, request, answer);
    }
    static const std::string kPollPrefix = "/api/0/request-key/poll/";
    if (path.starts_with(kPollPrefix) && header.method() == http::verb::get)
        co_return co_await pollForKey(stream, request,
                                      QString::fromStdString(path.substr(kPollPrefix.size())));
    if (AdminConsole::handles(QString::fromStdString(path)))
        co_return co_await serveAdmin(stream, buffer, request, path, client);
    static const std::map<std::string, ApiRequest::Endpoint> kCalls{
        {"/api/0/suggest", ApiRequest::Endpoint::suggest},
        {"/api/0/bundle", ApiRequest::Endpoint::bundle},
        {"/api/0/finalize", ApiRequest::Endpoint::finalize},
        {"/api/0/teams", ApiRequest::Endpoint::teams},
    };
    const bool missing = path == "/api/0/missing";
    const auto endpoint = kCalls.find(path);
    if (!missing && endpoint == kCalls.end())
        co_return co_await sendText(stream, request, 404, "Not found\n", false);
    if (header.method() != http::verb::post)
        co_return co_await sendText(stream, request, 405, "POST only\n", false);
    if (missing)
        co_return co_await receiveParts(stream, buffer, request, client);
    co_return co_await call(stream, buffer, request, endpoint->second, client);
}

// The body is read whole, within the call's own bound and the memory that bodies may take in
// all; it is unpacked, read and answered on the worker pool.
template <class Stream>
asio::awaitable<bool> ApiHandler::call(Stream& stream, beast::flat_buffer& buffer,
                                       HttpRequest& request, ApiRequest::Endpoint endpoint,
                                       const std::string& client) {
    const qsizetype limit = m_service.maxBodyBytes(endpoint);
    const ApiAnswer tooLarge =
        ApiAnswer::refusal(QStringLiteral("The request is larger than %1 bytes").arg(limit), 413);
    const ApiAnswer busy = ApiAnswer::refusal(
        QStringLiteral("The service is reading as many requests as it can hold; try again shortly"),
        503);
    AddressBudget::Share memory = m_requestMemory.share(client);
    QByteArray body;
    switch (co_await readWhole(stream, buffer, request, limit, body, &memory)) {
    case BodyRead::whole:
        break;
    case BodyRead::tooLarge:
        co_return co_await send(stream, request, tooLarge);
    case BodyRead::busy:
        co_return co_await send(stream, request, busy);
    case BodyRead::failed:
        co_return false;
    }
    const ApiAnswer answer = co_await m_work.run([&] {
        return m_service.call(endpoint, body,
                              [&memory](qsizetype bytes) { return memory.grow(quint64(bytes)); });
    });
    body.clear();
    memory.release();
    co_return co_await send(stream, request, answer);
}

// The missing parts stream to the part store as they arrive, unpacked on the worker pool piece
// by piece; a refused part ends the call at once, keeping nothing of it, and the connection
// with it, its body left unread. A caller whose key is not known yet (it comes after the parts
// in the body) may have only so many bytes on their way in: each part is admitted at its head
// by the size it declares.
template <class Stream>
asio::awaitable<bool> ApiHandler::receiveParts(Stream& stream, beast::flat_buffer& buffer,
                                               HttpRequest& request, const std::string& client) {
    const std::optional<QString> headerKey = bearerKey(request);
    if (headerKey && !m_service.isKey(*headerKey))
        co_return co_await send(stream, request,
                                ApiAnswer::refusal(QStringLiteral("Invalid API key"), 401));
    AddressBudget::Share slot = m_uploads.share(client);
    if (!slot.grow(1)) {
        request.outcome.refusal = RequestOutcome::Refusal::uploads;
        co_return co_await send(
            stream, request,
            ApiAnswer::refusal(QStringLiteral("Too many uploads at once from %1; at most %2")
                                   .arg(QString::fromStdString(client))
                                   .arg(m_options.uploadsPerAddress),
                               429));
    }
    AddressBudget::Share staged = m_unverified.share(client);
    PublicationService::PartAdmission admit;
    if (!headerKey)
        admit = [this, &staged, &client, &request](quint64 size) {
            const bool fits = size <= m_unverified.perAddress();
            if (fits && staged.grow(size))
                return;
            // Noted on a worker, while the connection waits for it.
            request.outcome.refusal = RequestOutcome::Refusal::unverifiedBytes;
            if (!fits)
                throw Refusal(QStringLiteral("A part of %1 bytes is more than a caller whose key "
                                             "is not known yet may send (%2 bytes); send the key "
                                             "in the Authorization header as well")
                                  .arg(size)
                                  .arg(m_unverified.perAddress()),
                              413);
            throw Refusal(QStringLiteral("Too many bytes on their way in from %1 for keys not "
                                         "checked yet; try again shortly")
                              .arg(QString::fromStdString(client)),
                          429);
        };
    const std::unique_ptr<PublicationService::Upload> upload =
        m_service.beginUpload(std::move(admit));
    std::vector<char> chunk(64 * 1024);
    while (!request.is_done()) {
        const std::optional<QByteArrayView> piece =
            co_await readBodyPiece(stream, buffer, request, chunk, m_options.stall);
        if (!piece)
            co_return false;
        const std::optional<ApiAnswer> refused =
            co_await m_work.run([&] { return refusalOf([&] { upload->feed(*piece); }); });
        if (refused)
            co_return co_await send(stream, request, *refused);
    }
    const ApiAnswer answer = co_await m_work.run([&] {
        std::optional<ApiAnswer> finished;
        const std::optional<ApiAnswer> refused = refusalOf([&] { finished = upload->finish(); });
        return refused ? *refused : *finished;
    });
    co_return co_await send(stream, request, answer);
}

// Holds the poll until the request is approved or the hold runs out (408), looking again every
// half second; the connection stays free for nothing else meanwhile, but no thread is held.
template <class Stream>
asio::awaitable<bool> ApiHandler::pollForKey(Stream& stream, HttpRequest& request,
                                             const QString& code) {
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
        const KeyIssuer::PollAnswer answer = m_keys.poll(code, secret);
        if (answer.status == 401)
            request.outcome.refusal = RequestOutcome::Refusal::invalidKey; // a wrong secret
        request.outcome.storageFailure = answer.status >= 500;
        if (answer.status != 0)
            co_return co_await sendText(stream, request, answer.status, answer.body.toStdString());
        if (std::chrono::steady_clock::now() >= deadline || !m_holding)
            co_return co_await sendText(stream, request, 408, "Not approved yet\n");
        timer.expires_after(std::chrono::milliseconds(500));
        beast::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

template <class Stream>
asio::awaitable<bool> ApiHandler::serveAdmin(Stream& stream, beast::flat_buffer& buffer,
                                             HttpRequest& request, const std::string& path,
                                             const std::string& client) {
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
    admin.host = field(http::field::host);
    admin.address = QString::fromStdString(client);
    if (header.method() == http::verb::post) {
        switch (co_await readWhole(stream, buffer, request, kSmallBody, admin.form)) {
        case BodyRead::whole:
            break;
        case BodyRead::tooLarge:
        case BodyRead::busy:
            request.outcome.refusal = RequestOutcome::Refusal::tooLarge;
            co_return co_await sendText(stream, request, 413, "The form is too large\n", false);
        case BodyRead::failed:
            co_return false;
        }
    }
    const AdminResponse answer = m_admin.handle(admin);
    if (answer.status == 403 || answer.status == 429)
        request.outcome.refusal = RequestOutcome::Refusal::admin;
    co_return co_await sendAnswer(stream, request, answer.status, "text/html; charset=utf-8",
                                  answer.body.toStdString(), true,
                                  answer.headers + AdminConsole::pageHeaders(), m_options.stall);
}

template asio::awaitable<bool> ApiHandler::serve(beast::tcp_stream&, beast::flat_buffer&,
                                                 HttpRequest&, const asio::ip::address&);
template asio::awaitable<bool> ApiHandler::serve(beast::ssl_stream<beast::tcp_stream>&,
                                                 beast::flat_buffer&, HttpRequest&,
                                                 const asio::ip::address&);

} // namespace vok::host
