#include "protocol/gzip_member_writer.h"

#include <algorithm>

#include <libdeflate.h>

#include "protocol/deflate_block_finder.h"
#include "protocol/deflate_compressor.h"
#include "util/errors.h"

namespace vok {

namespace {

constexpr qsizetype kMaxStoredBlock = GzipMemberWriter::kMaxStoredBlock;
constexpr qsizetype kStoredHeader = GzipMemberWriter::kStoredBlockHeader;

// ID1 ID2, deflate, no flags, no modification time, no extra flags, Unix: what zlib writes.
constexpr char kGzipHeader[] = {'\x1f', '\x8b', '\x08', 0, 0, 0, 0, 0, 0, '\x03'};
static_assert(sizeof kGzipHeader == GzipMemberWriter::kHeaderBytes);

void appendLittleEndian32(QByteArray& output, quint32 value) {
    for (int i = 0; i < 4; ++i)
        output.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// An empty stored block that is not the last, once its three header bits are in place: it
// brings the stream to a byte boundary ("sync flush").
constexpr char kEmptyStoredLengths[] = {0, 0, '\xff', '\xff'};

} // namespace

GzipMemberWriter::~GzipMemberWriter() = default;

GzipMemberWriter::GzipMemberWriter(qsizetype expectedSize) {
    // Room for libdeflate's bound as well (a few bytes per thousand), so that the output is
    // allocated once.
    m_output.reserve(expectedSize + expectedSize / 500 + 256);
    m_output.append(kGzipHeader, sizeof kGzipHeader);
}

void GzipMemberWriter::addToCheck(QByteArrayView data) {
    // libdeflate answers a null pointer with the initial value, whatever the running one.
    if (!data.isEmpty())
        m_crc = libdeflate_crc32(m_crc, data.data(), static_cast<size_t>(data.size()));
    m_length += static_cast<quint64>(data.size());
}

void GzipMemberWriter::appendStored(QByteArrayView data) {
    addToCheck(data);
    while (!data.isEmpty()) {
        if (m_openBlock < 0) {
            // Not final, type 00 (stored); the length is filled in when the block is closed.
            m_openBlock = m_output.size();
            m_output.append(kStoredHeader, '\0');
        }
        const qsizetype filled = m_output.size() - m_openBlock - kStoredHeader;
        const qsizetype piece = std::min(data.size(), kMaxStoredBlock - filled);
        m_output.append(data.first(piece));
        data = data.sliced(piece);
        if (filled + piece == kMaxStoredBlock)
            closeStoredBlock();
    }
}

void GzipMemberWriter::closeStoredBlock() {
    if (m_openBlock < 0)
        return;
    const auto length = static_cast<quint16>(m_output.size() - m_openBlock - kStoredHeader);
    const auto inverse = static_cast<quint16>(~length);
    char* header = m_output.data() + m_openBlock;
    header[1] = static_cast<char>(length & 0xFF);
    header[2] = static_cast<char>(length >> 8);
    header[3] = static_cast<char>(inverse & 0xFF);
    header[4] = static_cast<char>(inverse >> 8);
    m_openBlock = -1;
}

void GzipMemberWriter::ensureOpen() const {
    if (m_finished)
        throw Exception(QStringLiteral("The gzip member is already finished"));
}

const DeflateCompressor& GzipMemberWriter::compressor(int level) {
    if (!m_compressor || m_level != level) {
        m_compressor = std::make_unique<DeflateCompressor>(level);
        m_level = level;
    }
    return *m_compressor;
}

qsizetype GzipMemberWriter::compress(QByteArrayView data, int level) {
    closeStoredBlock();
    const DeflateCompressor& deflater = compressor(level);
    // libdeflate writes a complete deflate stream that ends with the final block; the blocks
    // before it end on a byte boundary, so it follows them as it is.
    const size_t bound = deflater.bound(static_cast<size_t>(data.size()));
    const qsizetype start = m_output.size();
    m_output.resize(start + static_cast<qsizetype>(bound));
    const size_t written = deflater.compress(data.data(), static_cast<size_t>(data.size()),
                                             m_output.data() + start, bound);
    if (written == 0)
        throw Exception(QStringLiteral("Compression failed"));
    m_output.resize(start + static_cast<qsizetype>(written));
    addToCheck(data);
    return start;
}

void GzipMemberWriter::appendCompressed(QByteArrayView data, int level) {
    ensureOpen();
    if (data.isEmpty())
        return;
    const qsizetype runStart = compress(data, level);
    // libdeflate cannot be told to leave the stream open: its last block is marked final. The
    // mark goes, and an empty stored block brings the stream back to a byte boundary.
    const QByteArrayView run(m_output.constData() + runStart, m_output.size() - runStart);
    const DeflateStreamEnd end = findDeflateStreamEnd(run);
    const qint64 unusedBits = run.size() * 8 - end.endBit;
    if (unusedBits < 0 || unusedBits >= 8)
        throw Exception(QStringLiteral("The compressed run does not end where it should"));
    char& header = m_output[runStart + static_cast<qsizetype>(end.lastBlockBit / 8)];
    header = static_cast<char>(header & ~(1 << (end.lastBlockBit % 8)));
    // The empty block's three header bits (not final, stored) are zeros: they fit in the unused
    // bits of the last byte, which are zeros, or take one more byte.
    if (unusedBits < 3)
        m_output.append('\0');
    m_output.append(kEmptyStoredLengths, sizeof kEmptyStoredLengths);
}

QByteArray GzipMemberWriter::finish(QByteArrayView data, int level) {
    ensureOpen();
    m_finished = true;
    compress(data, level);
    appendLittleEndian32(m_output, m_crc);
    appendLittleEndian32(m_output, static_cast<quint32>(m_length & 0xFFFFFFFFu));
    return std::move(m_output);
}

QByteArray GzipMemberWriter::takeWritten() {
    const qsizetype done = m_openBlock < 0 ? m_output.size() : m_openBlock;
    QByteArray written = m_output.first(done);
    m_output.remove(0, done);
    if (m_openBlock >= 0)
        m_openBlock -= done;
    return written;
}

} // namespace vok
