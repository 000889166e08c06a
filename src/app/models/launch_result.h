#pragma once

#include "models/launch_summary.h"

namespace vok {

// How a launch ended. The reason of a failure is also in the launch's steps.
struct LaunchResult : LaunchSummary {
    // A preview: it stopped before anything that changes the service.
    bool preview = false;

    static LaunchResult succeeded() {
        LaunchResult result;
        result.success = true;
        return result;
    }
    static LaunchResult failure() { return LaunchResult(); }
};

} // namespace vok
