/*
 * Keeps a table of file digests on disk between runs, so that a caller can skip reading a file
 * whose stat data has not changed. load parses a record into memory, find answers from it,
 * remember replaces single entries, and save writes the whole table back under a new time stamp.
 * Writer and Reader are two halves of one binary layout and must change together: magic, time
 * stamp, root, entry count, entries, then a BLAKE3 digest over all that precedes it. A record that
 * load rejects yields an empty cache, while a failing save throws.
 */
#include "publish/file_hash_cache.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QtEndian>

#include <blake3.h>

#include "util/errors.h"

namespace vok {

namespace {

// "VOKHASH" and the format's version.
constexpr char kMagic[8] = {'V', 'O', 'K', 'H', 'A', 'S', 'H', 1};
constexpr qsizetype kCheckBytes = 32;

FileHashCache::Digest blake3Of(QByteArrayView bytes) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, bytes.data(), size_t(bytes.size()));
    FileHashCache::Digest digest{};
    blake3_hasher_finalize(&hasher, digest.data(), digest.size());
    return digest;
}

qint64 nanoseconds(const struct timespec& time) {
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Numbers are stored little-endian and byte strings behind a 32-bit length, so Reader needs no
// separators.
class Writer {
public:
    template <class T> void number(T value) {
        const T little = qToLittleEndian(value);
        m_bytes.append(reinterpret_cast<const char*>(&little), sizeof little);
    }
    void bytes(QByteArrayView data) {
        number(quint32(data.size()));
        m_bytes.append(data);
    }
    void raw(const void* data, qsizetype size) {
        m_bytes.append(static_cast<const char*>(data), size);
    }
    QByteArray& result() { return m_bytes; }

private:
    QByteArray m_bytes;
};

// Reads what Writer wrote; any read past the end marks the whole as bad.
class Reader {
public:
    explicit Reader(QByteArrayView bytes) : m_bytes(bytes) {}
    // Yields 0 once a read has failed, so callers may read several fields in a row and check
    // good() once. take has already moved m_at, hence the step back by the value's size.
    template <class T> T number() {
        T value{};
        if (take(sizeof value))
            std::memcpy(&value, m_bytes.data() + m_at - sizeof value, sizeof value);
        return qFromLittleEndian(value);
    }
    // The view points into the Reader's input and is valid only as long as that buffer lives.
    QByteArrayView bytes() {
        const auto size = number<quint32>();
        if (!take(size))
            return {};
        return m_bytes.sliced(m_at - size, size);
    }
    bool raw(void* into, qsizetype size) {
        if (!take(size))
            return false;
        std::memcpy(into, m_bytes.data() + m_at - size, size_t(size));
        return true;
    }
    bool good() const { return m_good; }
    bool atEnd() const { return m_at == m_bytes.size(); }

private:
    // Compares with the bytes left instead of adding to m_at, so a huge stored length cannot
    // overflow. A failure is sticky: even a read of size 0 fails afterwards.
    bool take(qsizetype size) {
        if (!m_good || size > m_bytes.size() - m_at) {
            m_good = false;
            return false;
        }
        m_at += size;
        return true;
    }

    QByteArrayView m_bytes;
    qsizetype m_at = 0;
    bool m_good = true;
};

} // namespace

FileHashCache::Identity FileHashCache::Identity::of(const struct stat& status) {
    return {qint64(status.st_size), nanoseconds(status.st_mtim), nanoseconds(status.st_ctim),
            quint64(status.st_ino), quint64(status.st_dev)};
}

// The name is the first 16 bytes of the root's BLAKE3 hash, as 32 hexadecimal digits. As that is a
// shortened hash, load also compares the root stored inside the record.
QString FileHashCache::recordPath(const QString& folder, const QByteArray& root) {
    const Digest name = blake3Of(root);
    return QDir(folder).filePath(
        QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(name.data()), 16).toHex()) +
        QStringLiteral(".hashes"));
}

FileHashCache FileHashCache::load(const QString& folder, const QByteArray& root) {
    FileHashCache cache;
    QFile file(recordPath(folder, root));
    if (folder.isEmpty() || !file.open(QIODevice::ReadOnly))
        return cache;
    const QByteArray bytes = file.readAll();
    // At least 8 + 32 = 40 bytes must be there, which keeps the chopped and sliced calls below in
    // bounds.
    if (bytes.size() < qsizetype(sizeof kMagic) + kCheckBytes ||
        std::memcmp(bytes.constData(), kMagic, sizeof kMagic) != 0)
        return cache;
    // The digest covers the magic too, so the magic is cut off only after the check.
    const QByteArrayView body = QByteArrayView(bytes).chopped(kCheckBytes);
    const Digest check = blake3Of(body);
    if (std::memcmp(check.data(), bytes.constData() + body.size(), kCheckBytes) != 0)
        return cache; // damaged
    Reader reader(body.sliced(sizeof kMagic));
    const auto writtenNs = reader.number<qint64>();
    if (reader.bytes() != root) // another folder's record under this name
        return cache;
    const auto count = reader.number<quint32>();
    // Filled apart from cache, so that a record that turns out bad halfway leaves nothing behind
    // in the result.
    FileHashCache loaded;
    loaded.m_writtenNs = writtenNs;
    // Testing good() ends the loop at the first short read, however large the stored count is.
    for (quint32 i = 0; i < count && reader.good(); ++i) {
        const QByteArrayView relative = reader.bytes();
        Entry entry;
        entry.identity.size = reader.number<qint64>();
        entry.identity.modifiedNs = reader.number<qint64>();
        entry.identity.changedNs = reader.number<qint64>();
        entry.identity.inode = reader.number<quint64>();
        entry.identity.device = reader.number<quint64>();
        reader.raw(entry.digest.data(), qsizetype(entry.digest.size()));
        loaded.m_entries.emplace(std::string(relative.data(), size_t(relative.size())), entry);
    }
    // Bytes left over after the last entry reject the record just as missing ones do.
    if (!reader.good() || !reader.atEnd())
        return cache;
    return loaded;
}

// Takes the later of the two times: with a record written at 10 s, a file last changed at 8 s is
// answered, one changed a nanosecond later is not.
std::optional<FileHashCache::Digest> FileHashCache::find(const QByteArray& relative,
                                                         const Identity& identity) const {
    const auto it =
        m_entries.find(std::string_view(relative.constData(), std::size_t(relative.size())));
    if (it == m_entries.end() || it->second.identity != identity)
        return std::nullopt;
    // A change within the last moments before the record was written may not have moved the
    // file's times: such an entry proves nothing.
    if (std::max(identity.modifiedNs, identity.changedNs) > m_writtenNs - kSettledNs)
        return std::nullopt;
    return it->second.digest;
}

// Leaves m_writtenNs alone, so in a cache that started empty (m_writtenNs 0) find does not return
// a present-day file's entry until the table has been saved and loaded again.
void FileHashCache::remember(const QByteArray& relative, const Identity& identity,
                             const Digest& digest) {
    m_entries.insert_or_assign(relative.toStdString(), Entry{identity, digest});
}

void FileHashCache::save(const QString& folder, const QByteArray& root) const {
    const qint64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    Writer writer;
    writer.raw(kMagic, sizeof kMagic);
    writer.number<qint64>(now);
    writer.bytes(root);
    writer.number<quint32>(quint32(m_entries.size()));
    // The order is that of the hash map, so equal tables may give different record bytes.
    for (const auto& [relative, entry] : m_entries) {
        writer.bytes(QByteArrayView(relative.data(), qsizetype(relative.size())));
        writer.number<qint64>(entry.identity.size);
        writer.number<qint64>(entry.identity.modifiedNs);
        writer.number<qint64>(entry.identity.changedNs);
        writer.number<quint64>(entry.identity.inode);
        writer.number<quint64>(entry.identity.device);
        writer.raw(entry.digest.data(), qsizetype(entry.digest.size()));
    }
    // Must come after the last field, since the digest is taken over all that the writer holds so
    // far.
    const Digest check = blake3Of(writer.result());
    writer.raw(check.data(), kCheckBytes);
    // Written beside its place and renamed over it, but not synced: after a crash the record is
    // at worst cut short or empty, which its check tells, and a cache that is lost costs time
    // only; a sync would cost every launch far more.
    QDir().mkpath(folder);
    const QString path = recordPath(folder, root);
    // Lies in the same folder as path, so the rename stays within one file system. If anything
    // below throws, the destructor removes the temporary file.
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    // The flush hands buffered bytes to the system before the rename; without it a write error
    // could surface only after the old record had been replaced.
    if (!file.open() || file.write(writer.result()) != writer.result().size() || !file.flush())
        throw FileSystemException(QStringLiteral("Cannot write file"), path, file.errorString());
    if (::rename(QFile::encodeName(file.fileName()).constData(),
                 QFile::encodeName(path).constData()) != 0)
        throw FileSystemException(QStringLiteral("Cannot write file"), path,
                                  QString::fromLocal8Bit(std::strerror(errno)));
    // The temporary name is gone after the rename, so the destructor has nothing to remove.
    file.setAutoRemove(false);
}

} // namespace vok
