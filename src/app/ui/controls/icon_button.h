#pragma once

#include <QAbstractButton>

#include "ui/theme/icons.h"

namespace vok {

// A round button that shows one icon. Its tooltip is also its accessible name; without the icon
// font it shows the icon's stand-in text, or the tooltip.
class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    // role: the icon's colour, looked up when painted.
    IconButton(Icon icon, const QString& toolTip, QWidget* parent = nullptr);

    void setGlyph(Icon icon);
    Icon glyph() const { return m_glyph; }
    // The icon's colour: a role at an opacity.
    void setIconRole(ColorRole role, double opacity = 1.0);
    // The button's side and the icon's size (default 40 and 24).
    void setSizes(int side, int iconSize);
    // The colour the icon is painted in now.
    QColor iconColor() const;

    QSize sizeHint() const override { return QSize(m_side, m_side); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    Icon m_glyph;
    ColorRole m_role = ColorRole::onSurfaceVariant;
    double m_opacity = 1.0;
    int m_side = 40;
    int m_iconSize = 24;
    bool m_hovered = false;
    bool m_keyboardFocus = false;
};

} // namespace vok
