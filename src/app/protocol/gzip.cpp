/*
 * Packs bytes into one gzip member and unpacks streams of one or more members through zlib. Both
 * directions run zlib in a loop that hands over more input when the last piece is used up and
 * offers output room on each turn. gzipDecompress is gzipInflate with a sink that collects the
 * pieces and enforces a limit. The zlib state lives within one call, and a scope guard frees it
 * even when an exception leaves the loop.
 */
#include "protocol/gzip.h"

#include <algorithm>
#include <array>
#include <climits>

#include <QScopeGuard>

#include <zlib.h>

#include "util/errors.h"

namespace vok {

namespace {

// zlib counts in uInt; larger inputs are fed in pieces of this size.
constexpr qsizetype kMaxPiece = qsizetype{1} << 30;
// Adding 16 to the window bits makes zlib write and expect a gzip header and trailer in place of
// its own.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kOutputStep = 64 * 1024;

unsigned char* bytesOf(QByteArrayView data) {
    // zlib's input pointer is not const in its signature but is never written through.
    return const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(data.data()));
}

QString zlibReason(const z_stream& stream, int code) {
    // zlib leaves msg null for some failures, so the bare code stands in for it.
    if (stream.msg)
        return QString::fromUtf8(stream.msg);
    return QStringLiteral("zlib error %1").arg(code);
}

} // namespace

QByteArray gzipCompress(QByteArrayView data) {
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Exception(QStringLiteral("Cannot start gzip compression"));
    const auto release = qScopeGuard([&stream] { deflateEnd(&stream); });
    QByteArray output;
    // One allocation for the whole stream in the common case.
    output.reserve(static_cast<qsizetype>(
        deflateBound(&stream, static_cast<uLong>(std::min(kMaxPiece, data.size())))));
    int code = Z_OK;
    do {
        // data shrinks to what zlib has not been handed yet, which is why its being empty selects
        // Z_FINISH below. Empty input goes straight to Z_FINISH and still yields a complete
        // member.
        if (stream.avail_in == 0 && !data.isEmpty()) {
            const qsizetype piece = std::min(kMaxPiece, data.size());
            stream.next_in = bytesOf(data);
            stream.avail_in = static_cast<uInt>(piece);
            data = data.sliced(piece);
        }
        const qsizetype before = output.size();
        // Uses up the reserved space first, then grows by at least 64 KB a turn.
        const qsizetype room = std::max<qsizetype>(kOutputStep, output.capacity() - before);
        output.resize(before + room);
        stream.next_out = reinterpret_cast<Bytef*>(output.data() + before);
        stream.avail_out = static_cast<uInt>(std::min(room, kMaxPiece));
        const uInt offered = stream.avail_out;
        // Once the last piece is handed in, every call finishes the member.
        code = deflate(&stream, data.isEmpty() ? Z_FINISH : Z_NO_FLUSH);
        if (code == Z_STREAM_ERROR)
            throw Exception(QStringLiteral("gzip compression failed"));
        // Cuts off the room that deflate left unused: with 65536 bytes offered and 60000 left,
        // 5536 are kept.
        output.resize(before + (offered - stream.avail_out));
    } while (code != Z_STREAM_END);
    return output;
}

void gzipInflate(QByteArrayView data, const std::function<void(QByteArrayView piece)>& sink) {
    z_stream stream{};
    if (inflateInit2(&stream, kGzipWindowBits) != Z_OK)
        throw Exception(QStringLiteral("Cannot start gzip decompression"));
    const auto release = qScopeGuard([&stream] { inflateEnd(&stream); });

    std::array<unsigned char, kOutputStep> piece; // NOLINT: filled by inflate
    qsizetype consumed = 0;
    bool memberEnded = false;
    while (true) {
        if (stream.avail_in == 0 && consumed < data.size()) {
            const qsizetype size = std::min(kMaxPiece, data.size() - consumed);
            stream.next_in = bytesOf(data.sliced(consumed, size));
            stream.avail_in = static_cast<uInt>(size);
            consumed += size;
        }
        // Must come after the refill above, or the end of one piece would pass for the end of the
        // data.
        const bool inputExhausted = stream.avail_in == 0 && consumed == data.size();
        if (memberEnded) {
            if (inputExhausted)
                break;
            // More bytes after a complete member: they must form another member.
            inflateReset(&stream);
            memberEnded = false;
        }
        stream.next_out = piece.data();
        stream.avail_out = kOutputStep;
        const int code = inflate(&stream, Z_NO_FLUSH);
        // A full buffer may mean that zlib holds more output, so the loop goes round again even
        // with no input left.
        const bool outputFull = stream.avail_out == 0;
        // sink gets the piece before the code is checked, so it may already hold content when a
        // later error throws.
        if (const qsizetype produced = kOutputStep - qsizetype(stream.avail_out); produced > 0)
            sink(QByteArrayView(reinterpret_cast<const char*>(piece.data()), produced));
        if (code == Z_STREAM_END) {
            memberEnded = true;
        } else if (code != Z_OK && code != Z_BUF_ERROR) {
            throw FormatException(QStringLiteral("Invalid gzip data: ") + zlibReason(stream, code));
        } else if (stream.avail_in == 0 && consumed == data.size() && !outputFull) {
            // Everything was read and zlib holds nothing more, yet the member has not ended.
            break;
        }
    }
    // Empty input ends here too, as inflate makes no progress on it.
    if (!memberEnded)
        throw FormatException(QStringLiteral("Invalid gzip data: the stream ends too early"));
}

QByteArray gzipDecompress(QByteArrayView data, qsizetype maxOutput) {
    QByteArray output;
    gzipInflate(data, [&output, maxOutput](QByteArrayView piece) {
        // Subtracting avoids an overflow under the default limit. With maxOutput 100000, a first
        // piece of 65536 bytes passes and a second throws, as 34464 are left.
        if (piece.size() > maxOutput - output.size())
            throw FormatException(
                QStringLiteral("Invalid gzip data: the content is larger than %1 bytes")
                    .arg(maxOutput));
        output.append(piece);
    });
    return output;
}

} // namespace vok
