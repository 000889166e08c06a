#include "store/project_creation.h"

#include <exception>

#include <QPointer>

#include "models/task_utils.h"
#include "store/navigation.h"
#include "store/project_list.h"
#include "store/task_runs.h"
#include "util/errors.h"
#include "util/path_utils.h"

namespace vok {

namespace {

const QString kCreateTaskName = QStringLiteral("create");

TaskPtr firstTaskOfType(const Project& project, TaskType type) {
    for (const TaskPtr& task : project.tasks())
        if (task->type() == type)
            return task;
    return nullptr;
}

// The folder that holds path: the path without its last segment.
QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The output key of the creation task of the project at path.
QString creationKey(const QString& path) {
    return normalizePath(path) + u':' + kCreateTaskName;
}

} // namespace

ProjectCreation::ProjectCreation(std::shared_ptr<ProjectService> projectService,
                                 ProjectList& projects, TaskRuns& tasks, Navigation& navigation,
                                 QObject* parent)
    : QObject(parent), m_projectService(std::move(projectService)), m_projects(projects),
      m_tasks(tasks), m_navigation(navigation) {}

void ProjectCreation::notifyChanged() {
    if (!m_disposed)
        emit changed();
}

QCoro::Task<void> ProjectCreation::create(QString parentDirectory, QString name, ProjectType type) {
    const QString path = normalizePath(parentDirectory + u'/' + name);
    if (m_disposed || m_projects.isListedOrImporting(path))
        co_return;
    QPointer<ProjectCreation> self(this);
    m_projects.setImporting(path, true);

    std::exception_ptr error;
    try {
        const TaskPtr task = std::make_shared<const Task>(
            kCreateTaskName,
            QStringLiteral("Creating ") + projectTypeLabel(type) + QStringLiteral(" project..."),
            TaskType::create, TaskStatus::running, std::nullopt, QString());
        const ProjectPtr placeholder = std::make_shared<Project>(name, path, QList<TaskPtr>{task});
        // Views are told once both the list and the selection show the placeholder.
        m_projects.prepend(placeholder);
        m_navigation.selectTask(task);
        notifyChanged();
        m_tasks.clearOutput(creationKey(path));
        co_await run(path, parentDirectory, name, type, true);
    } catch (...) {
        error = std::current_exception();
    }
    // Whatever happened, the folder does not stay an "Importing..." row.
    if (self && m_projects.importingPaths().contains(path)) {
        m_projects.setImporting(path, false);
        notifyChanged();
    }
    if (error)
        std::rethrow_exception(error);
}

std::optional<QString> ProjectCreation::conflict(const QString& parentDirectory,
                                                 const QString& name) const {
    const QString path = normalizePath(parentDirectory + u'/' + name);
    if (m_projects.isListedOrImporting(path))
        return QStringLiteral("%1 is already in the project list").arg(path);
    return std::nullopt;
}

QCoro::Task<void> ProjectCreation::retry(ProjectPtr project) {
    const TaskPtr createTask = firstTaskOfType(*project, TaskType::create);
    if (!createTask)
        throw Exception(QStringLiteral("No create task found"));
    if (m_disposed || createTask->status() != TaskStatus::failed)
        co_return;
    const QString path = project->path();
    const qsizetype index = m_projects.indexOf(path);
    // A second press on a tile that was not redrawn yet: the retry runs already.
    if (index >= 0) {
        const TaskPtr listedTask = firstTaskOfType(*m_projects.projects()[index], TaskType::create);
        if (listedTask && listedTask->status() == TaskStatus::running)
            co_return;
    }
    m_tasks.clearOutput(getTaskKey(*project, *createTask));
    const TaskPtr running = createTask->copyWith(TaskStatus::running, QString());
    if (index < 0)
        co_return;
    m_projects.replace(index,
                       std::make_shared<Project>(project->name(), path, QList<TaskPtr>{running}));
    m_navigation.select(running, nullptr);
    notifyChanged();
    co_await run(path, parentOf(path), project->name(), ProjectType::defaultType, false);
}

QCoro::Task<void> ProjectCreation::run(QString path, QString parentDirectory, QString name,
                                       ProjectType type, bool fromImporting) {
    QPointer<ProjectCreation> self(this);
    const std::shared_ptr<ProjectService> projectService = m_projectService;
    const QString key = creationKey(path);
    // Progress goes to the placeholder's task, in the project listed under path when it is
    // copied.
    auto onProgress = [self, path, key](const QString& text) {
        if (!self || self->m_disposed)
            return;
        self->m_tasks.appendOutput(
            key, normalizePath(path), text, [self, path](const CircularBuffer& output) {
                const ProjectPtr project = self->m_projects.find(path);
                if (!project)
                    return;
                if (const TaskPtr task = project->findTask(kCreateTaskName))
                    self->m_projects.replaceTask(project, task,
                                                 task->copyWith(std::nullopt, output.content()));
            });
    };
    const Result<ProjectPtr> result = co_await projectService->createProject(
        std::move(onProgress), std::move(parentDirectory), std::move(name), type);
    if (!self || m_disposed)
        co_return;
    // The placeholder's output is final now: no copy may land on the created project later.
    m_tasks.forgetOutput(key);
    const qsizetype index = m_projects.indexOf(path);
    if (index < 0)
        co_return;

    if (result.isSuccess()) {
        const ProjectPtr created = result.value();
        // The new project is what the user looks at now, unless they chose something else
        // meanwhile: its first task (or site) is selected, so that the list shows it wherever
        // it was scrolled.
        const TaskPtr& selectedTask = m_navigation.selectedTask();
        const bool watchingCreation =
            m_projects.projects()[index]->tasks().contains(selectedTask) ||
            (!selectedTask && !m_navigation.selectedSite());
        m_projects.replace(index, created);
        if (fromImporting)
            m_projects.setImporting(path, false);
        // A listed project is watched, the created one included.
        m_projects.watch(created);
        if (watchingCreation) {
            const TaskPtr first = created->tasks().value(0);
            m_navigation.select(first, first ? nullptr : created->sites().value(0));
        }
        notifyChanged();
        co_await m_projects.save();
        co_return;
    }

    // The project stays listed with its failed creation task; the list is not saved, so a
    // failed creation is forgotten at the next start.
    const ProjectPtr found = m_projects.projects()[index];
    if (const TaskPtr task = found->findTask(kCreateTaskName)) {
        CircularBuffer& output = m_tasks.output(key, normalizePath(path));
        output.append(QStringLiteral("\n\nError: ") + result.error() + u'\n');
        const TaskPtr failed = task->copyWith(TaskStatus::failed, output.content(), 1);
        m_projects.replace(
            index, std::make_shared<Project>(found->name(), found->path(), QList<TaskPtr>{failed}));
        m_navigation.replaced(task, failed);
    }
    if (fromImporting)
        m_projects.setImporting(path, false);
    notifyChanged();
}

} // namespace vok
