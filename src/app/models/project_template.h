#pragma once

#include <QString>

#include "models/project_type.h"
#include "util/json_utils.h"

namespace vok {

// The package.json that creation starts from for each kind of project.
class ProjectTemplate {
public:
    // defaultType: {"name", "scripts": {"start": "bun x @trenno/vok preview"}}; eleventy:
    // {"name"}; hugo: {"name", "devDependencies": {"hugo-extended": "^0"}}.
    static Json generatePackageJson(ProjectType type, const QString& name);
};

} // namespace vok
