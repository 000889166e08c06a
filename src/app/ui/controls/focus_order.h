#pragma once

class QWidget;

namespace vok {

// Tab order as a screen reads. Qt orders Tab by when widgets were made, so rows and cards
// added after a form's buttons or a pane's last row would come after them.
class FocusOrder {
public:
    // Orders Tab through the widgets under root as root's layouts show them: each layout's
    // items in order (top to bottom, left to right), a scroll area's content in its place, and
    // a widget's children outside any layout (a row's button) right after it.
    static void followLayout(QWidget* root);
};

} // namespace vok
