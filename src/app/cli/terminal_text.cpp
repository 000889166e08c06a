/*
 * Measures, cuts, cleans and wraps text by the columns it takes on a terminal rather than by its
 * length in QChars. Widths come from a table lookup per code point, and both cutting and wrapping
 * rest on that one measure. Control characters count as one column here, so text that may hold
 * them needs printableLine before it is measured or cut.
 */
#include "cli/terminal_text.h"

#include <QChar>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

namespace vok {

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// Code points that terminals draw two columns wide: the East Asian wide and full-width blocks,
// and the emoji with an emoji presentation by default (among them the ✅, ❌ and 🔐 that the launch
// log uses).
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F2FF}, {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x3FFFD},
};

// Relies on kWide being sorted: the scan gives up at the first range that starts past the code
// point, so an entry added out of order could go unseen.
bool isWide(char32_t codePoint) {
    for (const Range& range : kWide) {
        if (codePoint < range.first)
            return false;
        if (codePoint <= range.last)
            return true;
    }
    return false;
}

int codePointWidth(char32_t codePoint) {
    if (codePoint == 0)
        return 0;
    // These categories are tested before the table, because some marks lie inside wide ranges:
    // U+3099 is in 0x3041 to 0x33FF, yet takes no column.
    switch (QChar::category(codePoint)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
        return 0;
    default:
        break;
    }
    return isWide(codePoint) ? 2 : 1;
}

} // namespace

int displayWidth(const QString& text) {
    int width = 0;
    for (const char32_t codePoint : text.toUcs4())
        width += codePointWidth(codePoint);
    return width;
}

QString fitToWidth(const QString& text, int width) {
    if (displayWidth(text) <= width)
        return text;
    if (width <= 0)
        return QString();
    // Room for the ellipsis, which takes one column.
    const int room = width - 1;
    QString fitted;
    int used = 0;
    for (const char32_t codePoint : text.toUcs4()) {
        const int cells = codePointWidth(codePoint);
        // A wide character is dropped whole when one column is left: 日本語 at width 4 has room 3,
        // keeps 日 and becomes 日…, three columns. Marks of width 0 after the last kept character
        // still fit.
        if (used + cells > room)
            break;
        used += cells;
        fitted += QString::fromUcs4(&codePoint, 1);
    }
    return fitted + QStringLiteral("…");
}

QString printableLine(const QString& text) {
    QString line = text;
    for (QChar& c : line) {
        const char16_t unit = c.unicode();
        if (unit < 0x20 || unit == 0x7F || (unit >= 0x80 && unit < 0xA0))
            c = QLatin1Char(' ');
    }
    return line;
}

QString wrapText(const QString& text, int width) {
    // Group 1 spans the indent, the name and the gap of two or more spaces before the description;
    // for "  name    description" it is 2 + 4 + 4 = 10 long, which becomes the hanging indent.
    static const QRegularExpression item(QStringLiteral("^( +\\S+(?: \\S+)*? {2,})\\S"));
    QStringList out;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (displayWidth(line) <= width) {
            out.append(line);
            continue;
        }
        qsizetype indent = 0;
        while (indent < line.size() && line[indent] == QLatin1Char(' '))
            ++indent;
        const QRegularExpressionMatch match = item.match(line);
        const qsizetype hanging = match.hasMatch() ? match.capturedLength(1) : indent;
        QString current = line.left(indent);
        bool empty = true;
        for (const QString& word : line.mid(indent).split(QLatin1Char(' '))) {
            const QString candidate = empty ? current + word : current + QLatin1Char(' ') + word;
            // The first word stays on its line however long it is, and a word is never split, so a
            // line can still exceed width.
            if (!empty && displayWidth(candidate) > width) {
                out.append(current);
                current = QString(hanging, QLatin1Char(' ')) + word;
            } else {
                current = candidate;
            }
            empty = false;
        }
        out.append(current);
    }
    return out.join(QLatin1Char('\n'));
}

} // namespace vok
