#pragma once

#include <QHash>
#include <QList>
#include <QString>

namespace vok {

// The parts of one launch: where each distinct file content lies, found by the hex text of its
// BLAKE3 hash, kept in the order in which they were first put in, because the upload of missing
// parts goes through them in that order. Contents are not held: a part is read from its file
// when its chunk is packed, so a launch's memory does not grow with the site.
class PartMap {
public:
    struct Part {
        QString hash;
        // The first file found with this content, and its length when it was hashed.
        QString path;
        qint64 size = 0;
    };

    // Puts a part in. A hash that is already present keeps its place and its file (equal hashes
    // mean equal content, so any of the files will do).
    void insert(Part part);

    bool contains(const QString& hash) const { return m_index.contains(hash); }
    // The part under hash, or nullptr when there is none.
    const Part* find(const QString& hash) const;

    qsizetype size() const { return m_parts.size(); }
    bool isEmpty() const { return m_parts.isEmpty(); }
    // The sum of the parts' lengths, in bytes.
    qint64 totalSize() const { return m_totalSize; }
    void clear();

    // The parts in insertion order.
    const QList<Part>& parts() const { return m_parts; }
    QList<Part>::const_iterator begin() const { return m_parts.cbegin(); }
    QList<Part>::const_iterator end() const { return m_parts.cend(); }

private:
    QList<Part> m_parts;
    QHash<QString, qsizetype> m_index;
    qint64 m_totalSize = 0;
};

} // namespace vok
