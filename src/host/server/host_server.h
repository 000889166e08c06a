#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "host/protocol/api_base_url.h"

namespace vok::host {

class AccessLog;
class AdminConsole;
class CompressedParts;
class HostMetrics;
class KeyIssuer;
class ListeningSockets;
class LiveSites;
class PartStore;
class PublicationService;

// vok-host on the network: the publication API (and its discovery document) on one address,
// the live sites on another, both served by a few threads that take many keep-alive
// connections each.
class HostServer {
public:
    struct Address {
        std::string host = "127.0.0.1";
        std::uint16_t port = 0; // 0: any free port
    };

    struct Tls {
        QString certificateChainFile; // PEM: the server's certificate, then its issuers
        QString privateKeyFile;       // PEM
    };

    struct Options {
        Address api;
        Address sites;
        std::optional<Tls> tls; // for the API; none: plain HTTP
        int threads = 0;        // 0: one per core
        // The API's base URL as clients reach it; empty: made from the API's address.
        QString publicUrl;
        // Missing-parts uploads at once from one address (a launch makes three).
        int uploadsPerAddress = 16;
        // How long a poll for a key that is not approved yet is held before its 408.
        std::chrono::milliseconds pollHold{60'000};
        // Connections at once from one address (not counting trusted proxies); more are closed
        // as they come.
        int connectionsPerAddress = 256;
        // Proxies whose X-Forwarded-For header names the client (IP addresses).
        std::vector<std::string> trustedProxies;
        // Bytes of parts on their way in from callers whose key is not checked yet.
        quint64 unverifiedBytesPerAddress = quint64(32) << 20;
        quint64 unverifiedBytes = quint64(128) << 20;
        // Memory that request bodies take as they are read and unpacked, in all.
        quint64 requestMemory = quint64(200) << 20;
        // How long a request or an answer may not move before its connection is closed.
        std::chrono::milliseconds stall{60'000};
        // Where each answered request is counted and logged; none: not counted, not logged.
        HostMetrics* metrics = nullptr;
        AccessLog* accessLog = nullptr;
    };

    HostServer(PublicationService& service, KeyIssuer& keys, AdminConsole& admin, LiveSites& sites,
               const PartStore& parts, CompressedParts& compressed, Options options);
    ~HostServer();
    HostServer(const HostServer&) = delete;
    HostServer& operator=(const HostServer&) = delete;

    // Raises the limit of open files to what the system allows and listens on both addresses:
    // on a socket of handed that listens there, else on one bound here. Throws Exception saying
    // which address and why when it cannot, or naming a socket of handed that listens on
    // neither.
    void listen(ListeningSockets handed);
    std::uint16_t apiPort() const;
    std::uint16_t sitesPort() const;
    QString apiUrl() const;
    // The API's URL as each request names it (see ApiBaseUrl).
    ApiBaseUrl apiBaseUrl() const;
    QString sitesUrl() const;
    // Connections open on both addresses now; from any thread.
    std::uint64_t openConnections() const;

    // Serves until stop() is called, or until drain() has ended every connection.
    void run();
    // Ends run() at once, cutting what is being served. From any thread.
    void stop();
    // Stops taking connections and lets each one finish: a request under way is answered, a
    // request that comes is answered as the connection's last, and a connection that waits for
    // a request is closed after a moment. run() returns once none is left, or after bound,
    // cutting what is left then. From any thread.
    void drain(std::chrono::milliseconds bound);

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace vok::host
