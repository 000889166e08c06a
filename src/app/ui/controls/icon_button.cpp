/*
 * Draws a round button with a single icon and keeps the hover and keyboard-focus flags its look
 * depends on. The setters store the glyph, colour role and sizes and ask for a repaint; paintEvent
 * looks the colour up in the theme as it draws, so no colour is cached here. The event handlers
 * update the flags and hand over to QAbstractButton, which does the pressing and clicking.
 */
#include "ui/controls/icon_button.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/controls/state_layer.h"
#include "ui/theme/theme.h"

namespace vok {

IconButton::IconButton(Icon icon, const QString& toolTip, QWidget* parent)
    : QAbstractButton(parent), m_glyph(icon) {
    setToolTip(toolTip);
    setAccessibleName(toolTip);
    setText(toolTip);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void IconButton::setGlyph(Icon icon) {
    if (m_glyph == icon)
        return;
    m_glyph = icon;
    update();
}

void IconButton::setIconRole(ColorRole role, double opacity) {
    if (m_role == role && m_opacity == opacity)
        return;
    m_role = role;
    m_opacity = opacity;
    update();
}

void IconButton::setSizes(int side, int iconSize) {
    m_side = side;
    m_iconSize = iconSize;
    // sizeHint comes from m_side and the size policy is fixed, so the layout has to ask again
    // before the button can take its new side.
    updateGeometry();
    update();
}

QColor IconButton::iconColor() const {
    // A disabled button ignores the role and opacity from setIconRole.
    if (!isEnabled())
        return Theme::instance().color(ColorRole::onSurface, 0.38);
    return Theme::instance().color(m_role, m_opacity);
}

void IconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = qMin(width(), height());
    // The largest centred square, inset by 1 on each side: a 50 by 40 button gives side 40 and a
    // circle 38 wide starting at x 6, y 1.
    const QRectF box((width() - side) / 2.0 + 1, (height() - side) / 2.0 + 1, side - 2, side - 2);
    QPainterPath shape;
    shape.addEllipse(box);
    const QColor color = iconColor();
    if (isEnabled())
        StateLayer::paint(painter, shape, color, m_hovered, isDown(), m_keyboardFocus);
    if (m_keyboardFocus)
        StateLayer::paintFocusRing(painter, box, box.height() / 2);

    if (Icons::available()) {
        const QRect iconRect((width() - m_iconSize) / 2, (height() - m_iconSize) / 2, m_iconSize,
                             m_iconSize);
        Icons::icon(m_glyph, color).paint(&painter, iconRect);
        return;
    }
    // No icon font: a stand-in character, or the first letter of what the button does.
    QString stand = Icons::fallbackText(m_glyph);
    if (stand.isEmpty())
        stand = toolTip().left(1);
    QFont standFont = font();
    // Two thirds of the icon size but at least 10 pixels: 24 gives 16, while 14 would give 9 and
    // is raised to 10.
    standFont.setPixelSize(qMax(10, m_iconSize * 2 / 3));
    painter.setFont(standFont);
    painter.setPen(color);
    painter.drawText(rect(), Qt::AlignCenter, stand);
}

void IconButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void IconButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void IconButton::focusInEvent(QFocusEvent* event) {
    // The base handler schedules the repaint for a focus change, so there is no update() here or
    // in focusOutEvent.
    m_keyboardFocus = StateLayer::isKeyboardFocus(event->reason());
    QAbstractButton::focusInEvent(event);
}

void IconButton::focusOutEvent(QFocusEvent* event) {
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
}

void IconButton::keyPressEvent(QKeyEvent* event) {
    // Enter presses a focused button as Space does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

bool IconButton::event(QEvent* event) {
    // The accessible name follows the tooltip, so a screen reader says what the icon means.
    if (event->type() == QEvent::ToolTipChange)
        setAccessibleName(toolTip());
    // The base class still has to see the event, since the tooltip change was observed and not
    // consumed.
    return QAbstractButton::event(event);
}

} // namespace vok
