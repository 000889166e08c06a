#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QWidget>

#include "platform/web_browser.h"
#include "models/team.h"

class QButtonGroup;
class QLabel;
class QVBoxLayout;

namespace vok {

class MaterialButton;

// The store operations that answer a pending team choice.
struct TeamSelectionActions {
    std::function<void()> refresh;
    std::function<void()> requestCreation;
    std::function<void()> cancel;
    std::function<void(QString teamId)> complete;
};

// The timeline's last item while a launch waits for a team: one radio row per team (or a box
// that says there is none and where to make one), and "Manage Teams", "Refresh", "Cancel" and
// "Select". The team the user marked is the view's state, handed in by its owner.
class TeamSelectionTile : public QWidget {
    Q_OBJECT
public:
    // browser: where the team admin page opens.
    TeamSelectionTile(TeamSelectionActions actions, WebBrowser browser, QWidget* parent = nullptr);

    void setInputs(const QList<Team>& teams, const QString& adminUrl,
                   const std::optional<QString>& markedTeam);

    MaterialButton* selectButton() const { return m_select; }

    // The label of a team's row: its name when it has one, else its ID.
    static QString teamLabel(const Team& team);

signals:
    void teamMarked(const QString& teamId);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildTeams();
    void applyMark();

    TeamSelectionActions m_actions;
    WebBrowser m_browser;
    QList<Team> m_teams;
    QString m_adminUrl;
    std::optional<QString> m_marked;
    bool m_built = false;
    QLabel* m_title;
    QLabel* m_description;
    QWidget* m_teamBox;
    QVBoxLayout* m_teamRows;
    QWidget* m_emptyBox;
    QLabel* m_emptyText;
    MaterialButton* m_select;
};

} // namespace vok
