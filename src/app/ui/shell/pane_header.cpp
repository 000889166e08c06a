/*
 * Paints a coloured band with an icon and two labels whose text is cut to fit. setTexts keeps the
 * full strings, passes them to the tooltips and the accessible texts, and calls elide, which
 * writes the cut versions into the labels. A resize runs elide again from the full strings, so
 * text that was cut comes back when the band widens.
 */
#include "ui/shell/pane_header.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/controls/accessibility.h"
#include "ui/theme/fonts.h"
#include "ui/theme/theme.h"

namespace vok {

PaneHeader::PaneHeader(Icon icon, QWidget* parent)
    : QWidget(parent), m_icon(icon), m_title(new QLabel(this)), m_detail(new QLabel(this)) {
    setObjectName(QStringLiteral("paneHeader"));
    Accessibility::setRole(this, QAccessible::Heading);
    auto* layout = new QHBoxLayout(this);
    // The left margin is the icon's offset of 16, its width of 24 and a gap of 16; the bottom one
    // is 12 plus the divider's pixel.
    layout->setContentsMargins(56, 12, 16, 13);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title->setObjectName(QStringLiteral("headerTitle"));
    m_title->setTextFormat(Qt::PlainText);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_detail->setObjectName(QStringLiteral("headerDetail"));
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_detail->setFont(Fonts::monospace(m_detail->font(), 12));
    // Ignored keeps the text's own width out of the layout, so a long text cannot claim more room
    // than the header has.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(m_title);
    texts->addWidget(m_detail);
    layout->addLayout(texts, 1);
    Theme::bindTextColor(m_title, {ColorRole::onPrimaryContainer});
    Theme::bindTextColor(m_detail, {ColorRole::onPrimaryContainer});
}

void PaneHeader::setTexts(const QString& title, const QString& detail) {
    m_titleText = title;
    m_detailText = detail;
    m_title->setToolTip(title);
    m_detail->setToolTip(detail);
    setAccessibleName(title);
    setAccessibleDescription(detail);
    elide();
}

QString PaneHeader::title() const {
    return m_titleText;
}

QString PaneHeader::detail() const {
    return m_detailText;
}

void PaneHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elide();
}

void PaneHeader::elide() {
    // Both labels fill the same column, so the title's width serves for the two of them.
    const int width = qMax(20, m_title->width());
    m_title->setText(m_title->fontMetrics().elidedText(m_titleText, Qt::ElideRight, width));
    m_detail->setText(m_detail->fontMetrics().elidedText(m_detailText, Qt::ElideRight, width));
}

void PaneHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const Theme& theme = Theme::instance();
    painter.fillRect(rect(), theme.color(ColorRole::primaryContainer));
    painter.fillRect(QRect(0, height() - 1, width(), 1), theme.color(ColorRole::outlineVariant));
    // Centred above the divider: a height of 61 puts the icon at (61 - 1 - 24) / 2 = 18.
    const QRect iconBox(16, (height() - 1 - 24) / 2, 24, 24);
    Icons::icon(m_icon, ColorRole::onPrimaryContainer).paint(&painter, iconBox);
}

} // namespace vok
