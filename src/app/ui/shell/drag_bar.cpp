/*
 * Turns mouse drags and arrow keys into horizontal distances for one callback, and leaves the
 * resizing to its receiver. A left press records the start, and moves then report the change since
 * the last one until a release ends the drag.
 */
#include "ui/shell/drag_bar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/controls/accessibility.h"
#include "ui/theme/theme.h"

namespace vok {

DragBar::DragBar(std::function<void(double)> onDrag, QWidget* parent)
    : QWidget(parent), m_onDrag(std::move(onDrag)) {
    setObjectName(QStringLiteral("dragBar"));
    setFixedWidth(kWidth);
    setCursor(Qt::SplitHCursor);
    setFocusPolicy(Qt::TabFocus);
    Accessibility::setRole(this, QAccessible::Separator);
    setAccessibleName(QStringLiteral("Resize the project list"));
}

void DragBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::instance().color(ColorRole::primaryContainer));
    // Focus shows as a stripe inset by 2 on both sides, so 4 of the 8 remain as its width.
    if (hasFocus())
        painter.fillRect(rect().adjusted(2, 0, -2, 0), Theme::instance().color(ColorRole::primary));
}

void DragBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_dragging = true;
    // Global coordinates, because the bar itself shifts under the cursor as the pane is resized. A
    // press at 100 followed by moves to 104 and 110 reports 4, then 6.
    m_lastX = event->globalPosition().x();
}

void DragBar::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging)
        return QWidget::mouseMoveEvent(event);
    const double x = event->globalPosition().x();
    const double distance = x - m_lastX;
    m_lastX = x;
    if (distance != 0)
        m_onDrag(distance);
}

void DragBar::mouseReleaseEvent(QMouseEvent* event) {
    m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}

void DragBar::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Left)
        return m_onDrag(-16);
    if (event->key() == Qt::Key_Right)
        return m_onDrag(16);
    QWidget::keyPressEvent(event);
}

} // namespace vok
