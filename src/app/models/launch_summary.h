#pragma once

#include <QString>
#include <QtGlobal>

namespace vok {

// How a launch ended and what it made and sent, as far as it came: what a launch's result
// reports and what its site's history keeps.
struct LaunchSummary {
    bool success = false;
    // A failure's step and its message.
    QString failedStep;
    QString message;
    QString bundleHash;  // hex; empty when the launch ended before its bundle
    qsizetype files = 0; // the bundle's files and their bytes
    qint64 bytes = 0;
    qsizetype partsSent = 0; // the parts sent and their bytes
    qint64 bytesSent = 0;

    bool operator==(const LaunchSummary&) const = default;
};

} // namespace vok
