#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <QByteArray>
#include <QString>

namespace vok::host {

class SiteIndex;

// How one request to a site is answered, before anything is sent.
struct SiteReply {
    int status = 200;
    QByteArray contentType;
    QByteArray etag;         // with its quotes; empty: none
    QByteArray location;     // a redirect's target
    QByteArray contentRange; // 206 and 416
    QString part;            // the part whose bytes are the body; empty: text is
    qint64 offset = 0;       // the first byte of the part sent
    qint64 length = 0;       // the bytes of the body
    qint64 partSize = 0;     // the whole part's bytes, when a part is the body
    QByteArray text;         // the body when no part is
    bool sendBody = true;    // false for HEAD and 304
};

// What a static host answers: GET and HEAD of the live release's files, a folder's index.html,
// the site's 404.html, a strong ETag from the part's hash with If-None-Match, one byte range.
class SiteResponder {
public:
    static constexpr const char* kCacheControl = "public, max-age=0, must-revalidate";

    // site is null when the host serves no site by that name; sizeOf gives a part's size (-1
    // when it is not there).
    static SiteReply answer(const SiteIndex* site,
                            const std::function<qint64(const QString&)>& sizeOf,
                            std::string_view method, std::string_view target,
                            std::string_view ifNoneMatch, std::string_view range);

    // The status line and the header fields of reply, with its blank line, in place of what
    // out held: written by hand, as a static host answers thousands of requests a second and
    // these few fields need no more. cacheable adds the fields of a file of a site.
    static void writeHead(const SiteReply& reply, bool cacheable, unsigned httpVersion,
                          bool keepAlive, std::string& out);
};

} // namespace vok::host
