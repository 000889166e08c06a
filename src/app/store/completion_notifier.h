#pragma once

#include <memory>

#include <QObject>
#include <QString>

namespace vok {

class DesktopNotifications;
class ProjectProvider;
class WindowManager;

// Tells the user through a desktop notification that a task or a launch ended while the window
// was in the background ("blog.example launched", "build failed (exit 2)"). Activating the
// notification brings the window to the front with that task or site selected.
//
// Nothing is shown while the window is the active one, for a task that the user stopped or a
// launch that the user cancelled.
class CompletionNotifier : public QObject {
    Q_OBJECT
public:
    CompletionNotifier(ProjectProvider& store, std::shared_ptr<DesktopNotifications> notifications,
                       std::shared_ptr<WindowManager> window, QObject* parent = nullptr);

    // The texts of a notification, apart from the showing (tests read them).
    static QString taskSummary(const QString& taskName, int exitCode);
    static QString launchSummary(const QString& domain, bool success);

private:
    void onTaskEnded(const QString& projectPath, const QString& taskName, int exitCode,
                     bool stoppedByUser);
    void onLaunchEnded(const QString& projectPath, const QString& siteName, bool success,
                       bool cancelledByUser);
    void showTask(const QString& projectPath, const QString& taskName);
    void showSite(const QString& projectPath, const QString& siteName);
    bool windowIsActive() const;

    ProjectProvider& m_store;
    std::shared_ptr<DesktopNotifications> m_notifications;
    std::shared_ptr<WindowManager> m_window;
};

} // namespace vok
