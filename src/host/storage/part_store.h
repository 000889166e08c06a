#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "host/storage/storage_exception.h"

namespace vok::host {

// How a part's content is sent: as it is, or in a compressed form made from it that the store
// keeps beside the part.
enum class PartForm { identity, brotli, gzip };

// One chunk's worth of parts on their way into a store: each part streams in and is checked
// against its name as it arrives; commit puts them all in place at once.
class PartBatch {
public:
    virtual ~PartBatch() = default;
    // Starts a part. Given a name (the lowercase hex of the BLAKE3 hash of its content), the
    // part must have it; without one, the part is named by what it holds.
    virtual void begin(const QString& expectedHash = {}) = 0;
    // The next bytes of the part begun last.
    virtual void append(QByteArrayView bytes) = 0;
    // Ends the part begun last and gives its name. Throws, and keeps nothing of it, when its
    // content does not hash to the name it was begun with.
    virtual QString end() = 0;
    // Makes the parts ended so far durable and findable by their names: a part whose name is
    // in the store already is left as it was. What was not committed when the batch goes is
    // dropped.
    virtual void commit() = 0;
};

// Reads one part's content from any offset, for serving it.
class PartReader {
public:
    virtual ~PartReader() = default;
    // Up to size bytes from offset into data; the count read, 0 at the end, -1 on a failure.
    virtual qint64 readAt(qint64 offset, char* data, qint64 size) = 0;
    // The open file that holds the part, for sending it without copying it through memory
    // (sendfile); -1 when the part is not in a file of its own.
    virtual int descriptor() const { return -1; }
    // The bytes there are to read; -1 when that cannot be told.
    virtual qint64 size() const = 0;
};

// Where the content of published parts is kept, by name. A part in the store always holds the
// content that hashes to its name, whole: never half a part, never a part under a wrong name,
// whatever happens to the process while it is written.
class PartStore {
public:
    virtual ~PartStore() = default;
    virtual bool contains(const QString& hash) const = 0;
    // The size of the part in bytes; -1 when it is not there.
    virtual qint64 size(const QString& hash) const = 0;
    // When the part was put in the store; invalid when it is not there.
    virtual QDateTime storedAt(const QString& hash) const = 0;
    virtual std::unique_ptr<PartBatch> batch() = 0;
    // Every part's name, in no particular order.
    virtual QStringList hashes() const = 0;
    // Whether the part's content still hashes to its name (for checks after a crash).
    virtual bool verify(const QString& hash) const = 0;
    // Removes the part and its compressed forms; false when the part was not there.
    virtual bool remove(const QString& hash) = 0;
    // The part's content when it holds at most maxBytes; none when it is not there or larger.
    virtual std::optional<QByteArray> read(const QString& hash, qint64 maxBytes) const = 0;
    // A reader of the part; null when it is not there. Throws StorageException, with the path
    // and the system's reason, when it is there and cannot be opened.
    virtual std::unique_ptr<PartReader> open(const QString& hash) const = 0;

    // The compressed forms of parts (brotli or gzip), kept beside them: not parts themselves,
    // never among the hashes, and removed with their part. A form is written whole or not at
    // all, but not synced, since it can be made again: after a crash one may be empty or torn,
    // so whoever reads it checks it first.
    // A reader of the part in that form (identity: the part itself); null when it is not kept.
    virtual std::unique_ptr<PartReader> openForm(const QString& hash, PartForm form) const = 0;
    // Keeps content as that form of the part, in place of what was kept; nothing when the part
    // is not there. Throws StorageException when it cannot be written.
    virtual void keepForm(const QString& hash, PartForm form, QByteArrayView content) = 0;

    // Whether every call answers from this machine. The calls of a store on another machine (an
    // object store) wait on the network: a service serves such a store through a cache on its
    // own disk (CachedPartStore).
    virtual bool local() const { return true; }
    // For the event loops, which must not wait on the network: size(hash) when this machine can
    // tell it at once; none when that would wait on another machine.
    virtual std::optional<qint64> sizeAtHand(const QString& hash) const { return size(hash); }
    // openForm(hash, form) likewise: none when the part (or form) is not on this machine.
    virtual std::optional<std::unique_ptr<PartReader>> openAtHand(const QString& hash,
                                                                  PartForm form) const {
        return openForm(hash, form);
    }
    // Hands the whole content of the part in that form to sink, in order, a piece at a time,
    // with as few calls to where it is kept as can be; false when it is not kept. Throws
    // StorageException when it cannot be read whole (sink may have had some of it then).
    virtual bool copyTo(const QString& hash, PartForm form,
                        const std::function<void(QByteArrayView)>& sink) const {
        const std::unique_ptr<PartReader> reader = openForm(hash, form);
        if (!reader)
            return false;
        const qint64 size = reader->size();
        std::vector<char> piece(std::size_t(1) << 20);
        for (qint64 at = 0; at < size;) {
            const qint64 read =
                reader->readAt(at, piece.data(), std::min(qint64(piece.size()), size - at));
            if (read <= 0)
                throw StorageException(QStringLiteral("Cannot read a part"), hash,
                                       read < 0 ? lastSystemError()
                                                : QStringLiteral("it is shorter than it was"));
            sink(QByteArrayView(piece.data(), read));
            at += read;
        }
        return true;
    }
};

} // namespace vok::host
