#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "net/request_body.h"
#include "protocol/part_map.h"

namespace vok {

// The request body of one chunk of missing parts, in memory bounded whatever the parts' sizes.
// A chunk of parts that fit in a chunk is encoded whole. A part larger than a chunk travels
// alone and is never held: content that does not compress is read from its file while the
// request goes out (its length is known before), and content that compresses is compressed
// first, a slice at a time, into a spool file in spoolFolder, which is sent and then removed.
// Runs on a worker thread. Throws as encodeMissingPartsBody does, or when the spool cannot be
// written.
RequestBody missingPartsRequestBody(const QString& domain, const QList<PartMap::Part>& chunk,
                                    const QString& apiKey, const std::optional<QString>& teamId,
                                    const QString& spoolFolder);

} // namespace vok
