/*
 * Turns the store's taskEnded and launchEnded signals into desktop notifications. Each handler
 * first drops events that need no notice, then finds the project (and, for a launch, the site) in
 * the store to build the two texts. The activation callback carries only the path and name, and
 * showTask() or showSite() resolves them again before selecting and raising the window.
 */
#include "store/completion_notifier.h"

#include <QPointer>

#include "platform/desktop_notifications.h"
#include "platform/window_manager.h"
#include "store/project_provider.h"
#include "services/task_service.h"

namespace vok {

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
    // Tested ahead of the general cases below, which would otherwise report this code as a signal
    // or an exit number.
    if (exitCode == TaskService::kStartFailedExitCode)
        return QStringLiteral("%1 could not start").arg(taskName);
    // A negative code is a negated signal number: -15 for "build" reads "build failed (signal
    // 15)", while 2 falls through to "build failed (exit 2)".
    if (exitCode < 0)
        return QStringLiteral("%1 failed (signal %2)").arg(taskName).arg(-exitCode);
    return QStringLiteral("%1 failed (exit %2)").arg(taskName).arg(exitCode);
}

QString CompletionNotifier::launchSummary(const QString& domain, bool success) {
    return success ? QStringLiteral("%1 launched").arg(domain)
                   : QStringLiteral("%1 failed to launch").arg(domain);
}

// Without a window object this is false, so notifications are still shown.
bool CompletionNotifier::windowIsActive() const {
    return m_window && m_window->isActive();
}

void CompletionNotifier::onTaskEnded(const QString& projectPath, const QString& taskName,
                                     int exitCode, bool stoppedByUser) {
    if (stoppedByUser || windowIsActive() || !m_notifications)
        return;
    const ProjectPtr project = m_store.findProject(projectPath);
    if (!project)
        return;
    // The notification can be activated after this object is destroyed. The guarded pointer is
    // null by then and the callback does nothing, where a captured this would dangle.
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
    const ProjectPtr project = m_store.findProject(projectPath);
    if (!project)
        return;
    // The signal names the site, but the text shows its domain, so a site that is no longer found
    // gets no notification.
    const SitePtr site = project->findSite(siteName);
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
    // If the project or task is gone, the selection stays as it was and the window still comes to
    // the front.
    if (const ProjectPtr project = m_store.findProject(projectPath))
        if (const TaskPtr task = project->findTask(taskName))
            m_store.selectTask(task);
    if (m_window)
        m_window->bringToFront();
}

void CompletionNotifier::showSite(const QString& projectPath, const QString& siteName) {
    if (const ProjectPtr project = m_store.findProject(projectPath))
        if (const SitePtr site = project->findSite(siteName))
            m_store.selectLaunch(site);
    if (m_window)
        m_window->bringToFront();
}

} // namespace vok
