#pragma once

#include <QString>

namespace vok {

// Helpers for text shown on a terminal, where what the launch reports (server messages, file
// names) must neither move the cursor nor wrap a line that is later rewritten in place.

// The columns text takes on a terminal: East Asian wide characters and emoji take two, combining
// marks and format characters none, everything else one. Terminals differ in the details; this
// follows the common case, which is enough to keep live lines on one row.
int displayWidth(const QString& text);

// text cut to at most width columns, with "…" at the end when something was cut.
QString fitToWidth(const QString& text, int width);

// text with its control characters (escape sequences, carriage returns, line breaks) replaced by
// spaces, so that it prints as one harmless line.
QString printableLine(const QString& text);

// text with every line longer than width broken at spaces. A continuation keeps the indent of
// its line, or, for an indented line of the form "  name    description", lines up under the
// description, as help texts list their items.
QString wrapText(const QString& text, int width);

} // namespace vok
