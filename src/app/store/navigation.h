#pragma once

#include <optional>
#include <utility>

#include <QObject>
#include <QString>

#include "models/project.h"

namespace vok {

// What the window shows on its right: the selected task or site, or the one form that is open
// (creation, configuration, a new site, the settings with their banner), and a notice for the
// user in passing. Selecting a task or site closes the forms; opening a form clears the
// selection. Each operation tells views at once, so the rest of the store changes the list
// first: views never see a selection that the list does not hold.
class Navigation : public QObject {
    Q_OBJECT
public:
    // A launch that was refused for want of an API key and waits for the settings to close.
    struct PendingLaunch {
        ProjectPtr project;
        SitePtr site;
    };

    explicit Navigation(QObject* parent = nullptr);

    const TaskPtr& selectedTask() const { return m_selectedTask; }
    const SitePtr& selectedSite() const { return m_selectedSite; }
    bool creationFormShown() const { return m_creationFormShown; }
    const ProjectPtr& configuringProject() const { return m_configuringProject; }
    const ProjectPtr& launchTargetProject() const { return m_launchTargetProject; }
    bool settingsShown() const { return m_settingsShown; }
    const std::optional<QString>& bannerMessage() const { return m_bannerMessage; }
    const std::optional<QString>& prefilledService() const { return m_prefilledService; }
    const ProjectPtr& pendingLaunchProject() const { return m_pending.project; }
    const SitePtr& pendingLaunchSite() const { return m_pending.site; }

    void selectTask(TaskPtr task);
    void selectLaunch(SitePtr site);
    // Moves the selection without closing the form that is open: for what the store selects on
    // its own, such as a project it has just created.
    void select(TaskPtr task, SitePtr site);
    // A task or site was replaced by a newer value of it: the selection follows. Views are told
    // by whoever replaced it.
    void replaced(const TaskPtr& before, const TaskPtr& after);
    void replaced(const SitePtr& before, const SitePtr& after);

    void showCreationForm();
    void hideCreationForm();
    void showProjectConfiguration(ProjectPtr project);
    void hideProjectConfiguration();
    void showLaunchCreation(ProjectPtr project);
    void hideLaunchCreation();
    // The settings, with a banner and an entry for a service to fill in. Opened without either
    // (by the user rather than for a refused launch), a launch that waited for them is
    // forgotten.
    void showSettings(std::optional<QString> bannerMessage = std::nullopt,
                      std::optional<QString> prefilledService = std::nullopt);
    // The settings opened for a launch that has no API key for service.
    void showSettingsForKey(PendingLaunch launch, const QString& service);
    // Closes the settings; gives the launch that waited for them, if one did.
    std::optional<PendingLaunch> hideSettings();

    // The project at path and the objects it listed are gone: nothing shows or acts on them.
    void forgetProject(const QString& path, const QList<ProjectPtr>& removed);

    // A message for the user in passing (a snack bar), given out once.
    void setNotice(QString notice);
    std::optional<QString> takeNotice() { return std::exchange(m_notice, std::nullopt); }

signals:
    void changed();

private:
    void clearSelection();
    void closeForms();

    TaskPtr m_selectedTask;
    SitePtr m_selectedSite;
    bool m_creationFormShown = false;
    ProjectPtr m_configuringProject;
    ProjectPtr m_launchTargetProject;
    bool m_settingsShown = false;
    std::optional<QString> m_bannerMessage;
    std::optional<QString> m_prefilledService;
    PendingLaunch m_pending;
    std::optional<QString> m_notice;
};

} // namespace vok
