/*
 * Pins down two pieces of the host server with plain in-memory checks. The proxy list turns a
 * connection's peer address and its forwarded-for text into the client address. The budget hands
 * out shares per address key, and a share's amount counts towards both its key's limit and the
 * overall limit until the share is released or destroyed.
 */
#include <gtest/gtest.h>

#include "host/server/address_budget.h"
#include "host/server/trusted_proxies.h"

namespace vok::host {
namespace {

using boost::asio::ip::make_address;

TEST(TrustedProxiesTest, TheClientIsTheLastAddressThatNoTrustedProxyGave) {
    const TrustedProxies proxies({"127.0.0.1", "10.0.0.2", "::1"});
    struct Case {
        const char* peer;
        const char* forwardedFor;
        const char* client;
    };
    const Case cases[] = {
        {"127.0.0.1", "", "127.0.0.1"},                            // nothing forwarded
        {"127.0.0.1", "203.0.113.7", "203.0.113.7"},               // one hop
        {"127.0.0.1", "198.51.100.1, 203.0.113.7", "203.0.113.7"}, // the client's own header
        {"127.0.0.1", "203.0.113.7, 10.0.0.2", "203.0.113.7"},     // through two proxies
        {"127.0.0.1", "10.0.0.2", "10.0.0.2"},                     // only proxies: the farthest
        {"127.0.0.1", "not-an-address, 10.0.0.2", "10.0.0.2"},     // the walk ends at junk
        {"127.0.0.1", " 2001:db8::5 ", "2001:db8::5"},
        {"::ffff:127.0.0.1", "203.0.113.7", "203.0.113.7"}, // IPv4 on an IPv6 socket
        {"::1", "203.0.113.8", "203.0.113.8"},
        {"192.0.2.9", "203.0.113.7", "192.0.2.9"}, // not trusted: ignored
        {"::ffff:192.0.2.9", "203.0.113.7", "192.0.2.9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(proxies.clientOf(make_address(c.peer), c.forwardedFor).to_string(), c.client)
            << c.peer << " / " << c.forwardedFor;
    // With an empty list even loopback is not trusted, so the peer itself is the client.
    EXPECT_EQ(TrustedProxies().clientOf(make_address("127.0.0.1"), "203.0.113.7").to_string(),
              "127.0.0.1");
    // Entries must be literal addresses; a host name is refused at construction.
    EXPECT_THROW(TrustedProxies({"proxy.example"}), std::invalid_argument);
}

TEST(AddressBudgetTest, SharesAreBoundedPerAddressAndInAllAndGivenBackWhenTheyGo) {
    AddressBudget budget(10, 25);
    AddressBudget::Share a = budget.share("a");
    EXPECT_TRUE(a.grow(6));
    // A refused grow takes nothing: the share stays at 6.
    EXPECT_FALSE(a.grow(5)); // 11 for a
    EXPECT_EQ(a.amount(), 6u);
    AddressBudget::Share a2 = budget.share("a");
    EXPECT_TRUE(a2.grow(4));
    EXPECT_FALSE(a2.grow(1));
    AddressBudget::Share b = budget.share("b");
    EXPECT_TRUE(b.grow(10));
    AddressBudget::Share proxy = budget.share(""); // the total alone bounds it
    EXPECT_TRUE(proxy.grow(5));
    EXPECT_FALSE(proxy.grow(1)); // 26 in all
    EXPECT_EQ(budget.inUse(), 25u);
    {
        // The share moved to owns the 6 and gives them back at the closing brace, 25 - 6 = 19.
        const AddressBudget::Share gone = std::move(a);
        EXPECT_EQ(budget.inUse(), 25u); // moved, not given back
    }
    EXPECT_EQ(budget.inUse(), 19u);
    // Both limits have room again: 4 + 6 = 10 for this key and 19 + 6 = 25 in all.
    EXPECT_TRUE(a2.grow(6));
    a2.release();
    b.release();
    proxy.release();
    EXPECT_EQ(budget.inUse(), 0u);
    // The temporary share dies with its statement, so the next line starts from zero and fails on
    // the limit of 10 alone.
    EXPECT_TRUE(budget.share("c").grow(10));
    EXPECT_FALSE(budget.share("c").grow(11));
}

} // namespace
} // namespace vok::host
