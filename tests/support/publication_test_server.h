#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <QByteArray>
#include <QCborMap>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "support/test_certificates.h"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
} // namespace httplib

namespace vok::test {

// One request as the server received it.
struct ReceivedRequest {
    QString method;
    QString path;   // without the query
    QString target; // path and query exactly as sent
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;                               // as received
    qint64 bodySize = 0;                           // kept also when the body is not
    std::optional<QByteArray> cbor;                // the body's gzip content, when the body is gzip
    std::optional<QCborMap> map;                   // the decoded CBOR, when it is a map
    QString decodeError;                           // why the body did not decode to a map
    std::chrono::steady_clock::time_point arrived; // when its body was in

    QByteArray header(const QByteArray& name) const;
    // The map's keys in the order they were written.
    QList<qint64> keys() const;
    QString text(qint64 key) const;
    QByteArray bytes(qint64 key) const;
};

// A canned answer that replaces the service's own for an endpoint.
struct Answer {
    std::optional<int> status;      // none: the service's own status
    std::optional<QByteArray> body; // none: the service's own body (a short text with a status)
    QByteArray contentType = "application/cbor+gzip";
    std::chrono::milliseconds delay{0}; // wait this long, then answer
    bool stall = false;                 // never answer, until releaseStalled() or the server stops
    bool drop = false;    // send the head and half the body, then close the connection
    bool hangUp = false;  // close the connection without a byte of an answer
    bool endless = false; // status 200 and a gzip body that never ends
    // With endless: the head announces this Content-Length (none: the body is chunked).
    std::optional<qint64> announcedLength;
    QList<std::pair<QByteArray, QByteArray>> headers; // sent besides the usual ones
    // Only requests for which this holds get the answer (others get the next answer given, or
    // the service's own); none: every request.
    std::function<bool(const ReceivedRequest&)> when;

    static Answer withStatus(int status);
    static Answer withMap(const QCborMap& map, int status = 200); // gzip + CBOR, as the service
    static Answer withBody(QByteArray body, int status = 200,
                           QByteArray contentType = "application/cbor+gzip");
    static Answer delayed(std::chrono::milliseconds delay); // then the service's own answer
    static Answer stalled();
    static Answer dropped();
    static Answer hungUp();      // the connection closes as soon as the request is in
    static Answer endlessBody(); // a gzip stream that keeps coming until the client gives up
    // status 200, "Content-Length: <length>" and a gzip stream that keeps coming
    static Answer announcedBody(qint64 length);
    // status, and the Retry-After header with value
    static Answer retryAfter(int status, QByteArray value);
    // status 200, a map of success true and count error, warning and information messages each,
    // of one letter ("e", "w", "i"): a small body that unpacks to millions of log lines
    static Answer manyMessages(int count);
    static Answer notGzip();       // status 200, a body that is plain text
    static Answer truncatedGzip(); // status 200, a valid answer cut inside its gzip stream
    static Answer invalidCbor();   // status 200, gzip of bytes that are not CBOR
    static Answer notAMap();       // status 200, gzip of a CBOR array
    static Answer wrongTypes();    // status 200, a map whose keys hold values of the wrong types
};

// A local stand-in for a web-publication service: HTTPS on 127.0.0.1 with a free port, on its own
// threads. It speaks the protocol (discovery, suggest, bundle, missing, finalize, teams,
// request-key and its poll) with real state: parts stored by their BLAKE3 hash (only those it
// asked for), bundles by theirs, domains finalized to bundles. Tests can replace any endpoint's
// answer, require a team for a domain, list teams, and read back every request.
class PublicationTestServer {
public:
    static constexpr int kAlways = -1;

    static inline const QString kDiscoveryPath =
        QStringLiteral("/.well-known/web-publication-protocol");
    static inline const QString kSuggestPath = QStringLiteral("/api/0/suggest");
    static inline const QString kBundlePath = QStringLiteral("/api/0/bundle");
    static inline const QString kMissingPath = QStringLiteral("/api/0/missing");
    static inline const QString kFinalizePath = QStringLiteral("/api/0/finalize");
    static inline const QString kTeamsPath = QStringLiteral("/api/0/teams");
    static inline const QString kRequestKeyPath = QStringLiteral("/api/0/request-key");

    struct Team {
        std::optional<QString> id;
        std::optional<QString> name;
    };

    struct KeyRequest {
        QString approvalUrl; // empty: <serviceUrl>/approve/<id>
        QString pollPath = QStringLiteral("/api/0/request-key/poll/1");
        QString secret = QStringLiteral("s3cret+/=");
        std::optional<QString> requestId = QStringLiteral("REQ-1");
        QString key = QStringLiteral("issued-api-key");
        bool approved = true; // not approved: polls answer 408 after pollWait
        std::chrono::milliseconds pollWait{0};
    };

    explicit PublicationTestServer(const CertificateChain& certificates = testCertificates());
    ~PublicationTestServer();
    PublicationTestServer(const PublicationTestServer&) = delete;
    PublicationTestServer& operator=(const PublicationTestServer&) = delete;

    int port() const { return m_port; }
    QString serviceUrl() const; // "https://127.0.0.1:<port>"
    QString url(const QString& path) const { return serviceUrl() + path; }

    // The discovery document served (status 200, JSON). By default it offers "trenno/0" with
    // "url" = serviceUrl().
    void setDiscoveryDocument(QByteArray json);

    // The next `times` requests to path (that answer.when accepts) get answer instead of the
    // service's own answer; answers given for one path are used in the order given.
    void setAnswer(const QString& path, Answer answer, int times = kAlways);
    void clearAnswers();
    // Lets every stalled request go on to its answer.
    void releaseStalled();

    // Service state.
    void setAcceptedApiKey(QString apiKey); // other keys get 401; by default every key passes
    void requireTeam(QString domain, QString teamId);
    void setTeams(QList<Team> teams, std::optional<QString> adminUrl = std::nullopt);
    void storePart(const QByteArray& content);
    // Keeps a bundle (the CBOR bytes a launch sends) as if it had been uploaded, without its
    // parts. Returns false for bytes that are not a bundle.
    bool storeBundle(const QByteArray& bytes);
    void setKeyRequest(KeyRequest request);
    void approveKeyRequest(); // a waiting poll then answers with the key

    QStringList storedPartHashes() const; // hex, in the order stored
    bool hasBundle(const QString& hashHex) const;
    std::optional<QString> liveBundle(const QString& domain) const;

    // What arrived, in arrival order (recorded before any canned delay or stall).
    QList<ReceivedRequest> requests() const;
    QList<ReceivedRequest> requests(const QString& path) const;
    int requestCount(const QString& path) const;
    // How many requests to the missing-parts endpoint carried each chunk, a chunk being the
    // parts of one request (in the order the chunks first came). Counted as the requests
    // arrive, also those that are then dropped or never answered.
    QList<int> chunkRequestCounts() const;
    // The bytes of the bodies of every request to path, as they came over the wire.
    qint64 receivedBodyBytes(const QString& path) const;
    // The most requests to path that were being handled at the same time.
    int maxInFlight(const QString& path) const;
    void clearRequests(); // also forgets the in-flight peaks
    // Whether requests() keeps the bodies (on by default; benchmarks send hundreds of MB).
    void setRecordBodies(bool record);

    static QByteArray blake3(const QByteArray& data);

private:
    struct CannedAnswer {
        Answer answer;
        int remaining;
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType;
    };

    void handle(const httplib::Request& request, httplib::Response& response);
    // Closes the connection that request came on, at once and without an answer.
    void hangUp(const httplib::Request& request) const;
    std::optional<Answer> takeAnswer(const ReceivedRequest& request);
    // Waits for a delay or a stall; false when the server stops meanwhile.
    bool wait(const Answer& answer);
    Reply serve(const ReceivedRequest& request); // with m_mutex held
    Reply serveApi(const ReceivedRequest& request);
    Reply suggest(const ReceivedRequest& request, const QString& domain);
    Reply bundle(const ReceivedRequest& request);
    Reply missing(const ReceivedRequest& request);
    Reply finalize(const ReceivedRequest& request, const QString& domain);
    Reply teams();
    Reply requestKey(const ReceivedRequest& request);
    Reply poll(const ReceivedRequest& request);
    std::optional<QString> teamProblem(const ReceivedRequest& request, const QString& domain) const;
    QList<QByteArray> missingParts(const QByteArray& bundleHash) const;

    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
    int m_port = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    quint64 m_releases = 0;

    QByteArray m_discoveryDocument;
    QHash<QString, QList<CannedAnswer>> m_answers;
    QList<ReceivedRequest> m_requests;
    std::atomic<bool> m_recordBodies = true;
    QHash<QString, int> m_inFlight;
    QHash<QString, int> m_maxInFlight;
    QHash<QByteArray, int> m_chunkRequests; // the chunk's part hashes, joined -> requests
    QList<QByteArray> m_chunkOrder;

    std::optional<QString> m_acceptedApiKey;
    QHash<QString, QString> m_teamRequirements; // domain -> team ID
    QList<Team> m_teams;
    std::optional<QString> m_adminUrl;
    KeyRequest m_keyRequest;

    QHash<QByteArray, QByteArray> m_parts; // hash -> content
    QList<QByteArray> m_partOrder;
    QSet<QByteArray> m_requestedParts; // hashes reported missing, the only ones accepted
    QHash<QByteArray, QList<QByteArray>> m_bundles; // bundle hash -> part hashes it names
    QHash<QString, QByteArray> m_live;              // domain -> bundle hash
};

} // namespace vok::test
