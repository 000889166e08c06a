/*
 * Asks Qt for the folders at each call; the paths depend on the organization and application names
 * set by then.
 */
#include "platform/qt_standard_directories.h"

#include <QStandardPaths>

namespace vok {

QString QtStandardDirectories::applicationSupportDirectory() const {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString QtStandardDirectories::cacheDirectory() const {
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

} // namespace vok
