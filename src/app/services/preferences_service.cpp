#include "services/preferences_service.h"

#include <algorithm>
#include <chrono>

#include <QDateTime>
#include <QDir>

#include "platform/platform_registry.h"
#include "util/background.h"
#include "util/timeout.h"

namespace vok {

namespace {

using namespace std::chrono_literals;
constexpr auto kBookmarkLimit = 2s;

std::unique_ptr<PreferencesService>& sharedInstance() {
    static std::unique_ptr<PreferencesService> instance;
    return instance;
}

} // namespace

std::optional<QList<ProjectPtr>> PreferencesService::decodeProjectList(const QByteArray& text) {
    QList<ProjectPtr> projects;
    try {
        const Json list = parseJson(text);
        if (!list.is_array())
            return std::nullopt;
        for (const Json& entry : list)
            projects.append(Project::fromJson(entry));
    } catch (...) {
        return std::nullopt;
    }
    return projects;
}

std::optional<ApiKeys> PreferencesService::decodeApiKeys(const QByteArray& text) {
    ApiKeys keys;
    try {
        const Json object = decodeJson(text);
        for (const auto& [service, value] : object.items()) {
            const QString key =
                value.is_string() ? jsonString(value) : QString::fromUtf8(encodeCompactJson(value));
            keys.append({QString::fromStdString(service), key});
        }
    } catch (...) {
        return std::nullopt;
    }
    return keys;
}

PreferencesService::PreferencesService(std::shared_ptr<KeyValuePreferences> preferences,
                                       std::shared_ptr<FolderBookmarks> bookmarks,
                                       std::shared_ptr<CredentialStore> credentials)
    : m_preferences(std::move(preferences)), m_bookmarks(std::move(bookmarks)),
      m_credentials(std::move(credentials)) {}

PreferencesService& PreferencesService::shared() {
    auto& instance = sharedInstance();
    if (!instance) {
        const auto& registry = PlatformRegistry::instance();
        instance = std::make_unique<PreferencesService>(
            registry.keyValuePreferences(), registry.folderBookmarks(), registry.credentialStore());
    }
    return *instance;
}

void PreferencesService::setShared(std::unique_ptr<PreferencesService> service) {
    sharedInstance() = std::move(service);
}

QString PreferencesService::readPreference(const char* key) const {
    return m_preferences->getString(QString::fromLatin1(key)).value_or(QString());
}

QCoro::Task<void> PreferencesService::initialize() {
    m_initialized = true;
    co_await restoreParentDirectoryBookmark();
}

QCoro::Task<void> PreferencesService::ensureInitialized() {
    if (!m_initialized)
        co_await initialize();
}

QCoro::Task<void> PreferencesService::restoreParentDirectoryBookmark() {
    const QString bookmark = readPreference(kParentDirectoryBookmarkKey);
    if (bookmark.isEmpty())
        co_return;
    try {
        const QString folder = co_await m_bookmarks->resolveBookmark(bookmark);
        co_await m_bookmarks->startAccessing(folder);
    } catch (...) {
        // The folder is then used without restored access.
    }
}

QCoro::Task<void> PreferencesService::restoreBookmarks() {
    const QString text = readPreference(kBookmarksKey);
    if (text.isEmpty())
        co_return;
    Json bookmarks;
    try {
        bookmarks = decodeJson(text.toUtf8());
    } catch (...) {
        co_return;
    }
    for (const auto& [folder, bookmark] : bookmarks.items()) {
        if (!bookmark.is_string())
            continue;
        try {
            const QString resolved = co_await m_bookmarks->resolveBookmark(jsonString(bookmark));
            co_await m_bookmarks->startAccessing(resolved);
        } catch (...) {
            // One folder without restored access does not stop the others.
        }
    }
}

QCoro::Task<QList<ProjectPtr>> PreferencesService::getProjects() {
    co_await ensureInitialized();
    co_await restoreBookmarks();
    const QString text = readPreference(kProjectsKey);
    if (text.isEmpty())
        co_return QList<ProjectPtr>{};
    auto decode = [utf8 = text.toUtf8()] { return decodeProjectList(utf8); };
    const std::optional<QList<ProjectPtr>> projects = co_await runInBackground(std::move(decode));
    if (projects)
        co_return *projects;
    keepUnreadableProjectList(text);
    co_return QList<ProjectPtr>{};
}

void PreferencesService::keepUnreadableProjectList(const QString& text) {
    // The list reads as empty, and the next save would overwrite the user's only copy: the
    // text is kept under a dated key first, once per text.
    if (m_keptUnreadableText == text)
        return;
    const QString key =
        QString::fromLatin1(kUnreadableProjectsKeyPrefix) +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    try {
        m_preferences->setString(key, text);
    } catch (...) {
        // Nothing was kept: nothing to tell.
        return;
    }
    m_keptUnreadableText = text;
    m_unreadableProjectListKey = key;
}

std::optional<QString> PreferencesService::takeUnreadableProjectListKey() {
    return std::exchange(m_unreadableProjectListKey, std::nullopt);
}

QCoro::Task<std::optional<QString>> PreferencesService::bookmarkWithinLimit(QString folder) {
    try {
        co_return co_await awaitWithTimeout(m_bookmarks->createBookmark(folder), kBookmarkLimit);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<void> PreferencesService::saveBookmarks(QList<ProjectPtr> projects) {
    Json mapping = Json::object();
    for (const ProjectPtr& project : projects) {
        const std::optional<QString> bookmark = co_await bookmarkWithinLimit(project->path());
        if (bookmark)
            mapping[project->path().toStdString()] = bookmark->toStdString();
    }
    if (!mapping.empty())
        m_preferences->setString(QString::fromLatin1(kBookmarksKey),
                                 QString::fromUtf8(encodeCompactJson(mapping)));
}

QCoro::Task<void> PreferencesService::saveProjects(QList<ProjectPtr> projects) {
    co_await ensureInitialized();
    co_await saveBookmarks(projects);
    Json entries = Json::array();
    for (const ProjectPtr& project : projects)
        entries.push_back(project->toJson());
    auto encode = [entries = std::move(entries)] { return encodeCompactJson(entries); };
    const QByteArray text = co_await runInBackground(std::move(encode));
    m_preferences->setString(QString::fromLatin1(kProjectsKey), QString::fromUtf8(text));
}

QCoro::Task<ApiKeys> PreferencesService::getApiKeys() {
    co_await ensureInitialized();
    std::optional<QString> text = co_await m_credentials->read(QString::fromLatin1(kApiKeysItem));
    if (!text)
        text = m_preferences->getString(QString::fromLatin1(kLegacyApiKeysKey));
    if (!text || text->isEmpty())
        co_return ApiKeys{};
    co_return decodeApiKeys(text->toUtf8()).value_or(ApiKeys{});
}

QCoro::Task<std::optional<QString>> PreferencesService::getApiKey(QString service) {
    const ApiKeys keys = co_await getApiKeys();
    const auto found = std::find_if(keys.begin(), keys.end(), [&service](const ApiKey& entry) {
        return entry.service == service;
    });
    if (found == keys.end())
        co_return std::nullopt;
    co_return found->key;
}

QCoro::Task<void> PreferencesService::setApiKeys(ApiKeys keys) {
    co_await ensureInitialized();
    Json object = Json::object();
    for (const ApiKey& entry : keys)
        object[entry.service.toStdString()] = entry.key.toStdString();
    co_await m_credentials->write(QString::fromLatin1(kApiKeysItem),
                                  QString::fromUtf8(encodeCompactJson(object)));
    m_preferences->remove(QString::fromLatin1(kLegacyApiKeysKey));
}

QCoro::Task<QString> PreferencesService::getParentDirectory() {
    co_await ensureInitialized();
    const QString remembered = readPreference(kParentDirectoryKey);
    if (!remembered.isEmpty())
        co_return remembered;
    if (!qEnvironmentVariableIsSet("HOME"))
        co_return QString();
    co_return QDir(qEnvironmentVariable("HOME")).filePath(QStringLiteral("Documents"));
}

QCoro::Task<void> PreferencesService::setParentDirectory(QString path) {
    co_await ensureInitialized();
    m_preferences->setString(QString::fromLatin1(kParentDirectoryKey), path);
    if (path.isEmpty())
        co_return;
    const std::optional<QString> bookmark = co_await bookmarkWithinLimit(path);
    if (bookmark)
        m_preferences->setString(QString::fromLatin1(kParentDirectoryBookmarkKey), *bookmark);
}

} // namespace vok
