#pragma once

#include <memory>
#include <optional>

#include <QList>
#include <QString>

#include "models/site.h"
#include "models/task.h"
#include "util/json_utils.h"

namespace vok {

class Project;
using ProjectPtr = std::shared_ptr<Project>;

// A folder that holds a package.json, as the app shows it. Its normalised path is its identity.
// The task and site lists are the one place where the store replaces elements in place.
class Project {
public:
    Project(QString name, QString path, QList<TaskPtr> tasks = {}, QList<SitePtr> sites = {},
            std::optional<QString> directory = std::nullopt);

    // Builds a project from a decoded package.json. Throws TypeError when a member that the
    // app reads has the wrong type.
    static ProjectPtr fromPackageJson(const QString& folder, const Json& packageJson,
                                      const QString& defaultServiceHost);
    static ProjectPtr fromPackageJson(const QString& folder, const Json& packageJson);

    // The saved entry {"name", "path"}, and back. fromJson throws TypeError for a bad entry.
    Json toJson() const;
    static ProjectPtr fromJson(const Json& entry);

    const QString& name() const { return m_name; }
    const QString& path() const { return m_path; }
    const std::optional<QString>& directory() const { return m_directory; }
    QList<TaskPtr>& tasks() { return m_tasks; }
    const QList<TaskPtr>& tasks() const { return m_tasks; }
    QList<SitePtr>& sites() { return m_sites; }
    const QList<SitePtr>& sites() const { return m_sites; }
    // The task (site) of that name; none when the project has no such task (site).
    TaskPtr findTask(const QString& name) const;
    SitePtr findSite(const QString& name) const;

private:
    QString m_name;
    QString m_path;
    QList<TaskPtr> m_tasks;
    QList<SitePtr> m_sites;
    std::optional<QString> m_directory;
};

} // namespace vok
