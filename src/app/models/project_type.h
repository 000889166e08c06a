#pragma once

#include <array>

#include <QString>

namespace vok {

// The templates of project creation, in the order in which they are listed.
enum class ProjectType { defaultType, eleventy, hugo };

inline constexpr std::array<ProjectType, 3> kProjectTypes = {
    ProjectType::defaultType, ProjectType::eleventy, ProjectType::hugo};

QString projectTypeLabel(ProjectType type);
QString projectTypeDescription(ProjectType type);

} // namespace vok
