#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include "models/project.h"
#include "platform/directory_watcher.h"
#include "publish/launch_service.h"
#include "services/preferences_service.h"
#include "services/project_service.h"
#include "services/task_service.h"
#include "util/circular_buffer.h"

namespace vok {

// An ordered map of small size: keys in insertion order, as the views list them.
template <typename V> using OrderedMap = QList<std::pair<QString, V>>;

// The one place where the app's state changes. Views read its fields and call its operations;
// changed() follows every change. Lists and maps that views compare are replaced, not mutated.
class ProjectProvider : public QObject {
    Q_OBJECT
public:
    // Services are made by the store unless given (tests give their own).
    explicit ProjectProvider(std::shared_ptr<ProjectService> projectService = nullptr,
                             PreferencesService* preferences = nullptr, QObject* parent = nullptr);
    ~ProjectProvider() override;

    // The store of this process, once one was made; only the shutdown paths read it.
    static ProjectProvider* globalInstance();

    const QList<ProjectPtr>& projects() const { return m_projects; }
    const TaskPtr& selectedTask() const { return m_selectedTask; }
    const SitePtr& selectedSite() const { return m_selectedSite; }
    bool creationFormShown() const { return m_creationFormShown; }
    const ProjectPtr& configuringProject() const { return m_configuringProject; }
    const ProjectPtr& launchTargetProject() const { return m_launchTargetProject; }
    bool settingsShown() const { return m_settingsShown; }
    double leftPaneWidth() const { return m_leftPaneWidth; }
    bool loading() const { return m_loading; }
    const QSet<QString>& removingPaths() const { return m_removingPaths; }
    const QStringList& importingPaths() const { return m_importingPaths; }
    const OrderedMap<QString>& importErrors() const { return m_importErrors; }
    QStringList watchedPaths() const;
    const QString& adminUrl() const { return m_adminUrl; }
    const std::optional<QString>& bannerMessage() const { return m_bannerMessage; }
    const std::optional<QString>& prefilledService() const { return m_prefilledService; }
    const ProjectPtr& pendingLaunchProject() const { return m_pendingLaunchProject; }
    const SitePtr& pendingLaunchSite() const { return m_pendingLaunchSite; }
    bool isDisposed() const { return m_disposed; }

    // Completes when the saved projects are loaded; construction starts it once.
    QCoro::Task<void> loadProjects();
    // Ends everything the store runs; returns at once.
    void dispose();

    ProjectService& projectService() { return *m_projectService; }
    TaskService& taskService() { return *m_taskService; }
    LaunchService& launchService() { return *m_launchService; }
    PreferencesService& preferences() { return *m_preferences; }

signals:
    void changed();

private:
    void notify();
    void startWatchingPackageJson(const ProjectPtr& project);
    void stopWatchingPackageJson(const QString& projectPath);
    QCoro::Task<void> reloadProjectFromPath(QString path);

    std::shared_ptr<ProjectService> m_projectService;
    PreferencesService* m_preferences;
    TaskService* m_taskService;
    LaunchService* m_launchService;

    QList<ProjectPtr> m_projects;
    TaskPtr m_selectedTask;
    SitePtr m_selectedSite;
    bool m_creationFormShown = false;
    ProjectPtr m_configuringProject;
    ProjectPtr m_launchTargetProject;
    bool m_settingsShown = false;
    double m_leftPaneWidth = 300;
    bool m_loading = true;
    QSet<QString> m_removingPaths;
    QStringList m_importingPaths;
    OrderedMap<QString> m_importErrors;
    std::map<QString, CircularBuffer> m_outputBuffers;
    std::map<QString, std::unique_ptr<DirectoryWatcher>> m_packageJsonWatchers;
    QString m_adminUrl;
    std::optional<QString> m_bannerMessage;
    std::optional<QString> m_prefilledService;
    ProjectPtr m_pendingLaunchProject;
    SitePtr m_pendingLaunchSite;
    bool m_disposed = false;
};

} // namespace vok
