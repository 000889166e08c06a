#pragma once

#include <QByteArray>
#include <QFile>

namespace vok::test {

// The peak resident size from a mark on: Linux resets the peak through clear_refs.
class ResidentPeak {
public:
    // Starts a new peak at the present size; false where the kernel does not allow it.
    static bool reset() {
        QFile refs(QStringLiteral("/proc/self/clear_refs"));
        return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
    }
    // A size field of /proc/self/status in bytes, -1 when it cannot be read.
    static qsizetype field(const char* name) {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith(name))
                return line.mid(qstrlen(name)).trimmed().split(' ').value(0).toLongLong() * 1024;
        return -1;
    }
    static qsizetype current() { return field("VmRSS:"); }
    static qsizetype peak() { return field("VmHWM:"); }
};

} // namespace vok::test
