/*
 * Builds the column of projects once and then keeps it in step with the inputs. setInputs stores
 * the new inputs first, since the update and sync methods read them from m_inputs; then it
 * refreshes the fixed parts, rebuilds the import and error rows if their lists changed, and
 * matches the tiles to the projects by path. Last, it puts the focus order right and scrolls to
 * what is new. Clicks and drops leave through the callbacks in m_actions, a drop after its indexes
 * are translated from the visible projects to the full list.
 */
#include "ui/projects/left_pane.h"

#include <utility>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/controls/accessibility.h"
#include "ui/controls/divider.h"
#include "ui/controls/focus_order.h"
#include "ui/controls/icon_button.h"
#include "ui/controls/list_row.h"
#include "ui/controls/material_button.h"
#include "ui/controls/progress_spinner.h"
#include "ui/controls/retire_widget.h"
#include "ui/controls/reorderable_list.h"
#include "ui/projects/projects_callout.h"
#include "ui/theme/theme.h"

namespace vok {

namespace {

// The click that led here may be under way in one of the rows' buttons.
void clearLayout(QVBoxLayout* layout) {
    // takeAt hands over the layout item but not the widget in it, so the two are disposed of
    // separately. The layouts passed here hold only rows, so each item has a widget.
    while (QLayoutItem* item = layout->takeAt(0)) {
        retireWidget(item->widget());
        delete item;
    }
}

// Only the path counts: a failed import with an empty message is still an error.
bool hasError(const OrderedMap<QString>& errors, const QString& path) {
    for (const auto& [errorPath, message] : errors)
        if (errorPath == path)
            return true;
    return false;
}

// Gives -1 when no project has the path, and the first match if several have it.
qsizetype indexOfPath(const QList<ProjectPtr>& projects, const QString& path) {
    for (qsizetype i = 0; i < projects.size(); ++i)
        if (projects[i]->path() == path)
            return i;
    return -1;
}

} // namespace

LeftPane::LeftPane(LeftPaneActions actions, QWidget* parent)
    : QWidget(parent), m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("leftPane"));
    Theme::bindBackground(this, {ColorRole::surfaceContainerLow});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 6, 8, 6);
    headerLayout->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("Projects"), header);
    title->setObjectName(QStringLiteral("paneTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(18);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    headerLayout->addWidget(title);
    headerLayout->addStretch();
    m_createButton = new IconButton(Icon::createNewFolder, QStringLiteral("Create"), header);
    m_createButton->setObjectName(QStringLiteral("createButton"));
    m_createButton->setAccessibleDescription(QStringLiteral("Create a project from a template"));
    m_importButton = new IconButton(Icon::folderOpen, QStringLiteral("Import"), header);
    m_importButton->setObjectName(QStringLiteral("importButton"));
    m_importButton->setAccessibleDescription(QStringLiteral("Add a project folder to the list"));
    m_importButton->setIconRole(ColorRole::onSurface, 0.7);
    headerLayout->addWidget(m_createButton);
    headerLayout->addWidget(m_importButton);
    // The callback is looked up in m_actions at the click and called without a test. It must be
    // set, since calling an empty std::function throws.
    connect(m_createButton, &QAbstractButton::clicked, this, [this] { m_actions.create(); });
    connect(m_importButton, &QAbstractButton::clicked, this, [this] { m_actions.import(); });
    layout->addWidget(header);
    layout->addWidget(new Divider(Qt::Horizontal, this));

    auto* calloutBox = new QWidget(this);
    auto* calloutLayout = new QVBoxLayout(calloutBox);
    calloutLayout->setContentsMargins(12, 4, 12, 0);
    m_callout = new ProjectsCallout(calloutBox);
    calloutLayout->addWidget(m_callout);
    layout->addWidget(calloutBox);
    // Hidden until setInputs finds nothing to list. The box is hidden rather than the callout
    // inside it, so that its margins take no room either.
    calloutBox->hide();

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("projectScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows take the focus, and the list follows it; the area itself is no stop of its own.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget(m_scroll);
    content->setAutoFillBackground(false);
    Accessibility::setRole(content, QAccessible::List);
    content->setAccessibleName(QStringLiteral("Projects"));
    ListRow::markRowScope(content);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 4, 0, 4);
    contentLayout->setSpacing(0);
    // Imports and errors have layouts of their own above the list, so that one group can be
    // cleared and filled again without touching the other or the tiles.
    m_importRows = new QVBoxLayout;
    m_importRows->setSpacing(0);
    m_errorRows = new QVBoxLayout;
    m_errorRows->setSpacing(0);
    contentLayout->addLayout(m_importRows);
    contentLayout->addLayout(m_errorRows);
    m_list = new ReorderableList(content);
    m_list->setObjectName(QStringLiteral("projectList"));
    m_list->setSpacing(2);
    contentLayout->addWidget(m_list);
    // Takes up the spare height, so that a short list stays at the top.
    contentLayout->addStretch();
    m_scroll->setWidget(content);
    m_scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(m_scroll, 1);
    // The list counts among the visible tiles, while the reorder action takes indexes of the full
    // project list. A move whose start cannot be found comes back as -1 and is dropped.
    connect(m_list, &ReorderableList::reordered, this, [this](int oldIndex, int newIndex) {
        const auto [from, to] = fullListMove(m_inputs, oldIndex, newIndex);
        if (from >= 0)
            m_actions.reorder(from, to);
    });

    layout->addWidget(new Divider(Qt::Horizontal, this));
    m_settingsRow = new ListRow(this);
    m_settingsRow->setObjectName(QStringLiteral("settingsRow"));
    m_settingsRow->setActivatable(true);
    Accessibility::setRole(m_settingsRow, QAccessible::Button);
    connect(m_settingsRow, &ListRow::activated, this, [this] { m_actions.settings(); });
    layout->addWidget(m_settingsRow);

    // Run here with the default inputs, so that the header and the Settings row have their look
    // before the first setInputs.
    updateHeader();
    updateSettingsRow();
}

// For "C:\work\shop" the first cut already leaves "shop". For "/srv/shop" lastIndexOf finds no
// backslash and gives -1, so mid(0) keeps the whole path and the second cut takes "shop". A path
// that ends in a separator gives an empty name.
QString LeftPane::displayName(const QString& path) {
    QString name = path.mid(path.lastIndexOf(u'\\') + 1);
    return name.mid(name.lastIndexOf(u'/') + 1);
}

// A project whose path is being imported or has failed is left out, because it already has a row
// above the list. Paths are compared as they are, so the same folder written differently would
// show twice.
QList<ProjectPtr> LeftPane::visibleProjects(const LeftPaneInputs& inputs) {
    QList<ProjectPtr> visible;
    for (const ProjectPtr& project : inputs.projects)
        if (!inputs.importingPaths.contains(project->path()) &&
            !hasError(inputs.importErrors, project->path()))
            visible.append(project);
    return visible;
}

// Example: of the projects A, B, C, D, B is being imported, so A, C, D are visible. Moving visible
// index 0 to 2 gives {0, 3}, the full index of D. A newIndex of 3 lies past the last visible
// project and gives {0, 4}, the size of the full list.
std::pair<int, int> LeftPane::fullListMove(const LeftPaneInputs& inputs, int oldIndex,
                                           int newIndex) {
    const QList<ProjectPtr> visible = visibleProjects(inputs);
    if (oldIndex < 0 || oldIndex >= visible.size())
        return {-1, -1};
    const int from = int(indexOfPath(inputs.projects, visible[oldIndex]->path()));
    const int to = newIndex < visible.size()
                       ? int(indexOfPath(inputs.projects, visible[newIndex]->path()))
                       : int(inputs.projects.size());
    return {from, to};
}

// The cast holds because the factory given to sync in setInputs makes nothing but ProjectTile.
ProjectTile* LeftPane::tile(const QString& path) const {
    return static_cast<ProjectTile*>(m_list->item(path));
}

void LeftPane::setInputs(const LeftPaneInputs& inputs) {
    // The previous inputs are kept to tell an import that has just begun from one that was already
    // shown.
    const LeftPaneInputs before = std::exchange(m_inputs, inputs);
    updateHeader();
    updateSettingsRow();
    // The parent is the box around the callout. A running or failed import also hides the hint,
    // since its row already fills the list.
    m_callout->parentWidget()->setVisible(inputs.projects.isEmpty() &&
                                          inputs.importingPaths.isEmpty() &&
                                          inputs.importErrors.isEmpty());
    syncImportRows();
    syncErrorRows();

    const QList<ProjectPtr> visible = visibleProjects(inputs);
    QStringList keys;
    keys.reserve(visible.size());
    for (const ProjectPtr& project : visible)
        keys.append(project->path());
    // The path is a tile's identity, so a project object that was replaced under the same path
    // goes to the same key. The loop below relies on the list's order being that of keys: it gives
    // visible[i] to the tile at i.
    m_list->sync(keys, [this](const QString&) { return new ProjectTile(m_actions.tile); });
    ListRow* selectedRow = nullptr;
    for (qsizetype i = 0; i < visible.size(); ++i) {
        auto* projectTile = static_cast<ProjectTile*>(m_list->itemAt(int(i)));
        projectTile->setInputs(visible[i], inputs.selectedTask, inputs.selectedSite,
                               inputs.stopping);
        if (ListRow* row = projectTile->selectedRow())
            selectedRow = row;
    }
    // Rows are made as projects come, and would otherwise follow the Settings row.
    FocusOrder::followLayout(this);

    // What the user just started or chose shows, even when it lands outside the scrolled view:
    // a new "Importing..." row, or a row that became the selected one.
    for (const QString& path : inputs.importingPaths)
        if (!before.importingPaths.contains(path))
            reveal(m_scroll->widget()->findChild<QWidget*>(QStringLiteral("importingRow:") + path));
    // Widgets are compared, not tasks: an update with the same selection leaves the user's scroll
    // position alone, while a row that was built anew is scrolled to again.
    if (selectedRow && selectedRow != m_revealedSelection)
        reveal(selectedRow);
    // Stored even when it is null, so that a row which loses the selection and later gets it back
    // is revealed again.
    m_revealedSelection = selectedRow;
}

// A null row is accepted, because the lookup by object name in setInputs may find nothing.
void LeftPane::reveal(QWidget* row) {
    if (!row)
        return;
    // The row can be deleted before the timer fires, for instance when a further change rebuilds
    // the rows; the guarded pointer is null then. With the pane as context object, the call is
    // also dropped if the pane itself is gone.
    const QPointer<QWidget> target(row);
    QTimer::singleShot(0, this, [this, target] {
        if (!target)
            return;
        // Rows added in the same change may not be laid out yet: the place is taken after the
        // layouts have settled.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // The margin of 8 keeps the row a little off the upper or lower edge; none is needed
        // sideways.
        m_scroll->ensureWidgetVisible(target, 0, 8);
    });
}

// The Create button takes the primary colour while the creation form is open, which marks it as
// the source of what is shown.
void LeftPane::updateHeader() {
    if (m_inputs.creationFormShown)
        m_createButton->setIconRole(ColorRole::primary);
    else
        m_createButton->setIconRole(ColorRole::onSurface, 0.7);
}

void LeftPane::updateSettingsRow() {
    const bool shown = m_inputs.settingsShown;
    // Filled from scratch on each call, so the background stays unset when the settings are closed
    // and an earlier highlight does not linger.
    ListRow::Content content;
    content.leading = {RowIcon{Icon::settings,
                               shown ? RoleColor{ColorRole::onPrimaryContainer}
                                     : RoleColor{ColorRole::onSurface, 0.7},
                               20}};
    content.title = QStringLiteral("Settings");
    content.titleBold = shown;
    content.titleColor =
        shown ? RoleColor{ColorRole::onPrimaryContainer} : RoleColor{ColorRole::onSurface};
    if (shown)
        content.background = RoleColor{ColorRole::primaryContainer};
    m_settingsRow->setContent(content);
    m_settingsRow->setSelected(shown);
}

void LeftPane::syncImportRows() {
    // Without this test each update would replace the rows, and their spinners would start over.
    if (m_inputs.importingPaths == m_shownImporting)
        return;
    m_shownImporting = m_inputs.importingPaths;
    clearLayout(m_importRows);
    for (const QString& path : m_shownImporting) {
        auto* row = new ListRow;
        // setInputs finds the row to reveal by this name, so the prefix must be the same in both
        // places.
        row->setObjectName(QStringLiteral("importingRow:") + path);
        row->setLeadingWidget(new ProgressSpinner(16, 2, ColorRole::primary));
        ListRow::Content content;
        content.leading = {RowIcon{Icon::folder, {ColorRole::primary, 0.5}, 20}};
        content.title = displayName(path);
        content.titleColor = {ColorRole::onSurfaceVariant};
        content.subtitle = QStringLiteral("Importing...");
        content.subtitleColor = {ColorRole::onSurfaceVariant};
        row->setContent(content);
        m_importRows->addWidget(row);
    }
}

void LeftPane::syncErrorRows() {
    if (m_inputs.importErrors == m_shownErrors)
        return;
    m_shownErrors = m_inputs.importErrors;
    // All the error rows are built again, even if one entry changed. That often follows a click on
    // Retry or Dismiss inside one of them, which is why they are retired rather than deleted on
    // the spot.
    clearLayout(m_errorRows);
    for (const auto& [path, message] : m_shownErrors) {
        auto* row = new ListRow;
        row->setObjectName(QStringLiteral("errorRow:") + path);
        ListRow::Content content;
        content.leading = {RowIcon{Icon::error, {ColorRole::error}, 16},
                           RowIcon{Icon::folder, {ColorRole::error, 0.7}, 20}};
        content.title = displayName(path);
        content.titleColor = {ColorRole::error};
        content.subtitle = message;
        content.subtitleColor = {ColorRole::error};
        // The visible message is held to two lines; the accessible description below carries the
        // whole of it.
        content.subtitleMaxLines = 2;
        row->setContent(content);
        row->setAccessibleDescription(QStringLiteral("Import failed: ") + message);

        auto* buttons = new QWidget;
        auto* buttonLayout = new QHBoxLayout(buttons);
        buttonLayout->setContentsMargins(0, 0, 0, 0);
        buttonLayout->setSpacing(4);
        auto* retry =
            new MaterialButton(MaterialButton::Kind::text, QStringLiteral("Retry"), Icon::refresh);
        retry->setObjectName(QStringLiteral("retryButton"));
        retry->setCompact(true);
        retry->setAccessibleDescription(QStringLiteral("Import %1 again").arg(displayName(path)));
        auto* dismiss =
            new MaterialButton(MaterialButton::Kind::text, QStringLiteral("Dismiss"), Icon::close);
        dismiss->setObjectName(QStringLiteral("dismissButton"));
        dismiss->setCompact(true);
        dismiss->setAccessibleDescription(
            QStringLiteral("Take %1 off the list").arg(displayName(path)));
        buttonLayout->addWidget(retry);
        buttonLayout->addWidget(dismiss);
        buttonLayout->addStretch();
        row->setFooterWidget(buttons);
        // path refers into m_shownErrors, which the next change of the errors overwrites, so the
        // two handlers carry a copy of their own.
        const QString errorPath = path;
        connect(retry, &QAbstractButton::clicked, this,
                [this, errorPath] { m_actions.retryImport(errorPath); });
        connect(dismiss, &QAbstractButton::clicked, this,
                [this, errorPath] { m_actions.dismissImportError(errorPath); });
        m_errorRows->addWidget(row);
    }
}

} // namespace vok
