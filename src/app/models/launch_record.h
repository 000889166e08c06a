#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

namespace vok {

// One launch of a site as its history keeps it.
struct LaunchRecord {
    QDateTime started;
    qint64 durationMs = 0;
    bool success = false;
    // How a failed launch ended: the step that failed and its message.
    QString failedStep;
    QString message;
    QString bundleHash; // hex; empty when the launch ended before its bundle
    qsizetype files = 0;
    qint64 bytes = 0;
    qsizetype partsSent = 0;
    qint64 bytesSent = 0;

    bool operator==(const LaunchRecord&) const = default;
};

} // namespace vok
