#include "host/storage/file_copy.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QFile>

#include "host/storage/storage_exception.h"
#include "util/errors.h"

namespace vok::host {

namespace {

QByteArray nativePath(const QString& path) {
    return QFile::encodeName(path);
}

struct stat statusOf(const QString& path) {
    struct stat status {};
    if (::stat(nativePath(path).constData(), &status) != 0)
        throw FileSystemException(QStringLiteral("Cannot read the attributes of"), path,
                                  lastSystemError());
    return status;
}

// The owner first: a change of owner may clear the mode's set-ID bits, and the mode is then
// set whole. Someone else's owner is kept only when the system lets us (as root); a copy
// made by its owner is its owner's anyway.
void applyAttributes(int fd, const struct stat& status, const QString& path) {
    if (::fchown(fd, status.st_uid, status.st_gid) != 0 && errno != EPERM)
        throw FileSystemException(QStringLiteral("Cannot change the owner of"), path,
                                  lastSystemError());
    if (::fchmod(fd, status.st_mode & 07777) != 0)
        throw FileSystemException(QStringLiteral("Cannot change the mode of"), path,
                                  lastSystemError());
}

// Closes the descriptor whatever else fails.
class OpenFile {
public:
    explicit OpenFile(int fd) : m_fd(fd) {}
    ~OpenFile() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

void sendAll(int in, int out, qint64 size, const QString& to) {
    off_t offset = 0;
    while (offset < size) {
        const ssize_t sent = ::sendfile(out, in, &offset, size_t(size - offset));
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0)
            throw FileSystemException(QStringLiteral("Cannot write file"), to, lastSystemError());
        if (sent == 0) // the file shrank: not one that never changes
            throw FileSystemException(QStringLiteral("Cannot copy file"), to,
                                      QStringLiteral("its source changed while it was copied"));
    }
}

} // namespace

FileCopy::Outcome FileCopy::copy(const QString& from, const QString& to) {
    const OpenFile in(::open(nativePath(from).constData(), O_RDONLY | O_CLOEXEC));
    if (in.fd() < 0) {
        if (errno == ENOENT)
            return Outcome::missing;
        throw FileSystemException(QStringLiteral("Cannot open file"), from, lastSystemError());
    }
    struct stat status {};
    if (::fstat(in.fd(), &status) != 0)
        throw FileSystemException(QStringLiteral("Cannot read the attributes of"), from,
                                  lastSystemError());
    // Readable by its owner alone until it has its owner and mode.
    const OpenFile out(
        ::open(nativePath(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.fd() < 0)
        throw FileSystemException(QStringLiteral("Cannot create file"), to, lastSystemError());
    try {
        sendAll(in.fd(), out.fd(), qint64(status.st_size), to);
        // Its times too: the part store tells a part written within the hour by them.
        const struct timespec times[2] = {status.st_atim, status.st_mtim};
        if (::futimens(out.fd(), times) != 0)
            throw FileSystemException(QStringLiteral("Cannot set the times of"), to,
                                      lastSystemError());
        applyAttributes(out.fd(), status, to);
    } catch (...) {
        ::unlink(nativePath(to).constData());
        throw;
    }
    return Outcome::copied;
}

FileCopy::Outcome FileCopy::linkOrCopy(const QString& from, const QString& to) {
    if (::link(nativePath(from).constData(), nativePath(to).constData()) == 0)
        return Outcome::linked;
    switch (errno) {
    case ENOENT:
        return Outcome::missing;
    case EXDEV:  // another file system
    case EPERM:  // one without hard links, or a file of another user (protected_hardlinks)
    case EMLINK: // a file linked from as many releases as it may be
    case ENOTSUP:
        return copy(from, to);
    default:
        throw FileSystemException(QStringLiteral("Cannot link file"), to, lastSystemError());
    }
}

void FileCopy::makeFolderLike(const QString& from, const QString& to) {
    if (::mkdir(nativePath(to).constData(), 0700) != 0)
        throw FileSystemException(QStringLiteral("Cannot create directory"), to, lastSystemError());
    try {
        takeAttributes(from, to);
    } catch (...) {
        ::rmdir(nativePath(to).constData());
        throw;
    }
}

void FileCopy::takeAttributes(const QString& from, const QString& to) {
    const OpenFile target(::open(nativePath(to).constData(), O_RDONLY | O_CLOEXEC));
    if (target.fd() < 0)
        throw FileSystemException(QStringLiteral("Cannot open"), to, lastSystemError());
    applyAttributes(target.fd(), statusOf(from), to);
}

} // namespace vok::host
