#pragma once

#include <QCborMap>
#include <QString>

#include "models/team.h"

namespace vok {

// The teams of a team list response map: key 5 is an array of {1: id, 2: name} maps (elements
// that are not maps, and teams without an ID, are passed over); key 6 the administration page,
// defaultAdminUrl when absent or empty. A key 6, ID or name of another type than text throws
// TypeError.
TeamListResponse parseTeamListResponse(const QCborMap& map, const QString& defaultAdminUrl);

} // namespace vok
