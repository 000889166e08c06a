#pragma once

#include <string_view>

#include <QString>

#include <boost/asio/ip/address.hpp>

namespace vok::host {

class LiveSites;
class TrustedProxies;

// Tells a TLS proxy in front of the sites (Caddy's on-demand TLS) whether to order a
// certificate for a name a client asked it for: GET /tls-allowed?domain=NAME on the sites'
// address. Only the names served here get one, so that nobody can make the proxy order
// certificates for names of their choosing and spend the authority's limits on them. The proxy
// asks on every handshake for a name it holds no certificate for, so the answer comes from the
// live sites in memory.
class TlsAllowance {
public:
    static constexpr std::string_view kPath = "/tls-allowed";

    // publicUrl: where clients reach the API through the proxy, whose name the proxy serves
    // too; empty when there is none.
    TlsAllowance(const LiveSites& sites, const TrustedProxies& proxies, const QString& publicUrl);

    // Whether a GET of kPath is the proxy's question rather than a request for a site's file of
    // that name: asked of a Host that names no site (the proxy names vok-host by its address),
    // by this machine or a trusted proxy for itself. A request that a proxy forwards for a
    // client carries X-Forwarded-For (forwarded) and is a client's, like one from anywhere else.
    // site: the site the Host header names, empty when it names none.
    bool asks(const boost::asio::ip::address& peer, const QString& site, bool forwarded) const;

    // The status of the answer to a target "/tls-allowed?domain=NAME": 200 for a domain with a
    // live release or the API's name, 403 for any other name, 400 for a query without exactly
    // one domain.
    int answer(std::string_view target) const;

private:
    const LiveSites& m_sites;
    const TrustedProxies& m_proxies;
    QString m_apiName;
};

} // namespace vok::host
