/*
 * Recognises a proxy's certificate question and picks its status from the live sites. asks()
 * judges the sender and the named site, while answer() reads only the query. answer() does not
 * check who sent it, so asks() has to be consulted first.
 */
#include "host/server/tls_allowance.h"

#include <QUrl>
#include <QUrlQuery>

#include "host/protocol/api_request.h"
#include "host/server/trusted_proxies.h"
#include "host/sites/live_sites.h"

namespace vok::host {

TlsAllowance::TlsAllowance(const LiveSites& sites, const TrustedProxies& proxies,
                           const QString& publicUrl)
    : m_sites(sites), m_proxies(proxies),
      m_apiName(QUrl(publicUrl).host(QUrl::EncodeUnicode).toLower()) {}

bool TlsAllowance::asks(const boost::asio::ip::address& peer, const QString& site,
                        bool forwarded) const {
    if (forwarded || !(site.isEmpty() || ApiRequest::isReservedName(site)))
        return false;
    const boost::asio::ip::address asker = TrustedProxies::plain(peer);
    return asker.is_loopback() || m_proxies.trusts(asker);
}

int TlsAllowance::answer(std::string_view target) const {
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos)
        return 400;
    const QUrlQuery query(QString::fromUtf8(target.substr(question + 1)));
    const QStringList domains =
        query.allQueryItemValues(QStringLiteral("domain"), QUrl::FullyDecoded);
    if (domains.size() != 1)
        return 400;
    // A name as a client may send it: in any case, with the root's dot.
    QString name = domains.front().toLower();
    // "Example.com." becomes "example.com" here, before the checks and the lookup that compare it.
    if (name.endsWith(u'.'))
        name.chop(1);
    // Tested before the API's name, so a reserved name gets 403 even if it is that name.
    if (!ApiRequest::isDomainName(name) || ApiRequest::isReservedName(name))
        return 403;
    if (name == m_apiName || m_sites.site(name))
        return 200;
    return 403;
}

} // namespace vok::host
