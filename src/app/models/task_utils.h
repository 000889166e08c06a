#pragma once

#include <QString>

#include "models/project.h"
#include "models/site.h"
#include "models/task.h"

namespace vok {

// The task key: the project's path normalised once more, ":", the task's name.
QString getTaskKey(const Project& project, const Task& task);

// The launch key: the project's path as stored, ":", the site's name.
QString getLaunchKey(const QString& projectPath, const Site& site);

} // namespace vok
