#include <QCborMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "host/protocol/bundle_tree.h"
#include "host/sites/content_types.h"
#include "host/sites/site_index.h"
#include "host/storage/file_part_store.h"
#include "host/sites/site_responder.h"
#include "protocol/cbor_writer.h"
#include "publish/bundle_builder.h"

namespace vok::host {
namespace {

// A page large enough to be sent compressed.
const QByteArray kNotes = "<p>" + QByteArray(2993, 'n') + "</p>";

// A site of a few files, its parts in a real store.
class SiteResponderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QList<std::pair<QString, QByteArray>> files{
            {"index.html", "<h1>home</h1>"},
            {"docs/index.html", "<h1>docs</h1>"},
            {"docs/guide.pdf", QByteArray(1000, 'p')},
            {"styles/site.css", "body{}"},
            {"404.html", "<h1>lost</h1>"},
            {"a b.txt", "spaced"},
            {".css", "hidden, no extension"},
            {"README", "no extension"},
            {"docs/notes.html", kNotes},
        };
        const auto batch = m_parts.batch();
        QCborMap top;
        QCborMap docs;
        QCborMap styles;
        for (const auto& [path, content] : files) {
            batch->begin();
            batch->append(content);
            const QString part = batch->end();
            m_partOf.insert(path, part);
            const QCborMap file{{2, QByteArray::fromHex(part.toLatin1())}};
            const QString name = path.section(u'/', -1);
            if (path.startsWith(QLatin1String("docs/")))
                docs.insert(name, file);
            else if (path.startsWith(QLatin1String("styles/")))
                styles.insert(name, file);
            else
                top.insert(name, file);
        }
        batch->commit();
        top.insert(QStringLiteral("docs"), QCborMap{{1, docs}});
        top.insert(QStringLiteral("styles"), QCborMap{{1, styles}});
        m_site = std::make_unique<SiteIndex>(
            7, BundleTree::read(CborWriter::encode(QCborMap{{1, top}})));
    }

    SiteReply get(const QByteArray& target, const QByteArray& ifNoneMatch = {},
                  const QByteArray& range = {}, const QByteArray& method = "GET",
                  const QByteArray& acceptEncoding = {}) {
        const std::string text[] = {method.toStdString(), target.toStdString(),
                                    ifNoneMatch.toStdString(), range.toStdString(),
                                    acceptEncoding.toStdString()};
        return SiteResponder::answer(
            m_site.get(), [this](const QString& part) { return m_parts.size(part); },
            [this](const QString& part) {
                m_formsAskedFor.append(part);
                return m_forms.value(part);
            },
            SiteRequest{text[0], text[1], text[2], text[3], text[4]});
    }

    QTemporaryDir m_root;
    FilePartStore m_parts{m_root.path()};
    QHash<QString, QString> m_partOf;
    std::unique_ptr<SiteIndex> m_site;
    // The compressed forms ready to send, by part, and the parts whose forms were asked for.
    QHash<QString, CompressedParts::Sizes> m_forms;
    QStringList m_formsAskedFor;
};

TEST_F(SiteResponderTest, PathsFindTheirFilesFoldersTheirIndexAndTheRestThe404Page) {
    const struct {
        QByteArray target;
        int status;
        QString file; // whose part is the body; empty: a text of the host's own
        QByteArray type;
        QByteArray location;
    } cases[] = {
        {"/", 200, "index.html", "text/html; charset=utf-8", {}},
        {"/index.html?utm=1", 200, "index.html", "text/html; charset=utf-8", {}},
        {"/docs/", 200, "docs/index.html", "text/html; charset=utf-8", {}},
        {"/docs", 301, {}, "text/plain; charset=utf-8", "/docs/"},
        {"//docs//guide.pdf", 200, "docs/guide.pdf", "application/pdf", {}},
        {"/styles/site.css", 200, "styles/site.css", "text/css; charset=utf-8", {}},
        {"/a%20b.txt", 200, "a b.txt", "text/plain; charset=utf-8", {}},
        {"/.css", 200, ".css", "application/octet-stream", {}},
        {"/README", 200, "README", "application/octet-stream", {}},
        {"/styles/", 404, "404.html", "text/html; charset=utf-8", {}},
        {"/missing.png", 404, "404.html", "text/html; charset=utf-8", {}},
        {"/docs/../index.html", 404, "404.html", "text/html; charset=utf-8", {}},
        {"/%2e%2e/metadata.sqlite3", 404, "404.html", "text/html; charset=utf-8", {}},
        {"/index.html%00.png", 404, "404.html", "text/html; charset=utf-8", {}},
        // A folder asked for with slashes doubled is sent to its path with one slash first: the
        // redirect of "//docs" went to "//docs/", which a browser reads as the host "docs".
        {"//docs", 301, {}, "text/plain; charset=utf-8", "/docs/"},
        {"///docs?x=1", 301, {}, "text/plain; charset=utf-8", "/docs/"},
        {"/%2fdocs", 301, {}, "text/plain; charset=utf-8", "/docs/"},
        {"/%2F%2Fdocs", 301, {}, "text/plain; charset=utf-8", "/docs/"},
        {"//docs//", 200, "docs/index.html", "text/html; charset=utf-8", {}},
        {"//%2e%2e/%2e%2e/etc/passwd", 404, "404.html", "text/html; charset=utf-8", {}},
        {"/%2f%2fdocs%2f..%2f..%2findex.html", 404, "404.html", "text/html; charset=utf-8", {}},
        {"/%5cdocs", 404, "404.html", "text/html; charset=utf-8", {}},
    };
    for (const auto& c : cases) {
        const SiteReply reply = get(c.target);
        EXPECT_EQ(reply.status, c.status) << c.target.constData();
        EXPECT_EQ(reply.part, m_partOf.value(c.file)) << c.target.constData();
        EXPECT_EQ(reply.contentType, c.type) << c.target.constData();
        EXPECT_EQ(reply.location, c.location) << c.target.constData();
        EXPECT_TRUE(reply.sendBody);
    }
}

TEST_F(SiteResponderTest, AStrongETagFromThePartAnswersIfNoneMatchWith304) {
    const SiteReply page = get("/docs/guide.pdf");
    EXPECT_EQ(page.etag, '"' + m_partOf.value("docs/guide.pdf").toLatin1() + '"');
    EXPECT_EQ(page.length, 1000);
    for (const QByteArray& header :
         {page.etag, "\"other\", " + page.etag, "W/" + page.etag, QByteArray("*")}) {
        const SiteReply again = get("/docs/guide.pdf", header);
        EXPECT_EQ(again.status, 304) << header.constData();
        EXPECT_FALSE(again.sendBody);
    }
    EXPECT_EQ(get("/docs/guide.pdf", "\"other\"").status, 200);
    // The 404 page is no cache hit for a missing path.
    EXPECT_EQ(get("/gone", "*").status, 404);
}

TEST_F(SiteResponderTest, OneByteRangeIsServedAndOthersAreRefusedOrIgnored) {
    const struct {
        QByteArray range;
        int status;
        qint64 offset;
        qint64 length;
        QByteArray contentRange;
    } cases[] = {
        {"bytes=0-99", 206, 0, 100, "bytes 0-99/1000"},
        {"bytes=900-", 206, 900, 100, "bytes 900-999/1000"},
        {"bytes=-10", 206, 990, 10, "bytes 990-999/1000"},
        {"bytes=990-5000", 206, 990, 10, "bytes 990-999/1000"},
        {"bytes=-5000", 206, 0, 1000, "bytes 0-999/1000"},
        {"bytes=1000-", 416, 0, 22, "bytes */1000"},
        // Positions beyond 64 bits: the last one is the part's end (it was ignored, and the
        // whole part sent), the first one lies past the end, the suffix covers the whole part.
        {"bytes=0-99999999999999999999", 206, 0, 1000, "bytes 0-999/1000"},
        {"bytes=10-18446744073709551616", 206, 10, 990, "bytes 10-999/1000"},
        {"bytes=99999999999999999999-", 416, 0, 22, "bytes */1000"},
        {"bytes=99999999999999999999-99999999999999999999", 416, 0, 22, "bytes */1000"},
        {"bytes=-99999999999999999999", 206, 0, 1000, "bytes 0-999/1000"},
        {"bytes=99999999999999999999-5", 200, 0, 1000, {}},
        {"bytes=+5-9", 200, 0, 1000, {}},
        {"bytes=0x10-", 200, 0, 1000, {}},
        {"bytes=0-1,5-6", 200, 0, 1000, {}},
        {"bytes=9-3", 200, 0, 1000, {}},
        {"items=0-1", 200, 0, 1000, {}},
    };
    for (const auto& c : cases) {
        const SiteReply reply = get("/docs/guide.pdf", {}, c.range);
        EXPECT_EQ(reply.status, c.status) << c.range.constData();
        EXPECT_EQ(reply.offset, c.offset) << c.range.constData();
        EXPECT_EQ(reply.length, c.length) << c.range.constData();
        EXPECT_EQ(reply.contentRange, c.contentRange) << c.range.constData();
    }
}

TEST_F(SiteResponderTest, HeadSendsTheHeadOnlyAndOtherMethodsAreRefused) {
    const SiteReply head = get("/", {}, {}, "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.length, 13);
    EXPECT_FALSE(head.sendBody);
    EXPECT_EQ(get("/", {}, {}, "POST").status, 405);
    EXPECT_EQ(SiteResponder::answer(
                  nullptr, [](const QString&) { return qint64(-1); },
                  [](const QString&) { return CompressedParts::Sizes(); },
                  SiteRequest{"GET", "/", {}, {}, {}})
                  .status,
              404);
}

TEST_F(SiteResponderTest, TheHeadCarriesTheReplysFieldsAndWhatKeepsTheConnection) {
    const QByteArray etag = '"' + m_partOf.value("docs/guide.pdf").toLatin1() + '"';
    const std::string fileFields = "Content-Type: application/pdf\r\nETag: " + etag.toStdString() +
                                   "\r\nCache-Control: public, max-age=0, must-revalidate\r\n"
                                   "Accept-Ranges: bytes\r\n";
    const struct {
        SiteReply reply;
        unsigned version;
        bool keepAlive;
        std::string head;
    } cases[] = {
        {get("/docs/guide.pdf"), 11, true,
         "HTTP/1.1 200 OK\r\n" + fileFields + "Content-Length: 1000\r\n\r\n"},
        {get("/docs/guide.pdf", {}, {}, "HEAD"), 11, false,
         "HTTP/1.1 200 OK\r\n" + fileFields + "Content-Length: 1000\r\nConnection: close\r\n\r\n"},
        {get("/docs/guide.pdf", etag), 10, true,
         "HTTP/1.0 304 Not Modified\r\n" + fileFields + "Connection: keep-alive\r\n\r\n"},
        {get("/docs/guide.pdf", {}, "bytes=-10"), 10, false,
         "HTTP/1.0 206 Partial Content\r\nContent-Type: application/pdf\r\nETag: " +
             etag.toStdString() +
             "\r\nContent-Range: bytes 990-999/1000\r\nCache-Control: public, max-age=0, "
             "must-revalidate\r\nAccept-Ranges: bytes\r\nContent-Length: 10\r\n\r\n"},
        {get("/docs"), 11, true,
         "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Location: /docs/\r\nCache-Control: public, max-age=0, must-revalidate\r\n"
         "Accept-Ranges: bytes\r\nContent-Length: 6\r\n\r\n"},
    };
    std::string head = "what was there before";
    for (const auto& c : cases) {
        SiteResponder::writeHead(c.reply, true, c.version, c.keepAlive, head);
        EXPECT_EQ(head, c.head);
    }
    // A compressed form says its coding, and every answer for a text file that could be
    // compressed says that it depends on Accept-Encoding, or a cache would hand one client's
    // form to another: a 304 too, which has no body to be coded.
    m_forms.insert(m_partOf.value("docs/notes.html"), {300, 400});
    const std::string notesTag = m_partOf.value("docs/notes.html").toStdString();
    const std::string textFields =
        "Cache-Control: public, max-age=0, must-revalidate\r\nAccept-Ranges: bytes\r\n";
    const struct {
        SiteReply reply;
        std::string head;
    } coded[] = {
        {get("/docs/notes.html", {}, {}, "GET", "br"),
         "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nETag: \"" + notesTag +
             "-br\"\r\nContent-Encoding: br\r\nVary: Accept-Encoding\r\n" + textFields +
             "Content-Length: 300\r\n\r\n"},
        {get("/docs/notes.html", QByteArray::fromStdString('"' + notesTag + "-gz\""), {}, "GET",
             "gzip"),
         "HTTP/1.1 304 Not Modified\r\nContent-Type: text/html; charset=utf-8\r\nETag: \"" +
             notesTag + "-gz\"\r\nVary: Accept-Encoding\r\n" + textFields + "\r\n"},
        {get("/docs/notes.html"),
         "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nETag: \"" + notesTag +
             "\"\r\nVary: Accept-Encoding\r\n" + textFields + "Content-Length: 3000\r\n\r\n"},
    };
    for (const auto& c : coded) {
        SiteResponder::writeHead(c.reply, true, 11, true, head);
        EXPECT_EQ(head, c.head);
    }
    SiteResponder::writeHead(get("/"), false, 11, true, head);
    EXPECT_EQ(head.find("Cache-Control"), std::string::npos) << head;
}

TEST_F(SiteResponderTest, AcceptEncodingChoosesTheFormByItsQValues) {
    // Before, text went as it is whatever a client took; each row is a way to get the choice
    // wrong: a coding sent with q=0 or unnamed, a lower q-value preferred, the case of a name or
    // a malformed weight taken at its word, an error for a client that takes nothing.
    using enum PartForm;
    const struct {
        const char* header;
        bool brotliReady;
        bool gzipReady;
        PartForm form;
    } cases[] = {
        {"", true, true, identity},
        {"gzip, deflate, br", true, true, brotli},
        {"gzip, deflate", true, true, gzip},
        {"br, gzip", false, true, gzip},
        {"br, gzip", false, false, identity},
        {"br", false, true, identity},
        {"br;q=0.5, gzip", true, true, gzip},
        {"br;q=0.8, gzip;q=0.9", true, true, gzip},
        {"gzip;q=0.9, br;q=0.9", true, true, brotli},
        {"BR , GZip", true, true, brotli},
        {"x-gzip", true, true, gzip},
        {"deflate, compress, zstd", true, true, identity},
        {"*", true, true, brotli},
        {"*;q=0.5, gzip", true, true, gzip},
        {"gzip;q=0.5, *", true, true, brotli},
        {"br;q=0.5, identity", true, true, identity},
        {"br;q=0.5, *;q=0.6", true, true, gzip},
        {"br;q=0.5, gzip;q=0.5, *;q=0.6", true, true, identity},
        {"br, identity;q=0", true, true, brotli},
        {"br;q=0, gzip;q=0", true, true, identity},
        {"br;q=0, *", true, true, gzip},
        {"identity;q=0, *;q=0", true, true, identity},
        {"br;q=2, gzip", true, true, gzip},
        {"br;q=nan, gzip;q=-1", true, true, identity},
        {"br;q=0.5x", true, true, identity},
        {"br ; level=5 ;Q=0.7, gzip;q=0.6", true, true, brotli},
        {",, br ,,", true, true, brotli},
    };
    for (const auto& c : cases) {
        const CompressedParts::Sizes ready{c.brotliReady ? 10 : -1, c.gzipReady ? 20 : -1};
        EXPECT_EQ(SiteResponder::preferredForm(c.header, ready), c.form) << c.header;
    }
}

TEST_F(SiteResponderTest, EachFormHasItsOwnETagAndARangeIsOfThePartAsItIs) {
    // The faults this guards: a form answered with the part's own ETag (a cache would mix
    // them), a 304 for another form's tag, a range counted in compressed bytes, a form sent
    // to a client that did not ask for one.
    const QString notes = m_partOf.value("docs/notes.html");
    m_forms.insert(notes, {300, 400});
    const QByteArray tag = '"' + notes.toLatin1() + '"';
    const QByteArray brotliTag = '"' + notes.toLatin1() + "-br\"";
    const QByteArray gzipTag = '"' + notes.toLatin1() + "-gz\"";
    using enum PartForm;
    const struct {
        QByteArray method;
        QByteArray acceptEncoding;
        QByteArray ifNoneMatch;
        QByteArray range;
        int status;
        PartForm form;
        qint64 length;
        QByteArray etag;
        QByteArray contentRange;
    } cases[] = {
        {"GET", "br, gzip", {}, {}, 200, brotli, 300, brotliTag, {}},
        {"GET", "gzip", {}, {}, 200, gzip, 400, gzipTag, {}},
        {"GET", {}, {}, {}, 200, identity, 3000, tag, {}},
        {"HEAD", "br", {}, {}, 200, brotli, 300, brotliTag, {}},
        {"GET", "br", brotliTag, {}, 304, brotli, 0, brotliTag, {}},
        {"GET", "gzip", "W/" + gzipTag, {}, 304, gzip, 0, gzipTag, {}},
        {"GET", "gzip", brotliTag, {}, 200, gzip, 400, gzipTag, {}},
        {"GET", "br", tag, {}, 200, brotli, 300, brotliTag, {}},
        {"GET", {}, brotliTag + ", " + tag, {}, 304, identity, 0, tag, {}},
        {"GET", "br", {}, "bytes=0-99", 206, identity, 100, tag, "bytes 0-99/3000"},
        {"GET", "br", {}, "bytes=5-1", 200, identity, 3000, tag, {}},
        {"GET", "br", tag, "bytes=0-99", 304, identity, 0, tag, {}},
    };
    for (const auto& c : cases) {
        const SiteReply reply =
            get("/docs/notes.html", c.ifNoneMatch, c.range, c.method, c.acceptEncoding);
        const QByteArray row =
            c.method + " " + c.acceptEncoding + " " + c.ifNoneMatch + " " + c.range;
        EXPECT_EQ(reply.status, c.status) << row.constData();
        EXPECT_EQ(reply.form, c.form) << row.constData();
        EXPECT_EQ(reply.length, c.length) << row.constData();
        EXPECT_EQ(reply.etag, c.etag) << row.constData();
        EXPECT_EQ(reply.contentRange, c.contentRange) << row.constData();
        EXPECT_TRUE(reply.varies) << row.constData();
        EXPECT_EQ(reply.sendBody, c.method == "GET" && c.status != 304) << row.constData();
    }
}

TEST_F(SiteResponderTest, OnlyTextOfAKilobyteOrMoreIsSentCompressed) {
    // Images, fonts and other binary files are compressed already, and what a tiny file would
    // save fits in its packet anyway: neither is compressed, nor said to vary, nor put in line
    // to be compressed.
    for (const char* file : {"docs/guide.pdf", "styles/site.css", "index.html"})
        m_forms.insert(m_partOf.value(file), {1, 1});
    for (const QByteArray target : {"/docs/guide.pdf", "/styles/site.css", "/"}) {
        const SiteReply reply = get(target, {}, {}, "GET", "br, gzip");
        EXPECT_EQ(reply.form, PartForm::identity) << target.constData();
        EXPECT_FALSE(reply.varies) << target.constData();
    }
    EXPECT_TRUE(m_formsAskedFor.isEmpty()) << m_formsAskedFor.join(' ').toStdString();
    // A text file whose forms are not ready yet goes as it is, but says it varies, since the
    // next answer may not.
    const SiteReply notReady = get("/docs/notes.html", {}, {}, "GET", "br");
    EXPECT_EQ(notReady.form, PartForm::identity);
    EXPECT_TRUE(notReady.varies);
    EXPECT_EQ(m_formsAskedFor, QStringList{m_partOf.value("docs/notes.html")});
}

TEST(ContentTypesTest, TextIsCompressibleAndWhatIsCompressedAlreadyIsNot) {
    // A type without parameters ("application/json") was read as no type at all, so JSON, SVG,
    // XML and web manifests went uncompressed.
    for (const char* name :
         {"a.html", "a.htm", "a.css", "a.js", "a.mjs", "a.json", "a.js.map", "a.webmanifest",
          "a.xml", "a.rss", "a.atom", "a.svg", "a.txt", "a.md", "a.csv"})
        EXPECT_TRUE(isCompressibleType(contentTypeFor(QString::fromLatin1(name)))) << name;
    for (const char* name : {"a.png", "a.jpg", "a.webp", "a.woff2", "a.pdf", "a.zip", "a.wasm",
                             "a.mp4", "README", "a.bin"})
        EXPECT_FALSE(isCompressibleType(contentTypeFor(QString::fromLatin1(name)))) << name;
    EXPECT_TRUE(isCompressibleType("Text/HTML ; charset=utf-8"));
}

} // namespace
} // namespace vok::host
