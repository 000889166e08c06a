#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <QList>
#include <QString>

#include <QCoroTask>

#include "models/project.h"
#include "platform/credential_store.h"
#include "platform/folder_bookmarks.h"
#include "platform/key_value_preferences.h"

namespace vok {

// One API key of a publication service.
struct ApiKey {
    QString service;
    QString key;
    bool operator==(const ApiKey&) const = default;
};
using ApiKeys = QList<ApiKey>;

// The app's persistent state outside the project folders: the saved project list, folder
// access bookmarks, the parent directory for new projects, and the API keys, which live only
// in the credential store.
class PreferencesService {
public:
    PreferencesService(std::shared_ptr<KeyValuePreferences> preferences,
                       std::shared_ptr<FolderBookmarks> bookmarks,
                       std::shared_ptr<CredentialStore> credentials);

    // The process-wide instance, made on first use from the registered platform facilities.
    static PreferencesService& shared();
    // Replaces the process-wide instance (tests, and start-up with other facilities).
    static void setShared(std::unique_ptr<PreferencesService> service);

    QCoro::Task<void> initialize();
    QCoro::Task<QList<ProjectPtr>> getProjects();
    QCoro::Task<void> saveProjects(QList<ProjectPtr> projects);
    QCoro::Task<ApiKeys> getApiKeys();
    QCoro::Task<std::optional<QString>> getApiKey(QString service);
    QCoro::Task<void> setApiKeys(ApiKeys keys);
    QCoro::Task<QString> getParentDirectory();
    QCoro::Task<void> setParentDirectory(QString path);

    static constexpr auto kProjectsKey = "projects";
    static constexpr auto kBookmarksKey = "security_bookmarks";
    static constexpr auto kParentDirectoryKey = "parent_directory";
    static constexpr auto kParentDirectoryBookmarkKey = "parent_directory_bookmark";
    static constexpr auto kLegacyApiKeysKey = "api_keys";
    // The name of the credential store's item that holds every API key.
    static constexpr auto kApiKeysItem = "api_keys";

private:
    QCoro::Task<void> ensureInitialized();
    QCoro::Task<void> restoreParentDirectoryBookmark();
    QCoro::Task<void> restoreBookmarks();
    QCoro::Task<void> saveBookmarks(QList<ProjectPtr> projects);
    QCoro::Task<std::optional<QString>> bookmarkWithinLimit(QString folder);
    QString readPreference(const char* key) const;

    std::shared_ptr<KeyValuePreferences> m_preferences;
    std::shared_ptr<FolderBookmarks> m_bookmarks;
    std::shared_ptr<CredentialStore> m_credentials;
    bool m_initialized = false;
};

} // namespace vok
