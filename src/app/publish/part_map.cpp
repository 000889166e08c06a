/*
 * Keeps parts in insertion order, with an index from hash to list position and a running byte
 * total that insert and clear update together with the list.
 */
#include "publish/part_map.h"

namespace vok {

void PartMap::insert(const QString& hash, const QByteArray& content) {
    const auto found = m_index.constFind(hash);
    if (found != m_index.cend()) {
        Part& part = m_parts[*found];
        // A known hash keeps its position; replacing 10 bytes by 4 changes the total by -6.
        m_totalSize += content.size() - part.content.size();
        part.content = content;
        return;
    }
    m_index.insert(hash, m_parts.size());
    m_parts.append(Part{hash, content});
    m_totalSize += content.size();
}

QByteArray PartMap::value(const QString& hash) const {
    const auto found = m_index.constFind(hash);
    return found == m_index.cend() ? QByteArray() : m_parts[*found].content;
}

void PartMap::clear() {
    m_parts.clear();
    m_index.clear();
    m_totalSize = 0;
}

} // namespace vok
