#pragma once

#include <memory>

#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace vok::host {

// One chunk's worth of parts on their way into a store: each part streams in and is checked
// against its name as it arrives; commit puts them all in place at once.
class PartBatch {
public:
    virtual ~PartBatch() = default;
    // Starts the part named hash (the lowercase hex of the BLAKE3 hash of its content).
    virtual void begin(const QString& hash) = 0;
    // The next bytes of the part begun last.
    virtual void append(QByteArrayView bytes) = 0;
    // Ends the part begun last. Throws, and keeps nothing of it, when its content does not hash
    // to its name.
    virtual void end() = 0;
    // Makes the parts ended so far durable and findable by their names. What was not committed
    // when the batch goes is dropped.
    virtual void commit() = 0;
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
    virtual std::unique_ptr<PartBatch> batch() = 0;
    // Every part's name, in no particular order.
    virtual QStringList hashes() const = 0;
    // Whether the part's content still hashes to its name (for checks after a crash).
    virtual bool verify(const QString& hash) const = 0;
    // Removes the part; false when it was not there.
    virtual bool remove(const QString& hash) = 0;
};

} // namespace vok::host
