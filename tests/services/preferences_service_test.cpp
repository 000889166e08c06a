#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/settings_key_value_preferences.h"
#include "services/preferences_service.h"
#include "support/coro.h"
#include "support/coro_errors.h"
#include "support/memory_credential_store.h"
#include "support/scripted_folder_bookmarks.h"
#include "support/test_environment.h"

namespace vok {
namespace {

using test::run;

class PreferencesServiceTest : public ::testing::Test {
protected:
    // The fixture keeps its own shared pointers to the three stores, so tests can prepare or
    // inspect them behind the service's back and pass them to a second service.
    void SetUp() override {
        m_store = std::make_shared<SettingsKeyValuePreferences>(
            m_dir.filePath(QStringLiteral("prefs.ini")));
        m_bookmarks = std::make_shared<test::ScriptedFolderBookmarks>();
        m_credentials = std::make_shared<test::MemoryCredentialStore>();
        m_service = std::make_unique<PreferencesService>(m_store, m_bookmarks, m_credentials);
    }
    // Creates the directory as well as the path, so the service is given folders that exist.
    QString folder(const QString& name) {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(path);
        return path;
    }
    // Reads the raw bytes from disk, past the service and the store, to show what was really
    // written.
    QByteArray prefsFile() { return test::readFile(m_store->filePath()); }

    QTemporaryDir m_dir;
    std::shared_ptr<SettingsKeyValuePreferences> m_store;
    std::shared_ptr<test::ScriptedFolderBookmarks> m_bookmarks;
    std::shared_ptr<test::MemoryCredentialStore> m_credentials;
    std::unique_ptr<PreferencesService> m_service;
};

TEST_F(PreferencesServiceTest, SavedProjectsRoundTripWithBookmarks) {
    const QString a = folder("a"), b = folder("b");
    run(m_service->saveProjects(
        {std::make_shared<Project>("A", a), std::make_shared<Project>("B", b)}));
    // The saved form is compact JSON with name before path, and the projects keep their list
    // order.
    EXPECT_EQ(m_store->getString("projects"),
              QString(R"([{"name":"A","path":"%1"},{"name":"B","path":"%2"}])").arg(a, b));

    PreferencesService reopened(m_store, m_bookmarks, m_credentials);
    const auto projects = run(reopened.getProjects());
    ASSERT_EQ(projects.size(), 2);
    EXPECT_EQ(projects[0]->name(), "A");
    EXPECT_EQ(projects[1]->path(), b);
    // Reading the list also opens the bookmark of each project, in list order.
    EXPECT_EQ(m_bookmarks->accessed, QStringList({a, b}));
}

TEST_F(PreferencesServiceTest, UnreadableProjectListReadsAsEmpty) {
    // One bad entry empties the whole list. In the first text A is complete, but B has no path,
    // and the result holds neither.
    for (const char* text : {R"([{"name":"A","path":"/a"},{"name":"B"}])", "not json", "{}",
                             R"([{"name":"A","path":2}])", "[1]"}) {
        m_store->setString("projects", text);
        EXPECT_TRUE(run(m_service->getProjects()).isEmpty()) << text;
    }
}

TEST_F(PreferencesServiceTest, BookmarksThatTimeOutKeepThePreviousMappingAndStillSaveTheList) {
    m_store->setString("security_bookmarks", R"({"/old":"b2xk"})");
    // Bookmark creation never completes, so the service has to give up waiting by itself. The old
    // mapping then stays whole, with no entry for the new folder, while the project list is saved
    // regardless.
    m_bookmarks->hangForever = true;
    const QString a = folder("a");
    run(m_service->saveProjects({std::make_shared<Project>("A", a)}));
    EXPECT_EQ(m_store->getString("security_bookmarks"), QString(R"({"/old":"b2xk"})"));
    EXPECT_EQ(m_store->getString("projects"), QString(R"([{"name":"A","path":"%1"}])").arg(a));
}

TEST_F(PreferencesServiceTest, FailedBookmarkSkipsOnlyThatProject) {
    const QString a = folder("a"), b = folder("b");
    m_bookmarks->failingFolders.insert(a);
    run(m_service->saveProjects(
        {std::make_shared<Project>("A", a), std::make_shared<Project>("B", b)}));
    // The mapping is keyed by folder path, so the entry for b is looked up by its path and a is
    // simply absent.
    const Json mapping = decodeJson(m_store->getString("security_bookmarks")->toUtf8());
    EXPECT_EQ(mapping.size(), 1u);
    EXPECT_TRUE(mapping.contains(b.toStdString()));
}

TEST_F(PreferencesServiceTest, ParentDirectory) {
    // HOME belongs to the whole process, so its value is kept and put back below. The check in
    // between is an EXPECT, which does not leave the test on failure, so the restoring line is
    // still reached.
    const QByteArray home = qgetenv("HOME");
    EXPECT_EQ(run(m_service->getParentDirectory()), QString::fromUtf8(home) + "/Documents");
    qunsetenv("HOME");
    EXPECT_EQ(run(m_service->getParentDirectory()), QString());
    qputenv("HOME", home);

    const QString chosen = folder("sites");
    run(m_service->setParentDirectory(chosen));
    EXPECT_EQ(run(m_service->getParentDirectory()), chosen);
    EXPECT_TRUE(m_store->getString("parent_directory_bookmark").has_value());

    // Forgets the request made for the chosen folder, so the check below sees only what the empty
    // path caused.
    m_bookmarks->requested.clear();
    run(m_service->setParentDirectory(QString()));
    // Clearing the choice stores an empty string instead of removing the entry. Reading treats
    // that as no choice and falls back to Documents under HOME.
    EXPECT_EQ(m_store->getString("parent_directory"), QString(""));
    EXPECT_TRUE(m_bookmarks->requested.isEmpty());
    EXPECT_EQ(run(m_service->getParentDirectory()), QString::fromUtf8(home) + "/Documents");

    // A later start restores access to the remembered folder's bookmark.
    run(m_service->setParentDirectory(chosen));
    PreferencesService reopened(m_store, m_bookmarks, m_credentials);
    // Drops earlier accesses so that the one expected below must come from initialize().
    m_bookmarks->accessed.clear();
    run(reopened.initialize());
    EXPECT_EQ(m_bookmarks->accessed, QStringList({chosen}));
}

TEST_F(PreferencesServiceTest, ApiKeysLiveOnlyInTheCredentialStore) {
    run(m_service->setApiKeys({{"b.example", "secret-b"}, {"a.example", "secret-a"}}));
    // The keys are one JSON object in the order given, b before a, not sorted by name.
    EXPECT_EQ(m_credentials->items["api_keys"],
              QString(R"({"b.example":"secret-b","a.example":"secret-a"})"));
    EXPECT_EQ(run(m_service->getApiKeys()),
              ApiKeys({{"b.example", "secret-b"}, {"a.example", "secret-a"}}));
    EXPECT_EQ(run(m_service->getApiKey("a.example")), QString("secret-a"));
    // Services are matched as exact strings; an address with a scheme does not find the key stored
    // for the bare host.
    EXPECT_EQ(run(m_service->getApiKey("https://a.example")), std::nullopt);
    EXPECT_FALSE(prefsFile().contains("secret"));
}

TEST_F(PreferencesServiceTest, StoringOneKeyReplacesItsOwnAndKeepsTheOthers) {
    // An entry with an empty key stays in the list but reads as having no key. It also keeps its
    // place: after the three calls the order is b, a, c, with b and a replaced where they stood
    // and c added at the end.
    run(m_service->setApiKeys({{"b.example", "secret-b"}, {"a.example", ""}}));
    EXPECT_EQ(run(m_service->getApiKey("a.example")), std::nullopt);
    run(m_service->setApiKey("a.example", "secret-a"));
    run(m_service->setApiKey("c.example", "secret-c"));
    run(m_service->setApiKey("b.example", "secret-b2"));
    EXPECT_EQ(run(m_service->getApiKeys()), ApiKeys({{"b.example", "secret-b2"},
                                                     {"a.example", "secret-a"},
                                                     {"c.example", "secret-c"}}));
}

TEST_F(PreferencesServiceTest, LegacyKeysAreReadThenMovedToTheCredentialStore) {
    m_store->setString("api_keys", R"({"old.example":"legacy-secret","num.example":42})");
    // A number stored as a key reads as its text, so 42 becomes "42" and is not dropped.
    EXPECT_EQ(run(m_service->getApiKeys()),
              ApiKeys({{"old.example", "legacy-secret"}, {"num.example", "42"}}));
    // This second read still finds the keys, so reading alone moves nothing. The save below writes
    // all three to the credential store and removes the old entry from the settings file. A caller
    // that saved only the new key would lose the others.
    auto keys = run(m_service->getApiKeys());
    keys.append(ApiKey{"new.example", "fresh"});
    run(m_service->setApiKeys(keys));
    EXPECT_FALSE(m_store->getString("api_keys").has_value());
    EXPECT_FALSE(prefsFile().contains("legacy-secret"));
    EXPECT_EQ(run(m_service->getApiKeys()).size(), 3);
}

// Before it, a key request went ahead with a store that took nothing, and the key the service
// handed out was lost. The check must tell such a store, and must not rewrite the keys' item
// from a reading that left a value out.
TEST_F(PreferencesServiceTest, TheKeyStoreCheckFailsWhenNothingCanBeStoredAndChangesNothing) {
    // The second value is an array nested 300 levels deep, not a text key. A check that decoded
    // the item and wrote it back would risk altering it.
    const QString stored = R"({"a.example":"secret-a","deep.example":)" + QString(300, u'[') +
                           QString(300, u']') + "}";
    m_credentials->items["api_keys"] = stored;
    // A copy of all items, so the comparisons below also catch a trial item left behind by the
    // check.
    const std::map<QString, QString> before = m_credentials->items;

    // A null error means that the task finished without throwing.
    EXPECT_EQ(test::errorOf(m_service->checkApiKeyStore()), nullptr);
    EXPECT_EQ(m_credentials->items, before);

    // Makes the store turn writes down. Its own reason must come through in the error, so the user
    // learns why before a key is requested.
    m_credentials->refusal = QStringLiteral("Cannot create an item in a locked collection");
    EXPECT_EQ(test::errorText(m_service->checkApiKeyStore()),
              "Exception: Cannot create an item in a locked collection");
    EXPECT_EQ(m_credentials->items, before);
}

TEST_F(PreferencesServiceTest, AKeyAddedWhileTheKeyringIsLockedKeepsTheOthers) {
    // The keys once read as none from a locked keyring, and the write of the new key (which a
    // desktop lets unlock it) kept that key alone.
    m_credentials->items["api_keys"] = R"({"a.example":"secret-a","b.example":"secret-b"})";
    m_credentials->locked = true;
    run(m_service->setApiKey(QStringLiteral("c.example"), QStringLiteral("secret-c")));
    // The stored keys come first in their old order and the added one last.
    const ApiKeys keys = run(m_service->getApiKeys());
    ASSERT_EQ(keys.size(), 3);
    EXPECT_EQ(keys[0].key, "secret-a");
    EXPECT_EQ(keys[1].key, "secret-b");
    EXPECT_EQ(keys[2].service, "c.example");
    EXPECT_EQ(m_credentials->items.count("api_keys"), 1u);
}

TEST_F(PreferencesServiceTest, UnreadableKeysReadAsNone) {
    // Text that cannot be decoded and an empty item both give an empty list, not an error.
    m_credentials->items["api_keys"] = "{broken";
    EXPECT_TRUE(run(m_service->getApiKeys()).isEmpty());
    m_credentials->items["api_keys"] = "";
    EXPECT_TRUE(run(m_service->getApiKeys()).isEmpty());
}

} // namespace
} // namespace vok
