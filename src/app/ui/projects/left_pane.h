#pragma once

#include <functional>

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "models/project.h"
#include "store/project_provider.h"
#include "ui/projects/project_tile.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace vok {

class IconButton;
class ListRow;
class ProjectsCallout;
class ReorderableList;

// What the list pane shows, read from the store by the home screen.
struct LeftPaneInputs {
    QList<ProjectPtr> projects;
    TaskPtr selectedTask;
    SitePtr selectedSite;
    bool creationFormShown = false;
    bool settingsShown = false;
    QStringList importingPaths;
    OrderedMap<QString> importErrors;
    StoppingKeys stopping;
};

// The list pane's actions, bound by the home screen to the store and its own handlers.
struct LeftPaneActions {
    std::function<void()> import;
    std::function<void()> create;
    std::function<void(int from, int to)> reorder;
    std::function<void()> settings;
    std::function<void(QString path)> dismissImportError;
    std::function<void(QString path)> retryImport;
    ProjectTileActions tile;
};

// The left column: the "Projects" header with Create and Import, the hint of an empty list,
// the rows of imports under way and of failed imports, the projects that the user reorders by
// dragging, and the Settings row. It keeps no state: setInputs shows what it is given, and
// touches only what changed.
class LeftPane : public QWidget {
    Q_OBJECT
public:
    explicit LeftPane(LeftPaneActions actions, QWidget* parent = nullptr);

    void setInputs(const LeftPaneInputs& inputs);

    // The projects shown as tiles: neither being imported nor failed, in the store's order.
    static QList<ProjectPtr> visibleProjects(const LeftPaneInputs& inputs);
    // A drop in the list of visible projects as indexes of the full project list.
    static std::pair<int, int> fullListMove(const LeftPaneInputs& inputs, int oldIndex,
                                            int newIndex);
    // The last part of a path, after its last backslash and then its last slash.
    static QString displayName(const QString& path);

    ReorderableList* projectList() const { return m_list; }
    ProjectTile* tile(const QString& path) const;

private:
    void syncImportRows();
    void syncErrorRows();
    void updateHeader();
    void updateSettingsRow();
    // Scrolls the list so that row shows, once the layout has placed it.
    void reveal(QWidget* row);

    LeftPaneActions m_actions;
    LeftPaneInputs m_inputs;
    IconButton* m_createButton;
    IconButton* m_importButton;
    ProjectsCallout* m_callout;
    QScrollArea* m_scroll;
    QVBoxLayout* m_importRows;
    QVBoxLayout* m_errorRows;
    QStringList m_shownImporting;
    OrderedMap<QString> m_shownErrors;
    ReorderableList* m_list;
    ListRow* m_settingsRow;
    // The selected row last revealed: a row is scrolled to when it becomes the selected one.
    QPointer<ListRow> m_revealedSelection;
};

} // namespace vok
