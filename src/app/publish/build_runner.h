#pragma once

#include <QCoroTask>

#include "models/project.h"
#include "models/task.h"

namespace vok {

// Runs a project's build task for a launch, its output discarded.
class BuildRunner {
public:
    virtual ~BuildRunner() = default;
    // Completes when the task has ended: true when it exited with status 0.
    virtual QCoro::Task<bool> runBuild(ProjectPtr project, TaskPtr task) = 0;
};

} // namespace vok
