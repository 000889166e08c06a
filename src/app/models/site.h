/*
 * Describes one launch target as a value whose name, domain and service carry over unchanged
 * through copyWith, while its status and steps can move on. A change therefore yields a new shared
 * object, and a list of sites shows it only once the new pointer has replaced the old one.
 */
#pragma once

#include <memory>
#include <optional>

#include <QList>
#include <QString>

#include "models/launch_step.h"
#include "models/task_status.h"

namespace vok {

class Site;
using SitePtr = std::shared_ptr<const Site>;

// A launch target of a project: where its content is published. Immutable.
class Site {
public:
    Site(QString name, QString domain, QString service, TaskStatus status = TaskStatus::idle,
         QList<LaunchStepPtr> steps = {});

    static SitePtr make(QString name, QString domain, QString service);

    const QString& name() const { return m_name; }
    const QString& domain() const { return m_domain; }
    const QString& service() const { return m_service; }
    TaskStatus status() const { return m_status; }
    const QList<LaunchStepPtr>& steps() const { return m_steps; }

    // An argument left as nullopt keeps the current value, while an empty list counts as given and
    // clears the steps.
    SitePtr copyWith(std::optional<TaskStatus> status = std::nullopt,
                     std::optional<QList<LaunchStepPtr>> steps = std::nullopt) const;

private:
    QString m_name;
    QString m_domain;
    QString m_service;
    TaskStatus m_status;
    QList<LaunchStepPtr> m_steps;
};

} // namespace vok
