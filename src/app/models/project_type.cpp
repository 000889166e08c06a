/*
 * Maps a project type to its fixed English texts through switches without a default, so a compiler
 * that warns about unhandled enumerators can point at a type added later.
 */
#include "models/project_type.h"

namespace vok {

QString projectTypeLabel(ProjectType type) {
    switch (type) {
    case ProjectType::defaultType:
        return QStringLiteral("Plain files");
    case ProjectType::eleventy:
        return QStringLiteral("11ty");
    case ProjectType::hugo:
        return QStringLiteral("Hugo");
    }
    // Reached only by a value outside the three enumerators, which gets a null QString.
    return {};
}

QString projectTypeDescription(ProjectType type) {
    switch (type) {
    case ProjectType::defaultType:
        return QStringLiteral("Write HTML directly (no build process)");
    case ProjectType::eleventy:
        return QStringLiteral("Eleventy static site generator");
    case ProjectType::hugo:
        return QStringLiteral("Hugo static site generator");
    }
    return {};
}

} // namespace vok
