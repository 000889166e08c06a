/*
 * Makes the Tab key follow the order of the layouts instead of the order in which widgets were
 * created. A recursive walk gathers the widgets that take Tab focus, and followLayout then links
 * each to the next.
 */
#include "ui/controls/focus_order.h"

#include <QLayout>
#include <QList>
#include <QScrollArea>
#include <QSet>
#include <QWidget>

namespace vok {

namespace {

void collect(QWidget* widget, QList<QWidget*>& stops, QSet<QWidget*>& seen);

void collectLayout(QLayout* layout, QList<QWidget*>& stops, QSet<QWidget*>& seen) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* child = item->widget())
            collect(child, stops, seen);
        else if (QLayout* inner = item->layout())
            collectLayout(inner, stops, seen);
    }
}

void collect(QWidget* widget, QList<QWidget*>& stops, QSet<QWidget*>& seen) {
    // Child windows keep a tab order of their own. The seen check lets the later pass over
    // children skip what a layout already gave.
    if (!widget || widget->isWindow() || seen.contains(widget))
        return;
    seen.insert(widget);
    // A widget that hands its focus on (a text field) is reached through the one it hands it to.
    if ((widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy())
        stops.append(widget);
    // Only the content is walked, not the area's scroll bars; an area without content passes null,
    // which ends above.
    if (auto* area = qobject_cast<QScrollArea*>(widget)) {
        collect(area->widget(), stops, seen);
        return;
    }
    if (QLayout* layout = widget->layout())
        collectLayout(layout, stops, seen);
    // Children outside the layout come after those in it.
    for (QObject* object : widget->children())
        if (object->isWidgetType())
            collect(static_cast<QWidget*>(object), stops, seen);
}

} // namespace

void FocusOrder::followLayout(QWidget* root) {
    QList<QWidget*> stops;
    QSet<QWidget*> seen;
    if (QLayout* layout = root->layout())
        collectLayout(layout, stops, seen);
    seen.insert(root);
    for (QObject* object : root->children())
        if (object->isWidgetType())
            collect(static_cast<QWidget*>(object), stops, seen);
    // Stops A, B, C are linked as A to B, then B to C; pairs already adjacent are left alone.
    for (qsizetype i = 1; i < stops.size(); ++i)
        if (stops[i - 1]->nextInFocusChain() != stops[i])
            QWidget::setTabOrder(stops[i - 1], stops[i]);
}

} // namespace vok
