#include "services/preferences_service.h"

#include <algorithm>
#include <chrono>

#include <QDateTime>
#include <QDir>

#include "util/background.h"
#include "util/ordered_merge.h"
#include "util/timeout.h"

namespace vok {

namespace {

using namespace std::chrono_literals;
constexpr auto kBookmarkLimit = 2s;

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

namespace {

// Reads a JSON object member by member. A member whose value nests deeper than the app reads
// (kMaxJsonDepth levels, the object's own included) is passed over, and only its name kept;
// the others are built as the parser gives them. The parser keeps no recursion of its own, so
// passing over any depth is safe.
class ObjectMemberReader final : public nlohmann::json_sax<Json> {
public:
    // The members in the order written; none for a value that nests too deep.
    QList<std::pair<QString, std::optional<Json>>> members;

    bool null() override { return value(Json(nullptr)); }
    bool boolean(bool flag) override { return value(Json(flag)); }
    bool number_integer(number_integer_t number) override { return value(Json(number)); }
    bool number_unsigned(number_unsigned_t number) override { return value(Json(number)); }
    bool number_float(number_float_t number, const string_t&) override {
        return value(Json(number));
    }
    bool string(string_t& text) override { return value(Json(std::move(text))); }
    bool binary(binary_t& bytes) override { return value(Json::binary(std::move(bytes))); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        if (m_depth == 1)
            m_member = QString::fromStdString(name);
        else if (!m_passingOver)
            m_slot = &(*m_open.back())[name];
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    bool value(Json item) {
        if (m_depth == 0)
            return false; // the text is no object
        if (m_passingOver)
            return true;
        if (m_open.empty())
            members.append({m_member, std::move(item)});
        else
            place(std::move(item));
        return true;
    }
    Json* place(Json item) {
        Json& container = *m_open.back();
        if (container.is_array()) {
            container.push_back(std::move(item));
            return &container.back();
        }
        *m_slot = std::move(item);
        return m_slot;
    }
    bool open(Json container) {
        ++m_depth;
        if (m_depth == 1)
            return container.is_object();
        if (m_passingOver)
            return true;
        if (m_depth > kMaxJsonDepth) {
            m_passingOver = true;
            m_open.clear();
            m_value = Json();
            members.append({m_member, std::nullopt});
            return true;
        }
        if (m_open.empty()) {
            m_value = std::move(container);
            m_open.push_back(&m_value);
        } else {
            m_open.push_back(place(std::move(container)));
        }
        return true;
    }
    bool close() {
        --m_depth;
        if (m_depth == 0)
            return true;
        if (m_passingOver) {
            m_passingOver = m_depth > 1;
            return true;
        }
        m_open.pop_back();
        if (m_open.empty())
            members.append({m_member, std::move(m_value)});
        return true;
    }

    int m_depth = 0;
    QString m_member;
    bool m_passingOver = false;
    Json m_value;              // the value of the member being read
    std::vector<Json*> m_open; // its arrays and objects that are not closed yet, outermost first
    Json* m_slot = nullptr;    // where the next value of the innermost open object goes
};

} // namespace

std::optional<ApiKeys> PreferencesService::decodeApiKeys(const QByteArray& text,
                                                         QStringList* unreadable) {
    ObjectMemberReader reader;
    if (!Json::sax_parse(text.begin(), text.end(), &reader))
        return std::nullopt;
    // A service named twice keeps its first place and its last value, as when the object is
    // read whole.
    ApiKeys keys;
    QStringList passedOver;
    for (const auto& [service, value] : mergeByKey(reader.members)) {
        if (!value) {
            passedOver.append(service);
            continue;
        }
        keys.append({service, value->is_string() ? jsonString(*value)
                                                 : QString::fromUtf8(encodeCompactJson(*value))});
    }
    if (unreadable)
        *unreadable = passedOver;
    return keys;
}

PreferencesService::PreferencesService(std::shared_ptr<KeyValuePreferences> preferences,
                                       std::shared_ptr<FolderBookmarks> bookmarks,
                                       std::shared_ptr<CredentialStore> credentials)
    : m_preferences(std::move(preferences)), m_bookmarks(std::move(bookmarks)),
      m_credentials(std::move(credentials)) {}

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
    m_unreadableApiKeyServices.clear();
    if (!text || text->isEmpty())
        co_return ApiKeys{};
    co_return decodeApiKeys(text->toUtf8(), &m_unreadableApiKeyServices).value_or(ApiKeys{});
}

QCoro::Task<std::optional<QString>> PreferencesService::getApiKey(QString service) {
    const ApiKeys keys = co_await getApiKeys();
    const auto found = std::find_if(keys.begin(), keys.end(), [&service](const ApiKey& entry) {
        return entry.service == service;
    });
    if (found == keys.end() || found->key.isEmpty())
        co_return std::nullopt;
    co_return found->key;
}

QCoro::Task<void> PreferencesService::setApiKey(QString service, QString key) {
    // The keys are one item, rewritten whole. A locked keyring reads as empty without a word,
    // and the write that follows could unlock it and keep the new key alone: a write of an item
    // of its own first unlocks it (or fails), so that the keys read next are all of them.
    co_await checkApiKeyStore();
    ApiKeys keys = co_await getApiKeys();
    const auto found = std::find_if(keys.begin(), keys.end(), [&service](const ApiKey& entry) {
        return entry.service == service;
    });
    if (found == keys.end())
        keys.append({std::move(service), std::move(key)});
    else
        found->key = std::move(key);
    co_await setApiKeys(std::move(keys));
}

QCoro::Task<void> PreferencesService::checkApiKeyStore() {
    co_await m_credentials->read(QString::fromLatin1(kApiKeysItem));
    // A locked keyring reads as empty without a word; only a write tells. An item of its own,
    // so that the keys' item is never rewritten from a reading that may have missed keys.
    const QString check = QString::fromLatin1(kStoreCheckItem);
    co_await m_credentials->write(check, QStringLiteral("written and removed to check that keys "
                                                        "can be stored"));
    co_await m_credentials->remove(check);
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
