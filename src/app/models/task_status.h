#pragma once

namespace vok {

// How a task runs.
enum class TaskType { create, install, script };

// State of a task, or of a site's launch.
enum class TaskStatus { idle, running, success, failed };

} // namespace vok
