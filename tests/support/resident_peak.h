#pragma once

#include <QByteArray>
#include <QFile>

// Defined in a build with AddressSanitizer, whose own memory hides a process's peak and which
// runs everything some times slower.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOK_UNDER_ASAN 1
#endif
#endif

namespace vok::test {

#ifdef VOK_UNDER_ASAN
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif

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
