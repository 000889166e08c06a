#pragma once

#include <memory>

#include <QObject>

#include "publish/build_runner.h"
#include "services/binary_manager.h"

namespace vok {

class TaskService;

// Builds for launches as task processes of their own, beside the tasks the user runs.
class TaskBuildRunner : public QObject, public BuildRunner {
    Q_OBJECT
public:
    // binaryManager: where the build tasks find Bun (a default manager when none is given).
    explicit TaskBuildRunner(std::shared_ptr<BinaryManager> binaryManager = nullptr,
                             QObject* parent = nullptr);
    ~TaskBuildRunner() override;

    QCoro::Task<bool> runBuild(ProjectPtr project, TaskPtr task) override;

private:
    TaskService* m_tasks;
};

} // namespace vok
