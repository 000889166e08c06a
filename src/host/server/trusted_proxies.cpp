#include "host/server/trusted_proxies.h"

#include <algorithm>
#include <stdexcept>

#include "host/server/http_exchange.h"

namespace vok::host {

TrustedProxies::TrustedProxies(const std::vector<std::string>& addresses) {
    for (const std::string& text : addresses) {
        boost::system::error_code ec;
        const auto address =
            boost::asio::ip::make_address(std::string(trimmedValue(std::string_view(text))), ec);
        if (ec)
            throw std::invalid_argument(text);
        m_addresses.push_back(plain(address));
    }
}

boost::asio::ip::address TrustedProxies::plain(const boost::asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    return address;
}

bool TrustedProxies::trusts(const boost::asio::ip::address& address) const {
    return std::find(m_addresses.begin(), m_addresses.end(), plain(address)) != m_addresses.end();
}

boost::asio::ip::address TrustedProxies::clientOf(const boost::asio::ip::address& peer,
                                                  std::string_view forwardedFor) const {
    boost::asio::ip::address client = plain(peer);
    if (!trusts(client))
        return client;
    // From the nearest hop outwards: each trusted proxy vouches for the one before it, and the
    // first address that is not a trusted proxy is the client. An entry that is not an address
    // ends the walk: what the last trusted hop saw is all that is known.
    while (!forwardedFor.empty()) {
        const auto comma = forwardedFor.rfind(',');
        const std::string_view entry = trimmedValue(
            comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1));
        forwardedFor =
            comma == std::string_view::npos ? std::string_view() : forwardedFor.substr(0, comma);
        boost::system::error_code ec;
        const auto address = boost::asio::ip::make_address(std::string(entry), ec);
        if (ec)
            break;
        client = plain(address);
        if (!trusts(client))
            break;
    }
    return client;
}

} // namespace vok::host
