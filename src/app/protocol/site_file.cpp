/*
 * Holds one file open and reads it either in sequence or at a given offset. The type check is made
 * on the open descriptor, so it concerns the very file that is read later. readAt leaves the
 * position used by readSome untouched, so the two can be mixed.
 */
#include "protocol/site_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QFile>

#include "util/errors.h"

namespace vok {

SiteFile::SiteFile(QByteArray path) : m_path(std::move(path)) {
    // O_NONBLOCK: should a pipe have taken the file's place, opening it must not wait for a
    // writer.
    m_fd = ::open(m_path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (m_fd < 0) {
        // Saved at once, since building the message may overwrite errno.
        const int error = errno;
        throw FileSystemException(QStringLiteral("Cannot open file"), QFile::decodeName(m_path),
                                  osErrorText(error));
    }
    struct stat status {};
    const int statusError = ::fstat(m_fd, &status) != 0 ? errno : 0;
    // The destructor does not run when the constructor throws, so the descriptor is closed here by
    // hand.
    if (statusError != 0 || !S_ISREG(status.st_mode)) {
        ::close(m_fd);
        throwReadFailed(statusError != 0 ? statusError : EINVAL);
    }
}

SiteFile::~SiteFile() {
    ::close(m_fd);
}

qsizetype SiteFile::readSome(char* into, qsizetype size) {
    for (;;) {
        const ssize_t got = ::read(m_fd, into, static_cast<size_t>(size));
        if (got >= 0)
            return got;
        // A signal that interrupts the call is no failure: the read is tried again.
        if (errno != EINTR)
            throwReadFailed(errno);
    }
}

qsizetype SiteFile::readAt(char* into, qsizetype size, qint64 offset) const {
    qsizetype filled = 0;
    while (filled < size) {
        const ssize_t got = ::pread(m_fd, into + filled, static_cast<size_t>(size - filled),
                                    static_cast<off_t>(offset + filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throwReadFailed(errno);
        // For 100 bytes at offset 950 of a 1000-byte file, the first call gives 50, the next gives
        // 0, and 50 is returned.
        if (got == 0)
            break;
        filled += got;
    }
    return filled;
}

void SiteFile::throwReadFailed(int error) const {
    throw FileSystemException(QStringLiteral("Cannot read file"), QFile::decodeName(m_path),
                              osErrorText(error));
}

} // namespace vok
