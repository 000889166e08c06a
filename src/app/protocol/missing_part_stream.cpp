/*
 * Builds the gzip body of a one-part request in pieces. The constructor prepares the CBOR that
 * goes around the content; next() then reads slices of the part's file, feeds them to the gzip
 * writer and hands over what the writer has ready, until the last slice goes out with the tail.
 * storedSize() works out the length of the stored form from the same head and tail, so it must
 * change together with next().
 */
#include "protocol/missing_part_stream.h"

#include "protocol/cbor_writer.h"
#include "protocol/deflate_compressor.h"
#include "protocol/gzip_member_writer.h"
#include "util/errors.h"

namespace vok {

namespace {

// Content that travels as it is is read in slices of four stored blocks; content that
// compresses in slices long enough that their matches are found as well as in the whole.
constexpr qsizetype kStoredSlice = 4 * 65535;
constexpr qsizetype kCompressedSlice = 4 << 20;

QByteArray contentHead(const PartMap::Part& part) {
    return CborWriter::head(2, static_cast<quint64>(part.size));
}

} // namespace

// m_head is declared before m_file, so the content's head is made from part before part is moved
// away.
MissingPartStream::MissingPartStream(const QString& domain, PartMap::Part part,
                                     const QString& apiKey, const std::optional<QString>& teamId,
                                     bool compress, int level)
    : m_head(missingPartsBodyHead(domain, 1, teamId) + contentHead(part)),
      m_tail(missingPartsBodyTail(1, apiKey, teamId)), m_file(std::move(part)),
      m_gzip(compress ? kCompressedSlice + kCompressedSlice / 64 : 2 * kStoredSlice),
      m_compress(compress), m_level(level) {
    m_slice.resize(compress ? kCompressedSlice : kStoredSlice);
}

QByteArray MissingPartStream::next() {
    while (!m_done) {
        QByteArray prefix;
        if (!m_started) {
            m_started = true;
            // The map's start travels as it is; the content's head goes with the content.
            if (m_compress) {
                // With compression, the content's head joins the first slice's compressed run, as
                // it does in encodeMissingPartsBody.
                const qsizetype mapStart = m_head.size() - contentHead(m_file.part()).size();
                m_gzip.appendStored(QByteArrayView(m_head).first(mapStart));
                prefix = m_head.sliced(mapStart);
            } else {
                m_gzip.appendStored(m_head);
            }
        }
        // An empty part gives 0 bytes here yet reaches its end at once, so its head and tail still
        // go out.
        const qsizetype got = m_file.readNext(m_slice.data(), m_slice.size());
        const QByteArrayView slice(m_slice.constData(), got);
        if (m_file.atEnd()) {
            m_done = true;
            if (!m_compress) {
                m_gzip.appendStored(slice);
                return m_gzip.finish(m_tail, m_level);
            }
            return m_gzip.finish(prefix + slice.toByteArray() + m_tail, m_level);
        }
        if (!m_compress)
            m_gzip.appendStored(slice);
        else if (prefix.isEmpty())
            m_gzip.appendCompressed(slice, m_level);
        else
            m_gzip.appendCompressed(prefix + slice.toByteArray(), m_level);
        // An empty result means the end to the caller, so the loop reads on while the writer has
        // nothing ready.
        QByteArray written = m_gzip.takeWritten();
        if (!written.isEmpty())
            return written;
    }
    return {};
}

qint64 MissingPartStream::storedSize(const QString& domain, const PartMap::Part& part,
                                     const QString& apiKey, const std::optional<QString>& teamId,
                                     int level) {
    const qint64 stored =
        missingPartsBodyHead(domain, 1, teamId).size() + contentHead(part).size() + part.size;
    // Rounds up: 65535 stored bytes take one block, 65536 take two and so 10 bytes of block
    // headers.
    const qint64 blocks =
        (stored + GzipMemberWriter::kMaxStoredBlock - 1) / GzipMemberWriter::kMaxStoredBlock;
    const QByteArray tail = missingPartsBodyTail(1, apiKey, teamId);
    const DeflateCompressor compressor(level);
    QByteArray compressed(static_cast<qsizetype>(compressor.bound(size_t(tail.size()))),
                          Qt::Uninitialized);
    // bound() is only an upper limit, so the tail is really compressed, at the level that next()
    // passes to finish().
    const size_t tailBytes = compressor.compress(tail.constData(), size_t(tail.size()),
                                                 compressed.data(), size_t(compressed.size()));
    if (tailBytes == 0)
        throw Exception(QStringLiteral("Compression failed"));
    return GzipMemberWriter::kHeaderBytes + stored + blocks * GzipMemberWriter::kStoredBlockHeader +
           qint64(tailBytes) + GzipMemberWriter::kTrailerBytes;
}

} // namespace vok
