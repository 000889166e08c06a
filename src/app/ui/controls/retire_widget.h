#pragma once

#include <QLayout>
#include <QWidget>

namespace vok {

// Takes a widget off the screen and out of its layout at once, and deletes it when the event
// loop comes back: the click or key press that led here may still be on its way through it.
inline void retireWidget(QWidget* widget) {
    if (!widget)
        return;
    if (QWidget* parent = widget->parentWidget(); parent && parent->layout())
        parent->layout()->removeWidget(widget);
    widget->hide();
    widget->deleteLater();
}

} // namespace vok
