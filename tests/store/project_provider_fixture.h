/*
 * Builds a working project store on temporary folders for the tests that derive from the fixture.
 * SetUp lays out the fake Bun and the preferences. A test then creates project folders, writes
 * their paths with save and calls loadedStore, which makes the store and turns the event loop
 * until loading ends. Stores made in one test share the fixture's preferences and binary manager,
 * so a second store sees what the first one saved. The store gets a plain pointer to the
 * preferences and must be gone before the fixture is.
 */
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/settings_key_value_preferences.h"
#include "publish/launch_service.h"
#include "services/binary_manager.h"
#include "services/task_build_runner.h"
#include "store/project_provider.h"
#include "support/coro.h"
#include "support/memory_credential_store.h"
#include "support/scripted_folder_bookmarks.h"
#include "support/test_environment.h"
#include "util/json_utils.h"
#include "models/task_utils.h"

namespace vok::test {

// Stands in for Bun: "run <script>" does what the script's name says; calls.log beside it
// records every call.
inline const QByteArray kStoreFakeBun = R"SH(#!/bin/sh
here="$(dirname "$0")"
echo "$*" >> "$here/calls.log"
case "$1" in
install) echo "installed"; exit 0 ;;
esac
case "$2" in
ok*) echo "fine"; exit 0 ;;
exit2*) echo "failing" >&2; exit 2 ;;
sleepy*) echo "$$" >> "$here/pids"; echo ready; exec sleep 30 ;;
flip*)
  if [ -f "$here/flipped" ]; then echo ready; exec sleep 30; fi
  touch "$here/flipped"; echo "first run"; exit 2 ;;
pieces*)
  echo "piece 0"; sleep 0.2
  i=0; while [ $i -lt 400 ]; do i=$((i+1)); echo "piece $i"; done
  sleep 0.2; echo "last piece"; exit 0 ;;
flood*) seq 1 12000 | sed 's/^/line /'; exit 0 ;;
stubborn*) trap '' TERM; echo ready; exec sleep 30 ;;
build*) exit 0 ;;
esac
echo "unknown $2"; exit 9
)SH";

// Real settings on a temporary file whose writes can be made to fail.
class FlakyPreferences final : public KeyValuePreferences {
public:
    explicit FlakyPreferences(const QString& file) : m_real(file) {}
    std::optional<QString> getString(const QString& key) const override {
        return m_real.getString(key);
    }
    void setString(const QString& key, const QString& value) override {
        // Thrown before the real write, so the old value stays readable. Reads and remove are not
        // affected by the flag.
        if (failWrites)
            throw std::runtime_error("disk full");
        m_real.setString(key, value);
    }
    void remove(const QString& key) override { m_real.remove(key); }

    bool failWrites = false;

private:
    SettingsKeyValuePreferences m_real;
};

// A store on real parts: preferences on a temporary folder, the inotify watcher, the task runner
// with a fake Bun, and a launch service with short time limits.
class ProjectProviderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The cache belongs to the class, not to an instance, so entries from an earlier test,
        // whose temporary folders are gone, would carry over. TearDown clears it again for the
        // tests that follow.
        BinaryManager::clearCache();
        m_prefs = std::make_shared<FlakyPreferences>(m_dir.filePath("prefs.ini"));
        m_credentials = std::make_shared<MemoryCredentialStore>();
        m_preferences = std::make_unique<PreferencesService>(
            m_prefs, std::make_shared<ScriptedFolderBookmarks>(), m_credentials);
        QDir().mkpath(m_support.filePath("binaries/bun-1.3.2"));
        m_bun = m_support.filePath("binaries/bun-1.3.2/bun");
        writeFile(m_bun, kStoreFakeBun);
        // A newly written script lacks the execute bit and could not be started; the other
        // permissions are kept.
        QFile::setPermissions(m_bun, QFile::permissions(m_bun) | QFileDevice::ExeOwner);
        // The root is the folder that received the fake above, and the URL is a loopback one, so a
        // request to it stays on this machine.
        m_binaryManager = std::make_shared<BinaryManager>(m_support.path(), "http://127.0.0.1:9");
    }
    void TearDown() override { BinaryManager::clearCache(); }

    static LaunchTimeLimits shortLimits() {
        LaunchTimeLimits limits;
        // Just these two limits are changed; the others keep the defaults of LaunchTimeLimits.
        limits.discovery = std::chrono::seconds(5);
        limits.request = std::chrono::seconds(5);
        return limits;
    }

    // A project folder under the temporary folder, with a package.json when one is given.
    QString project(const QString& name, const QByteArray& packageJson = {}) {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(path);
        // Null and empty differ here: the default argument writes no file, while an empty but
        // non-null array writes an empty package.json.
        if (!packageJson.isNull())
            writeFile(path + "/package.json", packageJson);
        return path;
    }

    // A project folder whose package.json names the given scripts (which the fake Bun knows).
    QString projectWithScripts(const QString& name, const QStringList& scripts) {
        QStringList members;
        // Each script gets the value "x" because the fake Bun looks at the script's name alone:
        // {"ok", "flip"} becomes "ok":"x","flip":"x". Names are inserted unescaped, so a quote in
        // one would break the JSON.
        for (const QString& script : scripts)
            members.append(QStringLiteral("\"%1\":\"x\"").arg(script));
        return project(
            name,
            QStringLiteral(R"({"name":"Site","scripts":{%1}})").arg(members.join(u',')).toUtf8());
    }

    // Replaces package.json the way editors save: written beside, then renamed onto it, which
    // the watcher reports as one event.
    static void replacePackageJson(const QString& folder, const QByteArray& content) {
        writeFile(folder + "/.package.json.tmp", content);
        // Both names lie in one folder, so the rename is atomic and a reader finds either the old
        // or the new content, never half of it. A failed ASSERT leaves this helper only; the
        // calling test goes on.
        ASSERT_EQ(::rename(QFile::encodeName(folder + "/.package.json.tmp").constData(),
                           QFile::encodeName(folder + "/package.json").constData()),
                  0);
    }

    void save(const QStringList& paths) {
        // Starts as an array so that no paths give "[]" rather than null. The saved name is the
        // folder's last component, which may differ from the name in package.json.
        Json list = Json::array();
        for (const QString& path : paths)
            list.push_back(
                {{"name", QDir(path).dirName().toStdString()}, {"path", path.toStdString()}});
        m_prefs->setString("projects", QString::fromUtf8(encodeCompactJson(list)));
    }

    QStringList savedPaths() const {
        const auto text = m_prefs->getString("projects");
        QStringList paths;
        // A missing key and a saved "[]" both give an empty list.
        if (!text)
            return paths;
        for (const Json& entry : Json::parse(text->toStdString()))
            paths.append(QString::fromStdString(entry.at("path").get<std::string>()));
        return paths;
    }

    void setApiKey(const QString& service, const QString& key) {
        run(m_preferences->setApiKeys({{service, key}}));
    }

    std::unique_ptr<ProjectProvider>
    makeStore(std::chrono::milliseconds outputFrame = std::chrono::milliseconds(16)) {
        ProjectProvider::Services services;
        // The picker is read here, so a test has to set m_directoryPicker before it makes the
        // store.
        services.projectService = std::make_shared<ProjectService>(
            QStringLiteral("default.example"), m_binaryManager, m_directoryPicker);
        services.preferences = m_preferences.get();
        services.binaryManager = m_binaryManager;
        services.launchService = std::make_unique<LaunchService>(
            std::make_shared<TaskBuildRunner>(m_binaryManager), shortLimits());
        services.outputFrame = outputFrame;
        return std::make_unique<ProjectProvider>(std::move(services));
    }

    std::unique_ptr<ProjectProvider>
    loadedStore(std::chrono::milliseconds outputFrame = std::chrono::milliseconds(16)) {
        auto store = makeStore(outputFrame);
        // EXPECT, since ASSERT cannot be used in a function that returns a value. After a timeout
        // the test therefore goes on with a store that is still loading.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !store->loading(); }, 10000));
        return store;
    }

    static TaskPtr taskNamed(const ProjectPtr& project, const QString& name) {
        for (const TaskPtr& task : project->tasks())
            if (task->name() == name)
                return task;
        return nullptr;
    }
    static SitePtr siteNamed(const ProjectPtr& project, const QString& name) {
        for (const SitePtr& site : project->sites())
            if (site->name() == name)
                return site;
        return nullptr;
    }

    // The task of that name in the project listed first.
    static TaskPtr listedTask(const ProjectProvider& store, const QString& name) {
        return store.projects().isEmpty() ? nullptr : taskNamed(store.projects()[0], name);
    }

    static bool waitFor(const std::function<bool()>& predicate, int ms = 10000) {
        // Events are processed between the checks, so coroutines, timers and the watcher move on
        // while a test waits.
        return QTest::qWaitFor(predicate, ms);
    }

    // The temporary folders are declared first and so destroyed last, after the services that were
    // given paths inside them.
    QTemporaryDir m_dir;
    QTemporaryDir m_support;
    QString m_bun;
    std::shared_ptr<FlakyPreferences> m_prefs;
    std::shared_ptr<MemoryCredentialStore> m_credentials;
    std::unique_ptr<PreferencesService> m_preferences;
    std::shared_ptr<BinaryManager> m_binaryManager;
    // What the store's import asks for a folder; none unless a test gives one.
    std::shared_ptr<DirectoryPicker> m_directoryPicker;
};

} // namespace vok::test
