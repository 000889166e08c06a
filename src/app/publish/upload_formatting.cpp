/*
 * Turns byte counts, durations and counted nouns into short texts for logs and progress lines.
 */
#include "publish/upload_formatting.h"

namespace vok {

// 1536 gives "1.5 KB". The unit is chosen before rounding, so 1,048,575 still reads "1024.0 KB".
QString formatBytes(qint64 bytes) {
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes > 1048575)
        return QStringLiteral("%1 MB").arg(QString::number(bytes / 1048576.0, 'f', 1));
    return QStringLiteral("%1 KB").arg(QString::number(bytes / 1024.0, 'f', 1));
}

QString formatCount(qint64 count, const QString& one, const QString& many) {
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? one : many);
}

// 1500 gives "1.5s" and 125,000 gives "2m 5s"; from a minute on, the leftover milliseconds are
// dropped, not rounded.
QString formatDuration(std::chrono::milliseconds duration) {
    const qint64 ms = duration.count();
    if (ms < 1000)
        return QStringLiteral("%1ms").arg(ms);
    const qint64 seconds = ms / 1000;
    if (seconds < 60)
        return QStringLiteral("%1s").arg(QString::number(ms / 1000.0, 'f', 1));
    return QStringLiteral("%1m %2s").arg(seconds / 60).arg(seconds % 60);
}

QString formatKilobytes(qint64 bytes) {
    return QString::number(bytes / 1024.0, 'f', 2);
}

} // namespace vok
