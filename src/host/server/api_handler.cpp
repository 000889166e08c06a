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
#include "util/errors.h"

namespace vok::host {

namespace {

const char* const kDiscoveryPath = "/.well-known/web-publication-protocol";
const char* const kCborGzip = "application/cbor+gzip";

std::string pathOf(beast::string_view target) {
    return std::string(target.substr(0, target.find('?')));
}

template <class Stream>
asio::awaitable<bool> send(Stream& stream, HttpRequest& request, const ApiAnswer& answer) {
    co_return co_await sendAnswer(stream, request, answer.status, kCborGzip,
                                  answer.body().toStdString());
}

// A body of at most a few KB, read whole; none when the connection failed or it is larger.
template <class Stream>
asio::awaitable<std::optional<QByteArray>> readSmallBody(Stream& stream, beast::flat_buffer& buffer,
                                                         HttpRequest& request) {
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

// Runs a step of an upload; what it throws becomes the answer that refuses the upload: a
// failure to keep the parts as StorageFailure says (507 for a full disk), 400 for a body that
// is not a missing-parts call or a part that no bundle lacks.
template <class Step> std::optional<ApiAnswer> refusalOf(Step&& step) {
    try {
        step();
        return std::nullopt;
    } catch (const FileSystemException& error) {
        return ApiAnswer::storageFailure(error);
    } catch (const Error& error) {
        return ApiAnswer::refusal(error.message(), 400);
    }
}

} // namespace

// One upload's place among those of its address, given back when it ends.
class ApiHandler::UploadSlot {
public:
    UploadSlot(ApiHandler& handler, std::string address)
        : m_handler(handler), m_address(std::move(address)) {
        const std::lock_guard lock(m_handler.m_uploadsMutex);
        int& count = m_handler.m_uploads[m_address];
        m_taken = count < m_handler.m_options.uploadsPerAddress;
        if (m_taken)
            ++count;
    }
    ~UploadSlot() {
        const std::lock_guard lock(m_handler.m_uploadsMutex);
        if (m_taken && --m_handler.m_uploads[m_address] == 0)
            m_handler.m_uploads.erase(m_address);
    }
    UploadSlot(const UploadSlot&) = delete;
    UploadSlot& operator=(const UploadSlot&) = delete;
    bool taken() const { return m_taken; }

private:
    ApiHandler& m_handler;
    std::string m_address;
    bool m_taken = false;
};

ApiHandler::ApiHandler(PublicationService& service, KeyIssuer& keys, AdminConsole& admin,
                       Options options)
    : m_service(service), m_keys(keys), m_admin(admin), m_options(std::move(options)) {}

template <class Stream>
asio::awaitable<bool> ApiHandler::serve(Stream& stream, beast::flat_buffer& buffer,
                                        HttpRequest& request) {
    const auto& header = request.get();
    const std::string path = pathOf(header.target());
    if (path == kDiscoveryPath) {
        if (header.method() != http::verb::get && header.method() != http::verb::head)
            co_return co_await sendAnswer(stream, request, 405, "text/plain", "GET only\n", false);
        const QJsonObject document{
            {QStringLiteral("protocols"), QJsonArray{QStringLiteral("trenno/0")}},
            {QStringLiteral("url"), m_options.baseUrl},
            {QStringLiteral("apiKeyManagementUrl"), m_options.baseUrl + QStringLiteral("/admin")},
        };
        co_return co_await sendAnswer(stream, request, 200, "application/json",
                                      QJsonDocument(document).toJson().toStdString());
    }
    if (path == "/api/0/request-key") {
        if (header.method() != http::verb::post)
            co_return co_await sendAnswer(stream, request, 405, "text/plain", "POST only\n", false);
        const std::optional<QByteArray> body = co_await readSmallBody(stream, buffer, request);
        if (!body)
            co_return false;
        const QString address =
            QString::fromStdString(socketOf(stream).remote_endpoint().address().to_string());
        co_return co_await send(stream, request, m_keys.request(*body, address, m_options.baseUrl));
    }
    static const std::string kPollPrefix = "/api/0/request-key/poll/";
    if (path.starts_with(kPollPrefix) && header.method() == http::verb::get)
        co_return co_await pollForKey(stream, request,
                                      QString::fromStdString(path.substr(kPollPrefix.size())));
    if (AdminConsole::handles(QString::fromStdString(path)))
        co_return co_await serveAdmin(stream, buffer, request, path);
    static const std::map<std::string, ApiRequest::Endpoint> kCalls{
        {"/api/0/suggest", ApiRequest::Endpoint::suggest},
        {"/api/0/bundle", ApiRequest::Endpoint::bundle},
        {"/api/0/finalize", ApiRequest::Endpoint::finalize},
        {"/api/0/teams", ApiRequest::Endpoint::teams},
    };
    const bool missing = path == "/api/0/missing";
    const auto call = kCalls.find(path);
    if (!missing && call == kCalls.end())
        co_return co_await sendAnswer(stream, request, 404, "text/plain", "Not found\n", false);
    if (header.method() != http::verb::post)
        co_return co_await sendAnswer(stream, request, 405, "text/plain", "POST only\n", false);
    if (missing)
        co_return co_await receiveParts(stream, buffer, request);

    const qsizetype limit = m_service.maxRequestBytes();
    const ApiAnswer tooLarge =
        ApiAnswer::refusal(QStringLiteral("The request is larger than %1 bytes").arg(limit), 413);
    if (const auto length = request.content_length(); length && *length > quint64(limit))
        co_return co_await send(stream, request, tooLarge);
    QByteArray body;
    bool over = false;
    if (!co_await readBody(stream, buffer, request, [&](QByteArrayView piece) {
            if (body.size() + piece.size() > limit)
                over = true;
            else
                body.append(piece);
        }))
        co_return false;
    if (over)
        co_return co_await send(stream, request, tooLarge);
    co_return co_await send(stream, request, m_service.call(call->second, body));
}

// The missing parts stream to the part store as they arrive; a refused part ends the call (and
// the connection, whose body is left unread) at once, keeping nothing of it.
template <class Stream>
asio::awaitable<bool> ApiHandler::receiveParts(Stream& stream, beast::flat_buffer& buffer,
                                               HttpRequest& request) {
    // The key comes after the parts, so uploads at once are bounded per address.
    const std::string address = socketOf(stream).remote_endpoint().address().to_string();
    const UploadSlot slot(*this, address);
    if (!slot.taken())
        co_return co_await send(
            stream, request,
            ApiAnswer::refusal(QStringLiteral("Too many uploads at once from %1; at most %2")
                                   .arg(QString::fromStdString(address))
                                   .arg(m_options.uploadsPerAddress),
                               429));
    const std::unique_ptr<PublicationService::Upload> upload = m_service.beginUpload();
    std::optional<ApiAnswer> refused;
    const bool read = co_await readBody(stream, buffer, request, [&](QByteArrayView piece) {
        if (!refused)
            refused = refusalOf([&] { upload->feed(piece); });
    });
    if (!read)
        co_return false;
    std::optional<ApiAnswer> answer;
    if (!refused)
        refused = refusalOf([&] { answer = upload->finish(); });
    co_return co_await send(stream, request, refused ? *refused : *answer);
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
        if (answer.status != 0)
            co_return co_await sendAnswer(stream, request, answer.status,
                                          "text/plain; charset=utf-8", answer.body.toStdString());
        if (std::chrono::steady_clock::now() >= deadline)
            co_return co_await sendAnswer(stream, request, 408, "text/plain; charset=utf-8",
                                          "Not approved yet\n");
        timer.expires_after(std::chrono::milliseconds(500));
        beast::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

template <class Stream>
asio::awaitable<bool> ApiHandler::serveAdmin(Stream& stream, beast::flat_buffer& buffer,
                                             HttpRequest& request, const std::string& path) {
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
        const std::optional<QByteArray> form = co_await readSmallBody(stream, buffer, request);
        if (!form)
            co_return false;
        admin.form = *form;
    }
    const AdminResponse answer = m_admin.handle(admin);
    co_return co_await sendAnswer(stream, request, answer.status, "text/html; charset=utf-8",
                                  answer.body.toStdString(), true,
                                  answer.headers + AdminConsole::pageHeaders());
}

template asio::awaitable<bool> ApiHandler::serve(beast::tcp_stream&, beast::flat_buffer&,
                                                 HttpRequest&);
template asio::awaitable<bool> ApiHandler::serve(beast::ssl_stream<beast::tcp_stream>&,
                                                 beast::flat_buffer&, HttpRequest&);

} // namespace vok::host
