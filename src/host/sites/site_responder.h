#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <QByteArray>
#include <QString>

#include "host/sites/compressed_parts.h"
#include "host/storage/part_store.h"

namespace vok::host {

class SiteIndex;

// What a request to a site asks, from its head.
struct SiteRequest {
    std::string_view method;
    std::string_view target;
    std::string_view ifNoneMatch;
    std::string_view range;
    std::string_view acceptEncoding;
};

// How one request to a site is answered, before anything is sent.
struct SiteReply {
    int status = 200;
    QByteArray contentType;
    QByteArray etag;                    // with its quotes; empty: none
    QByteArray location;                // a redirect's target
    QByteArray contentRange;            // 206 and 416
    QString part;                       // the part whose bytes are the body; empty: text is
    PartForm form = PartForm::identity; // the part as it is, or which compressed form of it
    bool varies = false;                // whether the request's Accept-Encoding chose the form
    qint64 offset = 0;                  // the first byte of the part sent
    qint64 length = 0;                  // the bytes of the body
    qint64 partSize = 0;  // the bytes of the whole part (or form), when one is the body
    QByteArray text;      // the body when no part is
    bool sendBody = true; // false for HEAD and 304
};

// What a static host answers: GET and HEAD of the live release's files, a folder's index.html,
// the site's 404.html, a strong ETag from the part's hash with If-None-Match, one byte range.
// Text goes compressed, with Brotli or gzip, to those whose Accept-Encoding takes it: each form
// has an ETag of its own, and a range is always of the part as it is.
class SiteResponder {
public:
    static constexpr const char* kCacheControl = "public, max-age=0, must-revalidate";

    // site is null when the host serves no site by that name; sizeOf gives a part's size (-1
    // when it is not there), formsOf the sizes of a text part's forms that are ready to send.
    static SiteReply answer(const SiteIndex* site,
                            const std::function<qint64(const QString&)>& sizeOf,
                            const std::function<CompressedParts::Sizes(const QString&)>& formsOf,
                            const SiteRequest& request);

    // The form that an Accept-Encoding header prefers among those ready: the coding of the
    // highest q-value ("*" standing for those it does not name, Brotli before gzip when they
    // are equal), unless it puts "identity" higher. The part as it is when the header is empty
    // or takes neither form: a client that refuses even that gets it rather than an error.
    static PartForm preferredForm(std::string_view acceptEncoding,
                                  const CompressedParts::Sizes& ready);

    // The status line and the header fields of reply, with its blank line, in place of what
    // out held: written by hand, as a static host answers thousands of requests a second and
    // these few fields need no more. cacheable adds the fields of a file of a site.
    static void writeHead(const SiteReply& reply, bool cacheable, unsigned httpVersion,
                          bool keepAlive, std::string& out);
};

} // namespace vok::host
