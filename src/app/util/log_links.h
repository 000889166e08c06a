#pragma once

#include <QList>
#include <QString>

namespace vok {

// A piece of a launch log line: plain text or a web address.
struct LogSegment {
    QString text;
    bool isLink = false;
    bool operator==(const LogSegment&) const = default;
};

// Finds the web addresses in a launch log line: "http://" or "https://" in any letter case and
// everything after it up to the next white space.
class LogLinks {
public:
    static QList<LogSegment> split(const QString& line);
};

} // namespace vok
