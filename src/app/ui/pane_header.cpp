/*
 * Draws a header band with an icon at the left and, beside it, a title above a monospace detail
 * line. The two texts live in child labels, so title() and detail() read back what setTexts last
 * put there. The labels' colours are bound to the theme in the constructor, while paintEvent asks
 * the theme for the colours of the background and bottom line at each paint.
 */
#include "ui/pane_header.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/theme/theme.h"

namespace vok {

PaneHeader::PaneHeader(Icon icon, QWidget* parent)
    : QWidget(parent), m_icon(icon), m_title(new QLabel(this)), m_detail(new QLabel(this)) {
    setObjectName(QStringLiteral("paneHeader"));
    auto* layout = new QHBoxLayout(this);
    // The left margin of 56 leaves room for the icon of paintEvent: 16 before it, 24 for it and 16
    // after it. The bottom margin is one pixel larger than the top one, for the line at the lower
    // edge.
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
    QFont detailFont = m_detail->font();
    detailFont.setFamilies(
        {QStringLiteral("Consolas"), QStringLiteral("Menlo"), QStringLiteral("monospace")});
    detailFont.setStyleHint(QFont::Monospace);
    detailFont.setPixelSize(12);
    m_detail->setFont(detailFont);
    texts->addWidget(m_title);
    texts->addWidget(m_detail);
    layout->addLayout(texts, 1);
    Theme::bindTextColor(m_title, {ColorRole::onPrimaryContainer});
    Theme::bindTextColor(m_detail, {ColorRole::onPrimaryContainer, 0.7});
}

void PaneHeader::setTexts(const QString& title, const QString& detail) {
    m_title->setText(title);
    m_detail->setText(detail);
    setAccessibleName(title);
}

QString PaneHeader::title() const {
    return m_title->text();
}

QString PaneHeader::detail() const {
    return m_detail->text();
}

void PaneHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const Theme& theme = Theme::instance();
    painter.fillRect(rect(), theme.color(ColorRole::primaryContainer));
    painter.fillRect(QRect(0, height() - 1, width(), 1), theme.color(ColorRole::outlineVariant));
    // Centred in the height above the bottom line: at a height of 65, the box starts at (65 - 1 -
    // 24) / 2 = 20.
    const QRect iconBox(16, (height() - 1 - 24) / 2, 24, 24);
    Icons::icon(m_icon, ColorRole::onPrimaryContainer).paint(&painter, iconBox);
}

} // namespace vok
