/*
 * Works out the whole answer to a site request without reading the file's bytes: status, headers,
 * and which stretch of which part to send. The path is resolved by the SiteIndex, the size comes
 * from the caller's sizeOf, and then the conditional and range headers may narrow the answer. The
 * order matters: a 404 page skips both headers, and a matching If-None-Match wins over a Range.
 */
#include "host/site_responder.h"

#include <optional>
#include <utility>

#include <QUrl>

#include "host/content_types.h"
#include "host/site_index.h"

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

// A single range of a part of size bytes: "bytes=first-last", "bytes=first-" or "bytes=-tail".
// None for a header that is not one such range (the whole part is sent then); an empty range
// (first past the end) gives first = size.
std::optional<std::pair<qint64, qint64>> parseRange(const QByteArray& header, qint64 size) {
    if (!header.startsWith("bytes=") || header.contains(','))
        return std::nullopt;
    const QByteArray wanted = header.mid(6).trimmed();
    const qsizetype dash = wanted.indexOf('-');
    if (dash < 0)
        return std::nullopt;
    bool firstOk = false;
    bool lastOk = false;
    const QByteArray firstText = wanted.left(dash).trimmed();
    const QByteArray lastText = wanted.mid(dash + 1).trimmed();
    // "bytes=-500" of a 2000-byte part gives 1500 to 1999; a tail longer than the part starts at
    // 0.
    if (firstText.isEmpty()) {
        const qint64 tail = lastText.toLongLong(&lastOk);
        if (!lastOk || tail <= 0)
            return std::nullopt;
        return std::pair{std::max<qint64>(0, size - tail), size - 1};
    }
    const qint64 first = firstText.toLongLong(&firstOk);
    if (!firstOk || first < 0)
        return std::nullopt;
    qint64 last = size - 1;
    if (!lastText.isEmpty()) {
        last = lastText.toLongLong(&lastOk);
        // Compared before last is clipped to the part: for 1000 bytes, "bytes=1500-2000" must pass
        // here to be reported as past the end, while "bytes=9-5" is ignored as malformed.
        if (!lastOk || last < first)
            return std::nullopt;
        last = std::min(last, size - 1);
    }
    if (first >= size)
        return std::pair{size, size - 1};
    return std::pair{first, last};
}

// Weak comparison: a "W/" prefix is dropped, so a tag that was weakened on its way still matches.
// "*" matches whatever the part is.
bool matches(const QByteArray& ifNoneMatch, const QByteArray& etag) {
    for (QByteArray tag : ifNoneMatch.split(',')) {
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
                                const QByteArray& method, const QByteArray& target,
                                const QByteArray& ifNoneMatch, const QByteArray& range) {
    const bool head = method == "HEAD";
    if (!head && method != "GET") {
        SiteReply reply = textReply(405, "Only GET and HEAD are served here\n");
        return reply;
    }
    // A HEAD answer keeps the status, type and length that GET would have; only the body is held
    // back.
    auto finish = [head](SiteReply reply) {
        if (head)
            reply.sendBody = false;
        return reply;
    };
    if (!site)
        return finish(textReply(404, "No site is published under this name\n"));

    // The query is cut off before decoding, so that a "%3F" in a file name stays part of the path.
    const QByteArray rawPath =
        target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
    const QString path =
        rawPath.contains('%') ? QUrl::fromPercentEncoding(rawPath) : QString::fromUtf8(rawPath);
    const SiteIndex::Found found = site->find(path);
    if (found.kind == SiteIndex::Found::Kind::redirect) {
        SiteReply reply = textReply(301, "Moved\n");
        reply.location = QUrl::toPercentEncoding(found.location, "/");
        return finish(reply);
    }
    if (found.part.isEmpty())
        return finish(textReply(404, "Not found\n"));
    const qint64 size = sizeOf(found.part);
    // A negative size means the store did not give a part that the release lists, hence 500 and
    // not 404.
    if (size < 0)
        return finish(textReply(500, "The file is missing from the store\n"));

    SiteReply reply;
    reply.status = found.kind == SiteIndex::Found::Kind::file ? 200 : 404;
    reply.contentType = contentTypeFor(found.path);
    reply.part = found.part;
    reply.length = size;
    reply.partSize = size;
    // The site's 404.html leaves here without an ETag or a range, so its status cannot turn into
    // 304 or 206.
    if (reply.status == 404)
        return finish(reply);
    // The tag is the part's name in quotes, so it changes when the path points to another part.
    reply.etag = '"' + found.part.toLatin1() + '"';
    if (!ifNoneMatch.isEmpty() && matches(ifNoneMatch, reply.etag)) {
        reply.status = 304;
        reply.part.clear();
        reply.length = 0;
        reply.sendBody = false;
        return reply;
    }
    if (!range.isEmpty()) {
        // A header that parseRange does not accept leaves the reply as the full 200.
        if (const auto bytes = parseRange(range, size)) {
            if (bytes->first >= size) {
                SiteReply refused = textReply(416, "Range not satisfiable\n");
                refused.contentRange = "bytes */" + QByteArray::number(size);
                return finish(refused);
            }
            reply.status = 206;
            reply.offset = bytes->first;
            // Both ends are inclusive: "bytes=0-99" of 1000 gives offset 0, length 100 and "bytes
            // 0-99/1000".
            reply.length = bytes->second - bytes->first + 1;
            reply.contentRange = "bytes " + QByteArray::number(bytes->first) + '-' +
                                 QByteArray::number(bytes->second) + '/' + QByteArray::number(size);
        }
    }
    return finish(reply);
}

} // namespace vok::host
