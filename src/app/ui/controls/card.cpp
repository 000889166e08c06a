/*
 * Paints a rounded card whose fill and outline follow two flags; each setter stores its flag and
 * asks for a repaint. Highlighting wins over selection when both are set.
 */
#include "ui/controls/card.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/theme/theme.h"

namespace vok {

Card::Card(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
}

void Card::setHighlighted(bool highlighted) {
    m_highlighted = highlighted;
    update();
}

void Card::setSelected(bool selected) {
    m_selected = selected;
    update();
}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme& theme = Theme::instance();
    const qreal border = m_highlighted || m_selected ? 2.0 : 1.0;
    // A pen draws centred on its path, so the box shrinks by half the border to keep the outline
    // inside. With a border of 2, a 100 by 50 card gets a 98 by 48 box at (1, 1).
    const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    QPainterPath shape;
    shape.addRoundedRect(box, 12, 12);
    if (m_highlighted) {
        painter.fillPath(shape, theme.color(ColorRole::primaryContainer, 0.3));
        painter.setPen(QPen(theme.color(ColorRole::primary), border));
    } else {
        painter.fillPath(shape, theme.color(ColorRole::surfaceContainerLow));
        painter.setPen(
            QPen(theme.color(m_selected ? ColorRole::primary : ColorRole::outlineVariant), border));
    }
    painter.drawPath(shape);
}

} // namespace vok
