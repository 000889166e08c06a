#include "services/task_build_runner.h"

#include <QCoroSignal>

#include "services/task_service.h"

namespace vok {

namespace {

// Carries a build task's exit to the launch that waits for it, or wakes the launch when the
// runner goes away before the exit came.
class BuildWait : public QObject {
    Q_OBJECT
public:
    bool ended = false;
    int exitCode = TaskService::kStartFailedExitCode;

    void finish(int code) {
        if (ended)
            return;
        ended = true;
        exitCode = code;
        emit finished();
    }

signals:
    void finished();
};

} // namespace

TaskBuildRunner::TaskBuildRunner(std::shared_ptr<BinaryManager> binaryManager, QObject* parent)
    : QObject(parent), m_tasks(new TaskService(std::move(binaryManager), this)) {}

TaskBuildRunner::~TaskBuildRunner() = default;

QCoro::Task<bool> TaskBuildRunner::runBuild(ProjectPtr project, TaskPtr task) {
    auto wait = std::make_shared<BuildWait>();
    connect(this, &QObject::destroyed, wait.get(),
            [waiting = wait.get()] { waiting->finish(TaskService::kStartFailedExitCode); });
    const TaskService::OutputCallback discard = [](const QString&) {};
    const TaskService::ExitCallback onExit = [wait](int code) { wait->finish(code); };
    co_await m_tasks->startTask(project, task, discard, onExit);
    if (!wait->ended)
        co_await qCoro(wait.get(), &BuildWait::finished);
    co_return wait->exitCode == 0;
}

} // namespace vok

#include "task_build_runner.moc"
