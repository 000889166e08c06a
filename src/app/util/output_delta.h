#pragma once

#include <QString>

namespace vok {

// How a task's output text went on from what a view last showed: the output buffer only drops
// whole lines at the front and adds text at the end, so a view can follow it by removing
// droppedLines lines from its top and adding appended at its end (the first piece of appended
// goes on with the last line shown), instead of showing everything again.
struct OutputDelta {
    // The new text does not go on from the old one (another task, a restart): show it whole.
    bool reset = false;
    qsizetype droppedLines = 0;
    QString appended;

    // The smallest number of dropped lines with which newText goes on from oldText. An empty
    // oldText, or one whose lines were all dropped, gives a reset.
    static OutputDelta between(const QString& oldText, const QString& newText);
};

} // namespace vok
