#pragma once

#include <QLabel>

#include "ui/theme/icons.h"
#include "ui/theme/theme.h"

namespace vok {

// An icon on its own, in a role colour that follows a change between light and dark.
class ThemedIconLabel : public QLabel {
    Q_OBJECT
public:
    ThemedIconLabel(Icon icon, RoleColor color, int size, QWidget* parent = nullptr);

private:
    void paintIcon();

    Icon m_icon;
    RoleColor m_color;
    int m_size;
};

} // namespace vok
