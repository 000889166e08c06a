/*
 * Feeds pieces of input through one zlib stream into a single growing output buffer. append
 * consumes its data completely before returning, so the caller's buffers need not outlive the
 * call; finish then writes the gzip trailer and moves the buffer out.
 */
#include "publish/gzip_compressor.h"

#include <algorithm>

#include <zlib.h>

#include "util/errors.h"

namespace vok {

namespace {

// zlib counts in uInt; larger inputs are fed in pieces of this size.
constexpr qsizetype kMaxPiece = qsizetype{1} << 30;
// Adding 16 to the window bits makes zlib write a gzip wrapper instead of its own.
constexpr int kGzipWindowBits = 15 + 16;
constexpr qsizetype kOutputStep = 64 * 1024;

} // namespace

GzipCompressor::GzipCompressor(qsizetype expectedInput) : m_stream(new z_stream{}) {
    if (deflateInit2(m_stream, 6, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        // The destructor does not run when the constructor throws, so the stream is freed here.
        delete m_stream;
        throw Exception(QStringLiteral("Cannot start gzip compression"));
    }
    // One allocation for the whole stream in the common case.
    m_output.reserve(static_cast<qsizetype>(
        deflateBound(m_stream, static_cast<uLong>(std::min(kMaxPiece, expectedInput)))));
}

GzipCompressor::~GzipCompressor() {
    deflateEnd(m_stream);
    delete m_stream;
}

void GzipCompressor::append(QByteArrayView data) {
    while (!data.isEmpty()) {
        const qsizetype piece = std::min(kMaxPiece, data.size());
        // zlib's input pointer is not const in its signature but is never written through.
        m_stream->next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(data.data()));
        m_stream->avail_in = static_cast<uInt>(piece);
        deflateInto(Z_NO_FLUSH);
        data = data.sliced(piece);
    }
}

QByteArray GzipCompressor::finish() {
    if (!m_finished) {
        // With no append before it, this still yields a valid member with empty content.
        m_stream->avail_in = 0;
        deflateInto(Z_FINISH);
        m_finished = true;
    }
    return std::move(m_output);
}

void GzipCompressor::deflateInto(int flush) {
    int code = Z_OK;
    do {
        const qsizetype before = m_output.size();
        // Uses up spare capacity before growing: 100 KiB spare are offered whole, while 10 KiB
        // spare are raised to 64 KiB.
        const qsizetype room = std::max(kOutputStep, m_output.capacity() - before);
        m_output.resize(before + room);
        // Set anew each round because resize may have moved the buffer.
        m_stream->next_out = reinterpret_cast<Bytef*>(m_output.data() + before);
        m_stream->avail_out = static_cast<uInt>(std::min(room, kMaxPiece));
        const uInt offered = m_stream->avail_out;
        code = deflate(m_stream, flush);
        // Z_BUF_ERROR is let through: it only means that this round had nothing to do, as after
        // output that exactly filled its room.
        if (code == Z_STREAM_ERROR)
            throw Exception(QStringLiteral("gzip compression failed"));
        // Trims the buffer to the bytes really written, so its size is the stream's length between
        // rounds.
        m_output.resize(before + (offered - m_stream->avail_out));
    } while (m_stream->avail_in > 0 || m_stream->avail_out == 0 ||
             (flush == Z_FINISH && code != Z_STREAM_END));
}

} // namespace vok
