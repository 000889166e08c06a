#pragma once

#include <QString>

#include "host/storage/part_store.h"

namespace vok::host {

// Parts as files on one machine: root/ab/cdef… for the part named abcdef…. A part is written
// to a temporary file under root/incoming, its hash worked out as it arrives, and moved into
// place by a rename once its batch is committed and synced (a batch holds one file open at a
// time, whatever number of parts it holds); a crash leaves at worst stray temporary files,
// which the service removes when it starts. Files are in place as they are, so a release tree
// can hard-link to them. A part's compressed forms are files beside it: root/ab/cdef….br and
// root/ab/cdef….gz.
class FilePartStore final : public PartStore {
public:
    // Makes root and its folders when they are missing; throws FileSystemException when it
    // cannot.
    explicit FilePartStore(QString root);
    ~FilePartStore() override;
    FilePartStore(const FilePartStore&) = delete;
    FilePartStore& operator=(const FilePartStore&) = delete;

    bool contains(const QString& hash) const override;
    qint64 size(const QString& hash) const override;
    QDateTime storedAt(const QString& hash) const override;
    std::unique_ptr<PartBatch> batch() override;
    QStringList hashes() const override;
    bool verify(const QString& hash) const override;
    bool remove(const QString& hash) override;
    std::optional<QByteArray> read(const QString& hash, qint64 maxBytes) const override;
    std::unique_ptr<PartReader> open(const QString& hash) const override;
    std::unique_ptr<PartReader> openForm(const QString& hash, PartForm form) const override;
    void keepForm(const QString& hash, PartForm form, QByteArrayView content) override;

    // The file that holds the part named hash (whether or not it is there).
    QString pathOf(const QString& hash) const;
    // The same relative to the store's folder, and that folder open (for the *at calls, which
    // look up two names instead of a whole path: a release tree links tens of thousands).
    static QByteArray relativePathOf(const QString& hash);
    // The same for a form of the part.
    static QByteArray relativePathOf(const QString& hash, PartForm form);
    int rootDescriptor() const { return m_rootFd; }
    // Removes the temporary files of uploads that never ended: for the service as it starts,
    // never beside a running one.
    void removeStrayUploads();

private:
    QString m_root;
    int m_rootFd = -1;
    int m_incomingFd = -1; // where parts arrive, open for the syncs of each commit
};

} // namespace vok::host
