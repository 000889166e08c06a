#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace vok::host {

// The proxies in front of vok-host whose X-Forwarded-For header is believed: from one of them,
// a request's client is the last address of that header that is not itself a trusted proxy;
// from any other peer the header is ignored, so that nobody can choose the address their
// requests are counted against.
class TrustedProxies {
public:
    TrustedProxies() = default;
    // Throws std::invalid_argument naming an entry that is not an IP address.
    explicit TrustedProxies(const std::vector<std::string>& addresses);

    bool empty() const { return m_addresses.empty(); }
    bool trusts(const boost::asio::ip::address& address) const;

    // The client of a request from peer that carried forwardedFor (every X-Forwarded-For field
    // of the request, joined with commas; empty when it had none).
    boost::asio::ip::address clientOf(const boost::asio::ip::address& peer,
                                      std::string_view forwardedFor) const;

    // An address as one client: an IPv4 address that reached an IPv6 socket is that IPv4
    // address.
    static boost::asio::ip::address plain(const boost::asio::ip::address& address);

private:
    std::vector<boost::asio::ip::address> m_addresses;
};

} // namespace vok::host
