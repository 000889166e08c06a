/*
 * Shows a project as a header row with a menu, followed by a row for each task and site, or by one
 * Launch row when there are no sites. setInputs stores the project and the selection, rebuilds the
 * rows if their number no longer fits, and then has updateRows fill them in place. A row knows
 * only its index and looks up the task or site in m_project when it is used, so it stays right
 * when the project object is replaced. The constructor leaves the project unset: setInputs has to
 * come before the menu or the rows are used.
 */
#include "ui/projects/project_tile.h"

#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>

#include "ui/controls/accessibility.h"
#include "ui/controls/confirm_dialog.h"
#include "ui/controls/icon_button.h"
#include "ui/controls/list_row.h"
#include "ui/controls/retire_widget.h"
#include "ui/projects/task_status_extension.h"
#include "models/task_utils.h"

namespace vok {

namespace {

// Sets the task, site and Launch rows in from the project header, which has no indent.
constexpr int kIndent = 32;

// How a task or site row looks, from its status and whether it is the selected one.
struct RowLook {
    // Unset for a row that is neither selected nor failed, which then has no highlight.
    std::optional<RoleColor> background;
    RoleColor title{ColorRole::onSurface};
    bool bold = false;
    RoleColor subtitle{ColorRole::onSurfaceVariant};
    // Has no default of its own here: each branch of lookOf sets it.
    RoleColor button;
};

// Being selected wins over having failed: a failed row that is selected takes the selection
// colours, not the error ones. Its subtitle still tells of the failure, since updateRows chooses
// that text without regard to the selection.
RowLook lookOf(TaskStatus status, bool selected) {
    RowLook look;
    if (selected) {
        look.background = RoleColor{ColorRole::primaryContainer};
        look.title = {ColorRole::onPrimaryContainer};
        look.bold = true;
        look.subtitle = {ColorRole::onPrimaryContainer};
        look.button = {ColorRole::onPrimaryContainer};
    } else if (status == TaskStatus::failed) {
        look.background = RoleColor{ColorRole::errorContainer};
        look.title = {ColorRole::onErrorContainer};
        look.subtitle = {ColorRole::onErrorContainer};
        look.button = {ColorRole::onErrorContainer};
    } else {
        // Title and subtitle keep the defaults of RowLook, so the toggle button alone carries the
        // colour of the status.
        look.button = TaskStatusExtension::getColor(status);
    }
    return look;
}

// The cast relies on makeRow having put an IconButton there. Pass task and site rows, not the
// Launch row, which is made without one.
IconButton* toggleButton(ListRow* row) {
    return static_cast<IconButton*>(row->trailingWidget());
}

// stopping: stopped by the user and not ended yet; the stop button waits, greyed.
void setToggle(ListRow* row, TaskStatus status, const RoleColor& color, const QString& name,
               bool stopping) {
    IconButton* button = toggleButton(row);
    const bool running = status == TaskStatus::running;
    button->setGlyph(running ? Icon::stopCircle : Icon::playCircle);
    button->setIconRole(color.role, color.opacity);
    button->setToolTip((running ? QStringLiteral("Stop ") : QStringLiteral("Start ")) + name);
    // Greyed only while both hold, so a stop request that is still noted after the end does not
    // keep the user from starting again.
    button->setEnabled(!(running && stopping));
}

ListRow* makeRow(QWidget* parent, bool withToggle) {
    auto* row = new ListRow(parent);
    row->setActivatable(true);
    if (withToggle) {
        // The glyph and the empty label stand in until updateRows calls setToggle, which sets both
        // the icon and the tooltip by status.
        auto* button = new IconButton(Icon::playCircle, QString(), row);
        button->setObjectName(QStringLiteral("toggle"));
        button->setSizes(36, 22);
        row->setTrailingWidget(button);
    }
    return row;
}

} // namespace

ProjectTile::ProjectTile(ProjectTileActions actions, QWidget* parent)
    : QWidget(parent), m_actions(std::move(actions)), m_layout(new QVBoxLayout(this)) {
    m_layout->setContentsMargins(0, 2, 0, 2);
    m_layout->setSpacing(0);
    // An item of the project list, holding the project's rows.
    Accessibility::setRole(this, QAccessible::ListItem);
    m_header = new ListRow(this);
    m_header->setObjectName(QStringLiteral("projectRow"));
    // Tapping the header does nothing; pressing and moving it drags the tile.
    m_header->setCursor(Qt::OpenHandCursor);
    auto* menuButton = new IconButton(Icon::moreVert, QStringLiteral("Project actions"), m_header);
    menuButton->setObjectName(QStringLiteral("projectMenu"));
    menuButton->setSizes(36, 20);
    m_header->setTrailingWidget(menuButton);
    const auto openMenu = [this, menuButton] {
        // Built at each click rather than once, so that the entries match the sites and their
        // states at that moment.
        QMenu* menu = buildMenu();
        menu->popup(menuButton->mapToGlobal(QPoint(0, menuButton->height())));
    };
    connect(menuButton, &QAbstractButton::clicked, this, openMenu);
    m_layout->addWidget(m_header);
}

// Reads the sites through m_project, so a project must have been set. The data of each action is a
// fixed key, or "preview:" and the site's name, that identifies it independently of its label.
QMenu* ProjectTile::buildMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("projectActions"));
    // Closing the menu deletes it; otherwise each opening would leave one more menu behind as a
    // child of the tile.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Held by the Configure and Manage files handlers, so that they act on the project the menu
    // was opened for even if setInputs replaces m_project meanwhile.
    const ProjectPtr project = m_project;
    QAction* configure = menu->addAction(Icons::icon(Icon::settings, ColorRole::onSurfaceVariant),
                                         QStringLiteral("Configure"));
    configure->setData(QStringLiteral("configure"));
    connect(configure, &QAction::triggered, this,
            [this, project] { m_actions.configure(project); });
    // What a launch of each site would send, before anything is sent.
    for (const SitePtr& site : project->sites()) {
        QAction* preview =
            menu->addAction(Icons::icon(Icon::visibility, ColorRole::onSurfaceVariant),
                            QStringLiteral("Preview launch of %1").arg(site->name()));
        preview->setData(QStringLiteral("preview:") + site->name());
        // Decided when the menu is built: a site that starts running while the menu is open keeps
        // its entry enabled.
        preview->setEnabled(site->status() != TaskStatus::running);
        connect(preview, &QAction::triggered, this, [this, project, name = site->name()] {
            // The site is looked up again by name, because the project may have been replaced
            // since the menu opened; if no site has that name any more, nothing happens.
            // previewLaunch may be left unset, whereas the other actions are called without a
            // test.
            if (const SitePtr current = m_project->findSite(name);
                current && m_actions.previewLaunch)
                m_actions.previewLaunch(m_project, current);
        });
    }
    QAction* open = menu->addAction(Icons::icon(Icon::folderOpen, ColorRole::onSurfaceVariant),
                                    QStringLiteral("Manage files"));
    open->setData(QStringLiteral("open"));
    connect(open, &QAction::triggered, this,
            [this, project] { m_actions.openInFileManager(project); });
    QAction* remove = menu->addAction(Icons::icon(Icon::deleteOutline, ColorRole::onSurfaceVariant),
                                      QStringLiteral("Remove from list"));
    remove->setData(QStringLiteral("remove"));
    connect(remove, &QAction::triggered, this, &ProjectTile::confirmRemoval);
    return menu;
}

void ProjectTile::confirmRemoval() {
    // Keeps the question and the removal on the same project, even if the tile is given another
    // one while the dialog is open.
    const ProjectPtr project = m_project;
    auto* dialog = new ConfirmDialog(
        QStringLiteral("Remove Project"),
        QStringLiteral("Remove \"%1\" from the list?\n\nThis will not delete the project files.")
            .arg(project->name()),
        QStringLiteral("Remove"), window());
    dialog->setObjectName(QStringLiteral("removeProjectDialog"));
    // The dialog belongs to the window, not to the tile. With the tile as context object, the
    // connection ends with it, and accepting afterwards calls nothing.
    connect(dialog, &QDialog::accepted, this, [this, project] { m_actions.remove(project); });
    // Returns at once, so the answer arrives later through the accepted signal.
    dialog->open();
}

void ProjectTile::setInputs(const ProjectPtr& project, const TaskPtr& selectedTask,
                            const SitePtr& selectedSite, const StoppingKeys& stopping) {
    m_project = project;
    m_stopping = stopping;
    m_selectedTask = selectedTask;
    m_selectedSite = selectedSite;
    const qsizetype taskCount = project->tasks().size();
    const qsizetype siteCount = project->sites().size();
    // The last test asks whether the Launch row stands exactly when there are no sites. It matters
    // at the first call for a project without tasks and sites: both counts are 0 and equal the
    // empty row lists, but true != false still leads to a rebuild that makes the Launch row.
    if (taskCount != m_taskRows.size() || siteCount != m_siteRows.size() ||
        (siteCount == 0) != (m_launchRow != nullptr))
        rebuildRows(taskCount, siteCount);
    // Needed even without a rebuild, as names, statuses and the selection can change while the
    // counts stay the same.
    updateRows();
}

// Replaces all the rows together. New rows go to the end of the layout, so adding just the missing
// tasks would place them below the sites.
void ProjectTile::rebuildRows(qsizetype taskCount, qsizetype siteCount) {
    // The click that changed the project may be under way in one of the old rows.
    for (ListRow* row : m_taskRows + m_siteRows)
        retireWidget(row);
    retireWidget(m_launchRow);
    m_taskRows.clear();
    m_siteRows.clear();
    m_launchRow = nullptr;

    // Each row acts on the task or site at its place in the project as it is at that moment.
    for (qsizetype i = 0; i < taskCount; ++i) {
        ListRow* row = makeRow(this, true);
        // A row that was retired by a rebuild may still deliver its signal. Its index is therefore
        // checked against the present project, and a click on a place that no longer exists does
        // nothing.
        connect(row, &ListRow::activated, this, [this, i] {
            if (i < m_project->tasks().size())
                m_actions.selectTask(m_project->tasks()[i]);
        });
        // Shared by the row's secondary action and its button, so that both ways start or stop the
        // same task.
        const auto toggle = [this, i] {
            if (i < m_project->tasks().size())
                m_actions.toggleTask(m_project, m_project->tasks()[i]);
        };
        connect(row, &ListRow::secondaryActionRequested, this, toggle);
        connect(toggleButton(row), &QAbstractButton::clicked, this, toggle);
        m_layout->addWidget(row);
        m_taskRows.append(row);
    }
    for (qsizetype i = 0; i < siteCount; ++i) {
        ListRow* row = makeRow(this, true);
        connect(row, &ListRow::activated, this, [this, i] {
            if (i < m_project->sites().size())
                m_actions.selectLaunch(m_project->sites()[i]);
        });
        const auto toggle = [this, i] {
            if (i < m_project->sites().size())
                m_actions.toggleLaunch(m_project, m_project->sites()[i]);
        };
        connect(row, &ListRow::secondaryActionRequested, this, toggle);
        connect(toggleButton(row), &QAbstractButton::clicked, this, toggle);
        m_layout->addWidget(row);
        m_siteRows.append(row);
    }
    if (siteCount == 0) {
        // Nothing in this row depends on the project's data, so it gets its content here and
        // updateRows leaves it alone. Its handler reads m_project at the click, like those of the
        // other rows.
        m_launchRow = makeRow(this, false);
        m_launchRow->setObjectName(QStringLiteral("launchRow"));
        connect(m_launchRow, &ListRow::activated, this, [this] { m_actions.addSite(m_project); });
        ListRow::Content content;
        content.indent = kIndent;
        content.leading = {RowIcon{Icon::upload, {ColorRole::primary, 0.5}, 20}};
        content.title = QStringLiteral("Launch");
        content.titleItalic = true;
        content.titleColor = {ColorRole::primary};
        m_launchRow->setContent(content);
        m_launchRow->setAccessibleDescription(
            QStringLiteral("Add a site to launch the project to"));
        m_layout->addWidget(m_launchRow);
    }
}

// Gives null before the first setInputs and when the selection belongs to another project, which
// is how LeftPane tells whose tile holds the selected row. A task is looked for before a site.
ListRow* ProjectTile::selectedRow() const {
    if (!m_project)
        return nullptr;
    // A null selection gives no row, whatever indexOf returns for it. value() gives null rather
    // than reading past the end if there is no row at that index.
    if (const qsizetype task = m_project->tasks().indexOf(m_selectedTask);
        m_selectedTask && task >= 0)
        return m_taskRows.value(task);
    if (const qsizetype site = m_project->sites().indexOf(m_selectedSite);
        m_selectedSite && site >= 0)
        return m_siteRows.value(site);
    return nullptr;
}

// Expects one row per task and site, which setInputs ensures just before; the loops index the
// project's lists by row without a further check.
void ProjectTile::updateRows() {
    ListRow::Content header;
    header.leading = {RowIcon{Icon::dragHandle, {ColorRole::onSurface, 0.3}, 16},
                      RowIcon{Icon::folder, {ColorRole::primary, 0.7}, 20}};
    header.title = m_project->name();
    header.subtitle = m_project->path();
    header.subtitleColor = {ColorRole::onSurfaceVariant};
    // Shortening in the middle keeps both the start of the path and the folder name at its end
    // readable.
    header.subtitleElidesMiddle = true;
    m_header->setContent(header);
    setAccessibleName(m_project->name());
    setAccessibleDescription(QStringLiteral("Project"));
    m_header->trailingWidget()->setAccessibleDescription(
        QStringLiteral("Configure, manage the files of or remove ") + m_project->name());

    for (qsizetype i = 0; i < m_taskRows.size(); ++i) {
        const TaskPtr& task = m_project->tasks()[i];
        const bool selected = task == m_selectedTask;
        const RowLook look = lookOf(task->status(), selected);
        ListRow::Content content;
        content.indent = kIndent;
        content.leading = {RowIcon{Icon::subdirectoryArrowRight, {ColorRole::onSurface, 0.3}, 18}};
        content.title = task->name();
        content.titleColor = look.title;
        content.titleBold = look.bold;
        content.background = look.background;
        content.subtitleColor = look.subtitle;
        // The stop request counts only while the task runs, so a task that has ended shows its
        // result instead of "Stopping...".
        const bool stopping = task->status() == TaskStatus::running &&
                              m_stopping.tasks.contains(getTaskKey(*m_project, *task));
        // The order matters: a task being stopped is still running and would otherwise read
        // "Running...". An ended task with exit code 3 shows "Exit: 3", while an idle one, a code
        // of 0 or no code at all leaves the subtitle unset.
        if (stopping)
            content.subtitle = QStringLiteral("Stopping...");
        else if (task->status() == TaskStatus::running)
            content.subtitle = QStringLiteral("Running...");
        else if (task->status() != TaskStatus::idle && task->lastExitCode() &&
                 *task->lastExitCode() != 0)
            content.subtitle = QStringLiteral("Exit: %1").arg(*task->lastExitCode());
        ListRow* row = m_taskRows[i];
        row->setObjectName(QStringLiteral("taskRow:") + task->name());
        row->setContent(content);
        row->setSelected(selected);
        // An unset subtitle must not be dereferenced, so the description is then plain "Task".
        row->setAccessibleDescription(content.subtitle
                                          ? QStringLiteral("Task, ") + *content.subtitle
                                          : QStringLiteral("Task"));
        setToggle(row, task->status(), look.button, task->name(), stopping);
    }
    for (qsizetype i = 0; i < m_siteRows.size(); ++i) {
        const SitePtr& site = m_project->sites()[i];
        const bool selected = site == m_selectedSite;
        const RowLook look = lookOf(site->status(), selected);
        ListRow::Content content;
        content.indent = kIndent;
        content.leading = {RowIcon{Icon::upload, {ColorRole::onSurface, 0.3}, 18}};
        content.title = site->name();
        content.titleColor = look.title;
        content.titleBold = look.bold;
        content.background = look.background;
        // Each case sets a subtitle, because the accessible description below dereferences it
        // without a test. A status added later needs a case here too.
        switch (site->status()) {
        case TaskStatus::idle:
            content.subtitle = site->domain();
            content.subtitleColor =
                selected ? look.subtitle : RoleColor{ColorRole::onSurfaceVariant};
            break;
        case TaskStatus::running:
            // Launches have their own set of stop requests, with keys made from the project's path
            // and the site.
            content.subtitle = m_stopping.launches.contains(getLaunchKey(m_project->path(), *site))
                                   ? QStringLiteral("Stopping...")
                                   : QStringLiteral("Launching...");
            content.subtitleColor = look.subtitle;
            break;
        case TaskStatus::success:
            content.subtitle = QStringLiteral("Launched");
            content.subtitleColor = look.subtitle;
            break;
        case TaskStatus::failed:
            content.subtitle = QStringLiteral("Failed");
            content.subtitleColor = look.subtitle;
            break;
        }
        ListRow* row = m_siteRows[i];
        row->setObjectName(QStringLiteral("siteRow:") + site->name());
        row->setContent(content);
        row->setSelected(selected);
        row->setAccessibleDescription(QStringLiteral("Site, ") + *content.subtitle);
        // The stop request is passed without looking at the status, as setToggle takes it into
        // account only for a running site.
        setToggle(row, site->status(), look.button, site->name(),
                  m_stopping.launches.contains(getLaunchKey(m_project->path(), *site)));
    }
}

} // namespace vok
