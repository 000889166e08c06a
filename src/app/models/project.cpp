/*
 * Reads a project from its package.json and converts it to and from its entry in the saved project
 * list. fromPackageJson() turns dependencies into an install task, scripts into script tasks and
 * the "vok" member into sites and a directory. Missing or null optional members fall back to
 * defaults, but a member of the wrong type throws TypeError, so no partly read project is
 * returned. fromJson() restores just the name and path that toJson() wrote, leaving tasks and
 * sites empty.
 */
#include "models/project.h"

#include "build_settings.h"
#include "util/errors.h"
#include "util/path_utils.h"

namespace vok {

namespace {

// A member that must be a string when present; null counts as absent.
std::optional<QString> optionalString(const Json& object, const char* key, const QString& where) {
    // On a JSON value that is not an object find() gives end(), so every member of it counts as
    // absent.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw TypeError(QStringLiteral("%1\"%2\" must be a string, not %3")
                            .arg(where, QLatin1String(key), QString::fromUtf8(it->type_name())));
    return jsonString(*it);
}

// A member that must be an object when present; null counts as absent.
const Json* optionalObject(const Json& object, const char* key, const QString& where) {
    // The returned pointer refers into object and is valid only while that stays alive and
    // unchanged.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    if (!it->is_object())
        throw TypeError(QStringLiteral("%1\"%2\" must be an object, not %3")
                            .arg(where, QLatin1String(key), QString::fromUtf8(it->type_name())));
    return &*it;
}

// Drops the 8 or 7 characters of a lower-case scheme; anything else, including a path after the
// host, is kept.
QString withoutScheme(QString service) {
    if (service.startsWith(QLatin1String("https://")))
        return service.mid(8);
    if (service.startsWith(QLatin1String("http://")))
        return service.mid(7);
    return service;
}

} // namespace

Project::Project(QString name, QString path, QList<TaskPtr> tasks, QList<SitePtr> sites,
                 std::optional<QString> directory)
    : m_name(std::move(name)), m_path(std::move(path)), m_tasks(std::move(tasks)),
      m_sites(std::move(sites)), m_directory(std::move(directory)) {}

ProjectPtr Project::fromPackageJson(const QString& folder, const Json& packageJson) {
    return fromPackageJson(folder, packageJson, QString::fromUtf8(build::kDefaultServiceHost));
}

ProjectPtr Project::fromPackageJson(const QString& folder, const Json& packageJson,
                                    const QString& defaultServiceHost) {
    const QString top;
    const QString name =
        optionalString(packageJson, "name", top).value_or(QStringLiteral("Unnamed Project"));
    const Json* scripts = optionalObject(packageJson, "scripts", top);
    const Json* dependencies = optionalObject(packageJson, "dependencies", top);
    const Json* devDependencies = optionalObject(packageJson, "devDependencies", top);

    QList<TaskPtr> tasks;
    // One install task covers both kinds of dependencies, and empty objects give none. It comes
    // before the scripts, so if a script is also called "install", findTask() returns this task
    // and not the script.
    if ((dependencies && !dependencies->empty()) || (devDependencies && !devDependencies->empty()))
        tasks.append(Task::make(QStringLiteral("install"), QStringLiteral("bun install"),
                                TaskType::install));
    if (scripts) {
        for (const auto& [key, value] : scripts->items()) {
            const QString scriptName = QString::fromStdString(key);
            // Unlike the optional members above, a null script is an error too, since its name
            // would be left without a command.
            if (!value.is_string())
                throw TypeError(QStringLiteral("Script \"%1\" must be a string, not %2")
                                    .arg(scriptName, QString::fromUtf8(value.type_name())));
            tasks.append(Task::make(scriptName, jsonString(value), TaskType::script));
        }
    }

    QList<SitePtr> sites;
    std::optional<QString> directory;
    if (const Json* vok = optionalObject(packageJson, "vok", top)) {
        // The prefix leads the error text to the nested member, as in: "vok"."directory" must be a
        // string, not number.
        const QString inVok = QStringLiteral("\"vok\".");
        directory = optionalString(*vok, "directory", inVok);
        if (const Json* siteObjects = optionalObject(*vok, "sites", inVok)) {
            for (const auto& [key, value] : siteObjects->items()) {
                const QString siteName = QString::fromStdString(key);
                if (!value.is_object())
                    throw TypeError(QStringLiteral("Site \"%1\" must be an object, not %2")
                                        .arg(siteName, QString::fromUtf8(value.type_name())));
                const QString where = QStringLiteral("Site \"%1\": ").arg(siteName);
                // A site without a domain is accepted here and gets an empty one, so users of the
                // site have to check for that.
                const QString domain = optionalString(value, "domain", where).value_or(QString());
                const QString service =
                    optionalString(value, "service", where).value_or(defaultServiceHost);
                // The default host passes through withoutScheme() as well, so it may be given with
                // or without a scheme.
                sites.append(Site::make(siteName, domain, withoutScheme(service)));
            }
        }
    }
    return std::make_shared<Project>(name, normalizePath(folder), std::move(tasks),
                                     std::move(sites), std::move(directory));
}

// Tasks, sites and directory are not saved; they have to be read again from the folder's
// package.json.
Json Project::toJson() const {
    Json entry = Json::object();
    entry["name"] = m_name.toStdString();
    entry["path"] = m_path.toStdString();
    return entry;
}

ProjectPtr Project::fromJson(const Json& entry) {
    if (!entry.is_object())
        throw TypeError(QStringLiteral("A saved project must be an object"));
    // Both members are checked before they are read below, because operator[] on a const JSON
    // object must not be given a missing key. Null is refused here, since neither member has a
    // default.
    for (const char* key : {"name", "path"}) {
        const auto it = entry.find(key);
        if (it == entry.end() || !it->is_string())
            throw TypeError(
                QStringLiteral("A saved project needs a text \"%1\"").arg(QLatin1String(key)));
    }
    return std::make_shared<Project>(jsonString(entry["name"]),
                                     normalizePath(jsonString(entry["path"])));
}

// Names are compared exactly, with case; the first match wins and null means there is none.
TaskPtr Project::findTask(const QString& name) const {
    for (const TaskPtr& task : m_tasks)
        if (task->name() == name)
            return task;
    return nullptr;
}

SitePtr Project::findSite(const QString& name) const {
    for (const SitePtr& site : m_sites)
        if (site->name() == name)
            return site;
    return nullptr;
}

} // namespace vok
