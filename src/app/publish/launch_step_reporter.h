#pragma once

#include <functional>
#include <optional>

#include <QDateTime>
#include <QString>

#include "models/launch_step.h"

namespace vok {

// Called synchronously with every new value of any step of a launch.
using LaunchStepCallback = std::function<void(const LaunchStepPtr&)>;

// The steps of one launch as it reports them: the current step, which log lines go to, and the
// transitions of a step, each reported to the callback at once.
class LaunchStepReporter {
public:
    explicit LaunchStepReporter(LaunchStepCallback onStep);

    // The step that log lines are added to; none before the first start.
    const LaunchStepPtr& current() const { return m_current; }

    // A new running step, from now on the current one.
    void start(const QString& title, std::optional<QString> message = std::nullopt);
    // The current step completes now.
    void complete();
    // The current step fails with message (no effect without a current step).
    void fail(const QString& message);
    // Cancelled while the current step runs: it fails with "Cancelled".
    void failIfRunning(const QString& message);
    void log(const QString& line);
    // The current step's upload has come this far.
    void progress(const TransferProgress& progress);
    // The current step waits for the user, with message; resume() removes the message again.
    // The wait is the user's time, not the step's: it is left out of the step's duration.
    void pause(const QString& message);
    void resume();
    // Reports a value that replaces the shown one of its title without becoming current.
    void report(const LaunchStepPtr& step);
    // Reports the current step as completed, with message and without its log lines, as a value
    // that does not become current. It keeps the step's start and ends now, so that its
    // duration is the time the step took, not one that grows while it is shown.
    void reportCompletedSummary(std::optional<QString> message);

private:
    void setCurrent(LaunchStepPtr step);

    LaunchStepCallback m_onStep;
    LaunchStepPtr m_current;
    // When the current step was paused.
    std::optional<QDateTime> m_pausedAt;
};

} // namespace vok
