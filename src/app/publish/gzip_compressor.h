#pragma once

#include <QByteArray>
#include <QByteArrayView>

struct z_stream_s;

namespace vok {

// Compresses a stream given in pieces into one gzip member, with the protocol's settings
// (deflate level 6, 15-bit window, memory level 8, default strategy). Lets a large body be
// compressed straight from the buffers that hold its pieces, without joining them first.
class GzipCompressor {
public:
    // expectedInput: the total input size when known, to size the output once.
    explicit GzipCompressor(qsizetype expectedInput = 0);
    ~GzipCompressor();
    GzipCompressor(const GzipCompressor&) = delete;
    GzipCompressor& operator=(const GzipCompressor&) = delete;

    void append(QByteArrayView data);
    // Ends the member and hands over the compressed bytes; nothing may be appended after.
    QByteArray finish();

private:
    void deflateInto(int flush);

    z_stream_s* m_stream;
    QByteArray m_output;
    bool m_finished = false;
};

} // namespace vok
