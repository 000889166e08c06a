/*
 * Holds the current step of a launch and passes each new value to a callback. A transition does
 * not modify the step: it derives a new value and gives it to setCurrent(), which stores and
 * reports it. Apart from start(), transitions do nothing until there is a step. pause() and
 * resume() share m_pausedAt to measure the wait.
 */
#include "publish/launch_step_reporter.h"

#include <algorithm>

#include <QDateTime>

namespace vok {

LaunchStepReporter::LaunchStepReporter(LaunchStepCallback onStep) : m_onStep(std::move(onStep)) {}

void LaunchStepReporter::setCurrent(LaunchStepPtr step) {
    // Stored before it is reported, so a callback that reads current() sees the new value.
    m_current = std::move(step);
    report(m_current);
}

void LaunchStepReporter::report(const LaunchStepPtr& step) {
    if (m_onStep)
        m_onStep(step);
}

void LaunchStepReporter::reportCompletedSummary(std::optional<QString> message) {
    if (!m_current)
        return;
    report(std::make_shared<const LaunchStep>(
        LaunchStepStatus::completed, m_current->title(), std::move(message), QStringList(),
        m_current->startTime(), QDateTime::currentDateTime()));
}

void LaunchStepReporter::start(const QString& title, std::optional<QString> message) {
    setCurrent(LaunchStep::make(LaunchStepStatus::running, title, std::move(message)));
}

void LaunchStepReporter::complete() {
    if (m_current)
        setCurrent(m_current->copyWith(LaunchStepStatus::completed, std::nullopt, std::nullopt,
                                       QDateTime::currentDateTime()));
}

void LaunchStepReporter::fail(const QString& message) {
    if (m_current)
        setCurrent(m_current->copyWith(LaunchStepStatus::failed, message));
}

void LaunchStepReporter::failIfRunning(const QString& message) {
    // A step that has already completed or failed keeps its outcome.
    if (m_current && m_current->status() == LaunchStepStatus::running)
        fail(message);
}

void LaunchStepReporter::log(const QString& line) {
    if (m_current)
        setCurrent(m_current->addLog(line));
}

void LaunchStepReporter::progress(const TransferProgress& progress) {
    if (m_current)
        setCurrent(m_current->withProgress(progress));
}

void LaunchStepReporter::pause(const QString& message) {
    if (!m_current)
        return;
    m_pausedAt = QDateTime::currentDateTime();
    setCurrent(m_current->copyWith(LaunchStepStatus::paused, message));
}

void LaunchStepReporter::resume() {
    if (!m_current)
        return;
    // The wall clock may be set back during the wait: paused at 12:00:10 and resumed at 12:00:05
    // gives -5000 ms, which counts as 0.
    const qint64 waited =
        m_pausedAt ? std::max<qint64>(0, m_pausedAt->msecsTo(QDateTime::currentDateTime())) : 0;
    // Cleared so that another resume() without a pause adds no wait.
    m_pausedAt.reset();
    setCurrent(m_current->resumedAfter(waited));
}

} // namespace vok
