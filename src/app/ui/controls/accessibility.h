#pragma once

#include <QAccessible>

class QWidget;

namespace vok {

// What assistive technology (a screen reader, through the accessibility bus) learns of the
// app's own widgets. Qt knows its standard controls; the rows, tiles, steps and cards drawn
// here would otherwise all be "filler". Rows are list items named by their title and described
// by their subtitle, with their selection and a press action; a card is named by its first
// field; containers that only group take the role that setRole gives them.
class Accessibility {
public:
    // Makes the app's widgets known to assistive technology. Once is enough; the application
    // must exist.
    static void install();

    // The role that assistive technology sees for a plain widget (a container that Qt would
    // call filler: a list, a list item, a form). Set it before the widget is first shown.
    static void setRole(QWidget* widget, QAccessible::Role role);
    static QAccessible::Role roleOf(const QWidget* widget, QAccessible::Role fallback);

    // Tells assistive technology that what widget is called or says changed.
    static void notifyTextChanged(QWidget* widget);
    // ... that it became selected or not.
    static void notifySelectionChanged(QWidget* widget);
};

} // namespace vok
