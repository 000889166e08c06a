/*
 * Drives an AdminConsole directly with hand-built requests, with no server or socket between, over
 * real stores in a temporary folder. The fixture's get and post fill in the request, and post by
 * default looks like a form from the console's own page, so a test changes one argument to provoke
 * a refusal. signIn trades a token for a session cookie, which later calls hand back. Tests and
 * console share m_metadata, so a test can make tokens and keys behind the console's back and look
 * there for what an action really did.
 */
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "host/admin/admin_console.h"
#include "host/storage/file_part_store.h"
#include "host/sites/live_sites.h"
#include "host/storage/sqlite_metadata_store.h"

namespace vok::host {
namespace {

class AdminConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { m_console.setBaseUrl(ApiBaseUrl("https://127.0.0.1:8443", {})); }

    AdminResponse get(const QString& path, const QByteArray& cookie = {}) {
        // The order is method, path, cookie, origin, form, host, address, as post fills it; a GET
        // leaves origin and form empty.
        return m_console.handle({"GET", path, cookie, {}, {}, "127.0.0.1:8443", "192.0.2.1"});
    }
    // The default origin and host name the same address and port, so a form passes the origin
    // check unless a test overrides one of them.
    AdminResponse post(const QString& path, const QByteArray& form, const QByteArray& cookie = {},
                       const QByteArray& origin = "https://127.0.0.1:8443",
                       const QByteArray& host = "127.0.0.1:8443",
                       const QString& address = "192.0.2.1") {
        return m_console.handle({"POST", path, cookie, origin, form, host, address});
    }
    // Names are compared byte for byte, and the first match wins. A missing header gives an empty
    // array, so the caller's comparison fails rather than crashes.
    static QByteArray header(const AdminResponse& response, const QByteArray& name) {
        for (const auto& [key, value] : response.headers)
            if (key == name)
                return value;
        return {};
    }
    // Signs in with token; gives the cookie to send back.
    QByteArray signIn(const QString& token) {
        // The token goes into the form without percent-encoding, so this works for tokens whose
        // characters stand for themselves there.
        const AdminResponse response = post("/admin/login", "token=" + token.toLatin1());
        EXPECT_EQ(response.status, 303) << response.body.constData();
        // What follows the first semicolon are attributes for the browser, which sends back just
        // the name and value.
        return header(response, "Set-Cookie").split(';').first();
    }

    // Must stay the first member: the stores below take paths inside it, and members are destroyed
    // in reverse, so the stores go before the folder is deleted.
    QTemporaryDir m_root;
    FilePartStore m_parts{m_root.filePath("parts")};
    SqliteMetadataStore m_metadata{m_root.filePath("metadata.sqlite3")};
    LiveSites m_sites;
    AdminConsole m_console{m_metadata, m_sites, m_parts, nullptr};
};

TEST_F(AdminConsoleTest, TheTokenOpensASessionThatANewTokenCloses) {
    EXPECT_TRUE(get("/admin").body.contains("Sign in with the admin token"));
    // No token made yet: nothing signs in.
    EXPECT_EQ(post("/admin/login", "token=anything").status, 403);

    const QString token = AdminConsole::makeToken(m_metadata);
    EXPECT_EQ(post("/admin/login", "token=wrong").status, 403);
    const QByteArray cookie = signIn(token);
    EXPECT_TRUE(cookie.startsWith("vok_admin="));
    const AdminResponse dashboard = get("/admin", cookie);
    EXPECT_TRUE(dashboard.body.contains("Key requests")) << dashboard.body.constData();
    EXPECT_FALSE(get("/admin", "vok_admin=forged").body.contains("Key requests"));

    // The console object is not told of the new token; the session must end because of what the
    // metadata store now holds.
    AdminConsole::makeToken(m_metadata);
    EXPECT_TRUE(get("/admin", cookie).body.contains("Sign in with the admin token"));
}

TEST_F(AdminConsoleTest, FormsFromElsewhereOrWithoutASessionChangeNothing) {
    const QByteArray cookie = signIn(AdminConsole::makeToken(m_metadata));
    const qint64 key = m_metadata.addKey("k", "a key");
    // The session is valid here, so the foreign origin alone must cause the refusal; the next post
    // has the right origin but no cookie.
    EXPECT_EQ(
        post("/admin/revoke", "key=" + QByteArray::number(key), cookie, "https://evil.example")
            .status,
        403);
    EXPECT_EQ(post("/admin/revoke", "key=" + QByteArray::number(key)).status, 403);
    EXPECT_TRUE(m_metadata.keyId("k").has_value());
    // The same form with both cookie and origin right goes through, which shows that the refusals
    // above were not due to a malformed form.
    EXPECT_TRUE(
        post("/admin/revoke", "key=" + QByteArray::number(key), cookie).body.contains("revoked"));
    EXPECT_FALSE(m_metadata.keyId("k").has_value());
}

TEST_F(AdminConsoleTest, WhatClientsSendIsShownAsTextAndSignInGoesBackOnlyToAdminPages) {
    const QString token = AdminConsole::makeToken(m_metadata);
    m_metadata.addKeyRequest({"ABCD-EFGH", "<script>alert(1)</script>", "192.0.2.1", {}, false},
                             "secret");
    const AdminResponse away =
        post("/admin/login", "token=" + token.toLatin1() + "&next=https://evil.example/");
    EXPECT_EQ(header(away, "Location"), "/admin");
    const AdminResponse back =
        post("/admin/login", "token=" + token.toLatin1() + "&next=/admin/key-requests/ABCD-EFGH");
    EXPECT_EQ(header(back, "Location"), "/admin/key-requests/ABCD-EFGH");
    const QByteArray cookie = header(back, "Set-Cookie").split(';').first();
    const QByteArray page = get("/admin/key-requests/ABCD-EFGH", cookie).body;
    EXPECT_FALSE(page.contains("<script>alert"));
    // Needed beside the check before it, which would also pass if the page left the name out
    // altogether.
    EXPECT_TRUE(page.contains("&lt;script&gt;"));
}

TEST_F(AdminConsoleTest, WrongTokensLockOutOnlyTheAddressThatSentThem) {
    // Wrong tokens were once counted for all clients together: five from anywhere refused the
    // right token from the operator too.
    const QString token = AdminConsole::makeToken(m_metadata);
    const auto signInFrom = [&](const QString& address, const QString& given) {
        return post("/admin/login", "token=" + given.toLatin1(), {}, "https://127.0.0.1:8443",
                    "127.0.0.1:8443", address)
            .status;
    };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(signInFrom("192.0.2.66", "wrong"), 403);
    // Five wrong tokens used up this address's tries, so even the right token gets 429 instead of
    // 303.
    EXPECT_EQ(signInFrom("192.0.2.66", token), 429);
    EXPECT_EQ(signInFrom("192.0.2.7", token), 303);
    // A sign-in from another address must not lift the lock.
    EXPECT_EQ(signInFrom("192.0.2.66", token), 429);
}

TEST_F(AdminConsoleTest, FormsAreTakenFromTheOriginTheirHostHeaderNames) {
    // Listening on every address, the console once took forms from https://0.0.0.0:8443 only,
    // so no browser could sign in.
    m_console.setBaseUrl(ApiBaseUrl("https://0.0.0.0:8443", {}));
    const QString token = AdminConsole::makeToken(m_metadata);
    const QByteArray form = "token=" + token.toLatin1();
    EXPECT_EQ(post("/admin/login", form, {}, "https://localhost:8443", "localhost:8443").status,
              303);
    EXPECT_EQ(post("/admin/login", form, {}, "https://127.0.0.1:8443", "127.0.0.1:8443").status,
              303);
    EXPECT_EQ(post("/admin/login", form, {}, "https://evil.example", "localhost:8443").status, 403);
    // Both names reach the same machine, but the origin has to match the Host header of its own
    // request.
    EXPECT_EQ(post("/admin/login", form, {}, "https://localhost:8443", "127.0.0.1:8443").status,
              403);
}

// With the database removed under the service, an action went into a file that nobody opens
// again; now it is refused, saying what to do.
TEST_F(AdminConsoleTest, ActionsAreRefusedOnceTheDatabaseWasRemoved) {
    const QByteArray cookie = signIn(AdminConsole::makeToken(m_metadata));
    const qint64 key = m_metadata.addKey("k", "a key");
    // On Unix the open store still reaches the removed file, which is why the key and the pages
    // below can still be read.
    ASSERT_TRUE(QFile::remove(m_root.filePath("metadata.sqlite3")));
    const AdminResponse refused = post("/admin/revoke", "key=" + QByteArray::number(key), cookie);
    EXPECT_EQ(refused.status, 503);
    EXPECT_TRUE(refused.body.contains("restore it and restart vok-host"))
        << refused.body.constData();
    EXPECT_TRUE(m_metadata.keyId("k").has_value());
    EXPECT_EQ(get("/admin", cookie).status, 200) << "the pages still show what is known";
}

} // namespace
} // namespace vok::host
