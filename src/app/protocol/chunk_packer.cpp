/*
 * Sorts the parts by size and fills one chunk at a time, without going back to an earlier one.
 */
#include "protocol/chunk_packer.h"

#include <algorithm>

namespace vok {

QList<QList<PartMap::Part>> packIntoChunks(QList<PartMap::Part> parts, qint64 maxBytes) {
    std::stable_sort(
        parts.begin(), parts.end(),
        [](const PartMap::Part& a, const PartMap::Part& b) { return a.size > b.size; });
    QList<QList<PartMap::Part>> chunks;
    QList<PartMap::Part> open;
    qint64 openSize = 0;
    for (PartMap::Part& part : parts) {
        // With maxBytes 10, sizes 6, 12, 4 and 3 give the chunks 12, then 6 and 4, then 3.
        if (!open.isEmpty() && openSize + part.size > maxBytes) {
            chunks.append(open);
            open.clear();
            openSize = 0;
        }
        openSize += part.size;
        open.append(std::move(part));
    }
    if (!open.isEmpty())
        chunks.append(open);
    return chunks;
}

} // namespace vok
