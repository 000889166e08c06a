/*
 * Holds the selection, the open form, the settings' banner and the launch waiting for a key, and
 * emits changed() once the fields agree. Selecting or opening a form goes through the same private
 * helpers, which reset fields without emitting, so views get one signal per operation. A refused
 * launch enters through showSettingsForKey() and is handed back to the caller by hideSettings().
 */
#include "store/navigation.h"

namespace vok {

Navigation::Navigation(QObject* parent) : QObject(parent) {}

void Navigation::clearSelection() {
    m_selectedTask = nullptr;
    m_selectedSite = nullptr;
}

// Leaves the banner, the prefilled service and the waiting launch alone; showSettings() and
// hideSettings() manage those.
void Navigation::closeForms() {
    m_creationFormShown = false;
    m_configuringProject = nullptr;
    m_launchTargetProject = nullptr;
    m_settingsShown = false;
}

void Navigation::selectTask(TaskPtr task) {
    m_selectedTask = std::move(task);
    m_selectedSite = nullptr;
    closeForms();
    emit changed();
}

void Navigation::selectLaunch(SitePtr site) {
    m_selectedSite = std::move(site);
    m_selectedTask = nullptr;
    closeForms();
    emit changed();
}

void Navigation::select(TaskPtr task, SitePtr site) {
    m_selectedTask = std::move(task);
    m_selectedSite = std::move(site);
    emit changed();
}

// Matches the selected object itself, not its name. The null check matters: with nothing selected,
// a null before would otherwise match and select after.
void Navigation::replaced(const TaskPtr& before, const TaskPtr& after) {
    if (m_selectedTask && m_selectedTask == before)
        m_selectedTask = after;
}

void Navigation::replaced(const SitePtr& before, const SitePtr& after) {
    if (m_selectedSite && m_selectedSite == before)
        m_selectedSite = after;
}

void Navigation::showCreationForm() {
    clearSelection();
    closeForms();
    m_creationFormShown = true;
    emit changed();
}

void Navigation::hideCreationForm() {
    m_creationFormShown = false;
    emit changed();
}

void Navigation::showProjectConfiguration(ProjectPtr project) {
    clearSelection();
    closeForms();
    m_configuringProject = std::move(project);
    emit changed();
}

void Navigation::hideProjectConfiguration() {
    m_configuringProject = nullptr;
    emit changed();
}

void Navigation::showLaunchCreation(ProjectPtr project) {
    clearSelection();
    closeForms();
    m_launchTargetProject = std::move(project);
    emit changed();
}

void Navigation::hideLaunchCreation() {
    m_launchTargetProject = nullptr;
    emit changed();
}

void Navigation::showSettings(std::optional<QString> bannerMessage,
                              std::optional<QString> prefilledService) {
    clearSelection();
    closeForms();
    m_settingsShown = true;
    // A call from showSettingsForKey() passes both values, so the launch it has just stored
    // survives this test.
    if (!bannerMessage && !prefilledService)
        m_pending = {};
    m_bannerMessage = std::move(bannerMessage);
    m_prefilledService = std::move(prefilledService);
    emit changed();
}

void Navigation::showSettingsForKey(PendingLaunch launch, const QString& service) {
    // Stored before showSettings() emits, so views told of the open settings already see the
    // waiting launch.
    m_pending = std::move(launch);
    showSettings(QStringLiteral("You need an API key for ") + service +
                     QStringLiteral(" to upload projects."),
                 service);
}

std::optional<Navigation::PendingLaunch> Navigation::hideSettings() {
    m_bannerMessage.reset();
    m_prefilledService.reset();
    m_settingsShown = false;
    // Taken out before the signal, so a slot that runs during it finds no waiting launch, and a
    // second call returns none.
    PendingLaunch pending = std::exchange(m_pending, {});
    emit changed();
    if (!pending.project || !pending.site)
        return std::nullopt;
    return pending;
}

// The selection is matched by object against the removed projects' lists, while forms and the
// waiting launch are matched by path, which also catches a different object for the same project.
void Navigation::forgetProject(const QString& path, const QList<ProjectPtr>& removed) {
    for (const ProjectPtr& gone : removed) {
        if (m_selectedTask && gone->tasks().contains(m_selectedTask))
            m_selectedTask = nullptr;
        if (m_selectedSite && gone->sites().contains(m_selectedSite))
            m_selectedSite = nullptr;
    }
    // Nothing may act on the project later: not its forms, nor a launch that waits for the
    // settings to close.
    if (m_configuringProject && m_configuringProject->path() == path)
        m_configuringProject = nullptr;
    if (m_launchTargetProject && m_launchTargetProject->path() == path)
        m_launchTargetProject = nullptr;
    if (m_pending.project && m_pending.project->path() == path)
        m_pending = {};
    emit changed();
}

// Replaces a notice that has not been taken yet; only the latest is kept.
void Navigation::setNotice(QString notice) {
    m_notice = std::move(notice);
    emit changed();
}

} // namespace vok
