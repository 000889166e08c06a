/*
 * Sizes and paints a pill-shaped push button in one of three kinds. sizeHint and paintEvent both
 * build on iconSize, the label font and whether the icon font is available, so the centred icon
 * and label fit the size asked for. containerColor and contentColor choose theme colours from the
 * kind and the enabled state; the event handlers keep the hover and focus flags and leave the rest
 * to QAbstractButton.
 */
#include "ui/controls/material_button.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/controls/state_layer.h"
#include "ui/theme/theme.h"

namespace vok {

MaterialButton::MaterialButton(Kind kind, const QString& text, QWidget* parent)
    : QAbstractButton(parent), m_kind(kind) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    QFont labelFont = font();
    labelFont.setWeight(QFont::Medium);
    setFont(labelFont);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

MaterialButton::MaterialButton(Kind kind, const QString& text, Icon icon, QWidget* parent)
    : MaterialButton(kind, text, parent) {
    m_icon = icon;
}

// An empty optional removes the icon. The width depends on it, so the layout is told as well.
void MaterialButton::setLeadingIcon(std::optional<Icon> icon) {
    m_icon = icon;
    updateGeometry();
    update();
}

// The font is copied from the current one, so the medium weight set in the constructor survives.
// Passing false sets 14 pixels explicitly, whereas a button on which this was not called keeps its
// inherited size.
void MaterialButton::setCompact(bool compact) {
    m_compact = compact;
    QFont labelFont = font();
    labelFont.setPixelSize(compact ? 12 : 14);
    setFont(labelFont);
    updateGeometry();
}

// With a label 50 wide, a filled button asks for 50 + 48 = 98, a text button for 50 + 24 = 74. An
// icon adds 18 to the first, as 8 of its 26 come out of the side padding, and the full 26 to the
// second.
QSize MaterialButton::sizeHint() const {
    const QFontMetrics metrics(font());
    const bool showIcon = m_icon && Icons::available();
    const int padding = m_kind == Kind::text ? (m_compact ? 8 : 12) : (m_compact ? 16 : 24);
    int width = metrics.horizontalAdvance(text()) + 2 * padding;
    if (showIcon)
        width += iconSize() + 8 - (m_kind == Kind::text ? 0 : 8);
    return QSize(width, m_compact ? 32 : 40);
}

// When disabled, a filled button keeps a faint container; the other two kinds have none in either
// state.
QColor MaterialButton::containerColor() const {
    const Theme& theme = Theme::instance();
    if (!isEnabled())
        return m_kind == Kind::filled ? theme.color(ColorRole::onSurface, 0.12)
                                      : QColor(Qt::transparent);
    switch (m_kind) {
    case Kind::filled:
        return theme.color(ColorRole::primary);
    case Kind::outlined:
    case Kind::text:
        return Qt::transparent;
    }
    return Qt::transparent;
}

QColor MaterialButton::contentColor() const {
    const Theme& theme = Theme::instance();
    if (!isEnabled())
        return theme.color(ColorRole::onSurface, 0.38);
    switch (m_kind) {
    case Kind::filled:
        return theme.color(ColorRole::onPrimary);
    case Kind::outlined:
    case Kind::text:
        return theme.color(ColorRole::primary);
    }
    return theme.foreground();
}

void MaterialButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme& theme = Theme::instance();
    // An outline 1 wide, centred 1.5 from the edge, covers exactly the pixel from 1 to 2, so it is
    // sharp and not clipped. At height 40 the box is 37 high and the radius 18.5.
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    const qreal radius = box.height() / 2;
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);

    painter.fillPath(shape, containerColor());
    const QColor content = contentColor();
    if (isEnabled())
        StateLayer::paint(painter, shape, content, m_hovered, isDown(), m_keyboardFocus);
    // Drawn after the container and the state layer, so neither covers the inner half of the line.
    if (m_kind == Kind::outlined) {
        painter.setPen(QPen(isEnabled() ? theme.color(ColorRole::outline)
                                        : theme.color(ColorRole::onSurface, 0.12),
                            1));
        painter.drawPath(shape);
    }
    if (m_keyboardFocus)
        StateLayer::paintFocusRing(painter, box, radius);

    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(text());
    const bool showIcon = m_icon && Icons::available();
    const int contentWidth = textWidth + (showIcon ? iconSize() + 8 : 0);
    // Icon, gap and label are centred as one block, so the padding from sizeHint is not needed
    // again here.
    int x = (width() - contentWidth) / 2;
    if (showIcon) {
        const QRect iconRect(x, (height() - iconSize()) / 2, iconSize(), iconSize());
        Icons::icon(*m_icon, content).paint(&painter, iconRect);
        x += iconSize() + 8;
    }
    painter.setPen(content);
    painter.setFont(font());
    // The advance is rounded to whole pixels; one spare pixel leaves room for the end of the
    // label.
    painter.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     text());
}

void MaterialButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void MaterialButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void MaterialButton::focusInEvent(QFocusEvent* event) {
    // As in focusOutEvent, the repaint comes from the base handler.
    m_keyboardFocus = StateLayer::isKeyboardFocus(event->reason());
    QAbstractButton::focusInEvent(event);
}

void MaterialButton::keyPressEvent(QKeyEvent* event) {
    // Enter presses a focused button as Space does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // click() emits the same signals as a mouse click and does nothing while the button is
        // disabled.
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void MaterialButton::focusOutEvent(QFocusEvent* event) {
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
}

} // namespace vok
