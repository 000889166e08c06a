#pragma once

#include <QApplication>
#include <QLayout>
#include <QWidget>

namespace vok {

// Takes a widget off the screen and out of its layout at once, and deletes it when the event
// loop comes back: the click or key press that led here may still be on its way through it.
//
// When the widget holds the keyboard focus, the focus goes to heir (by default the widget's
// parent), not to the next control in the tab chain as Qt would move it: that may be a row
// whose Space starts a task the user never asked for.
inline void retireWidget(QWidget* widget, QWidget* heir = nullptr) {
    if (!widget)
        return;
    if (const QWidget* focused = QApplication::focusWidget();
        focused && (focused == widget || widget->isAncestorOf(focused))) {
        if (QWidget* next = heir ? heir : widget->parentWidget())
            next->setFocus(Qt::OtherFocusReason);
    }
    if (QWidget* parent = widget->parentWidget(); parent && parent->layout())
        parent->layout()->removeWidget(widget);
    widget->hide();
    widget->deleteLater();
}

} // namespace vok
