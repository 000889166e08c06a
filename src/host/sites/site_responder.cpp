/*
 * Works out how a static site host answers one request and writes the head of that answer. The
 * answer is settled in a fixed order: method, site, path, size of the part, compressed form, ETag,
 * If-None-Match and at last the range, and an earlier step that fails ends it. The result is a
 * SiteReply that names the part and the bytes to send without reading them; sizes and ready forms
 * come from the caller's functions. The reply is then turned into a status line and header fields
 * in a separate call. Nothing is kept between requests.
 */
#include "host/sites/site_responder.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <utility>

#include <boost/beast/http/status.hpp>

#include "host/sites/part_compressor.h"
#include "host/sites/site_index.h"

namespace vok::host {

namespace {

// Leaves part empty, which marks text as the body, and sets length to match it, as Content-Length
// is written from length alone.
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
        // The test comes before the multiplication, so that nothing overflows. With value
        // 922337203685477580, a digit 7 still gives exactly the largest number, while a digit 8
        // goes over and is held at it. Once held there, value stays there whatever digits follow.
        value = value > (kLargest - digit) / 10 ? kLargest : value * 10 + digit;
    }
    return value;
}

// A single range of a part of size bytes: "bytes=first-last", "bytes=first-" or "bytes=-tail".
// None for a header that is not one such range (the whole part is sent then); an empty range
// (first past the end) gives first = size.
std::optional<std::pair<qint64, qint64>> parseRange(std::string_view header, qint64 size) {
    // A comma means several ranges, which are not served in parts: the caller then sends the whole
    // part with 200.
    if (!header.starts_with("bytes=") || header.find(',') != std::string_view::npos)
        return std::nullopt;
    const QByteArray wanted = QByteArray(header.data() + 6, qsizetype(header.size() - 6)).trimmed();
    const qsizetype dash = wanted.indexOf('-');
    if (dash < 0)
        return std::nullopt;
    const QByteArray firstText = wanted.left(dash).trimmed();
    const QByteArray lastText = wanted.mid(dash + 1).trimmed();
    // With no first position the number counts from the end. Of a part of 1000 bytes, "-200" gives
    // 800 to 999; "-5000" is more than there is and gives 0 to 999. A tail of 0 is taken as no
    // range at all.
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
        // A range that runs backwards is malformed rather than unsatisfiable, so it is ignored.
        // This is tested before the size is looked at: "900-100" is ignored even for a part of 500
        // bytes.
        if (!given || *given < *first)
            return std::nullopt;
        last = std::min(*given, size - 1);
    }
    // The caller knows a range that cannot be satisfied by first not being below size. An empty
    // part ends here for any first position, as 0 is already its size.
    if (*first >= size)
        return std::pair{size, size - 1};
    return std::pair{*first, last};
}

// Compares weakly, as If-None-Match asks: a "W/" before a tag is dropped. The quotes stay on both
// sides of the comparison, so etag must come with its own.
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

// The result is a view into the same characters, so it lives no longer than the text given.
std::string_view trimmedOfSpaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Whether a coding's name is word, whatever its case.
bool isNamed(std::string_view name, std::string_view word) {
    // Only name is lowered, so word must be given in lower case. Both ends are passed, so that a
    // name that is merely the beginning of word does not match.
    return std::equal(name.begin(), name.end(), word.begin(), word.end(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
    });
}

// The q-value that a coding's parameters (";q=0.5") give it: 1 without one; none when it is not
// a number from 0 to 1.
std::optional<double> qualityOf(std::string_view parameters) {
    double quality = 1;
    while (!parameters.empty()) {
        const std::size_t semicolon = parameters.find(';');
        const std::string_view parameter = trimmedOfSpaces(parameters.substr(0, semicolon));
        parameters = semicolon == std::string_view::npos ? std::string_view()
                                                         : parameters.substr(semicolon + 1);
        // Parameters other than q are passed over. If q is given more than once, the last one
        // counts.
        if (parameter.size() < 2 || !isNamed(parameter.substr(0, 2), "q="))
            continue;
        const std::string_view value = parameter.substr(2);
        double given = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), given);
        // The number must take up the whole value: "0.5x" is refused, and so is an empty one. The
        // range test is written as a negation so that a NaN, which fails every comparison, is
        // refused too.
        if (error != std::errc() || end != value.data() + value.size() ||
            !(given >= 0 && given <= 1))
            return std::nullopt;
        quality = given;
    }
    return quality;
}

// A form's bytes differ from the part's, so its strong tag must differ as well. The closing quote
// is cut off and put back after the suffix: "abc" becomes "abc-br".
QByteArray etagOf(const QByteArray& partTag, PartForm form) {
    switch (form) {
    case PartForm::brotli:
        return partTag.chopped(1) + "-br\"";
    case PartForm::gzip:
        return partTag.chopped(1) + "-gz\"";
    case PartForm::identity:
        break;
    }
    return partTag;
}

} // namespace

// Reads the whole header first and weighs the forms afterwards, since "*" may stand before or
// after the names it has to leave alone. With "gzip;q=0.8, *;q=0.5" and both forms ready, Brotli
// weighs 0.5 and gzip 0.8, so gzip is chosen.
PartForm SiteResponder::preferredForm(std::string_view acceptEncoding,
                                      const CompressedParts::Sizes& ready) {
    // Below any real q-value, so that a coding not named stays apart from one refused with q=0:
    // "*" speaks for the first but not for the second.
    constexpr double kUnnamed = -1;
    double brotli = kUnnamed;
    double gzip = kUnnamed;
    double identity = kUnnamed;
    double others = kUnnamed; // "*"
    for (std::string_view rest = acceptEncoding; !rest.empty();) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const std::size_t semicolon = item.find(';');
        const std::string_view coding = trimmedOfSpaces(item.substr(0, semicolon));
        const std::optional<double> quality = qualityOf(
            semicolon == std::string_view::npos ? std::string_view() : item.substr(semicolon + 1));
        // An item with a bad q-value is dropped as if it had not been named, so "*" may still
        // cover its coding.
        if (!quality)
            continue;
        if (isNamed(coding, "br"))
            brotli = *quality;
        else if (isNamed(coding, "gzip") || isNamed(coding, "x-gzip"))
            gzip = *quality;
        else if (isNamed(coding, "identity"))
            identity = *quality;
        else if (coding == "*")
            others = *quality;
    }
    const auto weight = [others](double named) { return named != kUnnamed ? named : others; };
    // A form not ready, or not taken (q=0, or named neither by itself nor by "*"), weighs 0 or
    // less.
    const double brotliWeight = ready.brotli >= 0 ? weight(brotli) : 0;
    const double gzipWeight = ready.gzip >= 0 ? weight(gzip) : 0;
    const double best = std::max(brotliWeight, gzipWeight);
    // Unnamed, the part as it is ranks below any coding that is taken.
    if (best <= 0 || weight(identity) > best)
        return PartForm::identity;
    // Some weight is above 0 here, and a form not ready weighs 0, so the one chosen is ready to
    // send.
    return brotliWeight >= gzipWeight ? PartForm::brotli : PartForm::gzip;
}

SiteReply
SiteResponder::answer(const SiteIndex* site, const std::function<qint64(const QString&)>& sizeOf,
                      const std::function<CompressedParts::Sizes(const QString&)>& formsOf,
                      const SiteRequest& request) {
    const bool head = request.method == "HEAD";
    if (!head && request.method != "GET") {
        SiteReply reply = textReply(405, "Only GET and HEAD are served here\n");
        return reply;
    }
    // HEAD loses the body but keeps length, so its Content-Length is the one a GET would get.
    auto finish = [head](SiteReply reply) {
        if (head)
            reply.sendBody = false;
        return reply;
    };
    if (!site)
        return finish(textReply(404, "No site is published under this name\n"));

    // The query is cut off before percent-decoding, so that an encoded "%3F" stays part of the
    // path. Without a '?' the whole target is the path.
    const std::string_view path = request.target.substr(0, request.target.find('?'));
    const SiteIndex::Found found =
        path.find('%') == std::string_view::npos
            ? site->find(path)
            : site->find(
                  QByteArray::fromPercentEncoding(QByteArray(path.data(), qsizetype(path.size())))
                      .toStdString());
    // A redirect is answered before file is looked at.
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
    // A file found in any other way is the page sent with a 404.
    reply.status = found.kind == SiteIndex::Found::Kind::file ? 200 : 404;
    reply.contentType = found.file->contentType;
    reply.part = found.file->part;
    reply.length = size;
    reply.partSize = size;
    // Set from the file alone, whatever form is sent in the end: a cache must learn from the
    // uncompressed answer too that another Accept-Encoding may get other bytes.
    reply.varies = found.file->compressible && size >= PartCompressor::kSmallest &&
                   size <= PartCompressor::kLargest;
    // A range counts the bytes of the part as it is: a request for one gets it so.
    if (reply.varies && request.range.empty() && !request.acceptEncoding.empty()) {
        const CompressedParts::Sizes ready = formsOf(reply.part);
        reply.form = preferredForm(request.acceptEncoding, ready);
        if (reply.form != PartForm::identity) {
            // The body is now the compressed form, so both lengths must be that form's and no
            // longer the part's.
            reply.length = ready.of(reply.form);
            reply.partSize = reply.length;
        }
    }
    // The page of a 404 leaves before the ETag, If-None-Match and Range are handled, which would
    // otherwise turn its status into 304 or 206.
    if (reply.status == 404)
        return finish(reply);
    // Must come after the form is chosen, as the tag depends on it. If-None-Match is looked at
    // before the range, so a match gives 304 even when a range was asked for.
    reply.etag = etagOf(found.file->etag, reply.form);
    if (!request.ifNoneMatch.empty() && matches(request.ifNoneMatch, reply.etag)) {
        reply.status = 304;
        // With part cleared no body is left to send; the ETag and varies stay, as a 304 repeats
        // those fields.
        reply.part.clear();
        reply.length = 0;
        reply.sendBody = false;
        return reply;
    }
    if (!request.range.empty()) {
        // A header that gives no range falls through, and the whole part goes out with 200.
        if (const auto bytes = parseRange(request.range, size)) {
            if (bytes->first >= size) {
                // A fresh reply, so that nothing of the part, such as its ETag or type, goes out
                // with the refusal.
                SiteReply refused = textReply(416, "Range not satisfiable\n");
                refused.contentRange = "bytes */" + QByteArray::number(size);
                return finish(refused);
            }
            reply.status = 206;
            reply.offset = bytes->first;
            // Both ends are included: "bytes=0-99" is 100 bytes, hence the 1. partSize keeps the
            // size of the whole part.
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
    // Room for the longest 64-bit number, 20 characters with its sign. to_chars writes no closing
    // zero, so the end pointer it returns marks how much to take. The status is copied to out
    // before the buffer is used again for the length.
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
    // A 304 has no body whose coding could be named.
    if (reply.form != PartForm::identity && reply.status != 304)
        field("Content-Encoding", reply.form == PartForm::brotli ? "br" : "gzip");
    if (reply.varies)
        field("Vary", "Accept-Encoding");
    if (cacheable) {
        field("Cache-Control", kCacheControl);
        field("Accept-Ranges", "bytes");
    }
    // A 304 is left out because its length was set to 0, which would misstate the file's size; 1xx
    // and 204 replies may not carry this field.
    if (reply.status != 304 && reply.status >= 200 && reply.status != 204)
        field("Content-Length",
              std::string_view(number,
                               std::to_chars(number, number + sizeof number, reply.length).ptr));
    // HTTP/1.1 keeps a connection open unless told otherwise and HTTP/1.0 closes it, so the field
    // is written just where the wish differs from the version's default.
    if (!keepAlive && httpVersion >= 11)
        field("Connection", "close");
    else if (keepAlive && httpVersion < 11)
        field("Connection", "keep-alive");
    out.append("\r\n");
}

} // namespace vok::host
