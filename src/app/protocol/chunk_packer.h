#pragma once

#include <QList>

#include "protocol/part_map.h"

namespace vok {

// The most bytes of parts that one missing-parts request carries (a larger part goes alone).
inline constexpr qint64 kMaxChunkBytes = 10 * 1024 * 1024;

// Packs parts into chunks by their sizes: largest first, each added to the open chunk unless
// that would take it above maxBytes, in which case a new chunk is opened. Keeps big files early
// and chunks close to the limit.
QList<QList<PartMap::Part>> packIntoChunks(QList<PartMap::Part> parts,
                                           qint64 maxBytes = kMaxChunkBytes);

} // namespace vok
