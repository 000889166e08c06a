/*
 * Shows one launch step as a row of a timeline: title, message, upload progress and log lines on
 * the right, a status mark and a connecting line on the left. setStep() stores the step and
 * applyLook() pushes its state into the child widgets, again after a theme change. paintEvent()
 * draws the mark and the line itself, leaving the mark's place to the spinner child while the step
 * runs. Links in log lines open through the browser passed to the constructor.
 */
#include "ui/launch/launch_step_tile.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "publish/upload_progress_meter.h"
#include "ui/controls/accessibility.h"
#include "ui/controls/retire_widget.h"
#include "ui/controls/linear_progress.h"
#include "ui/controls/progress_spinner.h"
#include "ui/theme/fonts.h"
#include "ui/theme/icons.h"
#include "ui/theme/theme.h"
#include "util/log_links.h"
#include "platform/web_browser.h"

namespace vok {

namespace {

struct StatusLook {
    ColorRole color;
    bool bold;
    Icon icon;
};

// Both applyLook() and paintEvent() take their look from here, so the title color and the painted
// mark agree. The return after the switch covers a value that matches none of the cases.
StatusLook lookOf(LaunchStepStatus status) {
    switch (status) {
    case LaunchStepStatus::running:
        return {ColorRole::primary, true, Icon::refresh};
    case LaunchStepStatus::paused:
        return {ColorRole::secondary, true, Icon::pauseCircle};
    case LaunchStepStatus::completed:
        return {ColorRole::tertiary, false, Icon::checkCircle};
    case LaunchStepStatus::failed:
        return {ColorRole::error, false, Icon::error};
    }
    return {ColorRole::primary, false, Icon::info};
}

QString statusName(LaunchStepStatus status) {
    switch (status) {
    case LaunchStepStatus::running:
        return QStringLiteral("Running");
    case LaunchStepStatus::paused:
        return QStringLiteral("Paused");
    case LaunchStepStatus::completed:
        return QStringLiteral("Completed");
    case LaunchStepStatus::failed:
        return QStringLiteral("Failed");
    }
    return {};
}

} // namespace

// Escapes the text of each segment, so a log line's own markup shows literally: a plain segment
// "a<b" becomes "a&lt;b". The pre-wrap style keeps runs of spaces that HTML would collapse. The
// link color is written into the result, so a new theme needs the HTML built again.
QString LaunchStepTile::linkedLogHtml(const QString& line) {
    const QString linkColor = Theme::instance().color(ColorRole::primary).name();
    QString html = QStringLiteral("<span style=\"white-space: pre-wrap;\">");
    for (const LogSegment& segment : LogLinks::split(line)) {
        // The three values go into one arg() call, which fills the markers in a single pass. With
        // chained calls, a "%20" inside a link could itself be taken for a marker.
        if (segment.isLink)
            html += QStringLiteral(
                        "<a href=\"%1\" style=\"color: %2; text-decoration: underline;\">%3</a>")
                        .arg(segment.text.toHtmlEscaped(), linkColor, segment.text.toHtmlEscaped());
        else
            html += segment.text.toHtmlEscaped();
    }
    return html + QStringLiteral("</span>");
}

LaunchStepTile::LaunchStepTile(WebBrowser browser, QWidget* parent)
    : QWidget(parent), m_browser(std::move(browser)),
      m_spinner(new ProgressSpinner(18, 2, ColorRole::primary, this)), m_title(new QLabel(this)),
      m_message(new QLabel(this)), m_progress(new LinearProgress(this)),
      m_progressText(new QLabel(this)), m_logs(new QVBoxLayout) {
    setObjectName(QStringLiteral("launchStepTile"));
    Accessibility::setRole(this, QAccessible::ListItem);
    auto* layout = new QVBoxLayout(this);
    // The left margin keeps a band free of laid-out children; the spinner, the painted mark and
    // the connector go there.
    layout->setContentsMargins(kLeadingWidth + 8, 0, 8, 16);
    layout->setSpacing(2);
    m_title->setObjectName(QStringLiteral("stepTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_message->setObjectName(QStringLiteral("stepMessage"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    QFont messageFont = m_message->font();
    messageFont.setPixelSize(12);
    m_message->setFont(messageFont);
    layout->addWidget(m_title);
    layout->addWidget(m_message);
    m_progress->setObjectName(QStringLiteral("uploadProgress"));
    m_progressText->setObjectName(QStringLiteral("uploadProgressText"));
    QFont progressFont = m_progressText->font();
    progressFont.setPixelSize(12);
    m_progressText->setFont(progressFont);
    Theme::bindTextColor(m_progressText, {ColorRole::onSurfaceVariant});
    layout->addSpacing(2);
    layout->addWidget(m_progress);
    layout->addWidget(m_progressText);
    m_logs->setSpacing(0);
    m_logs->setContentsMargins(0, 2, 0, 0);
    layout->addLayout(m_logs);
    // The spinner is outside the layout and placed by hand. The 18 is the size given to it in the
    // initializer list, and both must change together to keep it centered in the band.
    m_spinner->move((kLeadingWidth - 18) / 2, 1);
    // The theme can change before the first setStep(), and applyLook() dereferences m_step, hence
    // the check.
    connect(&Theme::instance(), &Theme::changed, this, [this] {
        if (m_step)
            applyLook();
    });
}

QString LaunchStepTile::titleText() const {
    return m_title->text();
}

void LaunchStepTile::setStep(const LaunchStepPtr& step, bool connector) {
    // LaunchStatusWidget passes each step again on every update, so an unchanged pair returns
    // early and skips the relabeling.
    if (step == m_step && connector == m_connector)
        return;
    m_step = step;
    m_connector = connector;
    applyLook();
}

void LaunchStepTile::applyLook() {
    const LaunchStep& step = *m_step;
    const StatusLook look = lookOf(step.status());

    m_title->setText(step.titleWithDuration());
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(16);
    titleFont.setBold(look.bold);
    m_title->setFont(titleFont);
    Theme::bindTextColor(m_title, {look.color});

    // An absent message and an empty one are treated alike: the label is hidden and takes no room.
    const bool hasMessage = step.message() && !step.message()->isEmpty();
    m_message->setVisible(hasMessage);
    m_message->setText(hasMessage ? *step.message() : QString());
    Theme::bindTextColor(m_message, {ColorRole::onSurfaceVariant});

    // Log lines are only ever added or the whole list replaced; labels are kept where they can be.
    const QStringList& logs = step.logs();
    // The two loops bring the label count to the line count before the labels are indexed below.
    // With 5 labels and 3 lines the last two labels are retired; with 3 labels and 5 lines two are
    // appended.
    while (m_logLabels.size() > logs.size())
        retireWidget(m_logLabels.takeLast());
    while (m_logLabels.size() < logs.size()) {
        auto* label = new QLabel(this);
        label->setObjectName(QStringLiteral("logLine"));
        label->setTextFormat(Qt::RichText);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextBrowserInteraction);
        // With this off, QLabel emits linkActivated instead of opening the link itself, so the
        // click reaches m_browser.
        label->setOpenExternalLinks(false);
        label->setFont(Fonts::monospace(label->font(), 12));
        connect(label, &QLabel::linkActivated, this,
                [this](const QString& link) { m_browser.open(link); });
        m_logs->addWidget(label);
        m_logLabels.append(label);
    }
    for (qsizetype i = 0; i < logs.size(); ++i) {
        QLabel* label = m_logLabels[i];
        const QString html = linkedLogHtml(logs[i]);
        // Lines whose HTML is the same keep their text untouched. After a change of the primary
        // color, only lines with links differ.
        if (label->text() != html)
            label->setText(html);
        // The raw line is kept as a property because text() returns the HTML.
        label->setProperty("logText", logs[i]);
        Theme::bindTextColor(label, {ColorRole::onSurfaceVariant});
    }

    const bool running = step.status() == LaunchStepStatus::running;
    // A step may still carry progress after it stops running, so both conditions are needed to
    // show the bar.
    const bool showProgress = running && step.progress().has_value();
    m_progress->setVisible(showProgress);
    m_progressText->setVisible(showProgress);
    if (showProgress) {
        m_progress->setFraction(step.progress()->fraction());
        m_progressText->setText(UploadProgressMeter::describe(*step.progress()));
    }
    m_spinner->setVisible(running);
    m_spinner->setRole(look.color);
    setAccessibleName(step.titleWithDuration());
    // Color and icon alone carry the status on screen, so it is put into words here, as in
    // "Failed: " followed by the message.
    setAccessibleDescription(hasMessage ? statusName(step.status()) + QStringLiteral(": ") +
                                              *step.message()
                                        : statusName(step.status()));
    // The mark and connector are painted by this widget, not by a child, so a change of connector
    // alone would otherwise not request a repaint.
    update();
}

void LaunchStepTile::paintEvent(QPaintEvent*) {
    if (!m_step)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme& theme = Theme::instance();
    const StatusLook look = lookOf(m_step->status());
    const QRect mark((kLeadingWidth - kMarkSize) / 2, 0, kMarkSize, kMarkSize);
    if (m_step->status() != LaunchStepStatus::running) {
        if (Icons::available()) {
            Icons::icon(look.icon, theme.color(look.color)).paint(&painter, mark);
        } else {
            painter.setPen(theme.color(look.color));
            painter.drawText(mark, Qt::AlignCenter, Icons::fallbackText(look.icon));
        }
    }
    // The line runs from just below the mark to the tile's bottom edge, through the bottom margin.
    // The timeline stacks tiles without spacing, so it reaches the top of the next item.
    if (m_connector) {
        const qreal x = kLeadingWidth / 2.0;
        painter.setPen(QPen(theme.foreground(0.2), 2));
        painter.drawLine(QPointF(x, mark.bottom() + 4), QPointF(x, height()));
    }
}

} // namespace vok
