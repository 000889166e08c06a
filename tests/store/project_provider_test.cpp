#include <cstdio>

#include <QDir>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "platform/settings_key_value_preferences.h"
#include "store/project_provider.h"
#include "support/coro.h"
#include "support/memory_credential_store.h"
#include "support/scripted_folder_bookmarks.h"
#include "support/test_environment.h"

namespace vok {
namespace {

using test::writeFile;

class ProjectProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_prefs = std::make_shared<SettingsKeyValuePreferences>(m_dir.filePath("prefs.ini"));
        m_preferences = std::make_unique<PreferencesService>(
            m_prefs, std::make_shared<test::ScriptedFolderBookmarks>(),
            std::make_shared<test::MemoryCredentialStore>());
    }

    QString project(const QString& name, const QByteArray& packageJson = {}) {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(path);
        if (!packageJson.isNull())
            writeFile(path + "/package.json", packageJson);
        return path;
    }

    void save(const QStringList& paths) {
        Json list = Json::array();
        for (const QString& path : paths)
            list.push_back(
                {{"name", QDir(path).dirName().toStdString()}, {"path", path.toStdString()}});
        m_prefs->setString("projects", QString::fromUtf8(encodeCompactJson(list)));
    }

    std::unique_ptr<ProjectProvider> loadedStore() {
        auto store = std::make_unique<ProjectProvider>(
            std::make_shared<ProjectService>("default.example"), m_preferences.get());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !store->loading(); }, 10000));
        return store;
    }

    QTemporaryDir m_dir;
    std::shared_ptr<SettingsKeyValuePreferences> m_prefs;
    std::unique_ptr<PreferencesService> m_preferences;
};

TEST_F(ProjectProviderTest, InitialState) {
    auto store = loadedStore();
    EXPECT_EQ(ProjectProvider::globalInstance(), store.get());
    EXPECT_TRUE(store->projects().isEmpty());
    EXPECT_TRUE(store->importErrors().isEmpty());
    EXPECT_EQ(store->leftPaneWidth(), 300);
    EXPECT_FALSE(store->selectedTask());
    EXPECT_FALSE(store->selectedSite());
    EXPECT_FALSE(store->creationFormShown());
    EXPECT_FALSE(store->settingsShown());
    EXPECT_FALSE(store->configuringProject());
    EXPECT_FALSE(store->launchTargetProject());
    EXPECT_FALSE(store->bannerMessage());
    EXPECT_FALSE(store->prefilledService());
    EXPECT_FALSE(store->pendingLaunchProject());
    EXPECT_TRUE(store->importingPaths().isEmpty());
    EXPECT_EQ(store->adminUrl(), QString::fromUtf8(build::kDefaultAdminUrl));
    store.reset();
    EXPECT_EQ(ProjectProvider::globalInstance(), nullptr);
}

TEST_F(ProjectProviderTest, SecondOfThreeWithoutPackageJsonBecomesAnImportError) {
    const QString first = project("first", R"({"name":"First","scripts":{"build":"x"}})");
    const QString second = project("second");
    const QString third = project("third", R"({"name":"Third"})");
    save({first, second, third});

    // Files are read off the event loop, so the store is still loading when it is made.
    auto store = std::make_unique<ProjectProvider>(
        std::make_shared<ProjectService>("default.example"), m_preferences.get());
    EXPECT_TRUE(store->loading());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->loading(); }, 10000));
    ASSERT_EQ(store->projects().size(), 2);
    EXPECT_EQ(store->projects()[0]->name(), "First");
    EXPECT_EQ(store->projects()[0]->tasks().size(), 1);
    EXPECT_EQ(store->projects()[1]->name(), "Third");
    ASSERT_EQ(store->importErrors().size(), 1);
    EXPECT_EQ(store->importErrors()[0].first, second);
    EXPECT_EQ(store->importErrors()[0].second, "package.json not found at " + second);
    EXPECT_EQ(store->watchedPaths(), QStringList({first, third}));
    // The saved list is not written back.
    EXPECT_TRUE(m_prefs->getString("projects")->contains(second));
}

TEST_F(ProjectProviderTest, UnreadableSavedListLoadsNothing) {
    m_prefs->setString("projects", "[{\"name\":\"x\"}]");
    auto store = loadedStore();
    EXPECT_TRUE(store->projects().isEmpty());
    EXPECT_TRUE(store->importErrors().isEmpty());
}

TEST_F(ProjectProviderTest, PackageJsonChangesReloadTheProjectButDeletionsDoNot) {
    const QString path = project("site", R"({"name":"Before"})");
    save({path});
    auto store = loadedStore();
    ASSERT_EQ(store->projects().size(), 1);

    // An edit in place.
    writeFile(path + "/package.json", R"({"name":"Edited"})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->projects()[0]->name() == "Edited"; }, 5000));

    // An atomic save: written beside, then renamed onto package.json.
    writeFile(path + "/.package.json.tmp", R"({"name":"Renamed"})");
    ASSERT_EQ(::rename(QFile::encodeName(path + "/.package.json.tmp").constData(),
                       QFile::encodeName(path + "/package.json").constData()),
              0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->projects()[0]->name() == "Renamed"; }, 5000));

    // Other files and a deletion leave the project as it was.
    QSignalSpy spy(store.get(), &ProjectProvider::changed);
    writeFile(path + "/other.json", "{}");
    QFile::remove(path + "/package.json");
    QTest::qWait(300);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(store->projects()[0]->name(), "Renamed");

    // A malformed write is silent: the project keeps its content.
    writeFile(path + "/package.json", "{broken");
    QTest::qWait(300);
    EXPECT_EQ(store->projects()[0]->name(), "Renamed");
}

TEST_F(ProjectProviderTest, DisposeStopsTasksLaunchesWatchingAndNotifying) {
    const QString path = project("site", R"({"name":"Before","scripts":{"serve":"x"}})");
    save({path});
    // A stand-in runtime where the store's task runner looks for it.
    BinaryManager::clearCache();
    const QString bun = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                        "/binaries/bun-1.3.2/bun";
    writeFile(bun, "#!/bin/sh\necho ready\nexec sleep 30\n");
    QFile::setPermissions(bun, QFile::permissions(bun) | QFileDevice::ExeOwner);

    auto store = loadedStore();
    std::optional<int> exitCode;
    QString output;
    test::run(store->taskService().startTask(
        store->projects()[0], store->projects()[0]->tasks()[0],
        [&output](const QString& text) { output += text; },
        [&exitCode](int code) { exitCode = code; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return output.contains("ready"); }, 5000));

    QSignalSpy spy(store.get(), &ProjectProvider::changed);
    store->dispose();
    EXPECT_TRUE(store->launchService().isClosed());
    // The terminate signal went out before dispose returned.
    EXPECT_TRUE(QTest::qWaitFor([&] { return exitCode.has_value(); }, 1000));
    EXPECT_EQ(exitCode, -15);
    BinaryManager::clearCache();
    EXPECT_TRUE(store->watchedPaths().isEmpty());
    writeFile(path + "/package.json", R"({"name":"After"})");
    QTest::qWait(300);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(store->projects()[0]->name(), "Before");
}

} // namespace
} // namespace vok
