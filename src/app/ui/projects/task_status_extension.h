#pragma once

#include "models/task_status.h"
#include "ui/theme/theme.h"

namespace vok {

// The colour that stands for a task's or a launch's status.
class TaskStatusExtension {
public:
    // idle: the foreground at 60%; running: primary; success: green; failed: error.
    static RoleColor getColor(TaskStatus status);
};

} // namespace vok
