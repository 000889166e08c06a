/*
 * Implements a launch step as an immutable value: each change builds a new LaunchStep that carries
 * over the fields it does not touch. merge() then puts the new value in the place of the old one
 * with the same title, so a title must be unique within a launch and must not change between
 * updates.
 */
#include "models/launch_step.h"

#include <utility>

namespace vok {

// A step without a given start time starts now, while a missing end time stays missing.
LaunchStep::LaunchStep(LaunchStepStatus status, QString title, std::optional<QString> message,
                       QStringList logs, std::optional<QDateTime> startTime,
                       std::optional<QDateTime> endTime, std::optional<TransferProgress> progress)
    : LaunchStep(status, std::move(title), std::move(message), StepLog(logs),
                 startTime ? *startTime : QDateTime::currentDateTime(), std::move(endTime),
                 std::move(progress)) {}

LaunchStep::LaunchStep(LaunchStepStatus status, QString title, std::optional<QString> message,
                       StepLog log, QDateTime startTime, std::optional<QDateTime> endTime,
                       std::optional<TransferProgress> progress)
    : m_title(std::move(title)), m_status(status), m_message(std::move(message)),
      m_log(std::move(log)), m_startTime(std::move(startTime)), m_endTime(std::move(endTime)),
      m_progress(std::move(progress)) {}

LaunchStepPtr LaunchStep::merge(QList<LaunchStepPtr>& steps, const LaunchStepPtr& step) {
    // With steps A and B, an updated B takes the second place and the old B is returned; an
    // unknown title C goes to the end and null is returned.
    for (LaunchStepPtr& shown : steps)
        if (shown->title() == step->title())
            return std::exchange(shown, step);
    steps.append(step);
    return nullptr;
}

LaunchStepPtr LaunchStep::make(LaunchStepStatus status, QString title,
                               std::optional<QString> message, QStringList logs) {
    return std::make_shared<const LaunchStep>(status, std::move(title), std::move(message),
                                              std::move(logs));
}

LaunchStepPtr LaunchStep::copyWith(std::optional<LaunchStepStatus> status,
                                   std::optional<QString> message, std::optional<QStringList> logs,
                                   std::optional<QDateTime> endTime, bool clearMessage) const {
    // An absent message means "keep", hence the separate flag for removal. A message given
    // together with clearMessage still wins, as it is applied afterwards.
    std::optional<QString> newMessage = clearMessage ? std::nullopt : m_message;
    if (message)
        newMessage = std::move(message);
    // Uses new because std::make_shared cannot reach the private constructor, which takes the
    // StepLog as it is. An end time can be replaced here but not removed.
    return LaunchStepPtr(new LaunchStep(status.value_or(m_status), m_title, std::move(newMessage),
                                        logs ? StepLog(*logs) : m_log, m_startTime,
                                        endTime ? endTime : m_endTime, m_progress));
}

LaunchStepPtr LaunchStep::withProgress(const TransferProgress& progress) const {
    return LaunchStepPtr(
        new LaunchStep(m_status, m_title, m_message, m_log, m_startTime, m_endTime, progress));
}

LaunchStepPtr LaunchStep::resumedAfter(qint64 waitedMs) const {
    // A step started at 10:00:00 that waited 30 s now starts at 10:00:30; if it ends at 10:00:40,
    // titleWithDuration() shows 10.0s.
    return LaunchStepPtr(new LaunchStep(LaunchStepStatus::running, m_title, std::nullopt, m_log,
                                        m_startTime.addMSecs(waitedMs), m_endTime, m_progress));
}

LaunchStepPtr LaunchStep::addLog(const QString& line) const {
    return LaunchStepPtr(new LaunchStep(m_status, m_title, m_message, m_log.appended(line),
                                        m_startTime, m_endTime, m_progress));
}

QString LaunchStep::titleWithDuration() const {
    if (m_status != LaunchStepStatus::completed)
        return m_title;
    // Without an end time the duration runs up to the present, so the text changes from call to
    // call.
    const QDateTime end = m_endTime ? *m_endTime : QDateTime::currentDateTime();
    const qint64 millis = m_startTime.msecsTo(end);
    // 1540 ms gives "1.5s". Passing both values to one arg() call keeps a "%2" inside the title
    // from being taken for a placeholder.
    return QStringLiteral("%1 (%2s)").arg(m_title, QString::number(millis / 1000.0, 'f', 1));
}

} // namespace vok
