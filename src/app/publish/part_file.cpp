/*
 * Reads a part's file and checks that it still has the size and hash recorded for it. The
 * constructor opens the file and holds its descriptor until destruction; sample and read both go
 * through readAt with explicit offsets, so neither moves a position the other depends on. Only
 * read checks the content, and it hands slices on before the hash is known, so a caller must drop
 * what it took when read throws.
 */
#include "publish/part_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <QFile>

#include <blake3.h>

#include "util/errors.h"

namespace vok {

namespace {

QString osError(int error) {
    return QStringLiteral("%1, errno = %2")
        .arg(QString::fromLocal8Bit(std::strerror(error)))
        .arg(error);
}

[[noreturn]] void throwReadFailed(const QString& path, int error) {
    throw FileSystemException(QStringLiteral("Cannot read file"), path, osError(error));
}

[[noreturn]] void throwChanged(const QString& path) {
    throw Exception(QStringLiteral("\"%1\" changed during the launch. Launch again to publish its "
                                   "new content.")
                        .arg(path));
}

// Reads up to size bytes at offset; fewer only at the end of the file.
qsizetype readAt(int fd, const QString& path, char* into, qsizetype size, qint64 offset) {
    qsizetype filled = 0;
    // pread may return less than asked, so the loop goes on until size is reached or a zero marks
    // the end of the file.
    while (filled < size) {
        const ssize_t got = ::pread(fd, into + filled, static_cast<size_t>(size - filled),
                                    static_cast<off_t>(offset + filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throwReadFailed(path, errno);
        if (got == 0)
            break;
        filled += got;
    }
    return filled;
}

} // namespace

PartFile::PartFile(PartMap::Part part) : m_part(std::move(part)) {
    // O_NONBLOCK: should a pipe have taken the file's place, opening it must not wait for a
    // writer.
    m_fd = ::open(QFile::encodeName(m_part.path).constData(),
                  O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (m_fd < 0) {
        const int error = errno;
        throw FileSystemException(QStringLiteral("Cannot open file"), m_part.path, osError(error));
    }
    struct stat status {};
    if (::fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        // errno is saved before close can change it. The descriptor is closed by hand, because the
        // destructor does not run when a constructor throws.
        const int error = errno;
        ::close(m_fd);
        throwReadFailed(m_part.path, error != 0 ? error : EINVAL);
    }
}

PartFile::~PartFile() {
    ::close(m_fd);
}

QByteArray PartFile::sample(qsizetype pieceSize, int pieces) const {
    const qint64 size = m_part.size;
    if (size <= pieceSize * pieces) {
        QByteArray whole(static_cast<qsizetype>(size), Qt::Uninitialized);
        whole.truncate(readAt(m_fd, m_part.path, whole.data(), whole.size(), 0));
        return whole;
    }
    QByteArray joined(pieceSize * pieces, Qt::Uninitialized);
    qsizetype filled = 0;
    for (int i = 0; i < pieces; ++i) {
        // The pieces spread evenly over the file: for 20000 bytes and three pieces of 4096 the
        // offsets are 0, 7952 and 15904, and the last piece ends at 20000. A single piece is set
        // apart because pieces - 1 would divide by zero.
        const qint64 offset = pieces == 1 ? 0 : (size - pieceSize) * i / (pieces - 1);
        filled += readAt(m_fd, m_part.path, joined.data() + filled, pieceSize, offset);
    }
    joined.truncate(filled);
    return joined;
}

void PartFile::read(qsizetype sliceSize, const std::function<void(QByteArrayView)>& take) const {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    QByteArray slice(sliceSize, Qt::Uninitialized);
    qint64 offset = 0;
    // One byte past the hashed length is asked for, so that a file that grew is noticed.
    while (offset <= m_part.size) {
        // For a part of 100 bytes and a larger slice, the first read asks for 101: an unchanged
        // file gives 100, then the next read asks for 1 and gets 0, which ends the loop.
        const qsizetype want =
            static_cast<qsizetype>(std::min<qint64>(sliceSize, m_part.size - offset + 1));
        const qsizetype got = readAt(m_fd, m_part.path, slice.data(), want, offset);
        if (got == 0)
            break;
        offset += got;
        // Checked before take, so a byte past the recorded size is never handed on.
        if (offset > m_part.size)
            throwChanged(m_part.path);
        blake3_hasher_update(&hasher, slice.constData(), static_cast<size_t>(got));
        take(QByteArrayView(slice.constData(), got));
    }
    if (offset != m_part.size)
        throwChanged(m_part.path);
    std::array<uint8_t, BLAKE3_OUT_LEN> digest{};
    blake3_hasher_finalize(&hasher, digest.data(), digest.size());
    const QByteArray hex =
        QByteArray::fromRawData(reinterpret_cast<const char*>(digest.data()), BLAKE3_OUT_LEN)
            .toHex();
    // Catches a change that kept the length. toHex writes lowercase, so the recorded hash must be
    // lowercase too.
    if (QLatin1StringView(hex) != m_part.hash)
        throwChanged(m_part.path);
}

QByteArray PartFile::readAll(const PartMap::Part& part) {
    QByteArray content;
    content.reserve(static_cast<qsizetype>(part.size));
    PartFile(part).read(256 * 1024, [&content](QByteArrayView slice) { content.append(slice); });
    return content;
}

} // namespace vok
