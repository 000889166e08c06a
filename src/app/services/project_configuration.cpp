/*
 * Translates between a package.json object and the flat entry lists that a form edits. Reading
 * goes member by member and throws TypeError at the first value of the wrong type, while an absent
 * member gives an empty list, an empty string or the supplied default. Writing works on its own
 * copy of the object, replaces "scripts" and "vok" in it and returns it, so nothing here touches
 * the disk. Ids come from two process-wide counters and stay out of the JSON, so reading the same
 * object twice gives entries with different ids.
 */
#include "services/project_configuration.h"

#include <atomic>

#include "util/errors.h"
#include "util/ordered_merge.h"

namespace vok {

namespace {

// Atomic, so that entries made on different threads at once still get different numbers.
std::atomic<quint64> g_taskEntries{0};
std::atomic<quint64> g_targetEntries{0};

// A member that is present but null is not a string, so it throws instead of giving absent.
QString textMember(const Json& object, const char* member, const QString& where,
                   const QString& absent) {
    const auto found = object.find(member);
    if (found == object.end())
        return absent;
    if (!found->is_string())
        throw TypeError(
            QStringLiteral("\"%1\" of %2 must be a string").arg(QLatin1String(member), where));
    return jsonString(*found);
}

// The pointer refers into object itself, so it holds only while object lives and is not changed. A
// null pointer means the member is absent; a JSON null throws.
const Json* objectMember(const Json& object, const char* member, const QString& where) {
    const auto found = object.find(member);
    if (found == object.end())
        return nullptr;
    if (!found->is_object())
        throw TypeError(
            QStringLiteral("\"%1\" of %2 must be an object").arg(QLatin1String(member), where));
    return &*found;
}

} // namespace

TaskEntry TaskEntry::make(QString name, QString command) {
    // The increment comes before the use, so the first entry is task_1.
    return {QStringLiteral("task_%1").arg(++g_taskEntries), std::move(name), std::move(command)};
}

LaunchTargetEntry LaunchTargetEntry::make(QString name, QString domain, QString service) {
    return {QStringLiteral("target_%1").arg(++g_targetEntries), std::move(name), std::move(domain),
            std::move(service)};
}

LaunchTargetEntry LaunchTargetEntry::fromJson(const QString& name, const Json& object,
                                              const QString& defaultServiceUrl) {
    const QString where = QStringLiteral("site \"%1\"").arg(name);
    if (!object.is_object())
        throw TypeError(QStringLiteral("The %1 must be an object").arg(where));
    // The default URL stands in only for an absent "service"; an empty string in the file stays
    // empty.
    return make(name, textMember(object, "domain", where, QString()),
                textMember(object, "service", where, defaultServiceUrl));
}

Json LaunchTargetEntry::toJson() const {
    Json object = Json::object();
    object["domain"] = toStdString(domain);
    object["service"] = toStdString(service);
    return object;
}

QString ProjectConfiguration::defaultServiceUrl(const QString& defaultServiceHost) {
    return QStringLiteral("https://") + defaultServiceHost;
}

void ProjectConfiguration::read(const Json& packageJson, const QString& defaultServiceUrl,
                                QList<TaskEntry>& tasks, QString& directory,
                                QList<LaunchTargetEntry>& sites) {
    const QString file = QStringLiteral("package.json");
    // Filled aside and assigned at the end, so a bad third script does not leave tasks holding
    // just the first two.
    QList<TaskEntry> readTasks;
    if (const Json* scripts = objectMember(packageJson, "scripts", file)) {
        for (const auto& [name, command] : scripts->items()) {
            if (!command.is_string())
                throw TypeError(QStringLiteral("The script \"%1\" must be a string")
                                    .arg(QString::fromStdString(name)));
            readTasks.append(TaskEntry::make(QString::fromStdString(name), jsonString(command)));
        }
    }
    tasks = readTasks;

    const Json* vok = objectMember(packageJson, "vok", file);
    // Without a "vok" section the caller's earlier directory is cleared, not kept.
    directory =
        vok ? textMember(*vok, "directory", QStringLiteral("\"vok\""), QString()) : QString();

    QList<LaunchTargetEntry> readSites;
    if (vok) {
        if (const Json* siteObject = objectMember(*vok, "sites", QStringLiteral("\"vok\""))) {
            for (const auto& [name, object] : siteObject->items())
                readSites.append(LaunchTargetEntry::fromJson(QString::fromStdString(name), object,
                                                             defaultServiceUrl));
        }
    }
    sites = readSites;
}

Json ProjectConfiguration::write(Json packageJson, const QList<TaskEntry>& tasks,
                                 const QString& directory, const QList<LaunchTargetEntry>& sites) {
    QList<std::pair<QString, QString>> scriptEntries;
    for (const TaskEntry& task : tasks)
        if (!task.name.isEmpty() && !task.command.isEmpty())
            scriptEntries.append({task.name, task.command});
    // Written even when it stays empty, unlike "vok" below.
    Json scripts = Json::object();
    // With the tasks build=a, test=b, build=c this gives build=c, then test=b.
    for (const auto& [name, command] : mergeByKey(scriptEntries))
        scripts[toStdString(name)] = toStdString(command);
    // An existing member keeps its place in the file; a new one goes to the end.
    packageJson["scripts"] = scripts;

    QList<std::pair<QString, Json>> siteEntries;
    for (const LaunchTargetEntry& site : sites)
        if (!site.name.isEmpty() && !site.domain.isEmpty())
            siteEntries.append({site.name, site.toJson()});
    Json siteObject = Json::object();
    for (const auto& [name, object] : mergeByKey(siteEntries))
        siteObject[toStdString(name)] = object;

    const QString trimmed = directory.trimmed();
    if (trimmed.isEmpty() && siteObject.empty()) {
        packageJson.erase("vok");
        return packageJson;
    }
    // Built anew from the two form values, so other members of an earlier "vok" do not carry over.
    Json vok = Json::object();
    if (!trimmed.isEmpty())
        vok["directory"] = toStdString(trimmed);
    if (!siteObject.empty())
        vok["sites"] = siteObject;
    packageJson["vok"] = vok;
    return packageJson;
}

} // namespace vok
