#pragma once

#include <QDateTime>

#include "models/launch_summary.h"

namespace vok {

// One launch of a site as its history keeps it.
struct LaunchRecord : LaunchSummary {
    QDateTime started;
    qint64 durationMs = 0;

    bool operator==(const LaunchRecord&) const = default;
};

} // namespace vok
