/*
 * Checks what becomes of stored preferences that cannot be parsed. A damaged project list reads as
 * empty while its text is set aside under another key, and an API key entry that is nested too
 * deeply is left out while its neighbours are still read. The tests plant raw text through the
 * store and read it back through a service on the same store. The service hands out the key of a
 * set-aside list once, whereas keptKeys() looks in the settings file and still finds the copy
 * afterwards.
 */
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/settings_key_value_preferences.h"
#include "services/preferences_service.h"
#include "support/coro.h"
#include "support/fault_log.h"
#include "support/memory_credential_store.h"
#include "support/scripted_folder_bookmarks.h"
#include "support/test_environment.h"

namespace vok {
namespace {

using test::run;

// A saved list that cannot be read starts the app empty, but the user's only copy of it is
// kept under a dated key before any save can overwrite it.
class SavedListRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_store = std::make_shared<SettingsKeyValuePreferences>(
            m_dir.filePath(QStringLiteral("prefs.ini")));
        m_service = std::make_unique<PreferencesService>(
            m_store, std::make_shared<test::ScriptedFolderBookmarks>(),
            std::make_shared<test::MemoryCredentialStore>());
    }
    // Goes by the key prefix in the settings file, so a kept copy counts whether or not its key
    // has been taken from the service.
    QStringList keptKeys() const {
        QStringList kept;
        for (const QString& key : QSettings(m_store->filePath(), QSettings::IniFormat).allKeys())
            if (key.startsWith(PreferencesService::kUnreadableProjectsKeyPrefix))
                kept.append(key);
        return kept;
    }

    QTemporaryDir m_dir;
    std::shared_ptr<SettingsKeyValuePreferences> m_store;
    std::unique_ptr<PreferencesService> m_service;
};

TEST_F(SavedListRecoveryTest, TheDamagedValueOutlivesTheNextSave) {
    // The text breaks off after the second "path", so the list fails as a whole, although entry A
    // is complete.
    const QString damaged = R"([{"name":"A","path":"/home/me/a"},{"name":"B","path":)";
    m_store->setString("projects", damaged);

    EXPECT_TRUE(run(m_service->getProjects()).isEmpty());
    const std::optional<QString> key = m_service->takeUnreadableProjectListKey();
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->startsWith("projects_unreadable_")) << key->toStdString();
    EXPECT_FALSE(m_service->takeUnreadableProjectListKey()) << "told once";

    const QString folder = m_dir.filePath("site");
    QDir().mkpath(folder);
    // This save replaces the value under "projects", so from here on the damaged text exists only
    // in the copy made by the earlier read.
    run(m_service->saveProjects({std::make_shared<Project>("site", folder)}));

    test::recordFault("injected damaged-saved-list");
    test::recordFault("files-lost", m_store->getString(*key) == damaged ? 0 : 1);
    EXPECT_EQ(m_store->getString(*key), damaged);
    EXPECT_EQ(keptKeys(), QStringList{*key});
    EXPECT_EQ(run(m_service->getProjects()).size(), 1);
}

TEST_F(SavedListRecoveryTest, ReadingTheSameDamagedTextAgainKeepsItOnce) {
    // Valid JSON, but a number is not a project, so wrong content counts as unreadable just as
    // broken syntax does.
    m_store->setString("projects", "[1]");
    run(m_service->getProjects());
    // Nothing was saved in between, so this read meets the same text and must neither add a second
    // copy nor report it again.
    run(m_service->getProjects());
    EXPECT_TRUE(m_service->takeUnreadableProjectListKey());
    EXPECT_FALSE(m_service->takeUnreadableProjectListKey());
    EXPECT_EQ(keptKeys().size(), 1);
}

TEST_F(SavedListRecoveryTest, ADeeplyNestedListIsKeptTooAndNeverCrashes) {
    // The 60000 opening brackets are matched by 60000 closing ones, so depth is the only trouble.
    // A parser that recurses per level could run out of stack on it.
    const QString deep = QString(60000, u'[') + QString(60000, u']');
    m_store->setString("projects", deep);
    EXPECT_TRUE(run(m_service->getProjects()).isEmpty());
    const std::optional<QString> key = m_service->takeUnreadableProjectListKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(m_store->getString(*key), deep);
}

TEST_F(SavedListRecoveryTest, NoListAndAnEmptyListKeepNothing) {
    EXPECT_TRUE(run(m_service->getProjects()).isEmpty());
    m_store->setString("projects", "[]");
    EXPECT_TRUE(run(m_service->getProjects()).isEmpty());
    EXPECT_FALSE(m_service->takeUnreadableProjectListKey());
    EXPECT_TRUE(keptKeys().isEmpty());
}

TEST_F(SavedListRecoveryTest, AKeyNestedTooDeepIsLeftOutAndNamedAndTheOthersAreRead) {
    PreferencesService service(m_store, std::make_shared<test::ScriptedFolderBookmarks>(),
                               std::make_shared<test::MemoryCredentialStore>());
    const QString deep = QString(60000, u'[') + QString(60000, u']');
    // Each row holds the stored text, the keys that must survive and the services to be named as
    // unreadable. Brackets inside strings, such as "[[{", must not count as nesting when the end
    // of a deep entry is sought. In the last row, 255 arrays inside the outer object make 256
    // levels.
    const struct {
        const char* name;
        QString text;
        ApiKeys keys;
        QStringList unreadable;
    } rows[] = {
        {"between two keys",
         R"({"a":"k","b":)" + deep + R"(,"c":"k3"})",
         {{"a", "k"}, {"c", "k3"}},
         {"b"}},
        {"first", R"({"b":)" + deep + R"(,"a":"k"})", {{"a", "k"}}, {"b"}},
        {"inside an object", R"({"a":"k","b":{"x":)" + deep + R"(}})", {{"a", "k"}}, {"b"}},
        {"with brackets in strings",
         R"({"a":"[[{","b":)" + deep + R"(,"c":"]}"})",
         {{"a", "[[{"}, {"c", "]}"}},
         {"b"}},
        {"two of them",
         R"({"b":)" + deep + R"(,"a":"k","d":)" + deep + "}",
         {{"a", "k"}},
         {"b", "d"}},
        // Just within the limit: read as the JSON text it is, as any other value that is not a
        // text.
        {"deep but readable",
         R"({"a":)" + QString(255, u'[') + QString(255, u']') + "}",
         {{"a", QString(255, u'[') + QString(255, u']')}},
         {}},
    };
    // The rows share one service, so each read must replace the list of unreadable names: the last
    // row expects none right after a row that named b and d.
    for (const auto& row : rows) {
        m_store->setString("api_keys", row.text);
        EXPECT_EQ(run(service.getApiKeys()), row.keys) << row.name;
        EXPECT_EQ(service.unreadableApiKeyServices(), row.unreadable) << row.name;
    }
    // A text that is not JSON at all still reads as no keys, and can be replaced.
    m_store->setString("api_keys", QStringLiteral(R"({"a":"k","n":1e400})"));
    EXPECT_TRUE(run(service.getApiKeys()).isEmpty());
    run(service.setApiKeys({{"a", "k2"}}));
    EXPECT_EQ(run(service.getApiKey("a")), QString("k2"));
    EXPECT_TRUE(service.unreadableApiKeyServices().isEmpty());
    test::recordFault("injected deep-key-entry");
}

} // namespace
} // namespace vok
