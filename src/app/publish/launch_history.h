#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "models/launch_record.h"
#include "util/json_utils.h"

namespace vok {

// The last launches of each site, kept with the app's data: one file per site, written whole
// and atomically. The window and vok may both add to it at once: an addition reads what is
// there under a lock on the site's file, adds to it and writes it back, so neither loses the
// other's launch. A file that cannot be read counts as no history and is written anew.
class LaunchHistory {
public:
    static constexpr int kKeptLaunches = 50;

    explicit LaunchHistory(QString folder);

    // The site's launches, newest first. Blocks on file access: call off the event loop.
    QList<LaunchRecord> load(const QString& projectPath, const QString& siteName) const;
    // Adds a launch as the newest, keeping the last kKeptLaunches. Blocks: call off the event
    // loop. Throws FileSystemException when the history cannot be written.
    void append(const QString& projectPath, const QString& siteName,
                const LaunchRecord& record) const;

    // Where the site's history lies.
    QString fileOf(const QString& projectPath, const QString& siteName) const;

    // A launch as the history file (and `vok history --json`) writes it.
    static Json toJson(const LaunchRecord& record);
    // What a launch sent, the site it made, how long it took and its bundle, as the launch
    // view and `vok history` show them.
    static QStringList detailsOf(const LaunchRecord& record);

private:
    QString m_folder;
};

} // namespace vok
