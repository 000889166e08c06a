/*
 * Maps a task status to a theme colour role, with reduced opacity for idle.
 */
#include "ui/projects/task_status_extension.h"

namespace vok {

RoleColor TaskStatusExtension::getColor(TaskStatus status) {
    switch (status) {
    case TaskStatus::idle:
        return {ColorRole::onSurface, 0.6};
    case TaskStatus::running:
        return {ColorRole::primary};
    case TaskStatus::success:
        return {ColorRole::success};
    case TaskStatus::failed:
        return {ColorRole::error};
    }
    // A value outside the four enumerators gets idle's look.
    return {ColorRole::onSurface, 0.6};
}

} // namespace vok
