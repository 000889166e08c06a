#pragma once

#include <QColor>
#include <QPainterPath>

class QPainter;

namespace vok {

// The Material state layers: the content colour laid over a control at 8% while hovered and
// 12% while pressed or focused, and the ring that marks keyboard focus.
class StateLayer {
public:
    static void paint(QPainter& painter, const QPainterPath& shape, const QColor& content,
                      bool hovered, bool pressed, bool focused);
    static void paintFocusRing(QPainter& painter, const QRectF& box, qreal radius);
    // Whether focus arrived from the keyboard (the ring is shown only then).
    static bool isKeyboardFocus(Qt::FocusReason reason);
};

} // namespace vok
