/*
 * Checks what ApiBaseUrl makes of a request's Host header. authority turns the header into a
 * normalised address or nothing, forHost gives the URL a client should use, and isOwnOrigin
 * decides whether a form's origin belongs to the service. The constructor takes the listening URL
 * and then a public URL, which is empty where none is set.
 */
#include <gtest/gtest.h>

#include "host/protocol/api_base_url.h"

namespace vok::host {
namespace {

// Names come back in lower case and IPv6 addresses in their shortest form, while a given port is
// kept, even 443. A port must lie in 1 to 65535 without a leading zero. A last label that reads as
// a number, such as in 1.2.3 or host.0x7f, is accepted only as part of a full IPv4 address.
TEST(ApiBaseUrlTest, AHostHeaderIsAnAddressOrNothing) {
    // Whatever a Host header holds went into URLs that clients follow and into the origin that
    // forms are checked against: only plain addresses may.
    const struct {
        QByteArray host;
        const char* authority; // nullptr: not an address
    } cases[] = {
        {"127.0.0.1:8443", "127.0.0.1:8443"},
        {"localhost:8443", "localhost:8443"},
        {"LocalHost:8443", "localhost:8443"},
        {"host.example", "host.example"},
        {"xn--bcher-kva.example:443", "xn--bcher-kva.example:443"},
        {"[::1]:8443", "[::1]:8443"},
        {"[0:0:0:0:0:0:0:1]", "[::1]"},
        {"", nullptr},
        {"host.example/evil", nullptr},
        {"host.example:8443/", nullptr},
        {"user@host.example", nullptr},
        {"a b", nullptr},
        {"host.example:", nullptr},
        {"host.example:0", nullptr},
        {"host.example:65536", nullptr},
        {"host.example:08443", nullptr},
        {"host.example:1:2", nullptr},
        {"host..example", nullptr},
        {"-host.example", nullptr},
        {"host.example.", nullptr},
        {QByteArray(64, 'a') + ".example", nullptr},
        {"b\xfc"
         "cher.example",
         nullptr},
        {"1.2.3", nullptr},
        {"256.0.0.1", nullptr},
        {"127.0.0.01", nullptr},
        {"host.0x7f", nullptr},
        {"::1", nullptr},
        {"[::1", nullptr},
        {"[::1]x", nullptr},
        {"[127.0.0.1]", nullptr},
        {"[fe80::1%25eth0]", nullptr},
        {"[fe80::1%eth0]", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<QString> authority = ApiBaseUrl::authority(c.host);
        if (c.authority)
            EXPECT_EQ(authority, QString::fromLatin1(c.authority)) << c.host.constData();
        else
            EXPECT_FALSE(authority) << c.host.constData() << " gave " << authority->toStdString();
    }
}

TEST(ApiBaseUrlTest, ARequestIsToldTheAddressItUsedUnlessAPublicUrlIsSet) {
    // Listening on every address, the service once advertised https://0.0.0.0:PORT.
    const ApiBaseUrl everywhere("https://0.0.0.0:8443", {});
    EXPECT_EQ(everywhere.forHost("localhost:8443"), "https://localhost:8443");
    EXPECT_EQ(everywhere.forHost("127.0.0.1:8443"), "https://127.0.0.1:8443");
    // A header that is no address falls back to the listening URL unchanged.
    EXPECT_EQ(everywhere.forHost("evil.example/x"), "https://0.0.0.0:8443");
    EXPECT_EQ(everywhere.forHost(""), "https://0.0.0.0:8443");
    // The scheme comes from the listening URL, since a Host header carries none.
    EXPECT_EQ(ApiBaseUrl("http://127.0.0.1:8080", {}).forHost("localhost:8080"),
              "http://localhost:8080");
    // A public URL wins over whatever the Host header says and is given whole, with its path.
    const ApiBaseUrl behindProxy("http://127.0.0.1:8080", "https://host.example/vok");
    EXPECT_EQ(behindProxy.forHost("127.0.0.1:8080"), "https://host.example/vok");
    EXPECT_EQ(behindProxy.forHost("other.example"), "https://host.example/vok");
}

TEST(ApiBaseUrlTest, OwnOriginsAreThoseTheHostHeaderAndThePublicUrlName) {
    // Forms from localhost were refused where the service listened on 127.0.0.1 or 0.0.0.0;
    // forms from any other site must stay refused.
    const ApiBaseUrl everywhere("https://0.0.0.0:8443", {});
    const ApiBaseUrl behindProxy("http://127.0.0.1:8080", "https://host.example/vok");
    const struct {
        // Refers to the two objects above, which outlive the table.
        const ApiBaseUrl& url;
        QByteArray origin;
        // With a Host that is no address, not even the listening URL's own origin is accepted,
        // although forHost falls back to that URL.
        QByteArray host;
        bool own;
    } cases[] = {
        {everywhere, "https://localhost:8443", "localhost:8443", true},
        {everywhere, "https://127.0.0.1:8443", "127.0.0.1:8443", true},
        {everywhere, "https://[::1]:8443", "[::1]:8443", true},
        {everywhere, "https://LOCALHOST:8443", "localhost:8443", true},
        {everywhere, "https://localhost", "localhost:443", true},
        {everywhere, "https://localhost:443", "localhost", true},
        {everywhere, "https://evil.example", "localhost:8443", false},
        {everywhere, "https://localhost:8444", "localhost:8443", false},
        {everywhere, "http://localhost:8443", "localhost:8443", false},
        {everywhere, "https://0.0.0.0:8443", "evil.example/x", false},
        {everywhere, "https://localhost:8443/x", "localhost:8443", false},
        {everywhere, "https://user@localhost:8443", "localhost:8443", false},
        {everywhere, "null", "localhost:8443", false},
        {behindProxy, "https://host.example", "127.0.0.1:8080", true},
        {behindProxy, "https://host.example", "host.example", true},
        {behindProxy, "http://127.0.0.1:8080", "127.0.0.1:8080", true},
        {behindProxy, "https://evil.example", "host.example", false},
        {behindProxy, "http://host.example", "127.0.0.1:8080", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.url.isOwnOrigin(c.origin, c.host), c.own)
            << c.origin.constData() << " with Host " << c.host.constData();
}

} // namespace
} // namespace vok::host
