/*
 * Turns operations on one bucket into signed HTTP/1.1 requests and reads the store's headers and
 * XML back into values. A public operation fills a Call, passes it to exchange() and judges the
 * status of the Response itself; what it does not accept goes to fail(), which throws. exchange()
 * handles the retries and the borrowing of connections, and exchangeOnce() makes a single round
 * trip. The idle connections are what threads share, under m_mutex; a connection taken from them
 * belongs to one call until it is given back. A multipart upload is created first, then sent in
 * pieces, then completed with their ETags or aborted.
 */
#include "host/storage/s3_client.h"

#include <chrono>
#include <thread>

#include <QHash>
#include <QUrl>
#include <QXmlStreamReader>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "host/storage/storage_exception.h"

namespace vok::host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// How long one step of a call (connecting, sending, receiving) may take.
constexpr std::chrono::seconds kStepLimit{60};
// Tries of a call in all; the waits between them double from the first.
constexpr int kTries = 4;
// With four tries the waits are 100, 200 and 400 ms, so a call gives up after 700 ms of waiting,
// besides the time the tries themselves take.
constexpr std::chrono::milliseconds kFirstRetryWait{100};
// Idle connections kept for the next calls.
constexpr std::size_t kIdleConnections = 8;
// The most an answer's body may hold when the call does not say (listings, errors).
constexpr qint64 kAnswerLimit = 16 * 1024 * 1024;

// The children of each element named record, by their names, for the store's XML answers
// (listings): the records are flat, so a child's text is all it holds (an Owner's is skipped).
QList<QHash<QString, QString>> xmlRecords(const QByteArray& xml, const QString& record) {
    QList<QHash<QString, QString>> records;
    QXmlStreamReader reader(xml);
    // atEnd() is also true after a parse error, so malformed or cut-off XML ends the loop and
    // yields the records read up to there.
    while (!reader.atEnd()) {
        // name() is the local name, so a default namespace on the answer's root element does not
        // get in the way of the comparison.
        if (reader.readNext() != QXmlStreamReader::StartElement || reader.name() != record)
            continue;
        QHash<QString, QString> fields;
        // Stops at the record's own end tag, which leaves the outer loop to go on with the next
        // record.
        while (reader.readNextStartElement()) {
            const QString name = reader.name().toString();
            // Reading the text moves the reader to the child's end tag, which the next
            // readNextStartElement() needs to find the sibling. If a name comes twice in a record,
            // the later text replaces the earlier.
            fields.insert(name, reader.readElementText(QXmlStreamReader::SkipChildElements));
        }
        records.append(fields);
    }
    return records;
}

// The text of the first element named name, anywhere in the document.
QString xmlValue(const QByteArray& xml, const QString& name) {
    // Parses from the start of the document on each call. A missing element and an empty one both
    // give an empty string, so callers test with isEmpty() or compare with the value they need.
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == name)
            return reader.readElementText(QXmlStreamReader::SkipChildElements);
    }
    return {};
}

// An HTTP date, "Fri, 18 Dec 2026 10:17:18 GMT", which Qt's RFC 2822 reading takes only with
// a numeric zone.
QDateTime httpTime(QString text) {
    // Chopping three characters keeps the space: "10:17:18 GMT" becomes "10:17:18 +0000". Text
    // that does not parse gives an invalid time, which users of the time must check for.
    if (text.endsWith(QStringLiteral(" GMT")))
        text = text.chopped(3) + QStringLiteral("+0000");
    return QDateTime::fromString(text, Qt::RFC2822Date).toUTC();
}

// For the times inside XML answers, such as "2026-12-18T10:17:18.000Z". A field missing from its
// record arrives as empty text and gives an invalid time, not an error.
QDateTime isoTime(const QString& text) {
    return QDateTime::fromString(text, Qt::ISODateWithMs).toUTC();
}

} // namespace

// One kept-alive connection to the store, with the loop that runs its operations: each is
// started and the loop run until it ends, so that the calling thread waits for it and the
// stream's deadline bounds it.
class S3Connection {
public:
    S3Connection() : m_stream(m_io) {}

    // Runs one asynchronous operation to its end. start receives the completion handler and must
    // pass it to exactly one operation; the handler keeps the error and ignores further arguments,
    // such as a byte count or an endpoint, so it fits connect, write and read alike. It may hold
    // result by reference because run() does not return before the loop is out of work.
    template <class Start> beast::error_code run(Start&& start) {
        beast::error_code result = asio::error::would_block;
        // Set anew for each operation, so the limit bounds one step and not the whole call: a
        // connect, a write and a read may take up to 60 seconds each.
        m_stream.expires_after(kStepLimit);
        start([&result](beast::error_code error, auto&&...) { result = error; });
        // An io_context that has run out of work stays stopped, and without restart() the next
        // run() would return at once with the operation not done.
        m_io.restart();
        m_io.run();
        return result;
    }

    // Declared before the stream, which is built on it and must be destroyed first.
    asio::io_context m_io;
    beast::tcp_stream m_stream;
    // May hold bytes read past the header, such as the start of the body, so the header and body
    // reads of an answer must share it.
    beast::flat_buffer m_buffer;
    // True from a successful connect until the stream is closed. exchange() reads it before a try
    // to tell a reused connection from a new one, and after it to decide whether the connection
    // can be kept.
    bool m_open = false;
};

struct S3Client::Call {
    http::verb method = http::verb::get;
    QString key; // empty: the bucket itself
    QList<std::pair<QByteArray, QByteArray>> query;
    // A view, not a copy: the bytes must stay in place until exchange() returns, since each try
    // sends them again from there.
    QByteArrayView body;
    QByteArray range;                // a Range header's value, when not empty
    QByteArray copySource;           // an x-amz-copy-source header's value, when not empty
    qint64 bodyLimit = kAnswerLimit; // a larger successful answer is told apart, not read
};

struct S3Client::Response {
    unsigned status = 0;
    QByteArray body;
    bool tooLarge = false;
    // Stays -1 when the answer has no such header. For a HEAD this is the object's size, as there
    // is no body to measure.
    qint64 contentLength = -1;
    QDateTime lastModified;
    QByteArray etag;
};

S3Client::S3Client(S3Settings settings)
    : m_settings(std::move(settings)),
      m_signer(m_settings.accessKey.toUtf8(), m_settings.secretKey.toUtf8(),
               m_settings.region.toUtf8()) {
    // Checked up front, so that a bad endpoint fails when the client is made and not at its first
    // call.
    const QUrl url(m_settings.endpoint);
    if (!url.isValid() || url.scheme() != QStringLiteral("http") || url.host().isEmpty())
        throw StorageException(QStringLiteral("The object store's endpoint is not an http URL"),
                               m_settings.endpoint, {});
    m_address = url.host().toUtf8();
    m_port = QByteArray::number(url.port(80));
    const QByteArray host = url.host().contains(u':') ? '[' + m_address + ']' : m_address;
    m_host = url.port() > 0 ? host + ':' + m_port : host;
}

// Defined here because destroying m_idle needs the full S3Connection, which the header only
// declares.
S3Client::~S3Client() = default;

// Takes the connection given back last, the one least likely to have been closed by the store for
// idleness. The lock covers the list and not the use of the connection.
std::unique_ptr<S3Connection> S3Client::takeConnection() const {
    {
        const std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            std::unique_ptr<S3Connection> connection = std::move(m_idle.back());
            m_idle.pop_back();
            return connection;
        }
    }
    // Not connected yet: m_open is false, and exchangeOnce() connects it at first use.
    return std::make_unique<S3Connection>();
}

// When the pool is full the connection is dropped, which closes it. Callers pass in open
// connections, so what takeConnection() finds in the pool was open when it was put there.
void S3Client::giveBack(std::unique_ptr<S3Connection> connection) const {
    const std::lock_guard lock(m_mutex);
    if (m_idle.size() < kIdleConnections)
        m_idle.push_back(std::move(connection));
}

// Makes a call with its retries. The store may carry out a request whose answer is then lost, so
// the same call can reach it twice, and operations must accept what a repeat is told, as remove()
// does with a 404.
S3Client::Response S3Client::exchange(const Call& call) const {
    std::chrono::milliseconds wait = kFirstRetryWait;
    for (int attempt = 1;; ++attempt) {
        std::unique_ptr<S3Connection> connection = takeConnection();
        // Read before the try, because exchangeOnce() sets m_open on connecting and clears it on
        // failure.
        const bool kept = connection->m_open;
        try {
            Response response = exchangeOnce(*connection, call);
            // Answers below 500, a 404 or 403 among them, go back at once, as asking again would
            // not change them. On the last try a 5xx is returned too, so that the caller reports
            // the store's own error and not a lost connection.
            if (response.status < 500 || attempt == kTries) {
                if (connection->m_open)
                    giveBack(std::move(connection));
                return response;
            }
        } catch (const beast::system_error& error) {
            // A kept-alive connection that the store closed in the meantime is tried again at
            // once on another; a reset or a time limit on a fresh one after a wait, a few times.
            if (kept) {
                // Cancels the loop's increment, so a stale connection costs neither a try nor a
                // wait. The failed connection is destroyed instead of given back, so the next turn
                // finds another idle one or opens a new one.
                --attempt;
                continue;
            }
            if (attempt == kTries)
                throw StorageException(QStringLiteral("Cannot reach the object store"),
                                       m_settings.endpoint,
                                       QString::fromStdString(error.code().message()));
        }
        // Reached after a 5xx or after a failure on a new connection. The connection of the failed
        // try is not given back in either case.
        std::this_thread::sleep_for(wait);
        wait *= 2;
    }
}

// Makes one round trip: connects if needed, signs, sends, reads the header, then the body. A
// transport error closes the connection and throws beast::system_error, which exchange() catches;
// an HTTP error status is returned like any other answer.
S3Client::Response S3Client::exchangeOnce(S3Connection& connection, const Call& call) const {
    const auto check = [&connection](beast::error_code error) {
        if (error) {
            connection.m_stream.close();
            connection.m_open = false;
            throw beast::system_error(error);
        }
    };
    if (!connection.m_open) {
        asio::ip::tcp::resolver resolver(connection.m_io);
        beast::error_code error;
        const auto addresses =
            resolver.resolve(m_address.toStdString(), m_port.toStdString(), error);
        check(error);
        // Bytes left from an earlier stream must not be taken for the start of this one's first
        // answer.
        connection.m_buffer.clear();
        check(connection.run([&](auto handler) {
            connection.m_stream.async_connect(addresses, std::move(handler));
        }));
        connection.m_open = true;
    }

    QByteArray path = '/' + m_settings.bucket.toUtf8();
    if (!call.key.isEmpty())
        path += '/' + call.key.toUtf8();
    SigV4Signer::Request signing;
    signing.method = QByteArray::fromStdString(std::string(http::to_string(call.method)));
    // The signer gets the path unencoded, while the request line below carries the encoded form.
    signing.path = path;
    signing.query = call.query;
    signing.payloadHash = SigV4Signer::sha256Hex(call.body);
    // One reading of the clock serves both the x-amz-date header and the signature, which would
    // not match if they differed. As it is taken here, a retry is signed with a new time.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    signing.headers = {{"host", m_host},
                       {"x-amz-content-sha256", signing.payloadHash},
                       {"x-amz-date", SigV4Signer::amzDate(now)}};
    // Added before signing, since SigV4 requires the x-amz-* headers of a request to be signed.
    if (!call.copySource.isEmpty())
        signing.headers.append({"x-amz-copy-source", call.copySource});

    QByteArray target = SigV4Signer::uriEncode(path, true);
    // The query is sent in the signer's canonical form, so what the store checks the signature
    // against is what was signed.
    if (!call.query.isEmpty())
        target += '?' + SigV4Signer::canonicalQuery(call.query);
    // The body is sent from where the caller holds it, not copied: pieces of parts are large.
    http::request<http::buffer_body> request{call.method, target.toStdString(), 11};
    for (const auto& [name, value] : signing.headers)
        request.set(name.toStdString(), value.toStdString());
    request.set(http::field::authorization, m_signer.authorization(signing, now).toStdString());
    // Set after signing and left out of the signed headers, which SigV4 allows for a header like
    // this.
    if (!call.range.isEmpty())
        request.set(http::field::range, call.range.toStdString());
    request.keep_alive(true);
    // The body type takes a non-const pointer because it also serves for reading; writing a
    // request does not change the bytes.
    request.body().data = const_cast<char*>(call.body.data());
    request.body().size = std::size_t(call.body.size());
    // Says that this buffer is the whole body, so the write ends after it instead of asking for
    // another.
    request.body().more = false;
    // A buffer body does not tell its size, so the length is set by hand. PUT and POST state it
    // even when it is 0, as for createBucket() or copy(); a GET without a body sends none.
    if (!call.body.isEmpty() || call.method == http::verb::put || call.method == http::verb::post)
        request.content_length(std::uint64_t(call.body.size()));
    check(connection.run([&](auto handler) {
        http::async_write(connection.m_stream, request, std::move(handler));
    }));

    http::response_parser<http::string_body> parser;
    // The answer to a HEAD may give the object's length but carries no body. Without this the
    // parser would wait for bytes that do not come.
    parser.skip(call.method == http::verb::head);
    // Not lowered to the call's own limit, so that an error document can still be read: a range of
    // 10 bytes may be refused with several hundred bytes of XML.
    parser.body_limit(std::uint64_t(std::max(call.bodyLimit, kAnswerLimit)));
    check(connection.run([&](auto handler) {
        http::async_read_header(connection.m_stream, connection.m_buffer, parser,
                                std::move(handler));
    }));
    Response response;
    response.status = parser.get().result_int();
    // Only a successful answer is cut off here, as fail() needs the body of an error. With a limit
    // of 1000 bytes, a 200 that announces 5000 is marked too large, and its body stays empty. An
    // answer without a Content-Length passes and is measured by the caller.
    if (call.method != http::verb::head && response.status / 100 == 2 && parser.content_length() &&
        qint64(*parser.content_length()) > call.bodyLimit) {
        // Not read: the connection goes with what is left of it.
        response.tooLarge = true;
        connection.m_stream.close();
        connection.m_open = false;
        return response;
    }
    // After a HEAD, or an answer without a body, the header read has already finished the message.
    if (!parser.is_done())
        check(connection.run([&](auto handler) {
            http::async_read(connection.m_stream, connection.m_buffer, parser, std::move(handler));
        }));
    const auto& head = parser.get();
    if (const auto length = head.find(http::field::content_length); length != head.end())
        response.contentLength =
            QByteArray::fromStdString(std::string(length->value())).toLongLong();
    if (const auto modified = head.find(http::field::last_modified); modified != head.end())
        response.lastModified = httpTime(QString::fromStdString(std::string(modified->value())));
    if (const auto etag = head.find(http::field::etag); etag != head.end())
        response.etag = QByteArray::fromStdString(std::string(etag->value()));
    response.body = QByteArray::fromStdString(parser.get().body());
    // The store asked for the connection to end, so it is closed here and exchange() does not put
    // it in the pool.
    if (!parser.get().keep_alive()) {
        connection.m_stream.close();
        connection.m_open = false;
    }
    return response;
}

// Builds the reason from the status and the XML error, such as "HTTP 403 AccessDenied: Access
// Denied". An answer without a body, as to a HEAD, leaves just "HTTP 403".
void S3Client::fail(const Call& call, const Response& response) const {
    const QString code = xmlValue(response.body, QStringLiteral("Code"));
    const QString message = xmlValue(response.body, QStringLiteral("Message"));
    QString reason = QStringLiteral("HTTP %1").arg(response.status);
    if (!code.isEmpty())
        reason += u' ' + code;
    if (!message.isEmpty())
        reason += QStringLiteral(": ") + message;
    const QString where = QStringLiteral("s3://%1/%2").arg(m_settings.bucket, call.key);
    const QString what =
        QStringLiteral("The object store refused a %1 call")
            .arg(QString::fromStdString(std::string(http::to_string(call.method))));
    // Has a type of its own so that callers can tell a full store from other refusals.
    if (code == QStringLiteral("QuotaExceeded"))
        throw StorageFullException(QStringLiteral("No room left for parts"), where, reason);
    throw StorageException(what, where, reason);
}

void S3Client::createBucket() const {
    // The key stays empty, so the request goes to the bucket itself.
    Call call;
    call.method = http::verb::put;
    const Response response = exchange(call);
    // The store may refuse to make a bucket that this user owns, and that counts as done. A bucket
    // of the same name owned by someone else has another code and fails.
    if (response.status != 200 && xmlValue(response.body, QStringLiteral("Code")) !=
                                      QStringLiteral("BucketAlreadyOwnedByYou"))
        fail(call, response);
}

std::optional<S3Client::ObjectInfo> S3Client::head(const QString& key) const {
    Call call;
    call.method = http::verb::head;
    call.key = key;
    const Response response = exchange(call);
    if (response.status == 404)
        return std::nullopt;
    if (response.status != 200)
        fail(call, response);
    return ObjectInfo{key, response.contentLength, response.lastModified};
}

void S3Client::put(const QString& key, QByteArrayView content) const {
    Call call;
    call.method = http::verb::put;
    call.key = key;
    call.body = content;
    const Response response = exchange(call);
    if (response.status != 200)
        fail(call, response);
}

std::optional<QByteArray> S3Client::get(const QString& key, qint64 maxBytes) const {
    Call call;
    call.key = key;
    call.bodyLimit = maxBytes;
    const Response response = exchange(call);
    // An object that is missing and one that is too large look the same to the caller.
    if (response.status == 404 || response.tooLarge)
        return std::nullopt;
    if (response.status != 200)
        fail(call, response);
    // Catches an object whose answer came without a Content-Length, whose size is known once it
    // has been read.
    if (response.body.size() > maxBytes)
        return std::nullopt;
    return response.body;
}

std::optional<QByteArray> S3Client::getRange(const QString& key, qint64 offset,
                                             qint64 length) const {
    // No bytes can be asked for with a range, whose end is inclusive: a length of 0 at offset 100
    // would give "100-99".
    if (length <= 0)
        return QByteArray();
    Call call;
    call.key = key;
    // Both ends are inclusive, hence the - 1: offset 100 and length 50 give "bytes=100-149".
    call.range =
        "bytes=" + QByteArray::number(offset) + '-' + QByteArray::number(offset + length - 1);
    call.bodyLimit = length;
    const Response response = exchange(call);
    if (response.status == 404)
        return std::nullopt;
    if (response.status == 416) // the offset is at or past the end
        return QByteArray();
    // The body is then the whole object, so the wanted part is cut out of it; mid() gives fewer
    // bytes near the end.
    if (response.status == 200 && !response.tooLarge) // a store that ignores ranges
        return response.body.mid(offset, length);
    if (response.status != 206 || response.tooLarge)
        fail(call, response);
    return response.body;
}

void S3Client::remove(const QString& key) const {
    Call call;
    call.method = http::verb::delete_;
    call.key = key;
    const Response response = exchange(call);
    // A 404 counts as success: the object is gone, perhaps through an earlier try of this call
    // whose answer was lost.
    if (response.status != 204 && response.status != 200 && response.status != 404)
        fail(call, response);
}

void S3Client::copy(const QString& from, const QString& to) const {
    Call call;
    call.method = http::verb::put;
    call.key = to;
    // The source is named as /bucket/key in a header, so it is encoded here; the target key is
    // encoded in exchangeOnce().
    call.copySource =
        SigV4Signer::uriEncode('/' + m_settings.bucket.toUtf8() + '/' + from.toUtf8(), true);
    const Response response = exchange(call);
    // A copy can fail after its 200 has been sent: the error is then in the body.
    if (response.status != 200 || response.body.contains("<Error>"))
        fail(call, response);
}

// Calls visit on the calling thread, page by page, with no lock held and the page's connection
// already given back, so visit may use this client. An exception from it ends the listing.
void S3Client::forEachObject(const QString& prefix,
                             const std::function<void(const ObjectInfo&)>& visit) const {
    QByteArray token;
    for (;;) {
        Call call;
        call.query = {{"list-type", "2"},
                      {"prefix", prefix.toUtf8()},
                      {"max-keys", QByteArray::number(m_settings.listPageSize)}};
        // Absent on the first page; later pages go on from where the token of the page before
        // says.
        if (!token.isEmpty())
            call.query.append({"continuation-token", token});
        const Response response = exchange(call);
        if (response.status != 200)
            fail(call, response);
        for (const auto& fields : xmlRecords(response.body, QStringLiteral("Contents")))
            visit(ObjectInfo{fields.value(QStringLiteral("Key")),
                             fields.value(QStringLiteral("Size")).toLongLong(),
                             isoTime(fields.value(QStringLiteral("LastModified")))});
        if (xmlValue(response.body, QStringLiteral("IsTruncated")) != QStringLiteral("true"))
            return;
        token = xmlValue(response.body, QStringLiteral("NextContinuationToken")).toUtf8();
        // Without a token the next turn would ask for the first page again, and the loop would not
        // end.
        if (token.isEmpty())
            throw StorageException(QStringLiteral("The object store's listing has no next page"),
                                   m_settings.endpoint, {});
    }
}

QString S3Client::createMultipartUpload(const QString& key) const {
    Call call;
    call.method = http::verb::post;
    call.key = key;
    call.query = {{"uploads", ""}};
    const Response response = exchange(call);
    const QString id = xmlValue(response.body, QStringLiteral("UploadId"));
    // A 200 without an id is a failure too, since the pieces could not be sent or the upload
    // aborted without it.
    if (response.status != 200 || id.isEmpty())
        fail(call, response);
    return id;
}

QByteArray S3Client::uploadPart(const QString& key, const QString& uploadId, int number,
                                QByteArrayView content) const {
    Call call;
    call.method = http::verb::put;
    call.key = key;
    call.query = {{"partNumber", QByteArray::number(number)}, {"uploadId", uploadId.toUtf8()}};
    call.body = content;
    const Response response = exchange(call);
    // The ETag is needed to complete the upload, so a piece accepted without one counts as failed.
    // It is returned as the header gave it.
    if (response.status != 200 || response.etag.isEmpty())
        fail(call, response);
    return response.etag;
}

void S3Client::completeMultipartUpload(const QString& key, const QString& uploadId,
                                       const QList<QByteArray>& etags) const {
    QByteArray document = "<CompleteMultipartUpload>";
    // Numbers the pieces by their place in the list, from 1, so etags[0] must belong to the piece
    // sent as number 1. A list out of order would pair numbers with the wrong ETags.
    for (qsizetype i = 0; i < etags.size(); ++i)
        document += "<Part><PartNumber>" + QByteArray::number(i + 1) + "</PartNumber><ETag>" +
                    etags[i] + "</ETag></Part>";
    document += "</CompleteMultipartUpload>";
    Call call;
    call.method = http::verb::post;
    call.key = key;
    call.query = {{"uploadId", uploadId.toUtf8()}};
    call.body = document;
    const Response response = exchange(call);
    // Like a copy, a completion can fail after its 200.
    if (response.status != 200 || response.body.contains("<Error>"))
        fail(call, response);
}

void S3Client::abortMultipartUpload(const QString& key, const QString& uploadId) const {
    Call call;
    call.method = http::verb::delete_;
    call.key = key;
    call.query = {{"uploadId", uploadId.toUtf8()}};
    const Response response = exchange(call);
    // As in remove(), an upload that is no longer there counts as aborted.
    if (response.status != 204 && response.status != 200 && response.status != 404)
        fail(call, response);
}

// Collects the pages into one list before returning, so a caller can abort uploads while it walks
// the result without disturbing the paging.
QList<S3Client::Upload> S3Client::multipartUploads(const QString& prefix) const {
    QList<Upload> uploads;
    QByteArray keyMarker;
    QByteArray idMarker;
    for (;;) {
        Call call;
        call.query = {{"uploads", ""}, {"prefix", prefix.toUtf8()}};
        // The next page is named by a key and an upload id together, because one key can have
        // several unfinished uploads.
        if (!keyMarker.isEmpty())
            call.query.append({"key-marker", keyMarker});
        if (!idMarker.isEmpty())
            call.query.append({"upload-id-marker", idMarker});
        const Response response = exchange(call);
        if (response.status != 200)
            fail(call, response);
        for (const auto& fields : xmlRecords(response.body, QStringLiteral("Upload")))
            uploads.append(Upload{fields.value(QStringLiteral("Key")),
                                  fields.value(QStringLiteral("UploadId")),
                                  isoTime(fields.value(QStringLiteral("Initiated")))});
        if (xmlValue(response.body, QStringLiteral("IsTruncated")) != QStringLiteral("true"))
            return uploads;
        keyMarker = xmlValue(response.body, QStringLiteral("NextKeyMarker")).toUtf8();
        idMarker = xmlValue(response.body, QStringLiteral("NextUploadIdMarker")).toUtf8();
        // With neither marker the next request would be the first one again, so the listing ends
        // with what it has.
        if (keyMarker.isEmpty() && idMarker.isEmpty())
            return uploads;
    }
}

} // namespace vok::host
