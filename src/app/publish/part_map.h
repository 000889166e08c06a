#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

namespace vok {

// The parts of one launch: file contents found by the hex text of their BLAKE3 hash, kept in
// the order in which they were first put in, because the upload of missing parts goes through
// them in that order.
class PartMap {
public:
    struct Part {
        QString hash;
        QByteArray content;
    };

    // Puts content under hash. A hash that is already present keeps its place; its content is
    // replaced (equal hashes mean equal content, so nothing visible changes).
    void insert(const QString& hash, const QByteArray& content);

    bool contains(const QString& hash) const { return m_index.contains(hash); }
    // The content under hash, or an empty array when there is none.
    QByteArray value(const QString& hash) const;

    qsizetype size() const { return m_parts.size(); }
    bool isEmpty() const { return m_parts.isEmpty(); }
    // The sum of the contents' lengths, in bytes.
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
