/*
 * Runs a project's tasks as Bun processes, at most one table entry per key, and stops them by
 * signal. A start waits in m_pending while the Bun path is fetched and the process comes up, then
 * moves to m_running with its pid; a stop looks in m_pending first, then in m_running. An exit
 * arrives through the process's exited signal, whose handler calls the exit callback and drops the
 * entry. The service may be destroyed during a co_await, so coroutines that use its members
 * afterwards test a QPointer first.
 */
#include "services/task_service.h"

#include <signal.h>

#include <chrono>
#include <vector>

#include <QPointer>

#include "util/delete_later.h"
#include "util/errors.h"
#include "util/process_utils.h"
#include "util/shared_operation.h"
#include "models/task_utils.h"
#include "services/child_process.h"
#include "util/timeout.h"

namespace vok {

using namespace std::chrono_literals;

namespace {
// The dispose limit is longer than the grace period, so a process that ignores SIGTERM gets its
// SIGKILL after 2 s and still has about 3 s to be reaped.
constexpr auto kTermGrace = 2s;
constexpr auto kDisposeLimit = 5s;

} // namespace

// One started process. It stays alive while a stop waits for it, even after it left the table.
struct TaskService::Running {
    // The last reference can drop inside the process's own exited signal, when the handler erases
    // the table entry, so the sender must not be deleted on the spot.
    std::unique_ptr<ChildProcess, DeleteLater> process;
    // Zero until the start has succeeded. Signalling pid 0 would reach this program's own process
    // group, so an entry joins m_running only after this is set.
    qint64 pid = 0;
};

TaskService::TaskService(std::shared_ptr<BinaryManager> binaryManager, QObject* parent)
    : QObject(parent), m_binaryManager(binaryManager ? std::move(binaryManager)
                                                     : std::make_shared<BinaryManager>()) {}

TaskService::~TaskService() {
    // What is still running is ended at once: there is no event loop left to escalate on.
    for (auto& [key, running] : m_running) {
        if (!running->process->hasExited()) {
            // Without this the exit handler could run during the wait below and erase from the map
            // that this loop is walking.
            running->process->disconnect(this);
            ::kill(static_cast<pid_t>(running->pid), SIGKILL);
            running->process->waitForFinished(1000);
        }
    }
}

bool TaskService::isTaskRunning(const Project& project, const Task& task) const {
    const QString key = getTaskKey(project, task);
    return m_running.count(key) > 0 || m_pending.count(key) > 0;
}

bool TaskService::wasTaskExplicitlyStopped(const Project& project, const Task& task) {
    // Erasing is the test itself: the count is 1 the first time after a stop and 0 afterwards.
    return m_explicitlyStopped.erase(getTaskKey(project, task)) > 0;
}

QCoro::Task<void> TaskService::startTask(ProjectPtr project, TaskPtr task, OutputCallback onOutput,
                                         ExitCallback onExit) {
    QPointer<TaskService> self(this);
    const QString key = getTaskKey(*project, *task);
    m_explicitlyStopped.erase(key);
    if (m_running.count(key) || m_pending.count(key)) {
        co_await stopKey(key);
        if (!self)
            co_return;
    }
    // Until its process is registered the start counts as running, so a second start of the
    // same task stops this one instead of starting a second process under the same key.
    auto pending = std::make_shared<PendingStart>();
    // The coroutine keeps its own reference to this token, so it still sees the cancelled flag
    // after a stop has taken the entry out of the table.
    m_pending[key] = pending;

    QString bunPath;
    std::exception_ptr error;
    try {
        bunPath = co_await m_binaryManager->getBunPath();
    } catch (...) {
        // Kept for later so that the checks for a destroyed service and a cancelled start come
        // first; a cancelled start reports its exit code without an error text.
        error = std::current_exception();
    }
    if (!self)
        co_return;
    // Whoever cancelled the start has already removed its entry. Nothing is erased here, since the
    // key may by now belong to a newer start.
    if (pending->cancelled) {
        onExit(kStartFailedExitCode);
        co_return;
    }
    if (error) {
        m_pending.erase(key);
        onOutput(QStringLiteral("Error starting task: ") + displayText(error) + u'\n');
        onExit(kStartFailedExitCode);
        co_return;
    }

    auto running = std::make_shared<Running>();
    running->process.reset(new ChildProcess(
        {bunPath,
         task->type() == TaskType::install ? QStringList{QStringLiteral("install")}
                                           : QStringList{QStringLiteral("run"), task->name()},
         project->path(), ProcessUtils::buildTaskEnvironment({bunPath})},
        onOutput));
    ChildProcess* process = running->process.get();
    Running* raw = running.get();
    // Captures a plain pointer because a shared one would make the process's own connection keep
    // the process alive. The pointer is compared with the table entry so that a late exit of an
    // old process leaves a newer one under the same key in place.
    connect(process, &ChildProcess::exited, this, [this, key, raw, onExit](int exitCode) {
        onExit(exitCode);
        const auto it = m_running.find(key);
        if (it != m_running.end() && it->second.get() == raw)
            m_running.erase(it);
    });
    const bool started = co_await process->start();
    if (!self)
        co_return;
    // A stop while the process started has already taken the entry out (and a new start may
    // have put its own in): only this start's own entry goes.
    if (const auto entry = m_pending.find(key);
        entry != m_pending.end() && entry->second == pending)
        m_pending.erase(entry);
    if (!started) {
        if (!pending->cancelled)
            onOutput(QStringLiteral("Error starting task: ") + process->errorString() + u'\n');
        onExit(kStartFailedExitCode);
        co_return;
    }
    running->pid = process->processId();
    m_running[key] = running;
    // A stop during the process start found only the pending entry and could do no more than set
    // the flag, so the flag is looked at again once there is a pid to signal.
    if (pending->cancelled)
        co_await stopKey(key);
}

QCoro::Task<void> TaskService::stopTask(ProjectPtr project, TaskPtr task) {
    co_await stopKey(getTaskKey(*project, *task));
}

QCoro::Task<void> TaskService::stopKey(QString key) {
    // A pending start has no registered process to wait for, so the stop returns at once and
    // startTask acts on the flag when it resumes.
    if (const auto pending = m_pending.find(key); pending != m_pending.end()) {
        m_explicitlyStopped.insert(key);
        pending->second->cancelled = true;
        m_pending.erase(pending);
        co_return;
    }
    const auto it = m_running.find(key);
    if (it == m_running.end())
        co_return;
    QPointer<TaskService> self(this);
    m_explicitlyStopped.insert(key);
    // Holds the process through the kill, during which the exit handler may erase the table's
    // reference.
    const auto running = it->second;
    co_await killProcess(running);
    if (!self)
        co_return;
    // The table may have changed during the wait, so the old iterator is not reused and the entry
    // goes only if it is still this process.
    const auto again = m_running.find(key);
    if (again != m_running.end() && again->second == running)
        m_running.erase(again);
}

// Takes the shared pointer by value so that the coroutine itself keeps the process alive while it
// waits.
QCoro::Task<int> TaskService::waitForExit(std::shared_ptr<Running> running) {
    co_return co_await running->process->waitForExit();
}

QCoro::Task<void> TaskService::killProcess(std::shared_ptr<Running> running) {
    const auto pid = static_cast<pid_t>(running->pid);
    // A process that has exited and been reaped is never signalled: its number may already
    // belong to another process.
    bool failed = false;
    try {
        if (!running->process->hasExited() && ::kill(pid, SIGTERM) == 0) {
            const auto exited = co_await awaitWithTimeout(waitForExit(running), kTermGrace);
            // Asking hasExited again spares a process that ended just as the grace period ran out.
            if (!exited && !running->process->hasExited()) {
                ::kill(pid, SIGKILL);
                co_await waitForExit(running);
            }
        } else if (!running->process->hasExited()) {
            ::kill(pid, SIGKILL);
            co_await waitForExit(running);
        }
    } catch (...) {
        failed = true;
    }
    if (failed && !running->process->hasExited())
        ::kill(pid, SIGTERM);
}

namespace {

// QCoro tasks begin running when they are called, so the kills already overlap and awaiting them
// in turn takes as long as the slowest. Three processes that ignore SIGTERM take about 2 s
// together, not 6.
QCoro::Task<bool> waitForAll(std::vector<QCoro::Task<void>> tasks) {
    for (auto& task : tasks)
        co_await std::move(task);
    co_return true;
}

} // namespace

QCoro::Task<void> TaskService::dispose() {
    QPointer<TaskService> self(this);
    for (auto& [key, pending] : m_pending)
        pending->cancelled = true;
    m_pending.clear();
    // A separate list, because after the wait the service and its table may be gone while the
    // leftover processes still have to be killed.
    std::vector<std::shared_ptr<Running>> processes;
    std::vector<QCoro::Task<void>> kills;
    for (const auto& [key, running] : m_running) {
        processes.push_back(running);
        // Goes to killProcess directly instead of through stopKey, so tasks ended here are not
        // marked as explicitly stopped.
        kills.push_back(killProcess(running));
    }
    if (!kills.empty()) {
        const auto finished =
            co_await awaitWithTimeout(waitForAll(std::move(kills)), kDisposeLimit);
        if (!finished) {
            for (const auto& running : processes)
                if (!running->process->hasExited())
                    ::kill(static_cast<pid_t>(running->pid), SIGKILL);
        }
    }
    if (self)
        m_running.clear();
}

} // namespace vok
