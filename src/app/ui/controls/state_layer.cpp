/*
 * Paints interaction feedback for controls: a translucent tint and a focus ring.
 */
#include "ui/controls/state_layer.h"

#include <QPainter>

#include "ui/theme/theme.h"

namespace vok {

void StateLayer::paint(QPainter& painter, const QPainterPath& shape, const QColor& content,
                       bool hovered, bool pressed, bool focused) {
    double opacity = 0;
    // The states do not add up: press or focus outranks hover.
    if (pressed || focused)
        opacity = 0.12;
    else if (hovered)
        opacity = 0.08;
    if (opacity == 0)
        return;
    QColor layer = content;
    // Replaces any alpha the content colour had.
    layer.setAlphaF(float(opacity));
    painter.fillPath(shape, layer);
}

void StateLayer::paintFocusRing(QPainter& painter, const QRectF& box, qreal radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Theme::instance().color(ColorRole::primary), 2));
    // The 2-pixel pen reaches 1.5 pixels outside box, so the caller must leave that much room or
    // the ring is clipped.
    painter.drawRoundedRect(box.adjusted(-0.5, -0.5, 0.5, 0.5), radius, radius);
    painter.restore();
}

bool StateLayer::isKeyboardFocus(Qt::FocusReason reason) {
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
           reason == Qt::ShortcutFocusReason;
}

} // namespace vok
