#pragma once

#include <memory>
#include <optional>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "models/step_log.h"
#include "models/transfer_progress.h"

namespace vok {

enum class LaunchStepStatus { running, paused, completed, failed };

class LaunchStep;
using LaunchStepPtr = std::shared_ptr<const LaunchStep>;

// One step of a launch. Immutable: every change makes a new value, and the title identifies
// the step across its values.
class LaunchStep {
public:
    LaunchStep(LaunchStepStatus status, QString title, std::optional<QString> message = {},
               QStringList logs = {}, std::optional<QDateTime> startTime = {},
               std::optional<QDateTime> endTime = {},
               std::optional<TransferProgress> progress = {});

    // Folds an update into the steps of a launch as they are shown: the last value of each
    // title, in the order in which titles first appeared. Gives the value it replaced, or null
    // when the title is new.
    static LaunchStepPtr merge(QList<LaunchStepPtr>& steps, const LaunchStepPtr& step);

    static LaunchStepPtr make(LaunchStepStatus status, QString title,
                              std::optional<QString> message = {}, QStringList logs = {});

    const QString& title() const { return m_title; }
    LaunchStepStatus status() const { return m_status; }
    const std::optional<QString>& message() const { return m_message; }
    // The log as shown: its head and its tail, with one line "… N more messages" between when
    // lines are left out (see StepLog).
    QStringList logs() const { return m_log.lines(); }
    const StepLog& log() const { return m_log; }
    const QDateTime& startTime() const { return m_startTime; }
    const std::optional<QDateTime>& endTime() const { return m_endTime; }
    // How far the step's upload has come, for a step that sends parts.
    const std::optional<TransferProgress>& progress() const { return m_progress; }

    // Given arguments replace, the others stay; clearMessage removes the message.
    LaunchStepPtr copyWith(std::optional<LaunchStepStatus> status = {},
                           std::optional<QString> message = {},
                           std::optional<QStringList> logs = {},
                           std::optional<QDateTime> endTime = {}, bool clearMessage = false) const;
    // The same step with line added to its log; costs the same whatever the log holds.
    LaunchStepPtr addLog(const QString& line) const;
    LaunchStepPtr withProgress(const TransferProgress& progress) const;
    // Running again, without its message, after a wait of waitedMs that does not count as the
    // step's own time: its start moves on by the wait.
    LaunchStepPtr resumedAfter(qint64 waitedMs) const;

    // The title, and for a completed step " (<seconds with one decimal>s)" after it.
    QString titleWithDuration() const;

private:
    LaunchStep(LaunchStepStatus status, QString title, std::optional<QString> message, StepLog log,
               QDateTime startTime, std::optional<QDateTime> endTime,
               std::optional<TransferProgress> progress);

    QString m_title;
    LaunchStepStatus m_status;
    std::optional<QString> m_message;
    StepLog m_log;
    QDateTime m_startTime;
    std::optional<QDateTime> m_endTime;
    std::optional<TransferProgress> m_progress;
};

} // namespace vok
