/*
 * Serves parts of a slower store from copies in a folder here, and drops copies when their bytes
 * go over a bound. A read first tries the file here; if it is missing, one thread fetches it while
 * others wanting the same part or form wait, and the read then tries the file again. One mutex
 * guards the counts, the order of use, the known sizes and the list of copies under way. It is not
 * held while bytes come from the store, and the functions that take it themselves must be called
 * without it.
 */
#include "host/storage/cached_part_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <exception>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <blake3.h>

#include "host/storage/part_name.h"
#include "host/storage/storage_exception.h"

namespace vok::host {

namespace {

// Sizes known beyond this many (about 50 bytes each) are forgotten all at once: those asked for
// again are learnt again.
constexpr qsizetype kMostSizesKnown = 1 << 20;
// Tries to read a part that another thread's copy pushed out of the bound as soon as it came.
constexpr int kCopyTries = 3;

// The forms that have files of their own beside a part. Their sizes are added to the part's when
// the folder is counted at the start.
constexpr PartForm kCachedForms[] = {PartForm::brotli, PartForm::gzip};

// The bytes of a file of the cache and when it was written; none when it is not there.
std::optional<std::pair<qint64, qint64>> cachedFileStatus(int root, const QByteArray& path) {
    // The path is taken relative to the open folder root. Any failure of the call counts as the
    // file not being there.
    struct stat status {};
    if (::fstatat(root, path.constData(), &status, 0) != 0)
        return std::nullopt;
    return std::pair{qint64(status.st_size), qint64(status.st_mtim.tv_sec)};
}

// A part's copy on its way in: its temporary file, removed unless it was moved into place.
class IncomingCopy {
public:
    // mkstemp writes the name it chose over the X's in m_path, so from then on m_path is the real
    // file. It makes the file readable by its owner alone; the mode set afterwards lets the group
    // read it too.
    explicit IncomingCopy(const QString& folder)
        : m_path(QFile::encodeName(folder + QStringLiteral("/copy-XXXXXX"))) {
        m_fd = ::mkstemp(m_path.data());
        if (m_fd < 0)
            throw StorageException(QStringLiteral("Cannot create file"), folder, lastSystemError());
        ::fchmod(m_fd, 0640);
    }
    // Each half is skipped once place has dealt with it: the descriptor is -1 after the close, the
    // path empty after the rename. If the rename fails, the path is still set and the file is
    // removed.
    ~IncomingCopy() {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_path.isEmpty())
            ::unlink(m_path.constData());
    }
    // Two objects with one descriptor and one path would close and unlink twice.
    IncomingCopy(const IncomingCopy&) = delete;
    IncomingCopy& operator=(const IncomingCopy&) = delete;

    void append(QByteArrayView bytes) {
        while (!bytes.isEmpty()) {
            const ssize_t written = ::write(m_fd, bytes.data(), std::size_t(bytes.size()));
            // A signal that came before anything was written is no failure: the same bytes are
            // tried again. A write may also take fewer bytes than asked, so the loop goes on with
            // the rest.
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                fail(QStringLiteral("Cannot write file"));
            bytes = bytes.sliced(written);
        }
    }

    // Syncs the file and moves it to path under the folder open as root: the name never holds
    // less than the whole content, even after a power cut.
    void place(int root, const QByteArray& path) {
        // The sync must come before the rename: otherwise the name could reach the disk ahead of
        // the content.
        if (::fdatasync(m_fd) != 0)
            fail(QStringLiteral("Cannot sync file"));
        ::close(std::exchange(m_fd, -1));
        const QByteArray folder = path.left(path.indexOf('/'));
        // A folder that is already there is fine, as an earlier part may have made it.
        if (::mkdirat(root, folder.constData(), 0777) != 0 && errno != EEXIST)
            fail(QStringLiteral("Cannot create directory"));
        // A rename replaces the name in one step, so that a reader finds either no file or a whole
        // one.
        if (::renameat(AT_FDCWD, m_path.constData(), root, path.constData()) != 0)
            fail(QStringLiteral("Cannot move file"));
        // Tells the destructor that there is no temporary file left to remove.
        m_path.clear();
    }

private:
    [[noreturn]] void fail(const QString& message) const {
        throw StorageException(message, QFile::decodeName(m_path), lastSystemError());
    }

    QByteArray m_path;
    int m_fd = -1;
};

} // namespace

// A copy under way: those who ask for the same part meanwhile wait for its outcome.
struct CachedPartStore::Fill {
    // Waiters hold this through a shared pointer, as the entry in m_fills is gone by the time they
    // read the outcome. done turns true last, and failure, when set, counts before there.
    bool done = false;
    bool there = false;
    std::exception_ptr failure;
};

// Rebuilds the counts and the order of use from the files found in the folder. A negative bound
// becomes 0, which still leaves room for one copy, as the last one is not dropped.
CachedPartStore::CachedPartStore(PartStore& remote, const QString& folder, qint64 bytes)
    : m_remote(remote), m_local(folder),
      m_incoming(QDir(folder).filePath(QStringLiteral("incoming"))),
      m_bound(std::max<qint64>(bytes, 0)) {
    // What a process killed during a copy left is not a part; the files under parts' names are
    // whole (each was synced before it got its name).
    m_local.removeStrayUploads();
    // size is the part alone, the answer to a question about its size; bytes adds its forms and
    // counts against the bound.
    struct Found {
        QString hash;
        qint64 size = 0;
        qint64 bytes = 0;
        qint64 written = 0;
    };
    std::vector<Found> found;
    for (const QString& hash : m_local.hashes()) {
        const auto part =
            cachedFileStatus(m_local.rootDescriptor(), FilePartStore::relativePathOf(hash));
        // A file that cannot be looked at is left out of the counts.
        if (!part)
            continue;
        Found copy{hash, part->first, part->first, part->second};
        for (const PartForm form : kCachedForms)
            if (const auto kept = cachedFileStatus(m_local.rootDescriptor(),
                                                   FilePartStore::relativePathOf(hash, form)))
                copy.bytes += kept->first;
        found.push_back(copy);
    }
    // Read times are not written to the disk: the copies made last count as read last.
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.written < b.written; });
    // Goes from the oldest to the newest and puts each in front, so that the newest ends up first
    // and the oldest is the first to go.
    for (const Found& copy : found) {
        m_uses.push_front(copy.hash);
        // The iterator stays good while other entries of the list come, go or move, so the copy
        // can find its place in the order without a search.
        m_copies.insert(copy.hash, Copy{copy.bytes, m_uses.begin()});
        m_bytes += copy.bytes;
        m_sizes.insert(copy.hash, copy.size);
    }
    if (!found.empty())
        held(found.back().hash, 0, -1); // a smaller bound than before
}

CachedPartStore::~CachedPartStore() = default;

std::unique_ptr<PartStore> CachedPartStore::around(PartStore& parts, const QString& folder,
                                                   qint64 bytes) {
    if (parts.local())
        return nullptr;
    return std::make_unique<CachedPartStore>(parts, folder, bytes);
}

qint64 CachedPartStore::bytesHeld() const {
    // The reading calls change the count from other threads.
    const std::lock_guard lock(m_mutex);
    return m_bytes;
}

// m_mutex must be held. Forgetting the sizes drops no copies: a part that still has one gets its
// size from the file.
void CachedPartStore::rememberSize(const QString& hash, qint64 size) const {
    if (m_sizes.size() >= kMostSizesKnown)
        m_sizes.clear();
    m_sizes.insert(hash, size);
}

void CachedPartStore::touch(const QString& hash) const {
    const auto it = m_copies.constFind(hash);
    // splice moves the entry to the front without making a new one, so the iterator kept in the
    // copy stays good. A part without a copy is passed over, as another thread may have dropped it
    // meanwhile.
    if (it != m_copies.cend())
        m_uses.splice(m_uses.begin(), m_uses, it->use);
}

void CachedPartStore::held(const QString& hash, qint64 bytes, qint64 size) const {
    const std::lock_guard lock(m_mutex);
    auto it = m_copies.find(hash);
    if (it == m_copies.end()) {
        // A negative size means that the bytes belong to a copy that should be here already. If it
        // was dropped meanwhile, no entry is made for them.
        if (size < 0)
            return;
        m_uses.push_front(hash);
        it = m_copies.insert(hash, Copy{0, m_uses.begin()});
    } else {
        touch(hash);
    }
    // bytes may be negative, when a form is replaced by a smaller one.
    it->bytes += bytes;
    m_bytes += bytes;
    // The files go under the lock, so that a copy made again meanwhile is not taken with them.
    while (m_bytes > m_bound && m_uses.size() > 1) {
        // The copy just counted is at the front and one entry is left in any case, so it is not
        // dropped here. With a bound of 100 and copies of 60, 30 and 40, newest first, the 40 goes
        // and the loop stops at 90.
        const QString gone = m_uses.back();
        m_uses.pop_back();
        m_bytes -= m_copies.take(gone).bytes;
        m_local.remove(gone);
    }
}

// A known size is enough to say yes without a call to the store, even when the copy itself has
// been dropped.
bool CachedPartStore::contains(const QString& hash) const {
    return sizeAtHand(hash).has_value() || m_remote.contains(hash);
}

qint64 CachedPartStore::size(const QString& hash) const {
    if (const std::optional<qint64> known = sizeAtHand(hash))
        return *known;
    // A copy here whose size was forgotten (past the most sizes kept) tells it.
    if (const qint64 copied = m_local.size(hash); copied >= 0) {
        const std::lock_guard lock(m_mutex);
        rememberSize(hash, copied);
        return copied;
    }
    // A size not known here is learnt by copying the whole part, which a read that follows can
    // then use.
    if (!PartName::isValid(hash) || !fill(hash, PartForm::identity))
        return -1;
    // The copy has just noted the size, but another thread may have cleared the sizes since; then
    // the file is asked.
    return sizeAtHand(hash).value_or(m_local.size(hash));
}

// Looks in memory alone, with no call to the disk or the store. None means not known here, not
// that the part is missing.
std::optional<qint64> CachedPartStore::sizeAtHand(const QString& hash) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_sizes.constFind(hash);
    if (it == m_sizes.cend())
        return std::nullopt;
    return *it;
}

QDateTime CachedPartStore::storedAt(const QString& hash) const {
    // A copy's file tells when it was copied, not when the part was stored, so the store is asked.
    return m_remote.storedAt(hash);
}

std::unique_ptr<PartBatch> CachedPartStore::batch() {
    return m_remote.batch();
}

QStringList CachedPartStore::hashes() const {
    // The copies here may be just some of the store's parts.
    return m_remote.hashes();
}

bool CachedPartStore::verify(const QString& hash) const {
    // With a copy here, it is the copy that is checked, as reads are served from it.
    return m_local.contains(hash) ? m_local.verify(hash) : m_remote.verify(hash);
}

bool CachedPartStore::remove(const QString& hash) {
    {
        const std::lock_guard lock(m_mutex);
        m_sizes.remove(hash);
        if (const auto it = m_copies.constFind(hash); it != m_copies.cend()) {
            m_bytes -= it->bytes;
            // The place in the list goes first, as the iterator to it is in the entry erased next.
            m_uses.erase(it->use);
            m_copies.erase(it);
        }
        m_local.remove(hash);
    }
    // The lock is released by now, so that other threads do not wait for the store.
    return m_remote.remove(hash);
}

std::optional<QByteArray> CachedPartStore::read(const QString& hash, qint64 maxBytes) const {
    // Keeps a part known to be too large from being copied here for nothing. The size is tested
    // again below for one that was not known yet.
    if (const std::optional<qint64> known = sizeAtHand(hash); known && *known > maxBytes)
        return std::nullopt;
    const std::unique_ptr<PartReader> reader = openForm(hash, PartForm::identity);
    if (!reader || reader->size() > maxBytes)
        return std::nullopt;
    QByteArray content(reader->size(), Qt::Uninitialized);
    for (qint64 done = 0; done < content.size();) {
        // A read may give fewer bytes than asked. If it ends early, nothing is returned rather
        // than a partly filled array.
        const qint64 read = reader->readAt(done, content.data() + done, content.size() - done);
        if (read <= 0)
            return std::nullopt;
        done += read;
    }
    return content;
}

std::unique_ptr<PartReader> CachedPartStore::open(const QString& hash) const {
    return openForm(hash, PartForm::identity);
}

// The copy is made by one step and opened by the next, and in between another thread may push it
// out of the bound. That is why the two are repeated, up to kCopyTries times, before giving up.
std::unique_ptr<PartReader> CachedPartStore::openForm(const QString& hash, PartForm form) const {
    for (int tries = 0; tries < kCopyTries; ++tries) {
        // The outer optional says whether the question is settled here. A null reader inside it is
        // a final answer, given for an invalid name; an empty optional means that the part must be
        // copied first.
        if (std::optional<std::unique_ptr<PartReader>> reader = openAtHand(hash, form))
            return std::move(*reader);
        if (!fill(hash, form))
            return nullptr;
    }
    throw StorageException(QStringLiteral("Cannot keep a copy of a part"),
                           QDir(m_incoming).filePath(QStringLiteral("..")),
                           QStringLiteral("other copies pushed it out as soon as it came"));
}

std::optional<std::unique_ptr<PartReader>> CachedPartStore::openAtHand(const QString& hash,
                                                                       PartForm form) const {
    if (!PartName::isValid(hash))
        return std::unique_ptr<PartReader>();
    std::unique_ptr<PartReader> reader = m_local.openForm(hash, form);
    if (!reader)
        return std::nullopt;
    // The lock is taken after the file is opened, so that no thread waits for the disk.
    const std::lock_guard lock(m_mutex);
    touch(hash);
    return reader;
}

void CachedPartStore::keepForm(const QString& hash, PartForm form, QByteArrayView content) {
    // The store comes first: if it throws, nothing has been changed here.
    m_remote.keepForm(hash, form, content);
    // A form is kept here only beside a copy of its part, with which it is counted and dropped.
    if (!m_local.contains(hash))
        return;
    // Must be read before the new form is written, so that just the difference is counted: 800
    // bytes in place of 1000 count as -200.
    const qint64 before =
        cachedFileStatus(m_local.rootDescriptor(), FilePartStore::relativePathOf(hash, form))
            .value_or(std::pair<qint64, qint64>{0, 0})
            .first;
    try {
        m_local.keepForm(hash, form, content);
    } catch (const FileSystemException&) {
        return; // kept in the store: read from there when next asked for
    }
    held(hash, content.size() - before, -1);
}

bool CachedPartStore::fill(const QString& hash, PartForm form) const {
    // The digit of the form sets the part and each of its forms apart, so that the copy of a form
    // can ask for its part without waiting for itself.
    const QString key = hash + QChar(u'0' + int(form));
    std::unique_lock lock(m_mutex);
    std::shared_ptr<Fill> fill = m_fills.value(key);
    if (fill) {
        // All copies share one condition variable, so a thread may be woken by another's end and
        // has to look at its own.
        m_filled.wait(lock, [&fill] { return fill->done; });
    } else {
        fill = std::make_shared<Fill>();
        m_fills.insert(key, fill);
        // Besides letting other threads go on, this is needed because the copy takes the same
        // mutex itself, and locking it twice would hang.
        lock.unlock();
        try {
            fill->there = copy(hash, form);
        } catch (...) {
            // Whatever goes wrong is kept, so that the steps below still run and the waiters are
            // released.
            fill->failure = std::current_exception();
        }
        lock.lock();
        fill->done = true;
        // With the entry gone, the next to ask starts afresh, after a failure too.
        m_fills.remove(key);
        m_filled.notify_all();
    }
    // The thread that copied and those that waited all get the same exception.
    if (fill->failure)
        std::rethrow_exception(fill->failure);
    return fill->there;
}

bool CachedPartStore::copy(const QString& hash, PartForm form) const {
    if (!PartName::isValid(hash))
        return false;
    if (form != PartForm::identity) {
        // A form is kept beside its part, and goes with it.
        if (!m_local.contains(hash) && !fill(hash, PartForm::identity))
            return false;
        // A form is gathered in memory and handed over whole, while a part goes to its file piece
        // by piece.
        QByteArray content;
        if (!m_remote.copyTo(hash, form, [&content](QByteArrayView bytes) { content += bytes; }))
            return false;
        const QByteArray path = FilePartStore::relativePathOf(hash, form);
        const qint64 before = cachedFileStatus(m_local.rootDescriptor(), path)
                                  .value_or(std::pair<qint64, qint64>{0, 0})
                                  .first;
        m_local.keepForm(hash, form, content);
        held(hash, content.size() - before, -1);
        return true;
    }
    // Removes its file on every way out before it is placed: the part not in the store, a wrong
    // hash or an exception.
    IncomingCopy incoming(m_incoming);
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    qint64 size = 0;
    const bool there = m_remote.copyTo(hash, form, [&](QByteArrayView bytes) {
        blake3_hasher_update(&hasher, bytes.data(), std::size_t(bytes.size()));
        incoming.append(bytes);
        size += bytes.size();
    });
    if (!there)
        return false;
    // Must come before the file gets its name, as a file found under a part's name is served
    // without being hashed again.
    if (const QString actual = PartName::of(hasher); actual != hash)
        throw StorageException(QStringLiteral("The store gave a part whose content is another's"),
                               hash, QStringLiteral("it hashes to %1").arg(actual));
    incoming.place(m_local.rootDescriptor(), FilePartStore::relativePathOf(hash));
    {
        // The lock ends with this block, as the call after it takes the same mutex.
        const std::lock_guard lock(m_mutex);
        rememberSize(hash, size);
    }
    // The size is given twice: once as the bytes to count, and once to allow a new entry for the
    // copy.
    held(hash, size, size);
    return true;
}

} // namespace vok::host
