#pragma once

#include <QString>

namespace vok {

// The options that several of vok's commands take, by the names they are typed with.
inline const QString kSiteOption = QStringLiteral("site");
inline const QString kTeamOption = QStringLiteral("team");
inline const QString kJsonOption = QStringLiteral("json");
inline const QString kNoCacheOption = QStringLiteral("no-cache");
inline const QString kDryRunOption = QStringLiteral("dry-run");
inline const QString kDirectoryOption = QStringLiteral("directory");

} // namespace vok
