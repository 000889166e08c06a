#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <QList>
#include <QString>
#include <QStringList>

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

    QCoro::Task<void> initialize();
    // An unreadable saved list reads as empty; its text is first kept under a key of its own
    // (kUnreadableProjectsKeyPrefix and the time, UTC), so that the next save does not destroy it.
    QCoro::Task<QList<ProjectPtr>> getProjects();
    // The key under which getProjects last kept an unreadable list, once; none afterwards.
    std::optional<QString> takeUnreadableProjectListKey();
    QCoro::Task<void> saveProjects(QList<ProjectPtr> projects);
    QCoro::Task<ApiKeys> getApiKeys();
    // The key stored for service; none when there is none or it is empty.
    QCoro::Task<std::optional<QString>> getApiKey(QString service);
    QCoro::Task<void> setApiKeys(ApiKeys keys);
    // Stores key for service beside the other stored keys, in place of the one it had.
    QCoro::Task<void> setApiKey(QString service, QString key);
    // Fails, with the credential store's own text, when a key could not be stored now: the
    // keys' item cannot be read, or the store takes no item (none reachable, or locked). Asked
    // before a service hands out a key, which would be lost if it could not be kept. Leaves the
    // stored keys as they were.
    QCoro::Task<void> checkApiKeyStore();
    // The services whose stored values the last reading of the keys had to leave out (nested too
    // deep to read); the keys of the others were read.
    QStringList unreadableApiKeyServices() const { return m_unreadableApiKeyServices; }
    QCoro::Task<QString> getParentDirectory();
    QCoro::Task<void> setParentDirectory(QString path);

    // The saved list's text as projects (name and path); none when it is not a JSON array of
    // valid entries.
    static std::optional<QList<ProjectPtr>> decodeProjectList(const QByteArray& text);
    // The API keys' text (a JSON object, service to key; other values as their JSON text); none
    // when it is not such an object. A value nested deeper than the app reads is left out, and
    // its service named in unreadable; the other keys are read all the same.
    static std::optional<ApiKeys> decodeApiKeys(const QByteArray& text,
                                                QStringList* unreadable = nullptr);

    static constexpr auto kProjectsKey = "projects";
    static constexpr auto kBookmarksKey = "security_bookmarks";
    static constexpr auto kUnreadableProjectsKeyPrefix = "projects_unreadable_";
    static constexpr auto kParentDirectoryKey = "parent_directory";
    static constexpr auto kParentDirectoryBookmarkKey = "parent_directory_bookmark";
    static constexpr auto kLegacyApiKeysKey = "api_keys";
    // The name of the credential store's item that holds every API key.
    static constexpr auto kApiKeysItem = "api_keys";
    // An item that checkApiKeyStore writes and removes at once; it holds no secret.
    static constexpr auto kStoreCheckItem = "store_check";

private:
    QCoro::Task<void> ensureInitialized();
    QCoro::Task<void> restoreParentDirectoryBookmark();
    QCoro::Task<void> restoreBookmarks();
    QCoro::Task<void> saveBookmarks(QList<ProjectPtr> projects);
    QCoro::Task<std::optional<QString>> bookmarkWithinLimit(QString folder);
    QString readPreference(const char* key) const;
    void keepUnreadableProjectList(const QString& text);

    std::shared_ptr<KeyValuePreferences> m_preferences;
    std::shared_ptr<FolderBookmarks> m_bookmarks;
    std::shared_ptr<CredentialStore> m_credentials;
    bool m_initialized = false;
    // The unreadable text kept last, so that reading it again does not keep it again.
    QString m_keptUnreadableText;
    std::optional<QString> m_unreadableProjectListKey;
    QStringList m_unreadableApiKeyServices;
};

} // namespace vok
