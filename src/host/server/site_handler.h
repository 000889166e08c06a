#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "host/server/http_exchange.h"
#include "host/server/tls_allowance.h"
#include "host/storage/part_store.h"

namespace vok::host {

class CompressedParts;
class LiveSites;
class SiteIndex;
class WorkerPool;

// Answers the requests of the sites' address from the live releases: each by its Host header,
// the bytes of small files (or of their compressed forms) from memory, larger ones straight
// from the part store's files to the socket, so that a connection holds no copy of what it
// sends, however slowly its peer reads. A TLS proxy in front asks it too, before it orders a
// certificate for a name (TlsAllowance). What the loop cannot have from this machine at once (a
// part of an object store that is not cached here yet) is asked for on another thread, which the
// request awaits: the loops never wait on the network.
class SiteHandler {
public:
    // What a connection remembers between its requests.
    struct Connection {
        // A page and what it loads come over one connection within moments: for a while after
        // a request for a page, the connection's requests are answered from that page's
        // release, so that a release going live meanwhile never mixes into a page.
        std::string pinnedHost; // the Host header as sent
        std::shared_ptr<const SiteIndex> pinnedSite;
        std::string pinnedName; // the site's domain; empty when the host names no live site
        std::chrono::steady_clock::time_point pinnedAt;
        std::string head; // the head of the answer being sent, kept for the next one
    };

    // work: the threads on which requests wait for what parts cannot give at once; stall: how
    // long an answer may not move before its connection is closed.
    SiteHandler(LiveSites& sites, const PartStore& parts, CompressedParts& compressed,
                WorkerPool& work, TlsAllowance tls,
                std::chrono::milliseconds stall = kDefaultStall);

    // Answers one request whose head has been read from peer; false when the connection failed
    // or is to be closed.
    asio::awaitable<bool> serve(beast::tcp_stream& stream, HttpRequest& request,
                                Connection& connection, const asio::ip::address& peer);

private:
    std::shared_ptr<const SiteIndex> siteFor(beast::string_view host, beast::string_view target,
                                             Connection& connection) const;
    // The size of part, asked on a worker; -1 when the store does not give it.
    asio::awaitable<qint64> sizeFromStore(QString part) const;
    // A reader of part in form: at once when it is on this machine, else from a worker; null
    // when the store does not give it.
    asio::awaitable<std::unique_ptr<PartReader>> open(QString part, PartForm form) const;
    // Why the store does not give part (from a worker).
    asio::awaitable<QString> problemWith(QString part) const;

    LiveSites& m_sites;
    const PartStore& m_parts;
    CompressedParts& m_compressed;
    WorkerPool& m_work;
    TlsAllowance m_tls;
    std::chrono::milliseconds m_stall;
};

} // namespace vok::host
