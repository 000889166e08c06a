/*
 * Shows the project list beside the selected task, site or form, with a spinner page while
 * projects load. The constructor makes the two pages; the first show event runs build(), which
 * takes the store from the app, wires the panes' actions and connects the store's signals. From
 * then on actions call into the store, its signals lead to refresh() or refreshRightPane(), and
 * these read the store anew and hand complete inputs to the panes. The open form is derived from
 * the store in the same way and is replaced when its key changes.
 */
#include "ui/shell/home_screen.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "services/project_service.h"
#include "store/project_provider.h"
#include "ui/controls/progress_spinner.h"
#include "ui/controls/retire_widget.h"
#include "ui/shell/drag_bar.h"
#include "ui/forms/launch_target_form.h"
#include "ui/forms/project_config_form.h"
#include "ui/forms/project_creation_form.h"
#include "ui/forms/settings_form.h"
#include "ui/projects/left_pane.h"
#include "ui/shell/main_app.h"
#include "ui/shell/right_pane.h"
#include "ui/theme/theme.h"
#include "ui/controls/ui_utils.h"
#include "util/errors.h"
#include "util/process_utils.h"

namespace vok {

namespace {

constexpr int kMinimumLeftPane = 300;
constexpr int kRightSideReserve = 600 + DragBar::kWidth;

// The parameters are taken by value because they must live in the coroutine's frame while it is
// suspended; references to the caller's arguments could dangle by then. With the store gone, the
// task finishes without creating anything.
QCoro::Task<void> createProject(QPointer<ProjectProvider> store, QString parentDirectory,
                                QString name, ProjectType type) {
    if (store)
        co_await store->createAndAddProject(parentDirectory, name, type);
}

} // namespace

HomeScreen::HomeScreen(MainApp* app) : QWidget(app), m_app(app) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages);

    m_loadingView = new QWidget(m_pages);
    m_loadingView->setObjectName(QStringLiteral("loadingView"));
    auto* loadingLayout = new QVBoxLayout(m_loadingView);
    loadingLayout->addStretch();
    loadingLayout->addWidget(new ProgressSpinner(36, 4, ColorRole::primary, m_loadingView), 0,
                             Qt::AlignHCenter);
    loadingLayout->addSpacing(24);
    auto* loadingText = new QLabel(QStringLiteral("Loading projects..."), m_loadingView);
    loadingText->setObjectName(QStringLiteral("loadingText"));
    Theme::bindTextColor(loadingText, {ColorRole::onSurfaceVariant});
    loadingLayout->addWidget(loadingText, 0, Qt::AlignHCenter);
    loadingLayout->addStretch();
    m_pages->addWidget(m_loadingView);

    m_splitView = new QWidget(m_pages);
    m_splitView->setObjectName(QStringLiteral("splitView"));
    m_pages->addWidget(m_splitView);
}

// isVisible() is already true inside a show event, so the refresh() that ends build() can show a
// waiting notice.
void HomeScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_store)
        build();
}

void HomeScreen::build() {
    m_store = &m_app->store();
    // The pane actions capture this plain pointer, so the store must live as long as the panes can
    // call them. The form callbacks in makeForm() hold a QPointer and check it instead.
    ProjectProvider* store = m_store;
    const QPointer<HomeScreen> self(this);

    // Operations started from the screen run on; what they raise reaches the user.
    const auto start = [self](QCoro::Task<void> task) {
        UiUtils::reportFailures(self, std::move(task));
    };

    // Store calls that return a task go through start, so that their failures are reported; the
    // plain calls are made directly.
    LeftPaneActions actions;
    actions.import = [this] { handleImportProject(); };
    actions.create = [store] { store->showCreationForm(); };
    actions.reorder = [store, start](int from, int to) { start(store->reorderProjects(from, to)); };
    actions.settings = [store] { store->showSettings(); };
    actions.dismissImportError = [store](QString path) { store->dismissImportError(path); };
    actions.retryImport = [store, start](QString path) { start(store->retryImportProject(path)); };
    actions.tile.selectTask = [store](TaskPtr task) { store->selectTask(task); };
    actions.tile.selectLaunch = [store](SitePtr site) { store->selectLaunch(site); };
    actions.tile.remove = [store, start](ProjectPtr project) {
        start(store->removeProject(project));
    };
    actions.tile.toggleTask = [store, start](ProjectPtr project, TaskPtr task) {
        start(store->toggleTask(project, task));
    };
    actions.tile.toggleLaunch = [store, start](ProjectPtr project, SitePtr site) {
        start(store->toggleLaunch(project, site));
    };
    actions.tile.previewLaunch = [store, start](ProjectPtr project, SitePtr site) {
        start(store->previewLaunch(project, site));
    };
    actions.tile.openInFileManager = [this](ProjectPtr project) { openInExplorer(project); };
    actions.tile.configure = [store](ProjectPtr project) {
        store->showProjectConfiguration(project);
    };
    actions.tile.addSite = [store](ProjectPtr project) { store->showLaunchCreation(project); };

    TeamSelectionActions team;
    team.refresh = [store] { store->refreshTeamList(); };
    team.requestCreation = [store] { store->requestTeamCreation(); };
    team.cancel = [store] { store->cancelTeamSelection(); };
    team.complete = [store](QString teamId) { store->completeTeamSelection(teamId); };

    auto* split = new QHBoxLayout(m_splitView);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);
    m_leftPane = new LeftPane(std::move(actions), m_splitView);
    m_dragBar = new DragBar(
        [this](double distance) {
            // The clamped result is stored, so movement past a limit does not pile up. In a window
            // 1200 wide, a pane at 580 dragged by 20 stops at 592, and a drag back by 10 gives 582
            // at once.
            m_leftPaneWidth = leftPaneWidthFor(m_leftPaneWidth + distance, window()->width());
            applyLeftPaneWidth();
        },
        m_splitView);
    m_rightPane = new RightPane(std::move(team), m_app->context().browser(), m_splitView);
    split->addWidget(m_leftPane);
    split->addWidget(m_dragBar);
    split->addWidget(m_rightPane, 1);

    connect(m_store, &ProjectProvider::projectsChanged, this, &HomeScreen::refresh);
    connect(m_store, &ProjectProvider::navigationChanged, this, &HomeScreen::refresh);
    // A line of output or of a launch's log changes only the right-hand side, and only when it
    // shows that task or launch.
    connect(m_store, &ProjectProvider::taskChanged, this, [this](const QString& key) {
        if (!m_store->loading() && m_store->selectedTaskKey() == key)
            refreshRightPane();
    });
    connect(m_store, &ProjectProvider::launchChanged, this, [this](const QString& key) {
        if (!m_store->loading() && m_store->selectedLaunchKey() == key)
            refreshRightPane();
    });
    // Changes made before the connections above raised no signal here, so the current state is
    // read once by hand.
    refresh();
}

int HomeScreen::leftPaneWidthFor(double leftPaneWidth, int availableWidth) {
    // The outer max keeps the upper bound from falling below the lower one, for which std::clamp
    // is undefined. A width of 1200 allows 300 to 592; a width of 800 would give 192, so the pane
    // stays at 300 and the right side gets less than its 600.
    const int upper = std::max(kMinimumLeftPane, availableWidth - kRightSideReserve);
    return std::clamp(int(leftPaneWidth), kMinimumLeftPane, upper);
}

void HomeScreen::applyLeftPaneWidth() {
    if (!m_leftPane)
        return;
    const int available = m_splitView->width();
    m_splitView->setVisible(available > 0 || !isVisible());
    // m_leftPaneWidth keeps the wanted width while the fitted one is applied: with 500 wanted, a
    // split view of 1000 shows 392, and growing to 1200 brings back 500.
    m_leftPane->setFixedWidth(leftPaneWidthFor(m_leftPaneWidth, available));
}

void HomeScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_store)
        applyLeftPaneWidth();
}

void HomeScreen::refresh() {
    if (m_store->isDisposed())
        return;
    // While loading, the panes and the form are left as they are; the change signal after loading
    // brings them up to date.
    m_pages->setCurrentWidget(m_store->loading() ? m_loadingView : m_splitView);
    if (m_store->loading())
        return;
    // Taken only while shown, so that the message is not lost before the window appears.
    if (isVisible()) {
        if (const std::optional<QString> notice = m_store->takeNotice())
            UiUtils::showErrorSnackbar(this, *notice, std::chrono::seconds(10));
    }

    LeftPaneInputs left;
    left.projects = m_store->projects();
    left.selectedTask = m_store->selectedTask();
    left.selectedSite = m_store->selectedSite();
    left.creationFormShown = m_store->creationFormShown();
    left.settingsShown = m_store->settingsShown();
    left.importingPaths = m_store->importingPaths();
    left.importErrors = m_store->importErrors();
    left.stopping = {m_store->stoppingTasks(), m_store->stoppingLaunches()};
    m_leftPane->setInputs(left);
    applyLeftPaneWidth();

    // The order matters: updateForm() settles m_form, refreshRightPane() hands it to the right
    // pane, and focus moves last, when the view that replaced the form is in place. The exchange
    // clears the flag, so focus is given back once per closed form.
    updateForm();
    refreshRightPane();
    if (std::exchange(m_returnFocus, false))
        returnFocus();
}

void HomeScreen::refreshRightPane() {
    RightPaneInputs right;
    right.task = m_store->selectedTask();
    right.site = m_store->selectedSite();
    right.form = m_form;
    // A selected site takes precedence over a selected task here.
    right.stopping = right.site ? m_store->isStopping(right.site) : m_store->isStopping(right.task);
    // A team choice shows under the launch that asks for it, not under any selected site.
    right.teamSelectionPending = m_store->teamSelectionIsFor(right.site);
    right.teams = m_store->teams();
    right.adminUrl = m_store->adminUrl();
    if (right.site)
        right.history = m_store->launchHistory(right.site);
    m_rightPane->setInputs(right);
}

// The order of the checks is the precedence: if the store reports both the creation form and the
// settings as shown, the creation form wins. Project forms are keyed by path, not by pointer, so a
// new project object with the same path keeps its form open, while another project's path replaces
// it.
std::optional<HomeScreen::FormKey> HomeScreen::chosenForm() const {
    using Kind = FormKey::Kind;
    if (m_store->creationFormShown())
        return FormKey{Kind::creation, {}};
    if (const ProjectPtr& project = m_store->configuringProject())
        return FormKey{Kind::configuration, project->path()};
    if (const ProjectPtr& project = m_store->launchTargetProject())
        return FormKey{Kind::launchTarget, project->path()};
    if (m_store->settingsShown())
        return FormKey{Kind::settings, {}};
    return std::nullopt;
}

// Runs on every full refresh, so an unchanged key must leave the form widget alone; rebuilding it
// would throw away what the user has typed.
void HomeScreen::updateForm() {
    const std::optional<FormKey> key = chosenForm();
    if (key == m_formKey) {
        // The settings stay open with their edits when a launch asks for another key.
        if (auto* settings = qobject_cast<SettingsForm*>(m_form.data()))
            settings->setBanner(m_store->bannerMessage(), m_store->prefilledService());
        return;
    }
    // Where the keyboard was when the first form opened; a form that replaces another keeps it.
    const QWidget* focused = QApplication::focusWidget();
    // Must be read before the form is retired, since retiring can move the focus. If the user had
    // already moved to a control outside the form, closing it leaves the focus there.
    const bool formHadFocus =
        m_form && focused && (focused == m_form || m_form->isAncestorOf(focused));
    if (!m_formKey && key)
        m_focusOrigin = QApplication::focusWidget();
    m_formKey = key;
    // The form may have closed itself from one of its own buttons.
    retireWidget(m_form, m_rightPane);
    // The new form is made without a parent; refreshRightPane() passes it on to the right pane.
    m_form = key ? makeForm(*key) : nullptr;
    // True when a form closes with none following it; a switch from creation to settings, say,
    // leaves the flag false.
    m_returnFocus = !key && formHadFocus;
}

void HomeScreen::returnFocus() {
    // Back to what the user came from when it is still there, else to the view that took the
    // form's place: never to whatever control follows in the tab chain.
    QWidget* origin = m_focusOrigin;
    QWidget* target = origin && origin->isVisible() && origin->isEnabled() ? origin : m_rightPane;
    target->setFocus(Qt::OtherFocusReason);
}

QWidget* HomeScreen::makeForm(const FormKey& key) {
    // A save may end after the window went; what it hands on then goes nowhere.
    const QPointer<ProjectProvider> store(m_store);
    const QPointer<HomeScreen> self(this);
    // Each form gets a project service of its own, set up like the store's.
    const auto service = [this] {
        return std::make_shared<ProjectService>(m_store->projectService());
    };
    // chosenForm() picks the two project kinds by testing the same getters that are read here, so
    // a project is set when its form is made.
    switch (key.kind) {
    case FormKey::Kind::creation:
        return new ProjectCreationForm(
            m_store->preferences(),
            [store](QString parentDirectory, QString name, ProjectType type) {
                return createProject(store, parentDirectory, name, type);
            },
            [store](const QString& parentDirectory, const QString& name) {
                // Without a store there is nothing to compare with, so no conflict is reported.
                return store ? store->creationConflict(parentDirectory, name) : std::nullopt;
            },
            [store] {
                if (store)
                    store->hideCreationForm();
            },
            m_app->context().platform().directoryPicker());
    case FormKey::Kind::configuration:
        return new ProjectConfigForm(
            m_store->configuringProject(), service(),
            [store] {
                if (store)
                    store->hideProjectConfiguration();
            },
            [store, self](ProjectPtr project) {
                if (store)
                    UiUtils::reportFailures(self, store->updateProjectAfterConfiguration(project));
            },
            m_app->context().browser());
    case FormKey::Kind::launchTarget:
        return new LaunchTargetForm(
            m_store->launchTargetProject(), service(),
            [store] {
                if (store)
                    store->hideLaunchCreation();
            },
            [store, self](ProjectPtr project) {
                if (store)
                    UiUtils::reportFailures(self, store->updateProjectAfterLaunchCreation(project));
            },
            m_app->context().browser());
    case FormKey::Kind::settings:
        return new SettingsForm(
            m_store->preferences(), m_store->bannerMessage(), m_store->prefilledService(),
            m_store->projectService().defaultServiceHost(),
            [store](bool saved) {
                if (store)
                    store->hideSettings(saved);
            },
            m_app->context().browser(), m_app->context().platform().clipboard());
    }
    return nullptr;
}

QCoro::Task<void> HomeScreen::handleImportProject() {
    const QPointer<HomeScreen> self(this);
    // A copy in the coroutine's frame, so the service being awaited does not depend on the store
    // staying alive.
    ProjectService service = m_store->projectService();
    const Result<ProjectPtr> result = co_await service.importProject();
    if (!self || !isVisible())
        co_return;
    // self is tested before isVisible(), which must not be called on a destroyed screen; a hidden
    // screen drops the result too. Choosing no directory counts as a cancel and shows no message.
    if (result.isSuccess()) {
        co_await m_store->addProject(result.value());
    } else if (result.code() != FailureCode::noDirectorySelected) {
        UiUtils::showErrorSnackbar(this, result.error());
    }
}

// The project is taken by value so that it stays alive during the wait.
QCoro::Task<void> HomeScreen::openInExplorer(ProjectPtr project) {
    const QPointer<HomeScreen> self(this);
    std::exception_ptr failure;
    try {
        co_await ProcessUtils::openInFileExplorer(project->path());
    } catch (...) {
        failure = std::current_exception();
    }
    // The exception is kept until here so that the screen can be checked first: it may have been
    // destroyed or hidden during the wait, and then the failure is dropped.
    if (failure && self && isVisible())
        UiUtils::showErrorSnackbar(
            this, QStringLiteral("Failed to open file explorer: ") + displayText(failure),
            std::chrono::seconds(3));
}

} // namespace vok
