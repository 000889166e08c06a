/*
 * Sorts the contents largest first and fills one chunk at a time, closing it when the next content
 * would exceed maxBytes. With maxBytes 10, sizes 4, 7, 3, 6 become [7], [6, 4], [3]; a content
 * above maxBytes gets its own chunk.
 */
#include "publish/chunk_packer.h"

#include <algorithm>

namespace vok {

QList<QList<QByteArray>> packIntoChunks(QList<QByteArray> contents, qint64 maxBytes) {
    std::stable_sort(contents.begin(), contents.end(),
                     [](const QByteArray& a, const QByteArray& b) { return a.size() > b.size(); });
    QList<QList<QByteArray>> chunks;
    QList<QByteArray> open;
    qint64 openSize = 0;
    for (const QByteArray& content : contents) {
        if (!open.isEmpty() && openSize + content.size() > maxBytes) {
            chunks.append(open);
            open.clear();
            openSize = 0;
        }
        open.append(content);
        openSize += content.size();
    }
    if (!open.isEmpty())
        chunks.append(open);
    return chunks;
}

} // namespace vok
