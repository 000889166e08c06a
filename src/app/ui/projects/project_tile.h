#pragma once

#include <functional>

#include <QList>
#include <QSet>
#include <QWidget>

#include "models/project.h"

class QMenu;
class QVBoxLayout;

namespace vok {

class IconButton;
class ListRow;

// What a tile does when the user acts on it, handed on from the list pane.
struct ProjectTileActions {
    std::function<void(TaskPtr)> selectTask;
    std::function<void(SitePtr)> selectLaunch;
    std::function<void(ProjectPtr)> remove;
    std::function<void(ProjectPtr, TaskPtr)> toggleTask;
    std::function<void(ProjectPtr, SitePtr)> toggleLaunch;
    std::function<void(ProjectPtr, SitePtr)> previewLaunch;
    std::function<void(ProjectPtr)> openInFileManager;
    std::function<void(ProjectPtr)> configure;
    std::function<void(ProjectPtr)> addSite;
};

// One project in the list: its header row with the project menu, a row per task and a row per
// site (or a "Launch" row when it has none). Built from its inputs; it keeps no state of its own
// and touches only the rows whose look changed.
// Tasks and launches that the user stopped and that have not ended yet, by task key and launch
// key.
struct StoppingKeys {
    QSet<QString> tasks;
    QSet<QString> launches;
    bool operator==(const StoppingKeys&) const = default;
};

class ProjectTile : public QWidget {
    Q_OBJECT
public:
    explicit ProjectTile(ProjectTileActions actions, QWidget* parent = nullptr);

    void setInputs(const ProjectPtr& project, const TaskPtr& selectedTask,
                   const SitePtr& selectedSite, const StoppingKeys& stopping = {});
    const ProjectPtr& project() const { return m_project; }

    // The rows, for keyboard users and tests.
    ListRow* headerRow() const { return m_header; }
    ListRow* taskRow(qsizetype index) const { return m_taskRows.value(index); }
    ListRow* siteRow(qsizetype index) const { return m_siteRows.value(index); }
    ListRow* launchRow() const { return m_launchRow; }
    // The row of the selected task or site when this tile holds it; null otherwise.
    ListRow* selectedRow() const;

    // Asks whether to remove the project, and removes it on "Remove".
    void confirmRemoval();

private:
    void rebuildRows(qsizetype taskCount, qsizetype siteCount);
    void updateRows();
    QMenu* buildMenu();

    ProjectTileActions m_actions;
    ProjectPtr m_project;
    TaskPtr m_selectedTask;
    StoppingKeys m_stopping;
    SitePtr m_selectedSite;
    QVBoxLayout* m_layout;
    ListRow* m_header;
    QList<ListRow*> m_taskRows;
    QList<ListRow*> m_siteRows;
    ListRow* m_launchRow = nullptr;
};

} // namespace vok
