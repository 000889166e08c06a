/*
 * Joins path and name into string keys; only the task key normalises the path, so launch keys
 * match only when callers spell it alike.
 */
#include "models/task_utils.h"

#include "util/path_utils.h"

namespace vok {

QString getTaskKey(const Project& project, const Task& task) {
    return normalizePath(project.path()) + u':' + task.name();
}

QString getLaunchKey(const QString& projectPath, const Site& site) {
    return projectPath + u':' + site.name();
}

} // namespace vok
