#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include "protocol/part_map.h"

namespace vok {

// The deflate level of the parts' compressed run: the fastest of libdeflate's levels whose
// output stays within a percent of zlib's level 6 on the text of real sites (bench/launch: at 4
// its realistic site takes 1.2% more bytes than gzip -6, at 5 0.7% more).
inline constexpr int kPartsDeflateLevel = 5;

// Whether content like sample gets noticeably smaller under deflate. Judged by compressing the
// sample quickly, never by a file's name: images, video, fonts and archives are compressed
// already and do not.
bool contentCompresses(QByteArrayView sample);

// The gzip body of a missing-parts request, {5: domain, 7: [contents as byte strings],
// 1: apiKey, 2: teamId (only when given and not empty)}, with each content read from its part's
// file while the body is built. The contents keep the order of parts; those that do not compress
// travel in stored blocks, runs of those that do are compressed together. Throws, and gives
// nothing to send, when a part's file cannot be read or changed since it was hashed.
QByteArray encodeMissingPartsBody(const QString& domain, const QList<PartMap::Part>& parts,
                                  const QString& apiKey, const std::optional<QString>& teamId,
                                  int level = kPartsDeflateLevel);

// Whether a part's content compresses, judged by a few slices of its file.
bool partCompresses(const PartMap::Part& part);

// The pieces of that body around the contents: the map's start up to the head of the list of
// contents, and what follows the last content (the list's end when its length is not given,
// then the key and the team).
QByteArray missingPartsBodyHead(const QString& domain, qsizetype partCount,
                                const std::optional<QString>& teamId);
QByteArray missingPartsBodyTail(qsizetype partCount, const QString& apiKey,
                                const std::optional<QString>& teamId);

} // namespace vok
