/*
 * Starts and stops tasks through the task service and keeps what they print in one buffer per task
 * key. Text enters the buffer at once, while the flusher later copies the buffer into the listed
 * task and outputChanged follows. Tasks are replaced in the project list by changed copies, so the
 * callbacks hold a project, a name and a key and look the current object up when they run. Once
 * dispose has set m_disposed, late output and exits are ignored.
 */
#include "store/task_runs.h"

#include <QPointer>

#include "models/task_utils.h"
#include "services/task_service.h"
#include "store/navigation.h"
#include "store/output_flusher.h"
#include "store/project_list.h"
#include "util/path_utils.h"

namespace vok {

namespace {

// Both parameters are taken by value, so the coroutine's frame keeps them alive after the caller
// has dropped the returned task.
QCoro::Task<void> settleWhenDone(QCoro::Task<void> work,
                                 std::shared_ptr<SharedOperation<bool>> done) {
    co_await std::move(work);
    done->succeed(true);
}

} // namespace

TaskRuns::TaskRuns(std::shared_ptr<BinaryManager> binaryManager,
                   std::chrono::milliseconds outputFrame, ProjectList& projects,
                   Navigation& navigation, QObject* parent)
    : QObject(parent), m_projects(projects), m_navigation(navigation),
      m_taskService(new TaskService(std::move(binaryManager), this)),
      m_flusher(new OutputFlusher(
          [this] {
              // The set is emptied before the signals go out, so a slot that leads to another copy
              // fills a fresh set instead of the one being walked. A key copied twice since the
              // last run is announced once.
              const QSet<QString> keys = std::exchange(m_copiedKeys, {});
              if (m_disposed)
                  return;
              for (const QString& key : keys)
                  emit outputChanged(key);
          },
          outputFrame, this)) {}

TaskRuns::~TaskRuns() = default;

// The key needs the owning project, so the one that lists this very object is searched for. Null,
// or an object already replaced in the list, gives false even while its key is stopping.
bool TaskRuns::isStopping(const TaskPtr& task) const {
    for (const ProjectPtr& project : m_projects.projects())
        if (task && project->tasks().contains(task))
            return m_stoppingTasks.contains(getTaskKey(*project, *task));
    return false;
}

// Map entries stay in place when others come or go, so the pointer holds until clearProjectOutput
// or dispose drops this one.
const CircularBuffer* TaskRuns::outputBuffer(const QString& taskKey) const {
    const auto it = m_buffers.find(taskKey);
    return it == m_buffers.end() ? nullptr : &it->second.buffer;
}

QStringList TaskRuns::outputBufferKeys() const {
    QStringList keys;
    for (const auto& [key, entry] : m_buffers)
        keys.append(key);
    return keys;
}

CircularBuffer& TaskRuns::output(const QString& key, const QString& projectPath) {
    auto it = m_buffers.find(key);
    // projectPath counts only when the buffer is made; an existing buffer keeps the path it got
    // first.
    if (it == m_buffers.end())
        it = m_buffers
                 .emplace(key, OutputBuffer{projectPath,
                                            CircularBuffer(CircularBuffer::defaultCapacity)})
                 .first;
    return it->second.buffer;
}

void TaskRuns::appendOutput(const QString& key, const QString& projectPath, const QString& text,
                            std::function<void(const CircularBuffer&)> copy) {
    if (m_disposed)
        return;
    // Every piece is kept at once; the copy waits for the next frame.
    output(key, projectPath).append(text);
    // The key is captured rather than the buffer, which may be dropped before the frame. copy gets
    // the whole buffer, so pieces that arrived in the meantime are in it too.
    m_flusher->schedule(key, [this, key, copy = std::move(copy)] {
        const auto it = m_buffers.find(key);
        if (it == m_buffers.end())
            return;
        copy(it->second.buffer);
        m_copiedKeys.insert(key);
    });
}

void TaskRuns::clearOutput(const QString& key) {
    // Forgotten first, or a pending copy would later write the emptied buffer into the task.
    m_flusher->forget(key);
    const auto it = m_buffers.find(key);
    if (it != m_buffers.end())
        it->second.buffer.clear();
}

void TaskRuns::forgetOutput(const QString& key) {
    m_flusher->forget(key);
}

void TaskRuns::clearProjectOutput(const QString& projectPath) {
    // Matched by the project the buffer was made for, not by the key's prefix: the key of a
    // project "/a/b:c" also starts with "/a/b:".
    QSet<QString> keys;
    for (auto it = m_buffers.begin(); it != m_buffers.end();) {
        if (it->second.projectPath == projectPath) {
            keys.insert(it->first);
            it = m_buffers.erase(it);
        } else {
            ++it;
        }
    }
    // A copy left pending could otherwise run on a new buffer made under the same key.
    m_flusher->forgetIf([&keys](const QString& key) { return keys.contains(key); });
}

QCoro::Task<void> TaskRuns::toggle(ProjectPtr project, TaskPtr task) {
    if (m_disposed)
        co_return;
    const auto [listed, current] = m_projects.resolveTask(project, task);
    if (m_taskService->isTaskRunning(*listed, *current)) {
        // The exit callback sets the status once the process has ended; until then the task
        // shows as stopping.
        const QString key = getTaskKey(*listed, *current);
        // A second toggle during the stop waits as well, but views are told only the first time.
        // onExit takes the key out again.
        if (!m_stoppingTasks.contains(key)) {
            m_stoppingTasks.insert(key);
            emit changed();
        }
        co_await m_taskService->stopTask(listed, current);
        co_return;
    }

    // Done before the running task is listed: a copy still pending from the last run would put its
    // old text into the new one.
    clearOutput(getTaskKey(*listed, *current));
    const TaskPtr running = current->copyWith(TaskStatus::running, QString());
    // Views are told once both the list and the selection show the running task.
    m_projects.replaceTask(listed, current, running);
    m_navigation.selectTask(running);
    emit changed();

    // The process callbacks can outlive this object; the pointer then reads null and they do
    // nothing.
    QPointer<TaskRuns> self(this);
    const QString name = running->name();
    const QString key = getTaskKey(*listed, *running);
    auto onOutput = [self, project = listed, name, key](const QString& text) {
        if (self)
            self->onOutput(project, name, key, text);
    };
    auto onExit = [self, project = listed, name, key](int exitCode) {
        if (self)
            self->onExit(project, name, key, exitCode);
    };
    co_await m_taskService->startTask(listed, running, std::move(onOutput), std::move(onExit));
}

// Goes by what the service says is running, not by the task's status. The calls have already begun
// their stops when the vector is returned; the caller awaits the rest.
std::vector<QCoro::Task<void>> TaskRuns::stopAll(const ProjectPtr& project) {
    std::vector<QCoro::Task<void>> stops;
    for (const TaskPtr& task : project->tasks())
        if (m_taskService->isTaskRunning(*project, *task))
            stops.push_back(m_taskService->stopTask(project, task));
    return stops;
}

// Gives the task its buffer's content and leaves its status alone. If a reload dropped the task,
// the copy changes nothing and the text stays in the buffer.
void TaskRuns::onOutput(const ProjectPtr& project, const QString& taskName, const QString& key,
                        const QString& text) {
    // The task is looked up when the copy runs: a reload may have replaced it meanwhile.
    appendOutput(key, normalizePath(project->path()), text,
                 [this, project, taskName](const CircularBuffer& output) {
                     const ProjectPtr current = m_projects.current(project);
                     if (const TaskPtr task = current->findTask(taskName))
                         m_projects.replaceTask(current, task,
                                                task->copyWith(std::nullopt, output.content()));
                 });
}

void TaskRuns::onExit(const ProjectPtr& project, const QString& taskName, const QString& key,
                      int exitCode) {
    if (m_disposed)
        return;
    // The task's final state holds all of its output.
    m_flusher->flush(key);
    // The flush has just added the key; changed() below tells the views, so a separate
    // outputChanged is not needed.
    m_copiedKeys.remove(key);
    m_stoppingTasks.remove(key);
    // Looked up only after the flush, which replaces the task in the list. An object fetched
    // earlier would lack the last output.
    const ProjectPtr current = m_projects.current(project);
    const TaskPtr task = current->findTask(taskName);
    bool stoppedByUser = false;
    if (task) {
        // A stop by the user gives idle whatever the exit code. Otherwise 0 gives success and,
        // say, 1 gives failed, with the code kept in the task.
        stoppedByUser = m_taskService->wasTaskExplicitlyStopped(*current, *task);
        const TaskPtr ended =
            stoppedByUser ? task->copyWith(TaskStatus::idle)
                          : task->copyWith(exitCode == 0 ? TaskStatus::success : TaskStatus::failed,
                                           std::nullopt, exitCode);
        m_projects.replaceTask(current, task, ended);
    }
    // Sent even when the task is gone from the project, since the set of stopping tasks may have
    // changed; taskEnded needs the task.
    emit changed();
    if (task)
        emit taskEnded(current->path(), taskName, exitCode, stoppedByUser);
}

void TaskRuns::dispose() {
    if (m_disposed)
        return;
    // Set before the service is disposed, so that exit callbacks from the processes it ends return
    // at once.
    m_disposed = true;
    // Every running task gets SIGTERM before this returns; the escalation to SIGKILL, if a
    // process lingers, happens later on the event loop.
    m_tasksStopped = std::make_shared<SharedOperation<bool>>();
    settleWhenDone(m_taskService->dispose(), m_tasksStopped);
    m_flusher->clear();
    m_buffers.clear();
}

QCoro::Task<void> TaskRuns::whenStopped() {
    // The local copy keeps the operation alive during the wait, even if this object goes. Before
    // dispose it is null and the wait ends immediately.
    const auto tasksStopped = m_tasksStopped;
    if (tasksStopped)
        co_await tasksStopped->result();
}

} // namespace vok
