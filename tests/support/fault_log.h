#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>

namespace vok::test {

// Counts for the fault figures that scripts/test prints: each call adds "<what> <count>" to the
// file that VOK_FAULT_LOG names (nothing when it names none). One short append per call, so that
// tests running in parallel do not mix their lines.
inline void recordFault(const char* what, qint64 count = 1) {
    const QByteArray file = qgetenv("VOK_FAULT_LOG");
    if (file.isEmpty())
        return;
    const QByteArray line = QByteArray(what) + ' ' + QByteArray::number(count) + '\n';
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const ssize_t written = ::write(fd, line.constData(), static_cast<size_t>(line.size()));
    Q_UNUSED(written)
    ::close(fd);
}

} // namespace vok::test
