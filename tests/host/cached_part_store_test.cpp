#include <array>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <blake3.h>
#include <gtest/gtest.h>

#include "host/storage/cached_part_store.h"
#include "host/storage/storage_exception.h"
#include "support/wait.h"

namespace vok::host {
namespace {

QString cacheTestNameOf(const QByteArray& content) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, content.constData(), static_cast<size_t>(content.size()));
    std::array<uint8_t, BLAKE3_OUT_LEN> digest{};
    blake3_hasher_finalize(&hasher, digest.data(), digest.size());
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest.data()), BLAKE3_OUT_LEN).toHex());
}

// A store on "another machine", in memory, that counts every call made to it and can hold its
// copies until told, or fail one half-way.
class CountingRemoteStore final : public PartStore {
public:
    QString add(const QByteArray& content) {
        const QString name = cacheTestNameOf(content);
        const std::lock_guard lock(m_mutex);
        m_parts.insert(name, content);
        return name;
    }
    int calls() const { return m_calls; }
    int copies() const { return m_copies; }
    // Copies wait until release() once this is set; each one that starts is counted in waiting.
    void hold() { m_held = true; }
    void release() {
        {
            const std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_wake.notify_all();
    }
    int waiting() const { return m_waiting; }
    // The next copy hands this many bytes and then fails.
    void failAfter(qsizetype bytes) { m_failAfter = bytes; }
    // The next copy hands other content than the part's.
    void corruptNext() { m_corrupt = true; }

    bool contains(const QString& hash) const override {
        ++m_calls;
        const std::lock_guard lock(m_mutex);
        return m_parts.contains(hash);
    }
    qint64 size(const QString& hash) const override {
        ++m_calls;
        const std::lock_guard lock(m_mutex);
        return m_parts.contains(hash) ? m_parts.value(hash).size() : -1;
    }
    QDateTime storedAt(const QString&) const override {
        ++m_calls;
        return {};
    }
    std::unique_ptr<PartBatch> batch() override { return nullptr; }
    QStringList hashes() const override {
        ++m_calls;
        const std::lock_guard lock(m_mutex);
        return m_parts.keys();
    }
    bool verify(const QString& hash) const override { return contains(hash); }
    bool remove(const QString& hash) override {
        ++m_calls;
        const std::lock_guard lock(m_mutex);
        m_forms.remove(hash + ".br");
        m_forms.remove(hash + ".gz");
        return m_parts.remove(hash);
    }
    std::optional<QByteArray> read(const QString& hash, qint64) const override {
        ++m_calls;
        const std::lock_guard lock(m_mutex);
        return m_parts.contains(hash) ? std::optional(m_parts.value(hash)) : std::nullopt;
    }
    std::unique_ptr<PartReader> open(const QString&) const override {
        ++m_calls;
        ADD_FAILURE() << "the cache reads a part through copyTo";
        return nullptr;
    }
    std::unique_ptr<PartReader> openForm(const QString&, PartForm) const override {
        ++m_calls;
        ADD_FAILURE() << "the cache reads a form through copyTo";
        return nullptr;
    }
    void keepForm(const QString& hash, PartForm form, QByteArrayView content) override {
        ++m_calls;
        const std::lock_guard lock(m_mutex);
        m_forms.insert(hash + (form == PartForm::brotli ? ".br" : ".gz"), content.toByteArray());
    }
    bool local() const override { return false; }
    std::optional<qint64> sizeAtHand(const QString&) const override {
        ADD_FAILURE() << "nothing of this store is at hand";
        return std::nullopt;
    }
    bool copyTo(const QString& hash, PartForm form,
                const std::function<void(QByteArrayView)>& sink) const override {
        ++m_calls;
        ++m_copies;
        QByteArray content;
        {
            std::unique_lock lock(m_mutex);
            ++m_waiting;
            m_wake.wait(lock, [this] { return !m_held; });
            const QString key = form == PartForm::identity
                                    ? hash
                                    : hash + (form == PartForm::brotli ? QStringLiteral(".br")
                                                                       : QStringLiteral(".gz"));
            const auto& from = form == PartForm::identity ? m_parts : m_forms;
            if (!from.contains(key))
                return false;
            content = from.value(key);
        }
        if (m_corrupt.exchange(false))
            content[0] = char(content[0] ^ 1);
        if (const qsizetype fail = m_failAfter.exchange(-1); fail >= 0) {
            sink(QByteArrayView(content).first(fail));
            throw StorageException(QStringLiteral("The object store refused a GET call"), hash,
                                   QStringLiteral("connection reset"));
        }
        // In two pieces, as an object store gives a large one.
        const qsizetype half = content.size() / 2;
        sink(QByteArrayView(content).first(half));
        sink(QByteArrayView(content).sliced(half));
        return true;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_wake;
    QHash<QString, QByteArray> m_parts;
    QHash<QString, QByteArray> m_forms;
    mutable std::atomic_int m_calls{0};
    mutable std::atomic_int m_copies{0};
    mutable std::atomic_int m_waiting{0};
    bool m_held = false;
    mutable std::atomic<qsizetype> m_failAfter{-1};
    mutable std::atomic_bool m_corrupt{false};
};

QByteArray readAll(PartReader& reader) {
    QByteArray content(reader.size(), Qt::Uninitialized);
    for (qint64 done = 0; done < content.size();) {
        const qint64 read = reader.readAt(done, content.data() + done, content.size() - done);
        if (read <= 0)
            return "(unreadable)";
        done += read;
    }
    return content;
}

QByteArray filled(char c, qsizetype size) {
    return QByteArray(size, c);
}

class CachedPartStoreTest : public ::testing::Test {
protected:
    // The files under the cache's folder that hold parts or forms (not what is on its way in).
    qint64 bytesOnDisk() const {
        qint64 bytes = 0;
        for (const QFileInfo& folder :
             QDir(m_folder.path()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (folder.fileName() != QStringLiteral("incoming"))
                for (const QFileInfo& file : QDir(folder.filePath()).entryInfoList(QDir::Files))
                    bytes += file.size();
        return bytes;
    }
    QStringList incoming() const {
        return QDir(m_folder.filePath("incoming")).entryList(QDir::Files | QDir::Hidden);
    }
    bool atHand(const CachedPartStore& cache, const QString& part) const {
        return cache.openAtHand(part, PartForm::identity).has_value();
    }

    QTemporaryDir m_folder;
    CountingRemoteStore m_remote;
};

// The cache is for stores on another machine only: a folder of parts is served as it is.
TEST_F(CachedPartStoreTest, OnlyAStoreOnAnotherMachineIsCached) {
    QTemporaryDir folder;
    FilePartStore parts(folder.path());
    EXPECT_EQ(CachedPartStore::around(parts, m_folder.path(), 1 << 20), nullptr);
    EXPECT_NE(CachedPartStore::around(m_remote, m_folder.path(), 1 << 20), nullptr);
}

// A first read costs one call to the store, which gives the part's size too; the reads after
// it (sizes, readers, whole reads) make none and come from a file here, which sendfile sends.
TEST_F(CachedPartStoreTest, AColdReadCostsOneCallAndAWarmOneNone) {
    const QByteArray content = filled('a', 300'000);
    const QString part = m_remote.add(content);
    CachedPartStore cache(m_remote, m_folder.path(), 1 << 20);
    EXPECT_FALSE(cache.sizeAtHand(part).has_value());
    EXPECT_FALSE(atHand(cache, part));
    EXPECT_EQ(m_remote.calls(), 0);

    EXPECT_EQ(cache.size(part), content.size());
    EXPECT_EQ(m_remote.calls(), 1);
    EXPECT_EQ(m_remote.copies(), 1);

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cache.sizeAtHand(part), content.size());
        EXPECT_EQ(cache.size(part), content.size());
        EXPECT_TRUE(cache.contains(part));
        std::optional<std::unique_ptr<PartReader>> reader =
            cache.openAtHand(part, PartForm::identity);
        ASSERT_TRUE(reader && *reader);
        EXPECT_GE((*reader)->descriptor(), 0);
        EXPECT_EQ(readAll(**reader), content);
        EXPECT_EQ(readAll(*cache.open(part)), content);
        EXPECT_EQ(cache.read(part, 1 << 20), content);
    }
    EXPECT_EQ(m_remote.calls(), 1);
}

// A part the store does not have is told as missing, and is not remembered as missing: it may
// be uploaded later.
TEST_F(CachedPartStoreTest, APartTheStoreLacksIsMissingUntilItComes) {
    const QByteArray content = "later";
    const QString part = cacheTestNameOf(content);
    CachedPartStore cache(m_remote, m_folder.path(), 1 << 20);
    EXPECT_EQ(cache.size(part), -1);
    EXPECT_EQ(cache.open(part), nullptr);
    m_remote.add(content);
    EXPECT_EQ(cache.size(part), content.size());
    EXPECT_EQ(readAll(*cache.open(part)), content);
}

// The copies take at most the bound: the least recently read go first, and a read (not only a
// copy) counts as a use.
TEST_F(CachedPartStoreTest, TheLeastRecentlyReadCopiesGoFirstWithinTheBound) {
    const QString a = m_remote.add(filled('a', 1000));
    const QString b = m_remote.add(filled('b', 1000));
    const QString c = m_remote.add(filled('c', 1000));
    const QString d = m_remote.add(filled('d', 1000));
    CachedPartStore cache(m_remote, m_folder.path(), 3000);
    for (const QString& part : {a, b, c})
        ASSERT_NE(cache.open(part), nullptr);
    ASSERT_TRUE(atHand(cache, a)); // a is now read after b and c
    ASSERT_NE(cache.open(d), nullptr);
    EXPECT_TRUE(atHand(cache, a));
    EXPECT_FALSE(atHand(cache, b));
    EXPECT_TRUE(atHand(cache, c));
    EXPECT_TRUE(atHand(cache, d));
    EXPECT_EQ(cache.bytesHeld(), 3000);
    EXPECT_EQ(bytesOnDisk(), 3000);
    // A size stays known after its copy went.
    const int calls = m_remote.calls();
    EXPECT_EQ(cache.sizeAtHand(b), 1000);
    EXPECT_EQ(m_remote.calls(), calls);
    // The looks above read a, c and d in that order: read again, b comes back and a goes.
    ASSERT_NE(cache.open(b), nullptr);
    EXPECT_FALSE(atHand(cache, a));
    EXPECT_TRUE(atHand(cache, c));
    EXPECT_EQ(bytesOnDisk(), 3000);
}

// Many parts through a small cache: the files on disk never pass the bound, whatever the order.
TEST_F(CachedPartStoreTest, TheBoundHoldsOverManyReads) {
    std::vector<QString> parts;
    for (int i = 0; i < 20; ++i)
        parts.push_back(m_remote.add(filled(char('a' + i), 500 + 100 * i)));
    CachedPartStore cache(m_remote, m_folder.path(), 4000);
    for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < parts.size(); i += 1 + round) {
            ASSERT_NE(cache.open(parts[i]), nullptr);
            EXPECT_LE(bytesOnDisk(), 4000);
            EXPECT_EQ(bytesOnDisk(), cache.bytesHeld());
        }
}

// A part larger than the whole bound is still served from a file here, held alone until the
// next copy.
TEST_F(CachedPartStoreTest, APartLargerThanTheBoundIsHeldAlone) {
    const QString small = m_remote.add(filled('s', 100));
    const QString large = m_remote.add(filled('l', 5000));
    CachedPartStore cache(m_remote, m_folder.path(), 1000);
    ASSERT_NE(cache.open(small), nullptr);
    const std::unique_ptr<PartReader> reader = cache.open(large);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(readAll(*reader), filled('l', 5000));
    EXPECT_FALSE(atHand(cache, small));
    EXPECT_EQ(bytesOnDisk(), 5000);
    ASSERT_NE(cache.open(small), nullptr);
    EXPECT_FALSE(atHand(cache, large));
    EXPECT_EQ(readAll(*reader), filled('l', 5000)); // an open reader keeps its file
}

// Requests for one part that is not here yet, at once from several threads, wait for one copy.
TEST_F(CachedPartStoreTest, ConcurrentColdReadsShareOneCopy) {
    const QByteArray content = filled('x', 100'000);
    const QString part = m_remote.add(content);
    CachedPartStore cache(m_remote, m_folder.path(), 1 << 20);
    m_remote.hold();
    std::vector<std::future<QByteArray>> reads;
    for (int i = 0; i < 4; ++i)
        reads.push_back(std::async(std::launch::async, [&cache, part, i] {
            if (i % 2 == 0)
                return QByteArray::number(cache.size(part));
            const std::unique_ptr<PartReader> reader = cache.open(part);
            return reader ? readAll(*reader) : QByteArray("(none)");
        }));
    const bool started = test::waitUntil([this] { return m_remote.waiting() >= 1; });
    // The other three wait for that copy: one of their own would show as waiting in the store.
    const bool another = test::waitUntil([this] { return m_remote.waiting() > 1; }, 200);
    m_remote.release();
    ASSERT_TRUE(started);
    EXPECT_FALSE(another) << m_remote.waiting() << " copies at once";
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(reads[std::size_t(i)].get(),
                  i % 2 == 0 ? QByteArray::number(content.size()) : content);
    EXPECT_EQ(m_remote.copies(), 1);
}

// A copy that fails half-way, or whose content is not the part's, leaves nothing under the
// part's name nor on its way in; the next read copies it again.
TEST_F(CachedPartStoreTest, ATornCopyLeavesNothing) {
    const QByteArray content = filled('t', 50'000);
    const QString part = m_remote.add(content);
    CachedPartStore cache(m_remote, m_folder.path(), 1 << 20);
    m_remote.failAfter(20'000);
    EXPECT_THROW(cache.open(part), StorageException);
    EXPECT_FALSE(atHand(cache, part));
    EXPECT_FALSE(cache.sizeAtHand(part).has_value());
    m_remote.corruptNext();
    EXPECT_THROW(cache.size(part), StorageException);
    EXPECT_FALSE(atHand(cache, part));
    EXPECT_EQ(bytesOnDisk(), 0);
    EXPECT_EQ(incoming(), QStringList());
    EXPECT_EQ(readAll(*cache.open(part)), content);
}

// A process killed during a copy leaves its temporary file: the next start removes it, and
// trusts the copies under parts' names, which it serves without a call to the store.
TEST_F(CachedPartStoreTest, ARestartKeepsTheCopiesAndDropsWhatWasOnItsWayIn) {
    const QByteArray content = filled('r', 40'000);
    const QString part = m_remote.add(content);
    {
        CachedPartStore cache(m_remote, m_folder.path(), 1 << 20);
        ASSERT_NE(cache.open(part), nullptr);
    }
    QFile torn(m_folder.filePath("incoming/copy-abcdef"));
    ASSERT_TRUE(torn.open(QIODevice::WriteOnly));
    torn.write(content.left(100));
    torn.close();
    const int calls = m_remote.calls();
    CachedPartStore cache(m_remote, m_folder.path(), 1 << 20);
    EXPECT_EQ(incoming(), QStringList());
    EXPECT_EQ(cache.sizeAtHand(part), content.size());
    EXPECT_EQ(readAll(*cache.open(part)), content);
    EXPECT_EQ(cache.bytesHeld(), content.size());
    EXPECT_EQ(m_remote.calls(), calls);
}

// A compressed form is copied like its part and kept beside it; keeping a form puts it in the
// store and here; both go with the part's copy, and a removal takes the part everywhere.
TEST_F(CachedPartStoreTest, FormsAreCachedBesideTheirPart) {
    const QByteArray content = filled('f', 8000);
    const QString part = m_remote.add(content);
    CachedPartStore cache(m_remote, m_folder.path(), 1 << 20);
    EXPECT_EQ(cache.openForm(part, PartForm::brotli), nullptr); // not made yet
    cache.keepForm(part, PartForm::brotli, "brotli form");
    const int calls = m_remote.calls();
    EXPECT_EQ(readAll(*cache.openForm(part, PartForm::brotli)), "brotli form");
    EXPECT_EQ(m_remote.calls(), calls);
    EXPECT_EQ(cache.bytesHeld(), content.size() + 11);

    // Another instance copies the form from the store.
    QTemporaryDir other;
    CachedPartStore second(m_remote, other.path(), 1 << 20);
    EXPECT_EQ(readAll(*second.openForm(part, PartForm::brotli)), "brotli form");
    EXPECT_TRUE(second.openAtHand(part, PartForm::identity).has_value());
    EXPECT_EQ(second.bytesHeld(), content.size() + 11);

    EXPECT_TRUE(cache.remove(part));
    EXPECT_FALSE(cache.sizeAtHand(part).has_value());
    EXPECT_FALSE(atHand(cache, part));
    EXPECT_EQ(cache.bytesHeld(), 0);
    EXPECT_EQ(bytesOnDisk(), 0);
    EXPECT_FALSE(m_remote.contains(part));
}

} // namespace
} // namespace vok::host
