/*
 * Plays a publication service over HTTPS for tests, with answers the tests can replace. The
 * library's threads call handle, which unpacks the request, logs it, picks a canned answer under
 * m_mutex, waits out a delay or stall, and then sends either the canned reply or what serve works
 * out from the stored state. Publishing has an order: suggest or bundle names the parts still
 * lacking, missing takes just those parts, and finalize makes a bundle live once nothing is
 * lacking. Tests call the public methods from their own threads, so shared state is guarded by
 * m_mutex, and m_wake rouses handlers that wait for a release, an approval or the end of the
 * server.
 */
#include "support/publication_test_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <stdexcept>

#include <QCborArray>
#include <QCborValue>
#include <QUrl>

#include <blake3.h>
#include <openssl/pem.h>
#include <zlib.h>

// Debian's build of cpp-httplib passes this through pkg-config; a header-only copy needs it here.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

namespace vok::test {

namespace {

const QByteArray kCborGzip = "application/cbor+gzip";

// The server's own gzip and gunzip, written apart from the app's, so that a fault in the app's
// framing cannot cancel itself out in a round trip.
QByteArray gzip(const QByteArray& data) {
    z_stream stream{};
    // Window bits of 15 give the largest window; adding 16 makes zlib write a gzip head and
    // trailer instead of its own wrapper.
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, so the single deflate call with Z_FINISH below can
    // complete without a loop that grows the buffer.
    QByteArray output(
        static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    deflate(&stream, Z_FINISH);
    output.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return output;
}

std::optional<QByteArray> gunzip(const QByteArray& data) {
    z_stream stream{};
    // With 16 added, inflate takes gzip framing and nothing else: a bare zlib or raw deflate body
    // fails here, and record reports it as not gzip.
    inflateInit2(&stream, 15 + 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    QByteArray output;
    // The trailer gives the size of the content (modulo 2^32): one allocation for the usual
    // body, inflated straight into place.
    if (data.size() >= 18) {
        const auto* tail =
            reinterpret_cast<const unsigned char*>(data.constData() + data.size() - 4);
        // The size is stored low byte first: 00 01 00 00 reads as 256. The last byte is widened to
        // unsigned before its shift, because moving it up by 24 could run into the sign bit of an
        // int.
        const quint32 size = tail[0] | (tail[1] << 8) | (tail[2] << 16) | (quint32(tail[3]) << 24);
        // The size is the sender's claim, so the reservation stops at 1 GiB whatever it says; a
        // larger body still unpacks, as the loop grows the buffer. The extra byte keeps some
        // output room free once the content is out, so that inflate can go on to the trailer in
        // the same pass.
        output.reserve(std::min<qsizetype>(size, qsizetype{1} << 30) + 1);
    }
    int code = Z_OK;
    while (code == Z_OK) {
        const qsizetype before = output.size();
        // The first pass uses the whole reservation; when that is full or there was none, the
        // buffer grows by at least 16 KiB a pass, so inflate never starts without room.
        const qsizetype room = std::max<qsizetype>(16384, output.capacity() - before);
        output.resize(before + room);
        stream.next_out = reinterpret_cast<Bytef*>(output.data() + before);
        stream.avail_out = static_cast<uInt>(room);
        code = inflate(&stream, Z_NO_FLUSH);
        // Cuts the buffer back to what inflate wrote. With 16384 bytes of room and 16000 left
        // over, 384 bytes are kept and the next pass goes on from there.
        output.resize(before + room - static_cast<qsizetype>(stream.avail_out));
        if (code == Z_BUF_ERROR && stream.avail_in == 0)
            break;
    }
    inflateEnd(&stream);
    // A body cut short never reaches Z_STREAM_END, and bytes after the end of the gzip stream
    // leave avail_in above zero; both count as undecodable.
    if (code != Z_STREAM_END || stream.avail_in != 0)
        return std::nullopt;
    return output;
}

QByteArray framed(const QCborMap& map) {
    return gzip(QCborValue(map).toCbor());
}

QCborArray byteStrings(const QList<QByteArray>& items) {
    QCborArray array;
    for (const QByteArray& item : items)
        array.append(item);
    return array;
}

QString hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex());
}

// The shape of a refusal: key 1 holds false for success and key 2 the list of error messages.
QCborMap failure(const QString& message) {
    return QCborMap{{1, false}, {2, QCborArray{message}}};
}

// The file hashes a bundle names, in the order met, or none when it is not a bundle.
bool collectParts(const QCborValue& directory, QList<QByteArray>* parts) {
    if (!directory.isMap())
        return false;
    const QCborMap entries = directory.toMap();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (!it.key().isString() || !it.value().isMap())
            return false;
        // A node is a map of exactly one entry: key 2 with a 32-byte hash is a file, key 1 with a
        // map is a directory to descend into. A hash named twice is appended twice. On failure the
        // list may already hold hashes from earlier entries, so a caller has to discard it, as
        // bundleParts does.
        const QCborMap node = it.value().toMap();
        if (node.size() != 1)
            return false;
        if (node.contains(2) && node.value(2).isByteArray() &&
            node.value(2).toByteArray().size() == 32)
            parts->append(node.value(2).toByteArray());
        else if (!(node.contains(1) && collectParts(node.value(1), parts)))
            return false;
    }
    return true;
}

// The part hashes that a bundle's bytes name: the root must be {1: directory}. None for bytes
// that are not a bundle.
std::optional<QList<QByteArray>> bundleParts(const QByteArray& bytes) {
    QCborParserError error;
    const QCborValue root = QCborValue::fromCbor(bytes, &error);
    QList<QByteArray> parts;
    // An empty directory is still a bundle and yields an empty list, which callers must tell apart
    // from the nullopt of a malformed one.
    if (error.error != QCborError::NoError || !root.isMap() || root.toMap().size() != 1 ||
        !root.toMap().contains(1) || !collectParts(root.toMap().value(1), &parts))
        return std::nullopt;
    return parts;
}

// What arrived; the body itself only when keepBody (the decoded map always).
ReceivedRequest record(const httplib::Request& request, bool keepBody) {
    ReceivedRequest received;
    received.method = QString::fromStdString(request.method);
    received.path = QString::fromStdString(request.path);
    received.target = QString::fromStdString(request.target);
    for (const auto& [name, value] : request.headers)
        received.headers.append(
            {QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
    // Wraps the request's buffer without copying it, so this view must not outlive the request.
    // The copy for received.body is therefore made explicitly, and only when it is wanted.
    const QByteArray body =
        QByteArray::fromRawData(request.body.data(), static_cast<qsizetype>(request.body.size()));
    received.bodySize = body.size();
    // Taken before the body is unpacked, so the time spent decoding does not shift it.
    received.arrived = std::chrono::steady_clock::now();
    if (keepBody)
        received.body = QByteArray(body.constData(), body.size());
    // An empty body is not an error here: cbor and map stay unset and decodeError stays empty, as
    // is usual for a GET.
    if (body.isEmpty())
        return received;
    // The unpacked bytes are kept even if they then fail to parse, so a test can look at what was
    // sent.
    received.cbor = gunzip(body);
    if (!received.cbor) {
        received.decodeError = QStringLiteral("not gzip");
        return received;
    }
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(*received.cbor, &error);
    if (error.error != QCborError::NoError)
        received.decodeError = error.errorString();
    else if (!value.isMap())
        received.decodeError = QStringLiteral("not a map");
    else
        received.map = value.toMap();
    return received;
}

} // namespace

// Ignores case, as HTTP header names do, and returns the first match. A header that is absent
// gives the same empty result as one with an empty value.
QByteArray ReceivedRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QList<qint64> ReceivedRequest::keys() const {
    QList<qint64> result;
    if (map) {
        // A key that is not a number appears as -1 rather than being left out, so the list is as
        // long as the map.
        for (auto it = map->cbegin(); it != map->cend(); ++it)
            result.append(it.key().toInteger(-1));
    }
    return result;
}

// A missing key, a value of another type and a body that was no map all give an empty string. The
// handlers rely on this and test for emptiness alone.
QString ReceivedRequest::text(qint64 key) const {
    return map ? map->value(key).toString() : QString();
}

QByteArray ReceivedRequest::bytes(qint64 key) const {
    return map ? map->value(key).toByteArray() : QByteArray();
}

// Leaves the body unset, so handle sends a short plain text naming the status and the service's
// own logic does not run.
Answer Answer::withStatus(int status) {
    Answer answer;
    answer.status = status;
    return answer;
}

Answer Answer::withMap(const QCborMap& map, int status) {
    return withBody(framed(map), status);
}

Answer Answer::withBody(QByteArray body, int status, QByteArray contentType) {
    Answer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.contentType = std::move(contentType);
    return answer;
}

// Sets neither status nor body, so after the wait the request still goes through serve and changes
// the stored state as usual.
Answer Answer::delayed(std::chrono::milliseconds delay) {
    Answer answer;
    answer.delay = delay;
    return answer;
}

Answer Answer::stalled() {
    Answer answer;
    answer.stall = true;
    return answer;
}

Answer Answer::endlessBody() {
    Answer answer;
    answer.endless = true;
    return answer;
}

Answer Answer::dropped() {
    Answer answer;
    answer.drop = true;
    return answer;
}

Answer Answer::hungUp() {
    Answer answer;
    answer.hangUp = true;
    return answer;
}

// Shares the endless stream of endlessBody; the announced length is what makes handle send a
// Content-Length instead of chunks.
Answer Answer::announcedBody(qint64 length) {
    Answer answer;
    answer.endless = true;
    answer.announcedLength = length;
    return answer;
}

Answer Answer::retryAfter(int status, QByteArray value) {
    Answer answer = withStatus(status);
    answer.headers.append({"Retry-After", std::move(value)});
    return answer;
}

Answer Answer::manyMessages(int count) {
    QCborArray errors;
    QCborArray warnings;
    QCborArray info;
    for (int i = 0; i < count; ++i) {
        errors.append(QStringLiteral("e"));
        warnings.append(QStringLiteral("w"));
        info.append(QStringLiteral("i"));
    }
    return withMap(QCborMap{{1, true}, {2, errors}, {3, warnings}, {4, info}});
}

Answer Answer::notGzip() {
    return withBody("this is not gzip", 200);
}

Answer Answer::truncatedGzip() {
    // Half of a valid stream loses its trailer, so a reader can find the fault only by noticing
    // that the gzip stream does not end.
    const QByteArray whole = framed(QCborMap{{1, true}, {4, QCborArray{QStringLiteral("fine")}}});
    return withBody(whole.left(whole.size() / 2), 200);
}

Answer Answer::invalidCbor() {
    return withBody(gzip(QByteArray("\xff\xfe\xfd", 3)), 200);
}

Answer Answer::notAMap() {
    return withBody(gzip(QCborValue(QCborArray{1, 2, 3}).toCbor()), 200);
}

Answer Answer::wrongTypes() {
    return withMap(QCborMap{{1, QStringLiteral("yes")},
                            {2, QStringLiteral("not a list")},
                            {3, 42},
                            {4, QCborArray{7, QByteArray("x")}},
                            {5, QStringLiteral("not bytes")},
                            {6, QStringLiteral("not a list")}});
}

PublicationTestServer::PublicationTestServer(const CertificateChain& certificates) {
    // A client that goes away makes the server's writes fail; that must not end the test run.
    std::signal(SIGPIPE, SIG_IGN);

    BIO* certificateBio =
        BIO_new_mem_buf(certificates.serverCertificatePem.constData(),
                        static_cast<int>(certificates.serverCertificatePem.size()));
    X509* certificate = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
    BIO_free(certificateBio);
    BIO* keyBio = BIO_new_mem_buf(certificates.serverKeyPem.constData(),
                                  static_cast<int>(certificates.serverKeyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    // The TLS context takes its own references to the certificate and the key, so both are freed
    // right after, whether or not the setup proved valid.
    m_server = std::make_unique<httplib::SSLServer>(certificate, key);
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!m_server->is_valid())
        throw std::runtime_error("The test publication server has no valid TLS setup");

    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    };
    // The pattern matches any path, so requests to unknown paths are recorded too and serve
    // decides on the 404.
    m_server->Get(".*", handler);
    m_server->Post(".*", handler);
    // The library refuses a body above 256 MiB itself, so such a request does not reach handle and
    // is not recorded.
    m_server->set_payload_max_length(256u * 1024 * 1024);

    // Binding is apart from listening because the discovery document below needs the port that the
    // system picked, and no request may be served before that document exists.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("The test publication server cannot listen on 127.0.0.1");
    // One arg call fills both places marked %1. No lock is needed yet, as the listening thread
    // starts only afterwards.
    m_discoveryDocument = QStringLiteral(R"({"protocols":["trenno/0"],"url":"%1",)"
                                         R"("apiKeyManagementUrl":"%1/keys"})")
                              .arg(serviceUrl())
                              .toUtf8();
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // httplib's stop() does nothing to a server that is not running yet, so a server stopped
    // right after it was made would never end: wait until it accepts connections.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!m_server->is_running()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("The test publication server did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

PublicationTestServer::~PublicationTestServer() {
    {
        // The flag changes under the mutex so that a waiting handler cannot test it, find it false
        // and then miss the wake-up that follows.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // Waiters must be woken before the join: the listening thread ends only after its running
    // handlers have, and a stalled one would otherwise hold it up for good.
    m_wake.notify_all();
    m_server->stop();
    m_thread.join();
}

QString PublicationTestServer::serviceUrl() const {
    return QStringLiteral("https://127.0.0.1:%1").arg(m_port);
}

void PublicationTestServer::setDiscoveryDocument(QByteArray json) {
    std::lock_guard lock(m_mutex);
    m_discoveryDocument = std::move(json);
}

// Answers for a path queue up. One with times left at kAlways is not used up, so an answer queued
// behind it is reached only by requests that its when turns down.
void PublicationTestServer::setAnswer(const QString& path, Answer answer, int times) {
    std::lock_guard lock(m_mutex);
    m_answers[path].append({std::move(answer), times});
}

// Requests that already took their answer hold a copy and carry on with it, including those that
// are stalled.
void PublicationTestServer::clearAnswers() {
    std::lock_guard lock(m_mutex);
    m_answers.clear();
}

void PublicationTestServer::releaseStalled() {
    {
        std::lock_guard lock(m_mutex);
        // A counter rather than a flag: it frees the requests stalled now, while one that stalls
        // later compares against the new count and waits for the next release.
        ++m_releases;
    }
    m_wake.notify_all();
}

void PublicationTestServer::setAcceptedApiKey(QString apiKey) {
    std::lock_guard lock(m_mutex);
    m_acceptedApiKey = std::move(apiKey);
}

void PublicationTestServer::requireTeam(QString domain, QString teamId) {
    std::lock_guard lock(m_mutex);
    m_teamRequirements.insert(std::move(domain), std::move(teamId));
}

void PublicationTestServer::setTeams(QList<Team> teams, std::optional<QString> adminUrl) {
    std::lock_guard lock(m_mutex);
    m_teams = std::move(teams);
    m_adminUrl = std::move(adminUrl);
}

bool PublicationTestServer::storeBundle(const QByteArray& bytes) {
    const std::optional<QList<QByteArray>> parts = bundleParts(bytes);
    if (!parts)
        return false;
    std::lock_guard lock(m_mutex);
    // Only the list of part hashes is kept, under the hash of the exact bytes; the bundle's bytes
    // themselves are not stored.
    m_bundles.insert(blake3(bytes), *parts);
    return true;
}

// Puts the part in directly, without the check in missing that it was asked for first.
void PublicationTestServer::storePart(const QByteArray& content) {
    std::lock_guard lock(m_mutex);
    const QByteArray hash = blake3(content);
    // The order list gets a hash once, on its first arrival, so storing the same content again
    // does not add a second entry.
    if (!m_parts.contains(hash))
        m_partOrder.append(hash);
    m_parts.insert(hash, content);
}

void PublicationTestServer::setKeyRequest(KeyRequest request) {
    std::lock_guard lock(m_mutex);
    m_keyRequest = std::move(request);
}

void PublicationTestServer::approveKeyRequest() {
    {
        std::lock_guard lock(m_mutex);
        m_keyRequest.approved = true;
    }
    // Wakes a poll that is being held, which then sees the approval and answers with the key
    // without waiting out pollWait.
    m_wake.notify_all();
}

QStringList PublicationTestServer::storedPartHashes() const {
    std::lock_guard lock(m_mutex);
    QStringList hashes;
    for (const QByteArray& hash : m_partOrder)
        hashes.append(hex(hash));
    return hashes;
}

bool PublicationTestServer::hasBundle(const QString& hashHex) const {
    std::lock_guard lock(m_mutex);
    return m_bundles.contains(QByteArray::fromHex(hashHex.toLatin1()));
}

std::optional<QString> PublicationTestServer::liveBundle(const QString& domain) const {
    std::lock_guard lock(m_mutex);
    if (!m_live.contains(domain))
        return std::nullopt;
    return hex(m_live.value(domain));
}

QList<ReceivedRequest> PublicationTestServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

QList<ReceivedRequest> PublicationTestServer::requests(const QString& path) const {
    std::lock_guard lock(m_mutex);
    QList<ReceivedRequest> matching;
    for (const ReceivedRequest& request : m_requests) {
        if (request.path == path)
            matching.append(request);
    }
    return matching;
}

// Takes no lock of its own, because requests(path) locks m_mutex and that mutex cannot be locked
// twice by one thread.
int PublicationTestServer::requestCount(const QString& path) const {
    return static_cast<int>(requests(path).size());
}

// Adds up the compressed sizes noted on arrival, so the total is right even when the bodies
// themselves are not kept.
qint64 PublicationTestServer::receivedBodyBytes(const QString& path) const {
    qint64 total = 0;
    for (const ReceivedRequest& request : requests(path))
        total += request.bodySize;
    return total;
}

void PublicationTestServer::setRecordBodies(bool record) {
    // The flag is atomic, since handle reads it before it takes the mutex. A change applies to
    // requests that arrive later; those already recorded stay as they are.
    m_recordBodies = record;
}

// If chunk A arrives, then B, then A again as a retry, the result is 2, 1.
QList<int> PublicationTestServer::chunkRequestCounts() const {
    std::lock_guard lock(m_mutex);
    QList<int> counts;
    for (const QByteArray& chunk : m_chunkOrder)
        counts.append(m_chunkRequests.value(chunk));
    return counts;
}

int PublicationTestServer::maxInFlight(const QString& path) const {
    std::lock_guard lock(m_mutex);
    return m_maxInFlight.value(path);
}

void PublicationTestServer::clearRequests() {
    // m_inFlight is left alone on purpose: requests still being handled will count themselves
    // down, and from a cleared entry that would end at -1.
    std::lock_guard lock(m_mutex);
    m_requests.clear();
    m_maxInFlight.clear();
    m_chunkRequests.clear();
    m_chunkOrder.clear();
}

QByteArray PublicationTestServer::blake3(const QByteArray& data) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, data.constData(), static_cast<size_t>(data.size()));
    // BLAKE3_OUT_LEN is 32, the length that collectParts and suggest demand of a hash.
    QByteArray digest(BLAKE3_OUT_LEN, '\0');
    blake3_hasher_finalize(&hasher, reinterpret_cast<uint8_t*>(digest.data()), BLAKE3_OUT_LEN);
    return digest;
}

// Needs m_mutex held by the caller, because it changes the queue of answers.
std::optional<Answer> PublicationTestServer::takeAnswer(const ReceivedRequest& request) {
    auto it = m_answers.find(request.path);
    if (it == m_answers.end())
        return std::nullopt;
    for (qsizetype i = 0; i < it->size(); ++i) {
        CannedAnswer& canned = (*it)[i];
        // The test's function runs with m_mutex held, so it must not call methods of this server
        // that lock it; that would block forever. An answer it turns down keeps its remaining
        // count.
        if (canned.answer.when && !canned.answer.when(request))
            continue;
        // Copied before the entry may be removed, as removal would leave canned pointing at
        // something else.
        Answer answer = canned.answer;
        // An answer given for 2 requests goes from 2 to 1, then to 0, and is removed with the
        // second use. The -1 of kAlways is not above zero and so never runs down.
        if (canned.remaining > 0 && --canned.remaining == 0)
            it->removeAt(i);
        return answer;
    }
    return std::nullopt;
}

// Locks m_mutex itself, so the caller must not hold it; other requests are served while this one
// waits. A stall takes precedence over a delay, and an answer with neither passes straight through
// unless the server is stopping.
bool PublicationTestServer::wait(const Answer& answer) {
    std::unique_lock lock(m_mutex);
    if (answer.stall) {
        // Remembers the count at the start of the stall; any later change is the release. The
        // condition also guards against wake-ups meant for others, such as an approved key
        // request.
        const quint64 releases = m_releases;
        m_wake.wait(lock, [&] { return m_stopping || m_releases != releases; });
    } else if (answer.delay.count() > 0) {
        m_wake.wait_for(lock, answer.delay, [&] { return m_stopping; });
    }
    return !m_stopping;
}

void PublicationTestServer::handle(const httplib::Request& request, httplib::Response& response) {
    // Unpacking and parsing happen before the lock is taken, so large bodies arriving together do
    // not hold each other up.
    const ReceivedRequest received = record(request, m_recordBodies);
    std::optional<Answer> canned;
    {
        std::lock_guard lock(m_mutex);
        if (m_recordBodies) {
            m_requests.append(received);
        } else {
            // The log keeps the head and the sizes but drops the unpacked data to save memory. The
            // copy leaves received whole, since its map is still needed to answer the request.
            ReceivedRequest head = received;
            head.cbor.reset();
            head.map.reset();
            m_requests.append(head);
        }
        if (received.path == kMissingPath && received.map) {
            QByteArray chunk;
            // A chunk's identity is the hex hashes of its parts, each followed by a comma: two
            // parts make a key of 130 characters. The same parts in another order count as a
            // different chunk.
            for (const QCborValue& part : received.map->value(7).toArray())
                chunk += blake3(part.toByteArray()).toHex() + ',';
            if (!m_chunkRequests.contains(chunk))
                m_chunkOrder.append(chunk);
            ++m_chunkRequests[chunk];
        }
        // Done under the same lock as the recording, so answers queued for a path are handed out
        // in the order in which its requests are logged.
        canned = takeAnswer(received);
        const int inFlight = ++m_inFlight[received.path];
        m_maxInFlight[received.path] = std::max(m_maxInFlight.value(received.path), inFlight);
    }
    // The request counts as in flight until its answer is made.
    const auto done = [this, path = received.path](void*) {
        // Locks the mutex, so the guard below must be destroyed while handle does not hold it. The
        // lock taken for serve sits in an inner block for that reason.
        std::lock_guard lock(m_mutex);
        --m_inFlight[path];
    };
    // The pointer only has to be non-null for the deleter to run; the server itself is not
    // deleted. This way each return below counts the request down once.
    const std::unique_ptr<void, decltype(done)> inFlightGuard(this, done);

    // The wait comes first, so a delay or a stall can be combined with any other kind of canned
    // answer. A false result means that the server is stopping.
    if (canned && !wait(*canned)) {
        response.status = 503;
        return;
    }
    if (canned && canned->hangUp) {
        hangUp(request);
        return;
    }
    // Set before the kinds of answer part ways, so a canned header also goes out with the
    // service's own reply or an endless body.
    if (canned) {
        for (const auto& [name, value] : canned->headers)
            response.set_header(name.toStdString(), value.toStdString());
    }
    if (canned && canned->endless) {
        // A gzip head, then stored deflate blocks of zeros for as long as the client reads.
        auto endless = [this, started = false](size_t, httplib::DataSink& sink) mutable {
            // The gzip head must come once, before the first block. The flag lives in the lambda's
            // own copy, so each response starts afresh.
            if (!started) {
                started = true;
                if (!sink.write("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10))
                    return false;
            }
            // A stored block (not final) of 65535 zero bytes.
            static const std::string block =
                std::string("\x00\xff\xff\x00\x00", 5) + std::string(65535, '\0');
            {
                // The library calls this after handle has returned, when m_wake can no longer
                // reach it, so it looks at m_stopping before each block; otherwise a client that
                // keeps reading would keep the destructor waiting. The lock is gone again before
                // the write, which may block on a slow client.
                std::lock_guard lock(m_mutex);
                if (m_stopping)
                    return false;
            }
            return sink.write(block.data(), block.size());
        };
        if (canned->announcedLength)
            response.set_content_provider(
                static_cast<size_t>(*canned->announcedLength), "application/cbor+gzip",
                [endless](size_t offset, size_t, httplib::DataSink& sink) mutable {
                    return endless(offset, sink);
                });
        else
            response.set_chunked_content_provider("application/cbor+gzip", std::move(endless));
        return;
    }
    if (canned && canned->drop) {
        // Promise a body, send half of it, and fail: the connection closes mid-response.
        response.set_content_provider(64, "application/cbor+gzip",
                                      [](size_t, size_t, httplib::DataSink& sink) {
                                          // Of the 64 bytes announced, 8 go out. Returning false
                                          // then makes the library give up the response, so the
                                          // client finds the body 56 bytes short.
                                          sink.write("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8);
                                          return false;
                                      });
        return;
    }

    Reply reply;
    // A canned body or status replaces the service's logic altogether: a canned 500 for an upload
    // stores nothing. Only an answer with neither falls through to serve.
    if (canned && canned->body) {
        reply = {canned->status.value_or(200), *canned->body, canned->contentType};
    } else if (canned && canned->status) {
        reply = {*canned->status, QByteArray("status ") + QByteArray::number(*canned->status),
                 "text/plain"};
    } else {
        // serve and the methods below it read and change the stored state without locking, so the
        // mutex is taken here for the whole of it.
        std::lock_guard lock(m_mutex);
        reply = serve(received);
    }
    response.status = reply.status;
    // These statuses carry no body; one sent anyway would be read as the start of the next
    // response on the connection.
    if (reply.status != 204 && reply.status != 304)
        response.set_content(reply.body.toStdString(), reply.contentType.toStdString());
}

void PublicationTestServer::hangUp(const httplib::Request& request) const {
    // The server library keeps its sockets to itself: the one that request came on is the
    // descriptor whose ends are this server's port and the client's.
    DIR* descriptors = ::opendir("/proc/self/fd");
    if (!descriptors)
        return;
    while (const dirent* entry = ::readdir(descriptors)) {
        bool isNumber = false;
        const int fd = QByteArray(entry->d_name).toInt(&isNumber);
        // Skips the entries for the directory itself and its parent, which are not numbers.
        if (!isNumber)
            continue;
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t localSize = sizeof local;
        socklen_t peerSize = sizeof peer;
        // Files and pipes fail the first call and the listening socket, which has no peer, fails
        // the second, so connected IPv4 sockets remain.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 ||
            local.sin_family != AF_INET || peer.sin_family != AF_INET)
            continue;
        // A client in this same process holds the other end of the connection, but with the two
        // ports swapped, so only the server's end matches. It is shut down rather than closed
        // because the library still owns the descriptor and will close it; closing it here could
        // let the number be reused in between.
        if (ntohs(local.sin_port) == m_port && ntohs(peer.sin_port) == request.remote_port) {
            ::shutdown(fd, SHUT_RDWR);
            break;
        }
    }
    ::closedir(descriptors);
}

// The checks run from the outside in: path and method, content type, then the body. The two GET
// cases come first because they carry no body and would fail the POST check.
PublicationTestServer::Reply PublicationTestServer::serve(const ReceivedRequest& request) {
    if (request.method == QLatin1String("GET") && request.path == kDiscoveryPath)
        return {200, m_discoveryDocument, "application/json"};
    if (request.method == QLatin1String("GET") && request.path == m_keyRequest.pollPath)
        return poll(request);
    if (request.method != QLatin1String("POST") ||
        !request.path.startsWith(QLatin1String("/api/0/")))
        return {404, "not found", "text/plain"};
    // Compares the whole value, so a content type with a parameter added is refused as well.
    if (request.header("Content-Type") != kCborGzip)
        return {415, "expected application/cbor+gzip", "text/plain"};
    // From here on the map is known to be set, and the handlers below use it without asking again.
    if (!request.map)
        return {400, "undecodable body: " + request.decodeError.toUtf8(), "text/plain"};
    // Comes before serveApi because a client asking for a key has none yet: key 1 of this request
    // is the client's name, not an API key.
    if (request.path == kRequestKeyPath)
        return requestKey(request);
    return serveApi(request);
}

PublicationTestServer::Reply PublicationTestServer::serveApi(const ReceivedRequest& request) {
    const QCborValue apiKey = request.map->value(1);
    // While no accepted key has been set, any non-empty string passes.
    if (!apiKey.isString() || apiKey.toString().isEmpty() ||
        (m_acceptedApiKey && apiKey.toString() != *m_acceptedApiKey))
        return {401, framed(failure(QStringLiteral("Invalid API key"))), kCborGzip};
    // Answered before the domain is looked at, since listing teams concerns no single domain.
    if (request.path == kTeamsPath)
        return teams();

    const QString domain = request.text(5);
    if (domain.isEmpty())
        return {200, framed(failure(QStringLiteral("No domain given"))), kCborGzip};
    if (const auto problem = teamProblem(request, domain)) {
        QCborMap answer = failure(*problem);
        // A refused suggest still carries its usual fields, false for the bundle being present and
        // an empty list of parts. Refusals of this kind travel with status 200; the map tells the
        // client of the failure.
        if (request.path == kSuggestPath) {
            answer.insert(5, false);
            answer.insert(6, QCborArray());
        }
        return {200, framed(answer), kCborGzip};
    }
    if (request.path == kSuggestPath)
        return suggest(request, domain);
    if (request.path == kBundlePath)
        return bundle(request);
    if (request.path == kMissingPath)
        return missing(request);
    if (request.path == kFinalizePath)
        return finalize(request, domain);
    return {404, "not found", "text/plain"};
}

// A domain without a requirement passes whatever team the request names.
std::optional<QString> PublicationTestServer::teamProblem(const ReceivedRequest& request,
                                                          const QString& domain) const {
    if (!m_teamRequirements.contains(domain))
        return std::nullopt;
    const QString teamId = request.text(2);
    if (teamId.isEmpty())
        return QStringLiteral("Domain %1 requires a team ID").arg(domain);
    if (teamId != m_teamRequirements.value(domain))
        return QStringLiteral("Team %1 may not publish %2").arg(teamId, domain);
    return std::nullopt;
}

// Lists a part once even if the bundle names it several times. An unknown bundle also gives an
// empty list, just like a complete one, so callers make sure first that the bundle is stored.
QList<QByteArray> PublicationTestServer::missingParts(const QByteArray& bundleHash) const {
    QList<QByteArray> result;
    for (const QByteArray& part : m_bundles.value(bundleHash)) {
        if (!m_parts.contains(part) && !result.contains(part))
            result.append(part);
    }
    return result;
}

PublicationTestServer::Reply PublicationTestServer::suggest(const ReceivedRequest& request,
                                                            const QString& domain) {
    const QByteArray hash = request.bytes(6);
    if (hash.size() != 32)
        return {200, framed(failure(QStringLiteral("Invalid bundle hash"))), kCborGzip};
    const bool present = m_bundles.contains(hash);
    const QList<QByteArray> lacking = present ? missingParts(hash) : QList<QByteArray>();
    // Naming a part as lacking is what allows its upload: missing turns away a hash that was not
    // entered here or in bundle.
    for (const QByteArray& part : lacking)
        m_requestedParts.insert(part);
    QCborMap answer{{1, true}, {5, present}, {6, byteStrings(lacking)}};
    // A domain with nothing live yields an empty value here, which cannot equal a hash already
    // checked to be 32 bytes long.
    if (m_live.value(domain) == hash)
        answer.insert(4, QCborArray{QStringLiteral("%1 already serves this bundle").arg(domain)});
    return {200, framed(answer), kCborGzip};
}

PublicationTestServer::Reply PublicationTestServer::bundle(const ReceivedRequest& request) {
    const QByteArray bytes = request.bytes(6);
    const std::optional<QList<QByteArray>> parts = bundleParts(bytes);
    if (!parts)
        return {200, framed(failure(QStringLiteral("Invalid bundle"))), kCborGzip};
    const QByteArray hash = blake3(bytes);
    m_bundles.insert(hash, *parts);
    const QList<QByteArray> lacking = missingParts(hash);
    for (const QByteArray& part : lacking)
        m_requestedParts.insert(part);
    // Key 5 holds the bundle's hash in this reply, whereas in the reply to suggest it is a
    // boolean.
    return {200, framed(QCborMap{{1, true}, {5, hash}, {6, byteStrings(lacking)}}), kCborGzip};
}

PublicationTestServer::Reply PublicationTestServer::missing(const ReceivedRequest& request) {
    const QCborValue contents = request.map->value(7);
    if (!contents.isArray())
        return {200, framed(failure(QStringLiteral("No parts given"))), kCborGzip};
    QCborArray errors;
    int stored = 0;
    // Parts are judged one by one and good ones stay stored when others fail. Of three parts with
    // one not asked for, two are stored, key 1 is false, and the reply holds one error along with
    // the count of 2.
    for (const QCborValue& element : contents.toArray()) {
        if (!element.isByteArray()) {
            errors.append(QStringLiteral("A part is not a byte string"));
            continue;
        }
        const QByteArray content = element.toByteArray();
        const QByteArray hash = blake3(content);
        if (!m_requestedParts.contains(hash)) {
            errors.append(QStringLiteral("Part %1 was not requested").arg(hex(hash)));
            continue;
        }
        // A hash stays in m_requestedParts after its upload, so a client may send a part again
        // after a lost reply. The repeat counts as stored but does not enter the order list twice.
        if (!m_parts.contains(hash))
            m_partOrder.append(hash);
        m_parts.insert(hash, content);
        ++stored;
    }
    QCborMap answer{{1, errors.isEmpty()},
                    {4, QCborArray{QStringLiteral("Stored %1 parts").arg(stored)}}};
    if (!errors.isEmpty())
        answer.insert(2, errors);
    return {200, framed(answer), kCborGzip};
}

PublicationTestServer::Reply PublicationTestServer::finalize(const ReceivedRequest& request,
                                                             const QString& domain) {
    const QByteArray hash = request.bytes(6);
    if (!m_bundles.contains(hash))
        return {200, framed(failure(QStringLiteral("Unknown bundle %1").arg(hex(hash)))),
                kCborGzip};
    // A domain goes live only when the bundle is complete. A refusal leaves m_live untouched, so
    // the domain keeps serving its former bundle.
    const auto lacking = missingParts(hash);
    if (!lacking.isEmpty())
        return {200,
                framed(failure(
                    QStringLiteral("Bundle %1 lacks %2 parts").arg(hex(hash)).arg(lacking.size()))),
                kCborGzip};
    m_live.insert(domain, hash);
    return {200,
            framed(QCborMap{{1, true}, {4, QCborArray{QStringLiteral("%1 is live").arg(domain)}}}),
            kCborGzip};
}

PublicationTestServer::Reply PublicationTestServer::teams() {
    QCborArray list;
    for (const Team& team : m_teams) {
        // An unset id or name leaves its key out of the entry altogether, which lets tests try
        // clients on incomplete teams.
        QCborMap entry;
        if (team.id)
            entry.insert(1, *team.id);
        if (team.name)
            entry.insert(2, *team.name);
        list.append(entry);
    }
    QCborMap answer{{1, true}, {5, list}};
    if (m_adminUrl)
        answer.insert(6, *m_adminUrl);
    return {200, framed(answer), kCborGzip};
}

PublicationTestServer::Reply PublicationTestServer::requestKey(const ReceivedRequest& request) {
    if (!request.map->value(1).isString())
        return {200, framed(failure(QStringLiteral("No client name given"))), kCborGzip};
    const QString approvalUrl = m_keyRequest.approvalUrl.isEmpty()
                                    ? serviceUrl() + QStringLiteral("/approve/1")
                                    : m_keyRequest.approvalUrl;
    QCborMap answer{
        {1, true}, {5, approvalUrl}, {6, m_keyRequest.pollPath}, {7, m_keyRequest.secret}};
    if (m_keyRequest.requestId)
        answer.insert(8, *m_keyRequest.requestId);
    return {200, framed(answer), kCborGzip};
}

PublicationTestServer::Reply PublicationTestServer::poll(const ReceivedRequest& request) {
    // The secret arrives percent-encoded in the query; compare it decoded.
    const QString query = request.target.section(u'?', 1);
    QString secret;
    for (const QString& pair : query.split(u'&')) {
        // The 7 is the length of the prefix. Decoding turns %2B into a plus sign and leaves a bare
        // plus as it is, not as a space. If the field comes twice, the last one counts.
        if (pair.startsWith(QLatin1String("secret=")))
            secret = QUrl::fromPercentEncoding(pair.mid(7).toUtf8());
    }
    if (secret != m_keyRequest.secret)
        return {401, "invalid secret", "text/plain"};
    if (!m_keyRequest.approved) {
        // Long polling: hold the request for a while, then tell the client to ask again. The
        // caller holds m_mutex; waiting lends it out and takes it back.
        std::unique_lock lock(m_mutex, std::adopt_lock);
        // Ends early on approval or when the server stops. With a pollWait of zero it gives up at
        // once, and the client gets its 408 without a pause. Other requests can change the state
        // meanwhile.
        m_wake.wait_for(lock, m_keyRequest.pollWait,
                        [&] { return m_stopping || m_keyRequest.approved; });
        // Lets go of the lock object without unlocking the mutex. The guard in handle still owns
        // it and unlocks it later; without this line it would be unlocked twice.
        lock.release();
        // Asked again because the wait also ends by timeout or shutdown, and in both cases there
        // is no key to give.
        if (!m_keyRequest.approved)
            return {408, "not approved yet", "text/plain"};
    }
    return {200, m_keyRequest.key.toUtf8(), "text/plain; charset=utf-8"};
}

} // namespace vok::test
