/*
 * Keeps the list of parts, the index by hash and the running total in step.
 */
#include "protocol/part_map.h"

namespace vok {

void PartMap::insert(Part part) {
    if (m_index.contains(part.hash))
        return;
    m_index.insert(part.hash, m_parts.size());
    m_totalSize += part.size;
    m_parts.append(std::move(part));
}

// The pointer leads into the list, so a later insert or clear may leave it dangling.
const PartMap::Part* PartMap::find(const QString& hash) const {
    const auto found = m_index.constFind(hash);
    return found == m_index.cend() ? nullptr : &m_parts[*found];
}

void PartMap::clear() {
    m_parts.clear();
    m_index.clear();
    m_totalSize = 0;
}

} // namespace vok
