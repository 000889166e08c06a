#pragma once

#include <optional>

#include <QList>
#include <QWidget>

#include "platform/web_browser.h"
#include "models/launch_record.h"
#include "models/launch_step.h"
#include "models/team.h"
#include "ui/launch/team_selection_tile.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace vok {

class LaunchHistoryList;
class LaunchStepTile;

// What the launch view shows, read from the store.
struct LaunchStatusInputs {
    QList<LaunchStepPtr> steps;
    bool teamSelectionPending = false;
    QList<Team> teams;
    QString adminUrl;
    // The site's earlier launches, newest first.
    QList<LaunchRecord> history;
};

// The selected site's launch as a timeline of its steps, the team choice when the launch waits
// for one, and the site's earlier launches under them. Its one piece of state is the team the user
// marked and has not confirmed; a new team list clears it.
class LaunchStatusWidget : public QWidget {
    Q_OBJECT
public:
    // browser: where links of the steps and the team admin page open.
    LaunchStatusWidget(TeamSelectionActions actions, WebBrowser browser, QWidget* parent = nullptr);

    void setInputs(const LaunchStatusInputs& inputs);

    const std::optional<QString>& markedTeam() const { return m_marked; }
    QList<LaunchStepTile*> stepTiles() const { return m_tiles; }
    TeamSelectionTile* teamSelectionTile() const { return m_teamTile; }
    LaunchHistoryList* historyList() const { return m_history; }

private:
    void markTeam(const QString& teamId);
    void showTeamTile();

    TeamSelectionActions m_actions;
    WebBrowser m_browser;
    LaunchStatusInputs m_inputs;
    std::optional<QString> m_marked;
    QLabel* m_empty;
    QScrollArea* m_scroll;
    QVBoxLayout* m_items;
    QList<LaunchStepTile*> m_tiles;
    TeamSelectionTile* m_teamTile = nullptr;
    LaunchHistoryList* m_history;
};

} // namespace vok
