// Runs inside a private D-Bus session with an unlocked gnome-keyring (with_keyring.sh).
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/keychain_credential_store.h"
#include "platform/path_folder_bookmarks.h"
#include "platform/settings_key_value_preferences.h"
#include "services/preferences_service.h"
#include "support/coro.h"
#include "support/test_environment.h"
#include "util/errors.h"

namespace vok {
namespace {

TEST(SecretService, ApiKeysRoundTripAndNeverReachThePreferencesFile) {
    QTemporaryDir dir;
    auto prefs = std::make_shared<SettingsKeyValuePreferences>(dir.filePath("prefs.ini"));
    auto credentials = std::make_shared<KeychainCredentialStore>("dev.trenno.vok.test");
    PreferencesService service(prefs, std::make_shared<PathFolderBookmarks>(), credentials);

    // Keys left in the preferences under the same name must still be found when the keyring has
    // none.
    prefs->setString("api_keys", R"({"legacy.example":"legacy-secret-1"})");
    // The keyring can outlive a single run, and an entry from an earlier one would be read in
    // place of the preferences.
    test::run(credentials->remove("api_keys"));
    EXPECT_EQ(test::run(service.getApiKeys()), ApiKeys({{"legacy.example", "legacy-secret-1"}}));

    const ApiKeys keys = {{"one.example", "secret-one-2"}, {"two.example", "secret-two-3"}};
    test::run(service.setApiKeys(keys));

    // A second service with its own credential store shows that the keys come from the keyring and
    // not from memory held by the first.
    PreferencesService reopened(prefs, std::make_shared<PathFolderBookmarks>(),
                                std::make_shared<KeychainCredentialStore>("dev.trenno.vok.test"));
    EXPECT_EQ(test::run(reopened.getApiKeys()), keys);
    EXPECT_EQ(test::run(reopened.getApiKey("two.example")), QString("secret-two-3"));
    // All keys share one keyring entry, a compact JSON object from service to key.
    EXPECT_EQ(test::run(credentials->read("api_keys")),
              QString(R"({"one.example":"secret-one-2","two.example":"secret-two-3"})"));

    // The old key is searched for too: its plain-text entry must be gone from the file once keys
    // have been saved.
    const QByteArray file = test::readFile(prefs->filePath());
    for (const char* secret : {"secret-one-2", "secret-two-3", "legacy-secret-1"})
        EXPECT_FALSE(file.contains(secret)) << secret;

    // Leaves the keyring without the test's entry; reading a missing entry gives no value and does
    // not throw.
    test::run(credentials->remove("api_keys"));
    EXPECT_EQ(test::run(credentials->read("api_keys")), std::nullopt);
}

// Drops the value of the read so that it fits failureOf, which takes a task without a result. The
// store is held by reference and must outlive the task.
QCoro::Task<void> readOnly(KeychainCredentialStore& credentials) {
    co_await credentials.read("api_keys");
}

// Run with no session bus to reach a Secret Service on: what the user reads names the
// credential store and what to do, never only the D-Bus words.
TEST(NoSecretService, FailuresNameTheKeyringAndWhatToDo) {
    // An unset variable and an empty one both skip the test.
    if (qEnvironmentVariableIsEmpty("VOK_EXPECT_NO_SECRET_SERVICE"))
        GTEST_SKIP() << "runs only where no Secret Service is reachable";
    KeychainCredentialStore credentials("dev.trenno.vok.test");
    // Returns the message of the failure, or an empty string when the operation succeeds, which
    // then fails the prefix check below.
    const auto failureOf = [](QCoro::Task<void> operation) {
        try {
            test::run(std::move(operation));
        } catch (const Exception& error) {
            return error.message();
        }
        return QString();
    };
    const QString messages[] = {failureOf(readOnly(credentials)),
                                failureOf(credentials.write("api_keys", "secret-9")),
                                failureOf(credentials.remove("api_keys"))};
    for (const QString& message : messages) {
        // Only the start is compared, since the detail after the colon depends on the D-Bus error.
        EXPECT_TRUE(message.startsWith("The system keyring is not available (no Secret Service on "
                                       "the session bus): "))
            << message.toStdString();
        // The message of a failed write must not carry the value that was to be stored.
        EXPECT_FALSE(message.contains("secret-9"));
    }
}

} // namespace
} // namespace vok
