#pragma once

#include <memory>
#include <optional>

#include <QString>

#include "models/task_status.h"

namespace vok {

class Task;
using TaskPtr = std::shared_ptr<const Task>;

// A runnable task of a project: a package.json script, the dependency install, or the
// placeholder of a project being created. Immutable; copyWith makes a new value.
class Task {
public:
    Task(QString name, QString command, TaskType type, TaskStatus status = TaskStatus::idle,
         std::optional<int> lastExitCode = std::nullopt, QString output = {});

    static TaskPtr make(QString name, QString command, TaskType type);

    const QString& name() const { return m_name; }
    const QString& command() const { return m_command; }
    TaskType type() const { return m_type; }
    TaskStatus status() const { return m_status; }
    std::optional<int> lastExitCode() const { return m_lastExitCode; }
    const QString& output() const { return m_output; }

    // Arguments left empty keep the current value, so lastExitCode can never go back to none.
    TaskPtr copyWith(std::optional<TaskStatus> status = std::nullopt,
                     std::optional<QString> output = std::nullopt,
                     std::optional<int> lastExitCode = std::nullopt) const;

private:
    QString m_name;
    QString m_command;
    TaskType m_type;
    TaskStatus m_status;
    std::optional<int> m_lastExitCode;
    QString m_output;
};

} // namespace vok
