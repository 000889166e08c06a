/*
 * Maps a file name to a media type through a fixed table of extensions, and judges from such a
 * type whether its content is worth compressing. The two functions share no state and have an
 * answer for any input: application/octet-stream, the first one's fallback, makes the second
 * return false.
 */
#include "host/sites/content_types.h"

#include <QHash>

namespace vok::host {

QByteArray contentTypeFor(const QString& fileName) {
    // Built on the first call and read-only after that, so concurrent calls can share it. Keys
    // must be lower case and without the dot, as the lookup below lowers the extension.
    static const QHash<QString, QByteArray> kTypes{
        {QStringLiteral("html"), "text/html; charset=utf-8"},
        {QStringLiteral("htm"), "text/html; charset=utf-8"},
        {QStringLiteral("css"), "text/css; charset=utf-8"},
        {QStringLiteral("js"), "text/javascript; charset=utf-8"},
        {QStringLiteral("mjs"), "text/javascript; charset=utf-8"},
        {QStringLiteral("json"), "application/json"},
        {QStringLiteral("map"), "application/json"},
        {QStringLiteral("webmanifest"), "application/manifest+json"},
        {QStringLiteral("xml"), "application/xml"},
        {QStringLiteral("rss"), "application/rss+xml"},
        {QStringLiteral("atom"), "application/atom+xml"},
        {QStringLiteral("txt"), "text/plain; charset=utf-8"},
        {QStringLiteral("md"), "text/markdown; charset=utf-8"},
        {QStringLiteral("csv"), "text/csv; charset=utf-8"},
        {QStringLiteral("svg"), "image/svg+xml"},
        {QStringLiteral("png"), "image/png"},
        {QStringLiteral("jpg"), "image/jpeg"},
        {QStringLiteral("jpeg"), "image/jpeg"},
        {QStringLiteral("gif"), "image/gif"},
        {QStringLiteral("webp"), "image/webp"},
        {QStringLiteral("avif"), "image/avif"},
        {QStringLiteral("ico"), "image/x-icon"},
        {QStringLiteral("woff"), "font/woff"},
        {QStringLiteral("woff2"), "font/woff2"},
        {QStringLiteral("ttf"), "font/ttf"},
        {QStringLiteral("otf"), "font/otf"},
        {QStringLiteral("wasm"), "application/wasm"},
        {QStringLiteral("pdf"), "application/pdf"},
        {QStringLiteral("zip"), "application/zip"},
        {QStringLiteral("mp4"), "video/mp4"},
        {QStringLiteral("webm"), "video/webm"},
        {QStringLiteral("mp3"), "audio/mpeg"},
        {QStringLiteral("ogg"), "audio/ogg"},
        {QStringLiteral("wav"), "audio/wav"},
    };
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const qsizetype slash = fileName.lastIndexOf(u'/');
    // The dot must come after the last slash with at least one character between them.
    // "v1.2/readme" (dot 2, slash 4), "docs/.html" (dot 5, slash 4) and a name with no dot (-1
    // against at least 0) thus have no extension.
    if (dot <= slash + 1)
        return "application/octet-stream";
    // The last extension decides: "a.tar.gz" is looked up as "gz", which the table lacks.
    return kTypes.value(fileName.mid(dot + 1).toLower(), "application/octet-stream");
}

bool isCompressibleType(const QByteArray& contentType) {
    // Parameters are cut off first, or the suffix tests below would miss a type such as
    // "application/json; charset=utf-8".
    const qsizetype semicolon = contentType.indexOf(';');
    const QByteArray type =
        (semicolon < 0 ? contentType : contentType.first(semicolon)).trimmed().toLower();
    return type.startsWith("text/") || type == "image/svg+xml" || type.endsWith("/json") ||
           type.endsWith("+json") || type.endsWith("/xml") || type.endsWith("+xml") ||
           type == "application/javascript";
}

} // namespace vok::host
