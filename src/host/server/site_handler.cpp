#include "host/server/site_handler.h"

#include <sys/sendfile.h>

#include <array>
#include <cerrno>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include <QDebug>
#include <QHash>
#include <QStringList>

#include "host/protocol/api_request.h"
#include "host/server/worker_pool.h"
#include "host/sites/compressed_parts.h"
#include "host/sites/live_sites.h"
#include "host/sites/site_index.h"
#include "host/sites/site_responder.h"
#include "host/storage/part_store.h"
#include "util/errors.h"

namespace vok::host {

namespace {

constexpr auto kPinTime = std::chrono::seconds(2);
// What a page loads (anything but a page) is answered from the pinned release for longer.
constexpr auto kAssetPinTime = std::chrono::seconds(30);
// A part that is not in a file of its own is sent in pieces of this size.
constexpr std::size_t kChunkBytes = 64 * 1024;

// Parts of small files kept whole, in each form sent, one cache per thread: a part never changes
// (its name is its content), nor do its forms once checked, so nothing kept is ever stale.
class SmallPartCache {
public:
    static constexpr qint64 kLargest = 64 * 1024;
    static constexpr qint64 kBudget = 32 << 20;

    std::shared_ptr<const std::string> find(const QString& part, PartForm form) const {
        const auto it = m_parts.find(part);
        return it == m_parts.end() ? nullptr : it->second[std::size_t(form)];
    }
    void keep(const QString& part, PartForm form, std::shared_ptr<const std::string> content) {
        if (m_bytes + qint64(content->size()) > kBudget) {
            m_parts.clear();
            m_bytes = 0;
        }
        m_bytes += qint64(content->size());
        m_parts[part][std::size_t(form)] = std::move(content);
    }

private:
    // By part: the part as it is, its Brotli form, its gzip form.
    std::unordered_map<QString, std::array<std::shared_ptr<const std::string>, 3>> m_parts;
    qint64 m_bytes = 0;
};

thread_local SmallPartCache smallParts;

std::string_view viewOf(beast::string_view text) {
    return {text.data(), text.size()};
}

// Whether a request's path asks for a page (a folder, an .html file, or a name without an
// extension) rather than what a page loads.
bool asksForPage(beast::string_view target) {
    const beast::string_view path = target.substr(0, target.find('?'));
    const beast::string_view name = path.substr(path.rfind('/') + 1);
    return name.empty() || name.find('.') == beast::string_view::npos || name.ends_with(".html") ||
           name.ends_with(".htm");
}

// The site a Host header names: lowercase, without its port, and without ".localhost", which
// browsers send to this machine.
QString siteName(beast::string_view host) {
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

// Reads size bytes of a part from offset; why it could not, when it could not.
std::optional<QString> readFully(PartReader& reader, qint64 offset, char* data, qint64 size) {
    for (qint64 done = 0; done < size;) {
        const qint64 read = reader.readAt(offset + done, data + done, size - done);
        if (read < 0)
            return osErrorText(errno);
        if (read == 0)
            return QStringLiteral("the file is shorter than the part");
        done += read;
    }
    return std::nullopt;
}

// Why the store cannot give a part: it is not there, or the system's reason with its path.
QString partProblem(const PartStore& parts, const QString& part) {
    try {
        return parts.open(part) ? QStringLiteral("it could not be read")
                                : QStringLiteral("it is missing from the store");
    } catch (const FileSystemException& error) {
        return error.displayText();
    }
}

// A part that the live release names and the store cannot give (a damaged store, a failing
// disk): counted, and logged with the request and why.
void partFailed(HttpRequest& request, const QString& part, const QString& why) {
    request.outcome.storageFailure = true;
    const beast::string_view host = request.get()[http::field::host];
    const beast::string_view target = request.get().target();
    qWarning().noquote() << QStringLiteral("Cannot serve part %1 for %2%3: %4")
                                .arg(part, QString::fromUtf8(host.data(), qsizetype(host.size())),
                                     QString::fromUtf8(target.data(), qsizetype(target.size())),
                                     why);
}

// Sends length bytes of the file from offset by sendfile, which the kernel copies from the page
// cache: nothing of the file passes through this process. Each wait for room in the socket may
// last stall at most, and sent counts what went. False when the connection failed, stalled or
// the file could not be read.
asio::awaitable<bool> sendFile(asio::ip::tcp::socket& socket, int file, qint64 offset,
                               qint64 length, std::chrono::milliseconds stall,
                               std::uint64_t& sent) {
    beast::error_code ec;
    socket.native_non_blocking(true, ec);
    if (ec)
        co_return false;
    asio::steady_timer watchdog(co_await asio::this_coro::executor);
    off_t position = off_t(offset);
    const off_t end = off_t(offset + length);
    while (position < end) {
        const ssize_t wrote =
            ::sendfile(socket.native_handle(), file, &position, std::size_t(end - position));
        if (wrote > 0) {
            sent += std::uint64_t(wrote);
            continue;
        }
        if (wrote == 0) // the file is shorter than its part: not ours to mend here
            co_return false;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            co_return false;
        watchdog.expires_after(stall);
        watchdog.async_wait([&socket](const beast::error_code& expired) {
            if (!expired)
                socket.cancel();
        });
        co_await socket.async_wait(asio::ip::tcp::socket::wait_write,
                                   asio::redirect_error(asio::use_awaitable, ec));
        watchdog.cancel();
        if (ec)
            co_return false;
    }
    co_return true;
}

} // namespace

SiteHandler::SiteHandler(LiveSites& sites, const PartStore& parts, CompressedParts& compressed,
                         WorkerPool& work, TlsAllowance tls, std::chrono::milliseconds stall)
    : m_sites(sites), m_parts(parts), m_compressed(compressed), m_work(work), m_tls(std::move(tls)),
      m_stall(stall) {}

asio::awaitable<qint64> SiteHandler::sizeFromStore(QString part) const {
    co_return co_await m_work.run([this, part]() -> qint64 {
        try {
            return m_parts.size(part);
        } catch (const FileSystemException&) { // told by problemWith
            return -1;
        }
    });
}

asio::awaitable<std::unique_ptr<PartReader>> SiteHandler::open(QString part, PartForm form) const {
    try {
        if (std::optional<std::unique_ptr<PartReader>> reader = m_parts.openAtHand(part, form))
            co_return std::move(*reader);
    } catch (const FileSystemException&) { // told by problemWith
        co_return nullptr;
    }
    co_return co_await m_work.run([this, part, form]() -> std::unique_ptr<PartReader> {
        try {
            return m_parts.openForm(part, form);
        } catch (const FileSystemException&) {
            return nullptr;
        }
    });
}

asio::awaitable<QString> SiteHandler::problemWith(QString part) const {
    co_return co_await m_work.run([this, part] { return partProblem(m_parts, part); });
}

std::shared_ptr<const SiteIndex> SiteHandler::siteFor(beast::string_view host,
                                                      beast::string_view target,
                                                      Connection& connection) const {
    const auto now = std::chrono::steady_clock::now();
    const auto age = now - connection.pinnedAt;
    if (connection.pinnedSite && viewOf(host) == connection.pinnedHost &&
        (age < kPinTime || (age < kAssetPinTime && !asksForPage(target))))
        return connection.pinnedSite;
    const QString name = siteName(host);
    // A reserved name serves no site, even one kept from before such names were refused.
    std::shared_ptr<const SiteIndex> site =
        name.isEmpty() || ApiRequest::isReservedName(name) ? nullptr : m_sites.site(name);
    connection.pinnedHost.assign(host.data(), host.size());
    connection.pinnedSite = site;
    connection.pinnedName = site ? name.toStdString() : std::string();
    connection.pinnedAt = now;
    return site;
}

asio::awaitable<bool> SiteHandler::serve(beast::tcp_stream& stream, HttpRequest& request,
                                         Connection& connection, const asio::ip::address& peer) {
    const auto& header = request.get();
    if (!request.is_done()) // a body on a request for a page: not ours to read
        co_return co_await sendAnswer(stream, request, 400, "text/plain", "Unexpected body\n",
                                      false);
    const std::string_view target = viewOf(header.target());
    if (header.method() == http::verb::get &&
        target.substr(0, target.find('?')) == TlsAllowance::kPath &&
        m_tls.asks(peer, siteName(header[http::field::host]),
                   header.count("X-Forwarded-For") > 0)) {
        const int status = m_tls.answer(target);
        co_return co_await sendAnswer(stream, request, status, "text/plain; charset=utf-8",
                                      status == 200   ? "served here\n"
                                      : status == 403 ? "not served here\n"
                                                      : "ask for one domain\n");
    }
    const std::shared_ptr<const SiteIndex> site =
        siteFor(header[http::field::host], header.target(), connection);
    RequestOutcome& outcome = request.outcome;
    if (site)
        outcome.site = connection.pinnedName;
    // Sizes that this machine cannot tell at once are asked on a worker, and the answer worked
    // out again with them: the loop never waits on the store.
    QHash<QString, qint64> asked; // of this request, from the store
    QString unknown;              // a part whose size is to be asked
    QStringList lost;             // parts the release names and the store does not give
    const auto sizeOf = [this, &asked, &unknown, &lost](const QString& part) {
        if (const auto kept = smallParts.find(part, PartForm::identity))
            return qint64(kept->size());
        const std::optional<qint64> size =
            asked.contains(part) ? asked.value(part) : m_parts.sizeAtHand(part);
        if (!size) {
            unknown = part;
            return qint64(-1);
        }
        if (*size < 0) // the release names it: the store lost it, or cannot read it
            lost.append(part);
        return *size;
    };
    const auto formsOf = [this](const QString& part) { return m_compressed.sizes(part); };
    const SiteRequest wanted{viewOf(header.method_string()), viewOf(header.target()),
                             viewOf(header[http::field::if_none_match]),
                             viewOf(header[http::field::range]),
                             viewOf(header[http::field::accept_encoding])};
    SiteReply reply;
    for (;;) {
        unknown.clear();
        lost.clear();
        reply = SiteResponder::answer(site.get(), sizeOf, formsOf, wanted);
        if (unknown.isEmpty())
            break;
        asked.insert(unknown, co_await sizeFromStore(unknown));
    }
    for (const QString& part : lost)
        partFailed(request, part, co_await problemWith(part));

    // The body: kept in memory, or read from the file of the part or of its form.
    std::shared_ptr<const std::string> kept;
    std::unique_ptr<PartReader> reader;
    if (reply.sendBody && !reply.part.isEmpty()) {
        kept = smallParts.find(reply.part, reply.form);
        if (!kept) {
            reader = co_await open(reply.part, reply.form);
            if (reply.form != PartForm::identity && (!reader || reader->size() != reply.partSize)) {
                // The form went or changed since it was checked (by hand): the part goes as it
                // is, and the form is checked again when next asked for. Its size is known now.
                m_compressed.forget(reply.part);
                reply = SiteResponder::answer(
                    site.get(), sizeOf, [](const QString&) { return CompressedParts::Sizes(); },
                    wanted);
                reader = co_await open(reply.part, PartForm::identity);
            }
            if (!reader) {
                partFailed(request, reply.part, co_await problemWith(reply.part));
                co_return co_await sendAnswer(stream, request, 500, "text/plain",
                                              "The file cannot be read from the store\n", false);
            }
            if (reply.partSize <= SmallPartCache::kLargest) {
                // A small part (or form) is read whole once and kept for the next requests.
                auto content = std::make_shared<std::string>(std::size_t(reply.partSize), '\0');
                if (const auto problem = readFully(*reader, 0, content->data(), reply.partSize)) {
                    partFailed(request, reply.part, *problem);
                    co_return false;
                }
                kept = content;
                smallParts.keep(reply.part, reply.form, std::move(content));
            }
        }
    }
    std::string& head = connection.head;
    SiteResponder::writeHead(reply, site != nullptr, header.version(), header.keep_alive(), head);
    beast::error_code ec;
    outcome.status = reply.status;
    const auto sendHeadAnd = [&](std::string_view body) -> asio::awaitable<bool> {
        const std::array buffers{asio::const_buffer(head.data(), head.size()),
                                 asio::const_buffer(body.data(), body.size())};
        expire(stream, m_stall);
        co_await asio::async_write(stream, buffers, asio::redirect_error(asio::use_awaitable, ec));
        if (!ec)
            outcome.bytes += body.size();
        co_return !ec;
    };
    if (!reply.sendBody)
        co_return co_await sendHeadAnd({});
    if (reply.part.isEmpty())
        co_return co_await sendHeadAnd(
            std::string_view(reply.text.constData(), std::size_t(reply.text.size())));
    if (kept)
        co_return co_await sendHeadAnd(
            std::string_view(*kept).substr(std::size_t(reply.offset), std::size_t(reply.length)));
    // A larger part: the head, then the part.
    if (!co_await sendHeadAnd({}))
        co_return false;
    if (const int file = reader->descriptor(); file >= 0)
        co_return co_await sendFile(stream.socket(), file, reply.offset, reply.length, m_stall,
                                    outcome.bytes);
    std::vector<char> chunk(kChunkBytes);
    for (qint64 sent = 0; sent < reply.length;) {
        const qint64 size = std::min<qint64>(qint64(chunk.size()), reply.length - sent);
        if (const auto problem = readFully(*reader, reply.offset + sent, chunk.data(), size)) {
            partFailed(request, reply.part, *problem);
            co_return false;
        }
        expire(stream, m_stall);
        co_await asio::async_write(stream, asio::buffer(chunk.data(), std::size_t(size)),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return false;
        sent += size;
        outcome.bytes += std::uint64_t(size);
    }
    co_return true;
}

} // namespace vok::host
