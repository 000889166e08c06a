/*
 * Draws an icon into a fixed square label and draws it again on each theme change, since a pixmap
 * keeps the colours it was made with.
 */
#include "ui/controls/themed_icon_label.h"

namespace vok {

ThemedIconLabel::ThemedIconLabel(Icon icon, RoleColor color, int size, QWidget* parent)
    : QLabel(parent), m_icon(icon), m_color(color), m_size(size) {
    setFixedSize(size, size);
    paintIcon();
    connect(&Theme::instance(), &Theme::changed, this, &ThemedIconLabel::paintIcon);
}

void ThemedIconLabel::paintIcon() {
    setPixmap(Icons::icon(m_icon, m_color.role, m_color.opacity).pixmap(m_size, m_size));
}

} // namespace vok
