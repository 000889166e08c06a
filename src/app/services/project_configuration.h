#pragma once

#include <QList>
#include <QString>

#include "util/json_utils.h"

namespace vok {

// One script of a project being edited. The id keys the entry's card, so that the card keeps
// its identity while the list is reordered.
struct TaskEntry {
    QString id;
    QString name;
    QString command;

    // "task_" and a number that no other entry of this run of the app has.
    static TaskEntry make(QString name = {}, QString command = {});
};

// One site of a project being edited.
struct LaunchTargetEntry {
    QString id;
    QString name;
    QString domain;
    QString service;

    // "target_" and a number of its own.
    static LaunchTargetEntry make(QString name, QString domain, QString service);
    // An entry of "vok"."sites": the object's "domain" (empty when absent) and "service" (the
    // default service URL when absent). Throws TypeError for values of the wrong type.
    static LaunchTargetEntry fromJson(const QString& name, const Json& object,
                                      const QString& defaultServiceUrl);
    // {"domain": domain, "service": service}.
    Json toJson() const;
};

// The part of package.json that the configuration form edits: the scripts, "vok"."directory"
// and "vok"."sites", read into entries and written back.
class ProjectConfiguration {
public:
    // "https://" followed by the default publication service host.
    static QString defaultServiceUrl(const QString& defaultServiceHost);

    // Reads the entries in file order: the tasks first, then the directory, then the sites, each
    // assigned as soon as it is read, so that a failure (TypeError for a member of the wrong
    // type) leaves what was read before it in place and the rest as it was.
    static void read(const Json& packageJson, const QString& defaultServiceUrl,
                     QList<TaskEntry>& tasks, QString& directory, QList<LaunchTargetEntry>& sites);

    // packageJson with "scripts" made from the tasks (entries with an empty name or command left
    // out; of two of the same name, the later command at the place of the first), and "vok"
    // made from the trimmed directory and the sites (entries with an empty name or domain left
    // out, same rule for names), or removed when both are empty. Every other member stays.
    static Json write(Json packageJson, const QList<TaskEntry>& tasks, const QString& directory,
                      const QList<LaunchTargetEntry>& sites);
};

} // namespace vok
