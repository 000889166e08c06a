// `vok key` and a launch that reads its key from the credential store, with the real Secret
// Service: runs inside a private D-Bus session with an unlocked gnome-keyring
// (integration/with_keyring.sh), whose store the child processes share with the test.
#include <QThread>

#include "app_info.h"
#include "platform/keychain_credential_store.h"
#include "support/coro.h"
#include "support/wait.h"
#include "tools/vok_tool_fixture.h"

namespace vok {
namespace {

using test::PublicationTestServer;
using test::ToolRun;

// Puts the test and its child processes on one Secret Service: what vok stores can be read here
// through m_store, and the other way round. VOK_API_KEY stays unset, so a launch has to take its
// key from the store.
class VokToolKeyringTest : public test::VokToolFixture {
protected:
    VokToolKeyringTest() {
        // Replaces the dead bus address that the base fixture gave the children. m_store runs in
        // the test process and uses that process's own bus.
        useSessionBus();
        // Every test starts without stored keys; the keyring lives as long as the session.
        test::run(m_store.remove(QStringLiteral("api_keys")));
    }

    // All keys share one item, a JSON object from service to key. It is nullopt, not an empty
    // object, when nothing has been stored.
    std::optional<QString> storedKeys() {
        return test::run(m_store.read(QStringLiteral("api_keys")));
    }

    static void expectNoSecretIn(const ToolRun& run, const QStringList& secrets) {
        for (const QString& secret : secrets) {
            EXPECT_FALSE(run.out.contains(secret.toUtf8())) << run.describe();
            EXPECT_FALSE(run.err.contains(secret.toUtf8())) << run.describe();
        }
    }

    // The item the app and vok keep the keys in.
    KeychainCredentialStore m_store{QString::fromUtf8(kBundleIdentifier)};
};

TEST_F(VokToolKeyringTest, KeySetKeepsTheOtherKeysAndListShowsOnlyServices) {
    // The replaced alpha key stays in the list, so its old value is searched for as well.
    const QStringList secrets = {"alpha-secret-111", "beta-secret-222", "alpha-secret-333"};
    ToolRun run = vok({"key", "set", "alpha.example"}, "alpha-secret-111\n");
    ASSERT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_EQ(run.out, "Stored the API key for alpha.example\n");
    // The last line needs no line break; a carriage return before one is not part of the key.
    run = vok({"key", "set", "beta.example"}, "beta-secret-222");
    ASSERT_EQ(run.exitCode, 0) << run.describe();
    // Replaces the first alpha key. Input after the first line break is dropped, so exactly
    // "alpha-secret-333" is stored.
    run = vok({"key", "set", "alpha.example"}, "alpha-secret-333\r\nignored second line\n");
    ASSERT_EQ(run.exitCode, 0) << run.describe();
    expectNoSecretIn(run, secrets);

    // Compares the exact text: the beta key survived the third run, and the replaced alpha key
    // kept its place at the front.
    EXPECT_EQ(storedKeys(),
              QString(R"({"alpha.example":"alpha-secret-333","beta.example":"beta-secret-222"})"));

    run = vok({"key", "list"});
    ASSERT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_EQ(run.out, "alpha.example\nbeta.example\n");
    EXPECT_TRUE(run.err.isEmpty()) << run.describe();
    expectNoSecretIn(run, secrets);
}

TEST_F(VokToolKeyringTest, KeyListWithNothingStoredPrintsNothing) {
    // The constructor removed the item, so this lists a store without one, which counts as an
    // empty list and not as an error.
    const ToolRun run = vok({"key", "list"});
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_TRUE(run.out.isEmpty()) << run.describe();
}

TEST_F(VokToolKeyringTest, ALaunchUsesTheKeyStoredForTheSiteService) {
    const QString key = QStringLiteral("stored-key-4242");
    // The key is filed under the same host and port text that addProject writes as the site's
    // service, which is how the launch finds it.
    ASSERT_EQ(vok({"key", "set", service()}, key.toUtf8() + "\n").exitCode, 0);
    m_server.setAcceptedApiKey(key);
    const QString project = addProject("stored", {}, "stored.example");

    const ToolRun run = vok({"launch", project, "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_TRUE(m_server.liveBundle("stored.example").has_value());
    const auto finalizations = m_server.requests(PublicationTestServer::kFinalizePath);
    ASSERT_EQ(finalizations.size(), 1);
    // Field 1 of the finalize request carries the API key, so this shows that the stored key
    // reached the service.
    EXPECT_EQ(finalizations[0].text(1), key);
    expectNoSecretIn(run, {key});
}

TEST_F(VokToolKeyringTest, ALaunchWithoutAStoredKeySaysHowToGiveOne) {
    // A key for another service keeps the store from being empty, so the launch fails because of
    // the service name and not for want of an item.
    ASSERT_EQ(vok({"key", "set", "other.example"}, "other-key-1\n").exitCode, 0);
    const QString project = addProject("unkeyed", {}, "unkeyed.example");

    const ToolRun run = vok({"launch", project});
    EXPECT_EQ(run.exitCode, 2) << run.describe();
    // arg() fills both places of %1, so the suggested command can be run as printed.
    EXPECT_EQ(run.err, QStringLiteral("vok: no API key for %1: set VOK_API_KEY, or store one "
                                      "with \"vok key set %1\"\n")
                           .arg(service())
                           .toUtf8());
    // The key is looked up before anything goes over the network, discovery included.
    EXPECT_TRUE(m_server.requests().isEmpty());
}

TEST_F(VokToolKeyringTest, KeyRequestShowsTheApprovalPageOpensItAndStoresTheKey) {
    // A stand-in for the desktop's opener, found first on the PATH.
    const QString bin = m_root.filePath("bin");
    const QString opened = m_root.filePath("opened.txt");
    // Appends one line per call, so the comparison with a single URL further down also shows that
    // the page was opened just once.
    test::writeFile(bin + "/xdg-open",
                    "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.toUtf8() + "'\n");
    QFile::setPermissions(bin + "/xdg-open",
                          QFile::permissions(bin + "/xdg-open") | QFileDevice::ExeOwner);
    setEnvironment("PATH", bin + ":" + m_environment.value("PATH"));
    // The base fixture removes DISPLAY, and without it vok opens no page, as the next test shows.
    // The stub never connects to a display, so none has to run at :99.
    setEnvironment("DISPLAY", ":99");
    // A key that is already there shows that the request adds to the item instead of overwriting
    // it.
    ASSERT_EQ(vok({"key", "set", "kept.example"}, "kept-key-7\n").exitCode, 0);

    const ToolRun run = vok({"key", "request", service()});
    ASSERT_EQ(run.exitCode, 0) << run.describe();
    const QList<QByteArray> lines = run.outLines();
    ASSERT_EQ(lines.size(), 3) << run.describe();
    ASSERT_TRUE(lines[0].startsWith("Approval page: " + m_server.serviceUrl().toUtf8()))
        << run.describe();
    const QByteArray approvalUrl = lines[0].mid(QByteArray("Approval page: ").size());
    EXPECT_EQ(lines[1], "Request ID: REQ-1");
    EXPECT_EQ(lines[2], "Stored the API key for " + service().toUtf8());
    expectNoSecretIn(run, {"issued-api-key", "s3cret+/="});

    // The opener runs apart from vok and can still be at work after vok has ended, so the file is
    // polled.
    ASSERT_TRUE(test::waitUntil([&] { return !test::readFile(opened).isEmpty(); }, 5000));
    EXPECT_EQ(test::readFile(opened), approvalUrl + "\n");
    // The new service follows "kept.example" although "127..." would sort before it: services are
    // kept in the order they were added.
    EXPECT_EQ(
        storedKeys(),
        QStringLiteral(R"({"kept.example":"kept-key-7","%1":"issued-api-key"})").arg(service()));
}

TEST_F(VokToolKeyringTest, KeyRequestWithoutADisplayOpensNothing) {
    const QString bin = m_root.filePath("bin");
    const QString opened = m_root.filePath("opened.txt");
    test::writeFile(bin + "/xdg-open", "#!/bin/sh\ntouch '" + opened.toUtf8() + "'\n");
    QFile::setPermissions(bin + "/xdg-open",
                          QFile::permissions(bin + "/xdg-open") | QFileDevice::ExeOwner);
    // The opener is within reach on the PATH, so only the missing display can keep it from
    // running.
    setEnvironment("PATH", bin + ":" + m_environment.value("PATH"));

    const ToolRun run = vok({"key", "request", service()});
    ASSERT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_TRUE(run.err.contains("Open the approval page in a browser")) << run.describe();
    EXPECT_EQ(storedKeys(), QStringLiteral(R"({"%1":"issued-api-key"})").arg(service()));
    // A detached opener would have run by the time the key was stored; give it a moment more.
    QThread::msleep(300);
    EXPECT_FALSE(QFile::exists(opened));
}

TEST_F(VokToolKeyringTest, ARefusedKeyRequestStoresNothing) {
    m_server.setAnswer(PublicationTestServer::kRequestKeyPath, test::Answer::withStatus(503));
    const ToolRun run = vok({"key", "request", service()});
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_TRUE(run.err.startsWith("vok: Failed to request key: ")) << run.describe();
    EXPECT_TRUE(run.err.contains("503")) << run.describe();
    // The item is not even created, which is why this expects nullopt and not "{}".
    EXPECT_EQ(storedKeys(), std::nullopt);
}

} // namespace
} // namespace vok
