#pragma once

#include <QString>
#include <QtGlobal>

namespace vok {

// How a launch ended. The reason of a failure is in the launch's steps.
struct LaunchResult {
    bool success = false;
    // A preview: it stopped before anything that changes the service.
    bool preview = false;
    // What the launch made and sent, as far as it came: the bundle's hash (hex), its files and
    // their bytes, and the parts sent with their bytes.
    QString bundleHash;
    qsizetype files = 0;
    qint64 bytes = 0;
    qsizetype partsSent = 0;
    qint64 bytesSent = 0;
    // A failure's step and its message.
    QString failedStep;
    QString message;

    static LaunchResult succeeded() {
        LaunchResult result;
        result.success = true;
        return result;
    }
    static LaunchResult failure() { return LaunchResult(); }
};

} // namespace vok
