#pragma once

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>

#include <QHash>
#include <QString>

#include "host/storage/file_part_store.h"
#include "host/storage/part_store.h"

namespace vok::host {

// A store on another machine (an object store) seen through copies of its parts on this
// machine's disk, for serving: a part read once is read from a file of its own from then on,
// sent by sendfile, without a call to the store.
//
// A part missing here is copied whole from the store (see PartStore::copyTo: one GET for a part
// of up to a piece) into a temporary file, checked against its name, synced and renamed into
// place, so that a file under a part's name always holds the whole part: a process killed on
// the way leaves a temporary file, which the next start removes, and the copies found then are
// trusted. A part's compressed forms are kept beside it and go with it. The copies take at most
// the bound given (or one part, when a part is larger): the least recently read go first.
// Several threads asking for one missing part at once share one copy.
//
// Parts never change (a part's name is its content), so nothing kept here is ever stale: a
// part's size, once known, is kept (beside the copies, in memory) until the part is removed
// through this store. Uploads go to the store itself.
class CachedPartStore final : public PartStore {
public:
    // Makes folder when it is missing; throws FileSystemException when it cannot.
    CachedPartStore(PartStore& remote, const QString& folder, qint64 bytes);
    ~CachedPartStore() override;
    CachedPartStore(const CachedPartStore&) = delete;
    CachedPartStore& operator=(const CachedPartStore&) = delete;

    // A cache of parts in folder when they are on another machine; null when they are here.
    static std::unique_ptr<PartStore> around(PartStore& parts, const QString& folder, qint64 bytes);

    bool contains(const QString& hash) const override;
    // Copies the part here when its size is not known yet.
    qint64 size(const QString& hash) const override;
    QDateTime storedAt(const QString& hash) const override;
    std::unique_ptr<PartBatch> batch() override;
    QStringList hashes() const override;
    bool verify(const QString& hash) const override;
    bool remove(const QString& hash) override;
    std::optional<QByteArray> read(const QString& hash, qint64 maxBytes) const override;
    std::unique_ptr<PartReader> open(const QString& hash) const override;
    // Copies the part (or form) here first when it is not; the reader is always of a file here.
    std::unique_ptr<PartReader> openForm(const QString& hash, PartForm form) const override;
    void keepForm(const QString& hash, PartForm form, QByteArrayView content) override;
    bool local() const override { return false; }
    std::optional<qint64> sizeAtHand(const QString& hash) const override;
    std::optional<std::unique_ptr<PartReader>> openAtHand(const QString& hash,
                                                          PartForm form) const override;

    // The bytes of the copies here now.
    qint64 bytesHeld() const;

private:
    struct Copy {
        qint64 bytes = 0; // of the part and its forms kept here
        std::list<QString>::iterator use;
    };
    struct Fill;

    // Has the part (or form) copied here, or waits for the copy that another thread makes;
    // false when the store does not have it.
    bool fill(const QString& hash, PartForm form) const;
    bool copy(const QString& hash, PartForm form) const;
    // Counts bytes more for the part's copy (made when new) and takes away the least recently
    // read copies beyond the bound; m_mutex not held.
    void held(const QString& hash, qint64 bytes, qint64 size) const;
    // Marks the part's copy as read now; m_mutex held.
    void touch(const QString& hash) const;
    void rememberSize(const QString& hash, qint64 size) const;

    PartStore& m_remote;
    mutable FilePartStore m_local; // copies are made and dropped by the reading calls
    QString m_incoming;
    qint64 m_bound;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_filled;
    mutable QHash<QString, Copy> m_copies;
    mutable std::list<QString> m_uses; // the copies' parts, most recently read first
    mutable qint64 m_bytes = 0;
    mutable QHash<QString, qint64> m_sizes;
    mutable QHash<QString, std::shared_ptr<Fill>> m_fills; // under way, by part and form
};

} // namespace vok::host
