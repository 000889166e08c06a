/*
 * Gives the app's data and cache folders as Qt names them; neither method creates the folder.
 */
#pragma once

#include "platform/standard_directories.h"

namespace vok {

// QStandardPaths: $XDG_DATA_HOME/<organization>/<application> on Linux.
class QtStandardDirectories final : public StandardDirectories {
public:
    QString applicationSupportDirectory() const override;
    QString cacheDirectory() const override;
};

} // namespace vok
