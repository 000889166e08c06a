#include <QCborMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "host/protocol/bundle_tree.h"
#include "host/storage/file_part_store.h"
#include "host/sites/site_index.h"
#include "host/sites/site_responder.h"
#include "protocol/cbor_writer.h"
#include "publish/bundle_builder.h"

namespace vok::host {
namespace {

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
                  const QByteArray& range = {}, const QByteArray& method = "GET") const {
        return SiteResponder::answer(
            m_site.get(), [this](const QString& part) { return m_parts.size(part); },
            method.toStdString(), target.toStdString(), ifNoneMatch.toStdString(),
            range.toStdString());
    }

    QTemporaryDir m_root;
    FilePartStore m_parts{m_root.path()};
    QHash<QString, QString> m_partOf;
    std::unique_ptr<SiteIndex> m_site;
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
    EXPECT_EQ(SiteResponder::answer(nullptr, [](const QString&) { return qint64(-1); }, "GET", "/",
                                    {}, {})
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
    SiteResponder::writeHead(get("/"), false, 11, true, head);
    EXPECT_EQ(head.find("Cache-Control"), std::string::npos) << head;
}

} // namespace
} // namespace vok::host
