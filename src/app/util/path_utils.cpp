/*
 * Splits a path at its slashes, uses the list of kept segments as a stack and joins what is left;
 * a relative path that cancels out entirely gives ".".
 */
#include "util/path_utils.h"

#include <QStringList>

namespace vok {

QString normalizePath(const QString& path) {
    if (path.isEmpty())
        return QStringLiteral(".");
    const bool absolute = path.startsWith(u'/');
    QStringList parts;
    for (const QString& segment : path.split(u'/', Qt::SkipEmptyParts)) {
        if (segment == QLatin1String("."))
            continue;
        if (segment == QLatin1String("..")) {
            // A ".." with nothing to cancel stays in a relative path: "a/../../b" becomes "../b",
            // while "/../b" becomes "/b".
            if (!parts.isEmpty() && parts.last() != QLatin1String(".."))
                parts.removeLast();
            else if (!absolute)
                parts.append(segment);
            continue;
        }
        parts.append(segment);
    }
    QString result = (absolute ? QStringLiteral("/") : QString()) + parts.join(u'/');
    if (result.isEmpty())
        result = QStringLiteral(".");
    if (result.size() >= 2 && result.endsWith(u'/'))
        result.chop(1);
    return result;
}

} // namespace vok
