#include "host/sites/site_responder.h"

#include <charconv>
#include <limits>
#include <optional>
#include <utility>

#include <boost/beast/http/status.hpp>

#include "host/sites/site_index.h"

namespace vok::host {

namespace {

SiteReply textReply(int status, const QByteArray& text) {
    SiteReply reply;
    reply.status = status;
    reply.contentType = "text/plain; charset=utf-8";
    reply.text = text;
    reply.length = text.size();
    return reply;
}

// A position of a byte range: digits only. One beyond 64 bits is taken as the largest number,
// which lies past the end of any part: a last position past the end means the part's last byte,
// a first one past the end a range that cannot be satisfied.
std::optional<qint64> position(const QByteArray& text) {
    constexpr qint64 kLargest = std::numeric_limits<qint64>::max();
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        value = value > (kLargest - digit) / 10 ? kLargest : value * 10 + digit;
    }
    return value;
}

// A single range of a part of size bytes: "bytes=first-last", "bytes=first-" or "bytes=-tail".
// None for a header that is not one such range (the whole part is sent then); an empty range
// (first past the end) gives first = size.
std::optional<std::pair<qint64, qint64>> parseRange(std::string_view header, qint64 size) {
    if (!header.starts_with("bytes=") || header.find(',') != std::string_view::npos)
        return std::nullopt;
    const QByteArray wanted = QByteArray(header.data() + 6, qsizetype(header.size() - 6)).trimmed();
    const qsizetype dash = wanted.indexOf('-');
    if (dash < 0)
        return std::nullopt;
    const QByteArray firstText = wanted.left(dash).trimmed();
    const QByteArray lastText = wanted.mid(dash + 1).trimmed();
    if (firstText.isEmpty()) {
        const std::optional<qint64> tail = position(lastText);
        if (!tail || *tail == 0)
            return std::nullopt;
        return std::pair{std::max<qint64>(0, size - *tail), size - 1};
    }
    const std::optional<qint64> first = position(firstText);
    if (!first)
        return std::nullopt;
    qint64 last = size - 1;
    if (!lastText.isEmpty()) {
        const std::optional<qint64> given = position(lastText);
        if (!given || *given < *first)
            return std::nullopt;
        last = std::min(*given, size - 1);
    }
    if (*first >= size)
        return std::pair{size, size - 1};
    return std::pair{*first, last};
}

bool matches(std::string_view ifNoneMatch, const QByteArray& etag) {
    for (QByteArray tag :
         QByteArray(ifNoneMatch.data(), qsizetype(ifNoneMatch.size())).split(',')) {
        tag = tag.trimmed();
        if (tag.startsWith("W/"))
            tag = tag.mid(2);
        if (tag == "*" || tag == etag)
            return true;
    }
    return false;
}

} // namespace

SiteReply SiteResponder::answer(const SiteIndex* site,
                                const std::function<qint64(const QString&)>& sizeOf,
                                std::string_view method, std::string_view target,
                                std::string_view ifNoneMatch, std::string_view range) {
    const bool head = method == "HEAD";
    if (!head && method != "GET") {
        SiteReply reply = textReply(405, "Only GET and HEAD are served here\n");
        return reply;
    }
    auto finish = [head](SiteReply reply) {
        if (head)
            reply.sendBody = false;
        return reply;
    };
    if (!site)
        return finish(textReply(404, "No site is published under this name\n"));

    const std::string_view path = target.substr(0, target.find('?'));
    const SiteIndex::Found found =
        path.find('%') == std::string_view::npos
            ? site->find(path)
            : site->find(
                  QByteArray::fromPercentEncoding(QByteArray(path.data(), qsizetype(path.size())))
                      .toStdString());
    if (found.kind == SiteIndex::Found::Kind::redirect) {
        SiteReply reply = textReply(301, "Moved\n");
        reply.location = found.location;
        return finish(reply);
    }
    if (!found.file)
        return finish(textReply(404, "Not found\n"));
    const qint64 size = sizeOf(found.file->part);
    if (size < 0)
        return finish(textReply(500, "The file is missing from the store\n"));

    SiteReply reply;
    reply.status = found.kind == SiteIndex::Found::Kind::file ? 200 : 404;
    reply.contentType = found.file->contentType;
    reply.part = found.file->part;
    reply.length = size;
    reply.partSize = size;
    if (reply.status == 404)
        return finish(reply);
    reply.etag = found.file->etag;
    if (!ifNoneMatch.empty() && matches(ifNoneMatch, reply.etag)) {
        reply.status = 304;
        reply.part.clear();
        reply.length = 0;
        reply.sendBody = false;
        return reply;
    }
    if (!range.empty()) {
        if (const auto bytes = parseRange(range, size)) {
            if (bytes->first >= size) {
                SiteReply refused = textReply(416, "Range not satisfiable\n");
                refused.contentRange = "bytes */" + QByteArray::number(size);
                return finish(refused);
            }
            reply.status = 206;
            reply.offset = bytes->first;
            reply.length = bytes->second - bytes->first + 1;
            reply.contentRange = "bytes " + QByteArray::number(bytes->first) + '-' +
                                 QByteArray::number(bytes->second) + '/' + QByteArray::number(size);
        }
    }
    return finish(reply);
}

void SiteResponder::writeHead(const SiteReply& reply, bool cacheable, unsigned httpVersion,
                              bool keepAlive, std::string& out) {
    const auto field = [&out](std::string_view name, std::string_view value) {
        out.append(name).append(": ").append(value).append("\r\n");
    };
    const auto bytes = [](const QByteArray& value) {
        return std::string_view(value.constData(), std::size_t(value.size()));
    };
    const auto reason =
        boost::beast::http::obsolete_reason(boost::beast::http::status(reply.status));
    out.assign(httpVersion == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
    char number[24];
    out.append(number, std::to_chars(number, number + sizeof number, reply.status).ptr);
    out.append(" ").append(reason.data(), reason.size()).append("\r\n");
    if (!reply.contentType.isEmpty())
        field("Content-Type", bytes(reply.contentType));
    if (!reply.etag.isEmpty())
        field("ETag", bytes(reply.etag));
    if (!reply.location.isEmpty())
        field("Location", bytes(reply.location));
    if (!reply.contentRange.isEmpty())
        field("Content-Range", bytes(reply.contentRange));
    if (cacheable) {
        field("Cache-Control", kCacheControl);
        field("Accept-Ranges", "bytes");
    }
    if (reply.status != 304 && reply.status >= 200 && reply.status != 204)
        field("Content-Length",
              std::string_view(number,
                               std::to_chars(number, number + sizeof number, reply.length).ptr));
    if (!keepAlive && httpVersion >= 11)
        field("Connection", "close");
    else if (keepAlive && httpVersion < 11)
        field("Connection", "keep-alive");
    out.append("\r\n");
}

} // namespace vok::host
