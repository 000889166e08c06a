#pragma once

#include <functional>
#include <limits>

#include <QByteArray>
#include <QByteArrayView>

namespace vok {

// One gzip member (RFC 1952) holding data, compressed the way the publication protocol frames
// every request: deflate at level 6, 15-bit window, memory level 8, default strategy.
QByteArray gzipCompress(QByteArrayView data);

// The content of a gzip stream. Concatenated members are joined, as RFC 1952 allows. Anything
// that is not complete, valid gzip (another format, a cut-off stream, bytes after the last
// member that do not start another member) throws FormatException with zlib's reason, as does
// content longer than maxOutput bytes (a small body may unpack to an enormous one).
QByteArray gzipDecompress(QByteArrayView data,
                          qsizetype maxOutput = std::numeric_limits<qsizetype>::max());

// The same stream handed to sink in pieces of at most 64 KB as it unpacks, for a caller that
// keeps the content its own way (and may throw from sink to stop). Throws FormatException as
// gzipDecompress does.
void gzipInflate(QByteArrayView data, const std::function<void(QByteArrayView piece)>& sink);

} // namespace vok
