#include "store/completion_notifier.h"

#include <QPointer>

#include "platform/desktop_notifications.h"
#include "platform/window_manager.h"
#include "store/project_provider.h"
#include "services/task_service.h"

namespace vok {

namespace {

ProjectPtr listedProject(const ProjectProvider& store, const QString& path) {
    for (const ProjectPtr& project : store.projects())
        if (project->path() == path)
            return project;
    return nullptr;
}

} // namespace

CompletionNotifier::CompletionNotifier(ProjectProvider& store,
                                       std::shared_ptr<DesktopNotifications> notifications,
                                       std::shared_ptr<WindowManager> window, QObject* parent)
    : QObject(parent), m_store(store), m_notifications(std::move(notifications)),
      m_window(std::move(window)) {
    connect(&store, &ProjectProvider::taskEnded, this, &CompletionNotifier::onTaskEnded);
    connect(&store, &ProjectProvider::launchEnded, this, &CompletionNotifier::onLaunchEnded);
}

QString CompletionNotifier::taskSummary(const QString& taskName, int exitCode) {
    if (exitCode == 0)
        return QStringLiteral("%1 finished").arg(taskName);
    if (exitCode == TaskService::kStartFailedExitCode)
        return QStringLiteral("%1 could not start").arg(taskName);
    if (exitCode < 0)
        return QStringLiteral("%1 failed (signal %2)").arg(taskName).arg(-exitCode);
    return QStringLiteral("%1 failed (exit %2)").arg(taskName).arg(exitCode);
}

QString CompletionNotifier::launchSummary(const QString& domain, bool success) {
    return success ? QStringLiteral("%1 launched").arg(domain)
                   : QStringLiteral("%1 failed to launch").arg(domain);
}

bool CompletionNotifier::windowIsActive() const {
    return m_window && m_window->isActive();
}

void CompletionNotifier::onTaskEnded(const QString& projectPath, const QString& taskName,
                                     int exitCode, bool stoppedByUser) {
    if (stoppedByUser || windowIsActive() || !m_notifications)
        return;
    const ProjectPtr project = listedProject(m_store, projectPath);
    if (!project)
        return;
    QPointer<CompletionNotifier> self(this);
    m_notifications->show(taskSummary(taskName, exitCode), project->name(),
                          [self, projectPath, taskName] {
                              if (self)
                                  self->showTask(projectPath, taskName);
                          });
}

void CompletionNotifier::onLaunchEnded(const QString& projectPath, const QString& siteName,
                                       bool success, bool cancelledByUser) {
    if (cancelledByUser || windowIsActive() || !m_notifications)
        return;
    const ProjectPtr project = listedProject(m_store, projectPath);
    if (!project)
        return;
    SitePtr site;
    for (const SitePtr& candidate : project->sites())
        if (candidate->name() == siteName)
            site = candidate;
    if (!site)
        return;
    QPointer<CompletionNotifier> self(this);
    m_notifications->show(launchSummary(site->domain(), success), project->name(),
                          [self, projectPath, siteName] {
                              if (self)
                                  self->showSite(projectPath, siteName);
                          });
}

// The task and the site are looked up by name when the notification is activated: the project
// may have been read again, or removed, since it was shown.
void CompletionNotifier::showTask(const QString& projectPath, const QString& taskName) {
    if (const ProjectPtr project = listedProject(m_store, projectPath)) {
        for (const TaskPtr& task : project->tasks())
            if (task->name() == taskName) {
                m_store.selectTask(task);
                break;
            }
    }
    if (m_window)
        m_window->bringToFront();
}

void CompletionNotifier::showSite(const QString& projectPath, const QString& siteName) {
    if (const ProjectPtr project = listedProject(m_store, projectPath)) {
        for (const SitePtr& site : project->sites())
            if (site->name() == siteName) {
                m_store.selectLaunch(site);
                break;
            }
    }
    if (m_window)
        m_window->bringToFront();
}

} // namespace vok
