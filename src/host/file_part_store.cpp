/*
 * Keeps parts as files named by the BLAKE3 hash of their content, in folders named by the first
 * two characters of the hash. Writing goes through a batch: begin(), append() and end() for one
 * part after another fill temporary files in the incoming folder and check their hashes, and
 * commit() syncs them and renames them into place. A batch destroyed without a commit removes its
 * temporary files. The reading methods build a path from a hash after isPartName() has accepted
 * it.
 */
#include "host/file_part_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <blake3.h>

#include "util/errors.h"

namespace vok::host {

namespace {

// Its length keeps hashes() from taking it for a folder of parts, whose names have two characters.
// Being under the root, it lets rename() move a file into place without copying.
const QString kIncoming = QStringLiteral("incoming");

// Reads errno, so it has to be called before another system call can change it.
QString osError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString hexOf(blake3_hasher& hasher) {
    std::array<uint8_t, BLAKE3_OUT_LEN> digest{};
    blake3_hasher_finalize(&hasher, digest.data(), digest.size());
    return QString::fromLatin1(
        QByteArray::fromRawData(reinterpret_cast<const char*>(digest.data()), BLAKE3_OUT_LEN)
            .toHex());
}

void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        throw FileSystemException(QStringLiteral("Cannot open folder"), folder, osError());
    const bool synced = ::fsync(fd) == 0;
    // Taken before close(), which may set errno anew.
    const QString reason = synced ? QString() : osError();
    ::close(fd);
    if (!synced)
        throw FileSystemException(QStringLiteral("Cannot sync folder"), folder, reason);
}

// A part on its way in: its temporary file, open until the batch is committed.
struct Incoming {
    QString hash;
    // Empty once the file is moved or removed, so drop() has nothing to unlink.
    QString path;
    int fd = -1;
};

class FilePartBatch final : public PartBatch {
public:
    FilePartBatch(const FilePartStore& store, QString incoming)
        : m_store(store), m_incoming(std::move(incoming)) {}

    // Undoes what was not committed. After a commit that failed halfway, the parts already renamed
    // have an empty path and stay in place.
    ~FilePartBatch() override {
        for (Incoming& part : m_parts)
            drop(part);
        if (m_open)
            drop(*m_open);
    }

    void begin(const QString& hash) override {
        if (m_open)
            throw Exception(QStringLiteral("Part %1 was not ended").arg(m_open->hash));
        if (!FilePartStore::isPartName(hash))
            throw Exception(QStringLiteral("\"%1\" is not the name of a part").arg(hash));
        // mkstemp() writes the name it chose over the XXXXXX, so pattern holds the real path
        // afterwards.
        QByteArray pattern = QFile::encodeName(m_incoming + QStringLiteral("/part-XXXXXX"));
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            throw FileSystemException(QStringLiteral("Cannot create file"), m_incoming, osError());
        m_open = Incoming{hash, QFile::decodeName(pattern), fd};
        blake3_hasher_init(&m_hasher);
    }

    void append(QByteArrayView bytes) override {
        if (!m_open)
            throw Exception(QStringLiteral("No part was begun"));
        blake3_hasher_update(&m_hasher, bytes.data(), static_cast<size_t>(bytes.size()));
        const char* data = bytes.data();
        qsizetype left = bytes.size();
        while (left > 0) {
            // write() may take less than it was given: of 100 bytes it may write 60, and the next
            // turn sends the other 40.
            const ssize_t written = ::write(m_open->fd, data, static_cast<size_t>(left));
            if (written < 0 && errno == EINTR)
                continue;
            // Zero counts as a failure too, or the loop could spin. The part is dropped, but the
            // batch's ended parts stay.
            if (written <= 0) {
                const QString reason = osError();
                const QString path = m_open->path;
                drop(*m_open);
                m_open.reset();
                throw FileSystemException(QStringLiteral("Cannot write file"), path, reason);
            }
            data += written;
            left -= written;
        }
    }

    void end() override {
        if (!m_open)
            throw Exception(QStringLiteral("No part was begun"));
        // Emptied before the check, so that a mismatch leaves the batch ready for another begin().
        Incoming part = *std::exchange(m_open, std::nullopt);
        const QString actual = hexOf(m_hasher);
        if (actual != part.hash) {
            drop(part);
            throw Exception(
                QStringLiteral("The content sent as part %1 hashes to %2").arg(part.hash, actual));
        }
        // The descriptor stays open for the fsync() in commit(), so a batch holds one for every
        // ended part.
        m_parts.push_back(part);
    }

    void commit() override {
        if (m_open)
            throw Exception(QStringLiteral("Part %1 was not ended").arg(m_open->hash));
        // Every file is on disk before any is renamed into place, and the folders that gained
        // a name are synced once at the end: one sync per file and per folder for the batch.
        for (Incoming& part : m_parts) {
            if (::fsync(part.fd) != 0)
                throw FileSystemException(QStringLiteral("Cannot sync file"), part.path, osError());
        }
        std::set<QString> folders;
        for (Incoming& part : m_parts) {
            ::close(std::exchange(part.fd, -1));
            const QString target = m_store.pathOf(part.hash);
            const QString folder = QFileInfo(target).path();
            if (!QDir().mkpath(folder))
                throw FileSystemException(QStringLiteral("Cannot create directory"), folder);
            if (::rename(QFile::encodeName(part.path).constData(),
                         QFile::encodeName(target).constData()) != 0)
                throw FileSystemException(QStringLiteral("Cannot move file"), target, osError());
            part.path.clear();
            folders.insert(folder);
        }
        m_parts.clear();
        // A failure here is thrown with the files already in place; m_parts is empty, so the
        // destructor takes none back.
        for (const QString& folder : folders)
            syncFolder(folder);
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
    blake3_hasher m_hasher{};
    std::optional<Incoming> m_open;
    std::vector<Incoming> m_parts;
};

} // namespace

// Empties the incoming folder, so no batch of another store on this root may be under way at that
// time.
FilePartStore::FilePartStore(QString root) : m_root(std::move(root)) {
    const QString incoming = QDir(m_root).filePath(kIncoming);
    if (!QDir().mkpath(incoming))
        throw FileSystemException(QStringLiteral("Cannot create directory"), incoming);
    // What a crash left on its way in is not a part.
    for (const QFileInfo& stray : QDir(incoming).entryInfoList(QDir::Files | QDir::Hidden))
        QFile::remove(stray.filePath());
}

bool FilePartStore::isPartName(const QString& text) {
    if (text.size() != 2 * BLAKE3_OUT_LEN)
        return false;
    // Lowercase hex leaves no room for a slash or a dot, so a path made from an accepted name
    // stays under the root.
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
}

// A hash that starts with abcd is kept in folder ab, in a file whose name starts with cd. The name
// is not checked here; the callers do that first.
QString FilePartStore::pathOf(const QString& hash) const {
    return QDir(m_root).filePath(hash.left(2) + u'/' + hash.mid(2));
}

bool FilePartStore::contains(const QString& hash) const {
    return isPartName(hash) && QFileInfo::exists(pathOf(hash));
}

// -1 tells a part that is not there from an empty one, whose size is 0.
qint64 FilePartStore::size(const QString& hash) const {
    if (!isPartName(hash))
        return -1;
    const QFileInfo info(pathOf(hash));
    return info.exists() ? info.size() : -1;
}

// The batch keeps a reference to this store, which must outlive it.
std::unique_ptr<PartBatch> FilePartStore::batch() {
    return std::make_unique<FilePartBatch>(*this, QDir(m_root).filePath(kIncoming));
}

QStringList FilePartStore::hashes() const {
    QStringList names;
    for (const QFileInfo& folder : QDir(m_root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (folder.fileName().size() != 2)
            continue;
        for (const QString& rest : QDir(folder.filePath()).entryList(QDir::Files)) {
            const QString name = folder.fileName() + rest;
            if (isPartName(name))
                names.append(name);
        }
    }
    return names;
}

// Hashes the file again, 256 KiB at a time. False stands alike for a bad name, a file that cannot
// be read and content that has changed.
bool FilePartStore::verify(const QString& hash) const {
    if (!isPartName(hash))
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
    return hexOf(hasher) == hash;
}

bool FilePartStore::remove(const QString& hash) {
    return isPartName(hash) && QFile::remove(pathOf(hash));
}

} // namespace vok::host
