/*
 * Builds the starting package.json in memory: the name goes in for every type, then the switch
 * adds at most one nested object, moved in once filled.
 */
#include "models/project_template.h"

namespace vok {

Json ProjectTemplate::generatePackageJson(ProjectType type, const QString& name) {
    Json object = Json::object();
    object["name"] = toStdString(name);
    switch (type) {
    case ProjectType::defaultType: {
        Json scripts = Json::object();
        scripts["start"] = "bun x @trenno/vok preview";
        object["scripts"] = std::move(scripts);
        break;
    }
    case ProjectType::eleventy:
        break;
    case ProjectType::hugo: {
        Json devDependencies = Json::object();
        devDependencies["hugo-extended"] = "^0";
        object["devDependencies"] = std::move(devDependencies);
        break;
    }
    }
    // A value that matches no case also ends up here, with the name alone.
    return object;
}

} // namespace vok
