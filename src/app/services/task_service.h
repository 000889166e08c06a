#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>

#include <QObject>
#include <QString>

#include <QCoroTask>

#include "models/project.h"
#include "models/task.h"
#include "services/binary_manager.h"

namespace vok {

// Runs a project's tasks as child processes of the managed Bun runtime, streams their output,
// reports each exit once, and stops them with SIGTERM, then SIGKILL after two seconds.
//
// Exit codes: the status when a process exits by itself, minus the signal number when a
// signal ended it, -1 when the start failed.
class TaskService : public QObject {
    Q_OBJECT
public:
    using OutputCallback = std::function<void(const QString&)>;
    using ExitCallback = std::function<void(int)>;

    explicit TaskService(std::shared_ptr<BinaryManager> binaryManager = nullptr,
                         QObject* parent = nullptr);
    ~TaskService() override;

    // Completes when the process has started or the start has failed; never throws. The exit
    // callback is called exactly once, before the task stops counting as running.
    QCoro::Task<void> startTask(ProjectPtr project, TaskPtr task, OutputCallback onOutput,
                                ExitCallback onExit);
    // Completes when the process has ended. No effect when the task is not running.
    QCoro::Task<void> stopTask(ProjectPtr project, TaskPtr task);
    // A task counts as running from its start until its exit, the wait for the runtime
    // included.
    bool isTaskRunning(const Project& project, const Task& task) const;
    // Whether stopTask ended the task; a true answer is given once.
    bool wasTaskExplicitlyStopped(const Project& project, const Task& task);
    // Stops every process, waiting at most five seconds before killing what is left.
    QCoro::Task<void> dispose();

    static constexpr int kStartFailedExitCode = -1;

private:
    struct Running;
    struct PendingStart {
        bool cancelled = false;
    };

    QCoro::Task<void> stopKey(QString key);
    QCoro::Task<void> killProcess(std::shared_ptr<Running> running);
    static QCoro::Task<int> waitForExit(std::shared_ptr<Running> running);
    void launch(const QString& key, const ProjectPtr& project, const TaskPtr& task,
                const QString& bunPath, OutputCallback onOutput, ExitCallback onExit);

    std::shared_ptr<BinaryManager> m_binaryManager;
    std::map<QString, std::shared_ptr<Running>> m_running;
    std::map<QString, std::shared_ptr<PendingStart>> m_pending;
    std::set<QString> m_explicitlyStopped;
};

} // namespace vok
