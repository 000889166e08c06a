#include "host/storage/file_part_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <blake3.h>

#include "host/storage/part_name.h"
#include "host/storage/storage_exception.h"
#include "util/errors.h"

namespace vok::host {

namespace {

const QString kIncoming = QStringLiteral("incoming");

// The failure of the last call, for path: a full disk (or quota) is told apart, since a client
// is told that the service has no room rather than that it failed.
[[noreturn]] void fail(const QString& message, const QString& path) {
    const int error = errno;
    const QString reason = lastSystemError();
    if (error == ENOSPC || error == EDQUOT)
        throw StorageFullException(QStringLiteral("No room left for parts"), path, reason);
    throw StorageException(message, path, reason);
}

// Writes all of bytes to fd; false, with errno set, when it cannot.
bool writeAll(int fd, QByteArrayView bytes) {
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        if (written == 0) {
            errno = EIO;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// Everything written to the file system that holds the folder open as fd is on disk: one call
// for any number of files, where a sync of each would cost a disk flush per file.
void syncFileSystem(int fd, const QString& path) {
    if (::syncfs(fd) != 0)
        fail(QStringLiteral("Cannot sync the file system"), path);
}

// A part on its way in: its temporary file, open only while its bytes arrive, so that a batch of
// any number of parts holds one file open at a time.
struct Incoming {
    QString hash;
    QString path;
    int fd = -1;
};

class FilePartBatch final : public PartBatch {
public:
    FilePartBatch(const FilePartStore& store, QString incoming, int incomingFd)
        : m_store(store), m_incoming(std::move(incoming)), m_incomingFd(incomingFd) {}

    ~FilePartBatch() override {
        for (Incoming& part : m_parts)
            drop(part);
        if (m_open)
            drop(*m_open);
    }

    void begin(const QString& expectedHash) override {
        if (m_open)
            throw Exception(QStringLiteral("A part was not ended"));
        if (!expectedHash.isEmpty() && !PartName::isValid(expectedHash))
            throw Exception(QStringLiteral("\"%1\" is not the name of a part").arg(expectedHash));
        QByteArray pattern = QFile::encodeName(m_incoming + QStringLiteral("/part-XXXXXX"));
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            fail(QStringLiteral("Cannot create file"), m_incoming);
        // Readable by the store's group too: a web server in it serves the release trees,
        // which link to these files.
        ::fchmod(fd, 0640);
        m_open = Incoming{expectedHash, QFile::decodeName(pattern), fd};
        blake3_hasher_init(&m_hasher);
    }

    void append(QByteArrayView bytes) override {
        if (!m_open)
            throw Exception(QStringLiteral("No part was begun"));
        blake3_hasher_update(&m_hasher, bytes.data(), static_cast<size_t>(bytes.size()));
        if (!writeAll(m_open->fd, bytes)) {
            const int error = errno;
            const QString path = m_open->path;
            drop(*m_open);
            m_open.reset();
            errno = error;
            fail(QStringLiteral("Cannot write file"), path);
        }
    }

    QString end() override {
        if (!m_open)
            throw Exception(QStringLiteral("No part was begun"));
        Incoming part = *std::exchange(m_open, std::nullopt);
        // Its bytes are in the file; the sync at the commit reaches them without a descriptor.
        ::close(std::exchange(part.fd, -1));
        const QString actual = PartName::of(m_hasher);
        if (!part.hash.isEmpty() && actual != part.hash) {
            drop(part);
            throw Exception(
                QStringLiteral("The content sent as part %1 hashes to %2").arg(part.hash, actual));
        }
        part.hash = actual;
        m_parts.push_back(part);
        return actual;
    }

    void commit() override {
        if (m_open)
            throw Exception(QStringLiteral("A part was not ended"));
        if (m_parts.empty())
            return;
        // Every file is on disk before any is renamed into place, and the renames are on disk
        // before commit returns: one sync of the file system each, whatever the batch holds.
        syncFileSystem(m_incomingFd, m_incoming);
        QSet<QByteArray> folders;
        for (Incoming& part : m_parts) {
            const QByteArray target = FilePartStore::relativePathOf(part.hash);
            struct stat status {};
            if (::fstatat(m_store.rootDescriptor(), target.constData(), &status, 0) == 0) {
                // The same content is there already, perhaps linked from a release: keep it.
                drop(part);
                continue;
            }
            const QByteArray folder = target.left(2);
            if (!folders.contains(folder)) {
                if (::mkdirat(m_store.rootDescriptor(), folder.constData(), 0777) != 0 &&
                    errno != EEXIST)
                    fail(QStringLiteral("Cannot create directory"),
                         QFileInfo(m_store.pathOf(part.hash)).path());
                folders.insert(folder);
            }
            if (::renameat(AT_FDCWD, QFile::encodeName(part.path).constData(),
                           m_store.rootDescriptor(), target.constData()) != 0)
                fail(QStringLiteral("Cannot move file"), m_store.pathOf(part.hash));
            part.path.clear();
        }
        m_parts.clear();
        syncFileSystem(m_incomingFd, m_incoming);
    }

private:
    static void drop(Incoming& part) {
        if (part.fd >= 0)
            ::close(std::exchange(part.fd, -1));
        if (!part.path.isEmpty())
            ::unlink(QFile::encodeName(part.path).constData());
        part.path.clear();
    }

    const FilePartStore& m_store;
    QString m_incoming;
    int m_incomingFd; // the store's, open for reading: syncfs takes no O_PATH descriptor
    blake3_hasher m_hasher{};
    std::optional<Incoming> m_open;
    std::vector<Incoming> m_parts;
};

class FilePartReader final : public PartReader {
public:
    explicit FilePartReader(int fd) : m_fd(fd) {}
    ~FilePartReader() override { ::close(m_fd); }
    FilePartReader(const FilePartReader&) = delete;
    FilePartReader& operator=(const FilePartReader&) = delete;

    qint64 readAt(qint64 offset, char* data, qint64 size) override {
        for (;;) {
            const ssize_t read = ::pread(m_fd, data, size_t(size), off_t(offset));
            if (read >= 0 || errno != EINTR)
                return read;
        }
    }
    int descriptor() const override { return m_fd; }
    qint64 size() const override {
        struct stat status {};
        return ::fstat(m_fd, &status) == 0 ? qint64(status.st_size) : -1;
    }

private:
    int m_fd;
};

} // namespace

FilePartStore::FilePartStore(QString root) : m_root(std::move(root)) {
    const QString incoming = QDir(m_root).filePath(kIncoming);
    if (!QDir().mkpath(incoming))
        throw FileSystemException(QStringLiteral("Cannot create directory"), incoming);
    m_rootFd = ::open(QFile::encodeName(m_root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_rootFd < 0)
        throw FileSystemException(QStringLiteral("Cannot open directory"), m_root,
                                  lastSystemError());
    m_incomingFd =
        ::open(QFile::encodeName(incoming).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_incomingFd < 0) {
        const QString reason = lastSystemError();
        ::close(m_rootFd);
        throw FileSystemException(QStringLiteral("Cannot open directory"), incoming, reason);
    }
}

FilePartStore::~FilePartStore() {
    ::close(m_incomingFd);
    ::close(m_rootFd);
}

QByteArray FilePartStore::relativePathOf(const QString& hash) {
    QByteArray path = hash.toLatin1();
    path.insert(2, '/');
    return path;
}

QByteArray FilePartStore::relativePathOf(const QString& hash, PartForm form) {
    QByteArray path = relativePathOf(hash);
    switch (form) {
    case PartForm::identity:
        break;
    case PartForm::brotli:
        path += ".br";
        break;
    case PartForm::gzip:
        path += ".gz";
        break;
    }
    return path;
}

void FilePartStore::removeStrayUploads() {
    // What a crash left on its way in is not a part.
    const QString incoming = QDir(m_root).filePath(kIncoming);
    for (const QFileInfo& stray : QDir(incoming).entryInfoList(QDir::Files | QDir::Hidden))
        QFile::remove(stray.filePath());
}

QString FilePartStore::pathOf(const QString& hash) const {
    return QDir(m_root).filePath(hash.left(2) + u'/' + hash.mid(2));
}

bool FilePartStore::contains(const QString& hash) const {
    struct stat status {};
    return PartName::isValid(hash) &&
           ::fstatat(m_rootFd, relativePathOf(hash).constData(), &status, 0) == 0;
}

qint64 FilePartStore::size(const QString& hash) const {
    struct stat status {};
    if (!PartName::isValid(hash) ||
        ::fstatat(m_rootFd, relativePathOf(hash).constData(), &status, 0) != 0)
        return -1;
    return qint64(status.st_size);
}

std::optional<QByteArray> FilePartStore::read(const QString& hash, qint64 maxBytes) const {
    if (!PartName::isValid(hash))
        return std::nullopt;
    QFile file(pathOf(hash));
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxBytes)
        return std::nullopt;
    QByteArray content = file.readAll();
    if (content.size() != file.size())
        return std::nullopt;
    return content;
}

std::unique_ptr<PartReader> FilePartStore::open(const QString& hash) const {
    return openForm(hash, PartForm::identity);
}

std::unique_ptr<PartReader> FilePartStore::openForm(const QString& hash, PartForm form) const {
    if (!PartName::isValid(hash))
        return nullptr;
    const QByteArray relative = relativePathOf(hash, form);
    const int fd = ::openat(m_rootFd, relative.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return nullptr;
    if (fd < 0)
        fail(QStringLiteral("Cannot open a part"),
             QDir(m_root).filePath(QFile::decodeName(relative)));
    return std::make_unique<FilePartReader>(fd);
}

void FilePartStore::keepForm(const QString& hash, PartForm form, QByteArrayView content) {
    if (!PartName::isValid(hash) || form == PartForm::identity)
        throw Exception(QStringLiteral("\"%1\" names no form of a part").arg(hash));
    const QString incoming = QDir(m_root).filePath(kIncoming);
    QByteArray made = QFile::encodeName(incoming + QStringLiteral("/form-XXXXXX"));
    const int fd = ::mkstemp(made.data());
    if (fd < 0)
        fail(QStringLiteral("Cannot create file"), incoming);
    ::fchmod(fd, 0640);
    const bool written = writeAll(fd, content);
    const int error = errno;
    ::close(fd);
    if (!written) {
        ::unlink(made.constData());
        errno = error;
        fail(QStringLiteral("Cannot write file"), QFile::decodeName(made));
    }
    const QByteArray target = relativePathOf(hash, form);
    if (::renameat(AT_FDCWD, made.constData(), m_rootFd, target.constData()) != 0) {
        const int renameError = errno;
        ::unlink(made.constData());
        errno = renameError;
        fail(QStringLiteral("Cannot move file"), QDir(m_root).filePath(QFile::decodeName(target)));
    }
    // A collection beside the service removes a part and then its forms: one kept just after
    // that is removed here, so that no form outlives its part.
    struct stat status {};
    if (::fstatat(m_rootFd, relativePathOf(hash).constData(), &status, 0) != 0)
        ::unlinkat(m_rootFd, target.constData(), 0);
}

QDateTime FilePartStore::storedAt(const QString& hash) const {
    if (!PartName::isValid(hash))
        return {};
    const QFileInfo info(pathOf(hash));
    return info.exists() ? info.lastModified().toUTC() : QDateTime();
}

std::unique_ptr<PartBatch> FilePartStore::batch() {
    return std::make_unique<FilePartBatch>(*this, QDir(m_root).filePath(kIncoming), m_incomingFd);
}

QStringList FilePartStore::hashes() const {
    QStringList names;
    for (const QFileInfo& folder : QDir(m_root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (folder.fileName().size() != 2)
            continue;
        for (const QString& rest : QDir(folder.filePath()).entryList(QDir::Files)) {
            const QString name = folder.fileName() + rest;
            if (PartName::isValid(name))
                names.append(name);
        }
    }
    return names;
}

bool FilePartStore::verify(const QString& hash) const {
    if (!PartName::isValid(hash))
        return false;
    QFile file(pathOf(hash));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    while (true) {
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0)
            return false;
        if (got == 0)
            break;
        blake3_hasher_update(&hasher, buffer.constData(), static_cast<size_t>(got));
    }
    return PartName::of(hasher) == hash;
}

bool FilePartStore::remove(const QString& hash) {
    if (!PartName::isValid(hash))
        return false;
    // The part first, then its forms (see keepForm).
    const bool removed = ::unlinkat(m_rootFd, relativePathOf(hash).constData(), 0) == 0;
    for (const PartForm form : {PartForm::brotli, PartForm::gzip})
        ::unlinkat(m_rootFd, relativePathOf(hash, form).constData(), 0);
    return removed;
}

} // namespace vok::host
