#include "util/output_delta.h"

#include <QStringView>

namespace vok {

namespace {

// The most places in the old text that are compared in full before giving up: text made of
// the same line over and over could otherwise cost a comparison per line.
constexpr int kMaxFullComparisons = 64;

OutputDelta resetTo() {
    OutputDelta delta;
    delta.reset = true;
    return delta;
}

} // namespace

OutputDelta OutputDelta::between(const QString& oldText, const QString& newText) {
    if (oldText.isEmpty())
        return resetTo();
    const QStringView older(oldText);
    const QStringView newer(newText);
    const qsizetype firstBreak = newer.indexOf(u'\n');
    const QStringView firstLine = firstBreak < 0 ? newer : newer.first(firstBreak);

    // The kept part of the old text starts at a line of it that equals the new text's first
    // line (or, as the old text's last line, was continued into it), and the new text starts
    // with all of that kept part.
    int comparisons = 0;
    qsizetype dropped = 0;
    for (qsizetype lineStart = 0; lineStart <= older.size();) {
        const qsizetype lineEnd = older.indexOf(u'\n', lineStart);
        const QStringView line =
            older.sliced(lineStart, (lineEnd < 0 ? older.size() : lineEnd) - lineStart);
        if (line == firstLine || (lineEnd < 0 && firstLine.startsWith(line))) {
            const QStringView kept = older.sliced(lineStart);
            if (++comparisons > kMaxFullComparisons)
                return resetTo();
            if (newer.startsWith(kept)) {
                OutputDelta delta;
                delta.droppedLines = dropped;
                delta.appended = newer.sliced(kept.size()).toString();
                return delta;
            }
        }
        if (lineEnd < 0)
            break;
        lineStart = lineEnd + 1;
        ++dropped;
    }
    return resetTo();
}

} // namespace vok
