/*
 * Makes tasks as shared const values: a new one starts idle, with no exit code and empty output,
 * and copyWith builds each later state as a separate object.
 */
#include "models/task.h"

namespace vok {

Task::Task(QString name, QString command, TaskType type, TaskStatus status,
           std::optional<int> lastExitCode, QString output)
    : m_name(std::move(name)), m_command(std::move(command)), m_type(type), m_status(status),
      m_lastExitCode(lastExitCode), m_output(std::move(output)) {}

TaskPtr Task::make(QString name, QString command, TaskType type) {
    return std::make_shared<const Task>(std::move(name), std::move(command), type);
}

TaskPtr Task::copyWith(std::optional<TaskStatus> status, std::optional<QString> output,
                       std::optional<int> lastExitCode) const {
    // The exit code is tested for presence, not for its value, so a given 0 replaces an earlier 1.
    // A given output replaces the whole earlier text rather than extending it.
    return std::make_shared<const Task>(m_name, m_command, m_type, status.value_or(m_status),
                                        lastExitCode ? lastExitCode : m_lastExitCode,
                                        output ? std::move(*output) : m_output);
}

} // namespace vok
