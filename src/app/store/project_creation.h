#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include <QCoroTask>

#include "models/project.h"
#include "models/project_type.h"
#include "services/project_service.h"

namespace vok {

class Navigation;
class ProjectList;
class TaskRuns;

// Projects made from a template: while the template is written and its packages installed, the
// new folder is listed as a project whose one task, "create", runs and shows the progress.
class ProjectCreation : public QObject {
    Q_OBJECT
public:
    ProjectCreation(std::shared_ptr<ProjectService> projectService, ProjectList& projects,
                    TaskRuns& tasks, Navigation& navigation, QObject* parent = nullptr);

    // Creates parentDirectory/name from a template. Completes when the creation has succeeded
    // or failed.
    QCoro::Task<void> create(QString parentDirectory, QString name, ProjectType type);
    // Why a project of that name cannot be created in parentDirectory now (its folder is listed,
    // or being imported or created); none when it can.
    std::optional<QString> conflict(const QString& parentDirectory, const QString& name) const;
    // Creates a project whose creation failed again, from the plain template. Raises "No create
    // task found" for a project without a creation task.
    QCoro::Task<void> retry(ProjectPtr project);

    // Creations still running change nothing from here on.
    void dispose() { m_disposed = true; }

signals:
    void changed();

private:
    QCoro::Task<void> run(QString path, QString parentDirectory, QString name, ProjectType type,
                          bool fromImporting);
    void notifyChanged();

    std::shared_ptr<ProjectService> m_projectService;
    ProjectList& m_projects;
    TaskRuns& m_tasks;
    Navigation& m_navigation;
    bool m_disposed = false;
};

} // namespace vok
