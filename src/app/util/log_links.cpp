/*
 * Splits a line into plain and link segments which, joined in order, give the line back; an empty
 * line gives no segments.
 */
#include "util/log_links.h"

#include <QRegularExpression>

namespace vok {

QList<LogSegment> LogLinks::split(const QString& line) {
    // Static, so the pattern is built once. A match runs to the next white space, so punctuation
    // directly after an address belongs to the link.
    static const QRegularExpression pattern(QStringLiteral("https?://[^\\s]+"),
                                            QRegularExpression::CaseInsensitiveOption);
    QList<LogSegment> segments;
    qsizetype plainStart = 0;
    auto matches = pattern.globalMatch(line);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        if (match.capturedStart() > plainStart)
            segments.append({line.mid(plainStart, match.capturedStart() - plainStart), false});
        segments.append({match.captured(), true});
        plainStart = match.capturedEnd();
    }
    if (plainStart < line.size())
        segments.append({line.mid(plainStart), false});
    return segments;
}

} // namespace vok
