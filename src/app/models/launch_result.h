#pragma once

namespace vok {

// How a launch ended. The reason of a failure is in the launch's steps.
struct LaunchResult {
    bool success = false;

    static LaunchResult succeeded() { return {true}; }
    static LaunchResult failure() { return {false}; }
};

} // namespace vok
