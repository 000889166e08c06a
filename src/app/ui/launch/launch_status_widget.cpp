#include "ui/launch/launch_status_widget.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "ui/controls/accessibility.h"
#include "ui/controls/retire_widget.h"
#include "ui/launch/launch_history_list.h"
#include "ui/launch/launch_step_tile.h"
#include "ui/theme/theme.h"

namespace vok {

LaunchStatusWidget::LaunchStatusWidget(TeamSelectionActions actions, WebBrowser browser,
                                       QWidget* parent)
    : QWidget(parent), m_actions(std::move(actions)), m_browser(std::move(browser)) {
    setObjectName(QStringLiteral("launchStatus"));
    auto* stack = new QStackedLayout(this);
    m_empty = new QLabel(QStringLiteral("Launch not started yet"), this);
    m_empty->setObjectName(QStringLiteral("launchNotStarted"));
    m_empty->setAlignment(Qt::AlignCenter);
    stack->addWidget(m_empty);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("launchTimeline"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The timeline takes the focus so that the keys scroll it: it stands for the list.
    Accessibility::setRole(m_scroll, QAccessible::List);
    m_scroll->setAccessibleName(QStringLiteral("Launch steps"));
    auto* content = new QWidget(m_scroll);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(16, 20, 16, 16);
    contentLayout->setSpacing(0);
    m_items = new QVBoxLayout;
    m_items->setSpacing(0);
    contentLayout->addLayout(m_items);
    m_history = new LaunchHistoryList(content);
    contentLayout->addWidget(m_history);
    contentLayout->addStretch();
    m_scroll->setWidget(content);
    m_scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    stack->addWidget(m_scroll);

    Theme::bindTextColor(m_empty, {ColorRole::onSurfaceVariant});
}

void LaunchStatusWidget::setInputs(const LaunchStatusInputs& inputs) {
    // A mark belongs to one choice. Answering it ends the choice, and a refresh brings a new one
    // whose list may hold the same teams: the mark starts empty again either way.
    if (inputs.teams != m_inputs.teams || !inputs.teamSelectionPending)
        m_marked.reset();
    m_inputs = inputs;
    auto* stack = static_cast<QStackedLayout*>(layout());
    m_history->setRecords(inputs.history);
    if (inputs.steps.isEmpty() && inputs.history.isEmpty()) {
        stack->setCurrentWidget(m_empty);
        return;
    }
    stack->setCurrentWidget(m_scroll);

    const qsizetype count = inputs.steps.size();
    while (m_tiles.size() > count)
        retireWidget(m_tiles.takeLast());
    while (m_tiles.size() < count) {
        auto* tile = new LaunchStepTile(m_browser, m_scroll->widget());
        m_items->insertWidget(int(m_tiles.size()), tile);
        m_tiles.append(tile);
    }
    for (qsizetype i = 0; i < count; ++i) {
        const bool last = i + 1 == count;
        m_tiles[i]->setStep(inputs.steps[i], !last || inputs.teamSelectionPending);
    }
    showTeamTile();
}

void LaunchStatusWidget::showTeamTile() {
    if (!m_inputs.teamSelectionPending) {
        // The answer that ended the choice came from one of the tile's buttons; the keyboard
        // stays in the launch view.
        retireWidget(m_teamTile, this);
        m_teamTile = nullptr;
        return;
    }
    if (!m_teamTile) {
        m_teamTile = new TeamSelectionTile(m_actions, m_browser, m_scroll->widget());
        connect(m_teamTile, &TeamSelectionTile::teamMarked, this, &LaunchStatusWidget::markTeam);
        m_items->addWidget(m_teamTile);
    }
    m_teamTile->setInputs(m_inputs.teams, m_inputs.adminUrl, m_marked);
}

void LaunchStatusWidget::markTeam(const QString& teamId) {
    m_marked = teamId;
    showTeamTile();
}

} // namespace vok
