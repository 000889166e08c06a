/*
 * Builds the timeline tile that asks for a team and updates it from the inputs its owner hands in.
 * A click on a row does not change the stored mark: it emits teamMarked, and the row is
 * highlighted once the owner passes that ID back through setInputs. "Select" then sends the stored
 * ID to the complete action. setInputs has to run once after construction, because the constructor
 * adds both the team box and the empty box, and the first build decides which of them shows.
 */
#include "ui/launch/team_selection_tile.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/controls/accessibility.h"
#include "ui/controls/flow_layout.h"
#include "ui/controls/material_button.h"
#include "ui/controls/progress_spinner.h"
#include "ui/controls/retire_widget.h"
#include "ui/controls/themed_icon_label.h"
#include "ui/launch/launch_step_tile.h"
#include "ui/theme/theme.h"
#include "platform/web_browser.h"

namespace vok {

namespace {

// One team in the box: a radio button, the label and, for a named team, its ID under it. A
// click anywhere on the row marks the team.
class TeamRow : public QWidget {
public:
    TeamRow(const Team& team, std::function<void()> onMark, QWidget* parent)
        : QWidget(parent), m_onMark(std::move(onMark)) {
        setObjectName(QStringLiteral("teamRow:") + team.id);
        Accessibility::setRole(this, QAccessible::ListItem);
        setAccessibleName(TeamSelectionTile::teamLabel(team));
        // Without a name the label is already the ID, so it is not given twice: name "Core" with
        // ID "A1" reads "Core" and "ID: A1", while a null or empty name reads just "A1".
        if (team.name && !team.name->isEmpty())
            setAccessibleDescription(QStringLiteral("ID: ") + team.id);
        setCursor(Qt::PointingHandCursor);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 6, 12, 6);
        m_radio = new QRadioButton(this);
        m_radio->setObjectName(QStringLiteral("teamRadio"));
        m_radio->setAccessibleName(TeamSelectionTile::teamLabel(team));
        layout->addWidget(m_radio, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        m_label = new QLabel(TeamSelectionTile::teamLabel(team), this);
        m_label->setObjectName(QStringLiteral("teamLabel"));
        // Plain text keeps a name that contains markup from being rendered as rich text.
        m_label->setTextFormat(Qt::PlainText);
        texts->addWidget(m_label);
        if (team.name && !team.name->isEmpty()) {
            auto* id = new QLabel(QStringLiteral("ID: ") + team.id, this);
            id->setObjectName(QStringLiteral("teamId"));
            id->setTextFormat(Qt::PlainText);
            QFont idFont = id->font();
            idFont.setPixelSize(12);
            id->setFont(idFont);
            Theme::bindTextColor(id, {ColorRole::onSurfaceVariant});
            texts->addWidget(id);
        }
        layout->addLayout(texts, 1);
        // clicked comes from the user and not from setChecked, so setMarked can set the radio
        // without reporting a new mark.
        connect(m_radio, &QRadioButton::clicked, this, [this] { m_onMark(); });
    }

    void setMarked(bool marked) {
        m_marked = marked;
        // Each radio is alone under its own row, so Qt's automatic exclusion does not reach the
        // other rows; they are unchecked by applyMark calling setMarked(false) on them.
        m_radio->setChecked(marked);
        QFont labelFont = m_label->font();
        labelFont.setBold(marked);
        m_label->setFont(labelFont);
        // The highlight is drawn in paintEvent, so a changed mark needs a repaint.
        update();
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Qt sends the release to the widget that was pressed even when the pointer has left it,
        // so the bounds check lets the user back out by dragging off the row.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_onMark();
    }
    void paintEvent(QPaintEvent*) override {
        if (m_marked)
            QPainter(this).fillRect(rect(), Theme::instance().color(ColorRole::primaryContainer));
    }

private:
    bool m_marked = false;
    std::function<void()> m_onMark;
    QRadioButton* m_radio;
    QLabel* m_label;
};

} // namespace

QString TeamSelectionTile::teamLabel(const Team& team) {
    return team.name && !team.name->isEmpty() ? *team.name : team.id;
}

// All four actions must be set: the button handlers call them unchecked, and an empty
// std::function throws when called.
TeamSelectionTile::TeamSelectionTile(TeamSelectionActions actions, WebBrowser browser,
                                     QWidget* parent)
    : QWidget(parent), m_actions(std::move(actions)), m_browser(std::move(browser)) {
    setObjectName(QStringLiteral("teamSelectionTile"));
    // The last item of the launch's timeline.
    Accessibility::setRole(this, QAccessible::ListItem);
    setAccessibleName(QStringLiteral("Team selection required"));
    auto* spinner = new ProgressSpinner(18, 2, ColorRole::primary, this);
    // The spinner is outside the layout and placed by hand, centred in the leading column: (36 -
    // 18) / 2 = 9 pixels from the left. The layout's left margin of 36 + 8 = 44 keeps the content
    // clear of it.
    spinner->move((LaunchStepTile::kLeadingWidth - 18) / 2, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(LaunchStepTile::kLeadingWidth + 8, 0, 8, 16);
    layout->setSpacing(6);
    m_title = new QLabel(QStringLiteral("Team selection required"), this);
    Theme::bindTextColor(m_title, {ColorRole::primary});
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    layout->addWidget(m_title);
    m_description = new QLabel(
        QStringLiteral("This domain requires team authentication. Please select a team:"), this);
    m_description->setWordWrap(true);
    Theme::bindTextColor(m_description, {ColorRole::onSurfaceVariant});
    setAccessibleDescription(m_description->text());
    QFont descriptionFont = m_description->font();
    descriptionFont.setPixelSize(12);
    m_description->setFont(descriptionFont);
    layout->addWidget(m_description);

    m_teamBox = new QWidget(this);
    m_teamBox->setObjectName(QStringLiteral("teamBox"));
    Accessibility::setRole(m_teamBox, QAccessible::List);
    m_teamBox->setAccessibleName(QStringLiteral("Teams"));
    m_teamRows = new QVBoxLayout(m_teamBox);
    // The one-pixel margin keeps the rows' highlight off the outline, which the tile paints
    // beneath its children.
    m_teamRows->setContentsMargins(1, 1, 1, 1);
    m_teamRows->setSpacing(0);
    layout->addWidget(m_teamBox);

    m_emptyBox = new QWidget(this);
    m_emptyBox->setObjectName(QStringLiteral("noTeamsBox"));
    Theme::bindBackground(m_emptyBox, {ColorRole::errorContainer});
    auto* emptyLayout = new QHBoxLayout(m_emptyBox);
    emptyLayout->setContentsMargins(12, 10, 12, 10);
    auto* info = new ThemedIconLabel(Icon::info, {ColorRole::error}, 20, m_emptyBox);
    info->setObjectName(QStringLiteral("noTeamsIcon"));
    emptyLayout->addWidget(info, 0, Qt::AlignTop);
    m_emptyText = new QLabel(m_emptyBox);
    m_emptyText->setObjectName(QStringLiteral("noTeamsText"));
    m_emptyText->setTextFormat(Qt::PlainText);
    m_emptyText->setWordWrap(true);
    // Selectable text lets the user copy the address out of the message.
    m_emptyText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::bindTextColor(m_emptyText, {ColorRole::error});
    emptyLayout->addWidget(m_emptyText, 1);
    layout->addWidget(m_emptyBox);

    auto* buttons = new QWidget(this);
    auto* flow = new FlowLayout(buttons, 8);
    flow->setContentsMargins(0, 4, 0, 0);
    auto* manage = new MaterialButton(MaterialButton::Kind::outlined,
                                      QStringLiteral("Manage Teams"), Icon::openInNew, buttons);
    manage->setObjectName(QStringLiteral("manageTeamsButton"));
    auto* refresh = new MaterialButton(MaterialButton::Kind::outlined, QStringLiteral("Refresh"),
                                       Icon::refresh, buttons);
    refresh->setObjectName(QStringLiteral("refreshTeamsButton"));
    auto* cancel =
        new MaterialButton(MaterialButton::Kind::text, QStringLiteral("Cancel"), buttons);
    cancel->setObjectName(QStringLiteral("cancelTeamButton"));
    m_select = new MaterialButton(MaterialButton::Kind::filled, QStringLiteral("Select"), buttons);
    m_select->setObjectName(QStringLiteral("selectTeamButton"));
    for (QWidget* button : {static_cast<QWidget*>(manage), static_cast<QWidget*>(refresh),
                            static_cast<QWidget*>(cancel), static_cast<QWidget*>(m_select)})
        flow->addWidget(button);
    layout->addWidget(buttons);

    // The address is read at the time of the click, so the one from the latest setInputs is
    // opened.
    connect(manage, &QAbstractButton::clicked, this, [this] {
        // An address that cannot be opened still asks for a new team.
        m_browser.open(m_adminUrl);
        m_actions.requestCreation();
    });
    connect(refresh, &QAbstractButton::clicked, this, [this] { m_actions.refresh(); });
    connect(cancel, &QAbstractButton::clicked, this, [this] { m_actions.cancel(); });
    // The check guards the dereference; applyMark also keeps the button disabled while there is no
    // mark.
    connect(m_select, &QAbstractButton::clicked, this, [this] {
        if (m_marked)
            m_actions.complete(*m_marked);
    });
}

void TeamSelectionTile::setInputs(const QList<Team>& teams, const QString& adminUrl,
                                  const std::optional<QString>& markedTeam) {
    // Compared before m_teams is overwritten. An empty first list equals the initial m_teams, so
    // m_built is what forces that first build; without it the team box would not be hidden.
    const bool newList = !m_built || teams != m_teams;
    m_built = true;
    m_teams = teams;
    m_adminUrl = adminUrl;
    m_marked = markedTeam;
    if (newList)
        rebuildTeams();
    else
        applyMark();
}

void TeamSelectionTile::rebuildTeams() {
    // Rows are made anew only for a new list; marking a team (from one of the rows) keeps them.
    while (QLayoutItem* item = m_teamRows->takeAt(0)) {
        // Deleting a layout item does not delete its widget, so the row has to be retired
        // separately.
        retireWidget(item->widget());
        delete item;
    }
    for (const Team& team : m_teams) {
        // The row's callback outlives this loop, so it captures its own copy of the ID.
        const QString id = team.id;
        m_teamRows->addWidget(new TeamRow(
            team, [this, id] { emit teamMarked(id); }, m_teamBox));
    }
    m_teamBox->setVisible(!m_teams.isEmpty());
    applyMark();
}

// Runs on both paths of setInputs, so a new address reaches the message even when the list is
// unchanged.
void TeamSelectionTile::applyMark() {
    // Row i belongs to m_teams[i], which holds only while m_teamRows contains nothing but the rows
    // added in rebuildTeams; the unchecked cast relies on this too. An empty m_marked equals no
    // ID, so every row is then unmarked.
    for (qsizetype i = 0; i < m_teams.size(); ++i)
        if (auto* row = static_cast<TeamRow*>(m_teamRows->itemAt(int(i))->widget()))
            row->setMarked(m_marked == m_teams[i].id);

    m_emptyBox->setVisible(m_teams.isEmpty());
    m_emptyText->setText(QStringLiteral("No teams found. Create a team at ") + m_adminUrl);

    m_select->setEnabled(m_marked.has_value());
    update();
}

void TeamSelectionTile::paintEvent(QPaintEvent*) {
    if (!m_teamBox->isVisible())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::instance().color(ColorRole::outlineVariant), 1));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen is centred on its path, so the half-pixel inset puts the line on whole
    // pixels inside the box: a left edge at 44 gives a path at 44.5, covering 44 to 45.
    painter.drawRoundedRect(QRectF(m_teamBox->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

} // namespace vok
