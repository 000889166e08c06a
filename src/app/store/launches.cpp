#include "store/launches.h"

#include <QPointer>

#include "build_settings.h"
#include "models/task_utils.h"
#include "publish/launch_history.h"
#include "store/navigation.h"
#include "store/output_flusher.h"
#include "store/project_list.h"
#include "util/background.h"

namespace vok {

namespace {

QString defaultAdminUrl() {
    return QString::fromUtf8(build::kDefaultAdminUrl);
}

// An answer that is ready at once, for a team choice that cannot be shown.
QCoro::Task<TeamSelectionResult> answered(TeamSelectionResult result) {
    co_return result;
}

} // namespace

Launches::Launches(std::unique_ptr<LaunchService> launchService, std::chrono::milliseconds frame,
                   PreferencesService& preferences, ProjectList& projects, Navigation& navigation,
                   QObject* parent)
    : QObject(parent), m_launchService(launchService.release()),
      m_flusher(new OutputFlusher(
          [this] {
              const QSet<QString> keys = std::exchange(m_progressed, {});
              if (m_disposed)
                  return;
              for (const QString& key : keys)
                  emit progressChanged(key);
          },
          frame, this)),
      m_preferences(preferences), m_projects(projects), m_navigation(navigation),
      m_adminUrl(defaultAdminUrl()) {
    m_launchService->setParent(this);
}

Launches::~Launches() = default;

void Launches::notifyChanged() {
    if (!m_disposed)
        emit changed();
}

std::optional<QString> Launches::teamSelectionLaunchKey() const {
    if (const TeamChoicePtr& choice = m_teamChoices.current())
        return choice->launchKey;
    return std::nullopt;
}

bool Launches::teamSelectionIsFor(const SitePtr& site) const {
    const std::optional<QString> key = teamSelectionLaunchKey();
    if (!key || !site)
        return false;
    for (const ProjectPtr& project : m_projects.projects())
        if (project->sites().contains(site))
            return *key == getLaunchKey(project->path(), *site);
    return false;
}

bool Launches::isStopping(const SitePtr& site) const {
    for (const ProjectPtr& project : m_projects.projects())
        if (site && project->sites().contains(site))
            return m_cancelledLaunches.contains(getLaunchKey(project->path(), *site));
    return false;
}

QCoro::Task<void> Launches::toggle(ProjectPtr project, SitePtr site, bool askForKey,
                                   LaunchRun::Mode mode) {
    if (m_disposed)
        co_return;
    QPointer<Launches> self(this);
    auto [listed, current] = m_projects.resolveSite(project, site);
    if (current->status() == TaskStatus::running) {
        // The site's status changes when the launch returns.
        const QString launchKey = getLaunchKey(listed->path(), *current);
        m_cancelledLaunches.insert(launchKey);
        if (const auto handle = m_running.value(launchKey))
            handle->cancel();
        cancelTeamChoicesWhere(
            [&launchKey](const TeamChoice& choice) { return choice.launchKey == launchKey; });
        // Shown as stopping at once: the launch ends when its current step gives way.
        notifyChanged();
        co_return;
    }

    const QString service = current->service();
    const std::optional<QString> apiKey = co_await m_preferences.getApiKey(service);
    if (!self || m_disposed)
        co_return;
    // A second press while the key was read started the launch already.
    std::tie(listed, current) = m_projects.resolveSite(listed, current);
    if (current->status() == TaskStatus::running)
        co_return;
    if (!apiKey) {
        if (askForKey)
            m_navigation.showSettingsForKey({listed, current}, service);
        else
            giveUpForWantOfKey(current);
        co_return;
    }
    co_await launch(listed, current, *apiKey, mode);
}

QCoro::Task<void> Launches::toggleDetached(ProjectPtr project, SitePtr site, bool askForKey) {
    try {
        co_await toggle(std::move(project), std::move(site), askForKey);
    } catch (...) {
        // Started without a waiter: the credential store could not be read, and nothing ran.
    }
}

const QList<LaunchRecord>& Launches::history(const ProjectPtr& project, const SitePtr& site) {
    static const QList<LaunchRecord> kNone;
    if (!project || !site || !m_launchService->history())
        return kNone;
    const QString key = getLaunchKey(project->path(), *site);
    const auto it = m_histories.constFind(key);
    if (it != m_histories.cend())
        return *it;
    if (!m_historiesLoading.contains(key))
        loadHistory(project->path(), site->name());
    return kNone;
}

QCoro::Task<void> Launches::loadHistory(QString projectPath, QString siteName) {
    const std::shared_ptr<const LaunchHistory> history = m_launchService->history();
    if (!history)
        co_return;
    QPointer<Launches> self(this);
    const QString key = projectPath + QLatin1Char(':') + siteName;
    m_historiesLoading.insert(key);
    QList<LaunchRecord> records = co_await runInBackground(
        [history, projectPath, siteName] { return history->load(projectPath, siteName); });
    if (!self || m_disposed)
        co_return;
    m_historiesLoading.remove(key);
    m_histories.insert(key, std::move(records));
    notifyChanged();
}

void Launches::giveUpForWantOfKey(const SitePtr& site) {
    m_navigation.setNotice(QStringLiteral("Launch of %1 cancelled: no API key for %2")
                               .arg(site->name(), site->service()));
}

void Launches::cancelAllOf(const ProjectPtr& project) {
    const QString path = project->path();
    for (const SitePtr& site : project->sites())
        if (const auto handle = m_running.value(getLaunchKey(path, *site)))
            handle->cancel();
    // Only this project's launches give up their team choice; another project's launch keeps
    // its own.
    cancelTeamChoicesWhere(
        [&path](const TeamChoice& choice) { return choice.projectPath == path; });
}

QCoro::Task<void> Launches::launch(ProjectPtr project, SitePtr site, QString apiKey,
                                   LaunchRun::Mode mode) {
    QPointer<Launches> self(this);
    const TaskStatus before = site->status();
    const SitePtr running = site->copyWith(TaskStatus::running, QList<LaunchStepPtr>{});
    // Views are told once both the list and the selection show the running launch.
    m_projects.replaceSite(project, site, running);
    m_navigation.selectLaunch(running);
    notifyChanged();

    const QString projectPath = project->path();
    const QString siteName = running->name();
    const QString launchKey = getLaunchKey(projectPath, *running);
    auto onStepCallback = [self, project, siteName](const LaunchStepPtr& step) {
        if (self)
            self->onStep(project, siteName, step);
    };
    auto onTeamSelection = [self, projectPath, launchKey](
                               TeamListResponse response) -> QCoro::Task<TeamSelectionResult> {
        if (!self)
            return answered(TeamSelectionResult::cancelled());
        return self->askForTeam(projectPath, launchKey, std::move(response));
    };
    LaunchService::StartedLaunch started =
        m_launchService->start(std::move(apiKey), std::move(onStepCallback),
                               std::move(onTeamSelection), project, running, mode);
    m_running.insert(launchKey, started.handle);
    const LaunchResult result = co_await std::move(started.result);
    if (!self || m_disposed)
        co_return;
    m_running.remove(launchKey);
    const bool cancelledByUser = m_cancelledLaunches.remove(launchKey);
    if (mode == LaunchRun::Mode::preview) {
        // What the site had been is what it still is: a preview publishes nothing.
        finish(project, siteName, before);
        co_return;
    }
    finish(project, siteName, result.success ? TaskStatus::success : TaskStatus::failed);
    loadHistory(projectPath, siteName);
    emit launchEnded(m_projects.current(project)->path(), siteName, result.success,
                     cancelledByUser && !result.success);
}

void Launches::onStep(const ProjectPtr& project, const QString& siteName,
                      const LaunchStepPtr& step) {
    if (m_disposed)
        return;
    const ProjectPtr current = m_projects.current(project);
    const SitePtr site = current->findSite(siteName);
    if (!site)
        return;
    // A step's value holds its log by reference, so the merge costs the same whatever the log
    // holds.
    QList<LaunchStepPtr> steps = site->steps();
    const LaunchStepPtr before = LaunchStep::merge(steps, step);
    const bool sameState =
        before && before->status() == step->status() && before->message() == step->message();
    m_projects.replaceSite(current, site, site->copyWith(std::nullopt, steps));
    // A step that only gained log lines or upload figures is shown with the next frame, as task
    // output is: a service can send millions of lines, far more than views can redraw. A step
    // that starts, or changes its status or message, is shown at once.
    if (sameState) {
        const QString key = getLaunchKey(current->path(), *site);
        m_flusher->schedule(key, [this, key] { m_progressed.insert(key); });
    } else {
        notifyChanged();
    }
}

void Launches::finish(const ProjectPtr& project, const QString& siteName, TaskStatus status) {
    const ProjectPtr current = m_projects.current(project);
    if (const SitePtr site = current->findSite(siteName))
        m_projects.replaceSite(current, site, site->copyWith(status));
    notifyChanged();
}

QCoro::Task<TeamSelectionResult> Launches::askForTeam(QString projectPath, QString launchKey,
                                                      TeamListResponse response) {
    if (m_disposed)
        co_return TeamSelectionResult::cancelled();
    const TeamChoicePtr choice =
        m_teamChoices.add(std::move(launchKey), std::move(projectPath), std::move(response));
    // Shown at once when no other launch's choice is; else it waits for its turn.
    if (m_teamChoices.current() == choice) {
        m_teams = choice->response.teams;
        m_adminUrl = choice->response.adminUrl;
        notifyChanged();
    }
    // Only the choice is touched after this point: the store may be gone when it is answered.
    co_return co_await choice->answer->result();
}

void Launches::answerTeamChoice(const TeamSelectionResult& answer, bool clearTeams,
                                bool resetAdminUrl) {
    if (!m_teamChoices.current())
        return;
    const TeamChoicePtr choice = m_teamChoices.takeCurrent();
    if (clearTeams)
        m_teams = {};
    if (resetAdminUrl)
        m_adminUrl = defaultAdminUrl();
    // The next launch's choice, if one waits, is shown now.
    if (const TeamChoicePtr& next = m_teamChoices.current()) {
        m_teams = next->response.teams;
        m_adminUrl = next->response.adminUrl;
    }
    choice->answer->succeed(answer);
    notifyChanged();
}

void Launches::cancelTeamChoicesWhere(const std::function<bool(const TeamChoice&)>& matches) {
    const std::vector<TeamChoicePtr> waiting = m_teamChoices.takeWaiting(matches);
    if (m_teamChoices.current() && matches(*m_teamChoices.current()))
        cancelTeamSelection();
    for (const TeamChoicePtr& choice : waiting)
        choice->answer->succeed(TeamSelectionResult::cancelled());
}

void Launches::completeTeamSelection(QString teamId) {
    answerTeamChoice(TeamSelectionResult::teamSelected(std::move(teamId)), true, false);
}

void Launches::requestTeamCreation() {
    answerTeamChoice(TeamSelectionResult::createNewTeam(), false, false);
}

void Launches::refreshTeamList() {
    answerTeamChoice(TeamSelectionResult::refreshTeamList(), false, false);
}

void Launches::cancelTeamSelection() {
    answerTeamChoice(TeamSelectionResult::cancelled(), true, true);
}

void Launches::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    m_launchService->dispose();
    m_flusher->clear();
    // A launch that waits for a team choice is cancelled by now; answering lets it end.
    for (const TeamChoicePtr& choice : m_teamChoices.takeAll())
        choice->answer->succeed(TeamSelectionResult::cancelled());
}

} // namespace vok
