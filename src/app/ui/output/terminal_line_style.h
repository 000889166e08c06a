#pragma once

#include <QList>
#include <QString>
#include <QTextBlock>
#include <QTextBlockUserData>
#include <QTextLayout>

#include "util/ansi_parser.h"

namespace vok {

// The look of one shown line: the colour state it starts in, its runs' formats, and its links.
// The text is stored plain in the document; the formats are laid over it when the line is drawn
// (as a syntax highlighter's are), which costs far less than storing a format per run.
struct TerminalLineStyle final : QTextBlockUserData {
    struct Link {
        int start = 0;
        int length = 0;
        QString address;
    };
    TextStyle start;
    QList<QTextLayout::FormatRange> formats;
    QList<Link> links;
};

// The look of a shown line; null for a block that has none.
inline TerminalLineStyle* lineStyleOf(const QTextBlock& block) {
    return static_cast<TerminalLineStyle*>(block.userData());
}

} // namespace vok
