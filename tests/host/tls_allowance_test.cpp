#include <memory>

#include <QCborMap>

#include <gtest/gtest.h>

#include "host/protocol/bundle_tree.h"
#include "host/server/tls_allowance.h"
#include "host/server/trusted_proxies.h"
#include "host/sites/live_sites.h"
#include "host/sites/site_index.h"
#include "protocol/cbor_writer.h"

namespace vok::host {
namespace {

using boost::asio::ip::make_address;

// A certificate is ordered only for what is served here: a proxy that got one for any name it
// was asked for would let anyone spend the authority's limits, and vok-host's own answers must
// not hand that choice to the client through the path or the Host header.
class TlsAllowanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const BundleTree empty = BundleTree::read(CborWriter::encode(QCborMap{{1, QCborMap{}}}));
        m_sites.publish(QStringLiteral("blog.example"),
                        std::make_shared<const SiteIndex>(1, empty));
    }

    LiveSites m_sites;
    TrustedProxies m_proxies{{"10.0.0.2"}};
    TlsAllowance m_allowance{m_sites, m_proxies,
                             QStringLiteral("https://Publish.Example:8443/base")};
};

TEST_F(TlsAllowanceTest, OnlyLiveDomainsAndTheApisNameAreAllowed) {
    const struct {
        const char* target;
        int status;
    } cases[] = {
        {"/tls-allowed?domain=blog.example", 200},
        {"/tls-allowed?domain=BLOG.Example.", 200}, // any case, the root's dot
        {"/tls-allowed?domain=blog%2Eexample", 200},
        {"/tls-allowed?domain=publish.example", 200}, // the API's name, from its public URL
        {"/tls-allowed?domain=www.blog.example", 403},
        {"/tls-allowed?domain=example", 403},
        {"/tls-allowed?domain=other.example", 403},
        {"/tls-allowed?domain=127.0.0.1", 403}, // addresses and localhost name a machine
        {"/tls-allowed?domain=blog.example.localhost", 403},
        {"/tls-allowed?domain=localhost", 403},
        {"/tls-allowed?domain=blog.example%00.evil", 403},
        {"/tls-allowed?domain=blog.example%2F..", 403},
        {"/tls-allowed?domain=", 403},
        {"/tls-allowed", 400},
        {"/tls-allowed?name=blog.example", 400},
        {"/tls-allowed?domain=other.example&domain=blog.example", 400}, // one name per question
    };
    for (const auto& c : cases)
        EXPECT_EQ(m_allowance.answer(c.target), c.status) << c.target;
    // A domain is allowed from the moment its first release goes live.
    m_sites.publish(QStringLiteral("other.example"), m_sites.site(QStringLiteral("blog.example")));
    EXPECT_EQ(m_allowance.answer("/tls-allowed?domain=other.example"), 200);
}

TEST_F(TlsAllowanceTest, OnlyThisMachineAndTrustedProxiesAskForThemselves) {
    const struct {
        const char* peer;
        const char* site; // what the Host header names
        bool forwarded;
        bool asks;
    } cases[] = {
        {"127.0.0.1", "", true, false}, // a client's request that a proxy forwarded
        {"127.0.0.1", "", false, true},
        {"127.0.0.1", "127.0.0.1", false, true},
        {"127.0.0.1", "localhost", false, true},
        {"::1", "", false, true},
        {"::ffff:127.0.0.1", "", false, true},
        {"127.0.0.9", "", false, true},
        {"10.0.0.2", "10.0.0.5", false, true}, // a trusted proxy on another machine
        {"10.0.0.2", "10.0.0.5", true, false},
        {"10.0.0.3", "10.0.0.5", false, false}, // anyone else gets the sites' answer
        {"203.0.113.9", "", false, false},
        {"127.0.0.1", "blog.example", false, false}, // a site's own file of that name
        {"127.0.0.1", "other.example", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m_allowance.asks(make_address(c.peer), QString::fromLatin1(c.site), c.forwarded),
                  c.asks)
            << c.peer << " for " << c.site << (c.forwarded ? ", forwarded" : "");
}

} // namespace
} // namespace vok::host
