#include "publish/gzip_member_writer.h"

#include <algorithm>

#include <libdeflate.h>
#include <zlib.h>

#include "publish/deflate_compressor.h"
#include "util/errors.h"

namespace vok {

namespace {

// The longest stored block that deflate allows.
constexpr qsizetype kMaxStoredBlock = 65535;
constexpr qsizetype kStoredHeader = 5;

// ID1 ID2, deflate, no flags, no modification time, no extra flags, Unix: what zlib writes.
constexpr char kGzipHeader[] = {'\x1f', '\x8b', '\x08', 0, 0, 0, 0, 0, 0, '\x03'};

void appendLittleEndian32(QByteArray& output, quint32 value) {
    for (int i = 0; i < 4; ++i)
        output.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// An empty stored block that is not the last, once its three header bits are in place: it
// brings the stream to a byte boundary ("sync flush").
constexpr char kEmptyStoredLengths[] = {0, 0, '\xff', '\xff'};

// Where the last block of a complete raw deflate stream starts, in bits from its start, and how
// many bits of its last byte are left unused. Found by decoding the stream block by block (only
// zlib tells where blocks end), the output thrown away.
std::pair<qint64, int> lastBlockOf(const char* stream, size_t size, qsizetype contentSize) {
    z_stream inflater{};
    if (inflateInit2(&inflater, -15) != Z_OK)
        throw Exception(QStringLiteral("Cannot start decompression"));
    const std::unique_ptr<z_stream, int (*)(z_stream*)> ending(&inflater, inflateEnd);
    QByteArray scratch(std::min<qsizetype>(256 * 1024, contentSize + 1), Qt::Uninitialized);
    inflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream));
    inflater.avail_in = static_cast<uInt>(size);
    qint64 lastBlock = 0;
    qint64 end = -1;
    while (true) {
        inflater.next_out = reinterpret_cast<Bytef*>(scratch.data());
        inflater.avail_out = static_cast<uInt>(scratch.size());
        const int code = inflate(&inflater, Z_BLOCK);
        if (code != Z_OK && code != Z_STREAM_END)
            throw Exception(QStringLiteral("The compressed run cannot be read back"));
        // Stopped right after a block's end (128), at the next unread bit: the start of the
        // next block, or the stream's end when the block was the last one (64).
        if (inflater.data_type & 128) {
            const qint64 bit =
                static_cast<qint64>(inflater.total_in) * 8 - (inflater.data_type & 7);
            if (inflater.data_type & 64)
                end = bit;
            else
                lastBlock = bit;
        }
        if (code == Z_STREAM_END)
            break;
    }
    if (end < 0 || inflater.avail_in != 0 || static_cast<qint64>(size) * 8 - end >= 8)
        throw Exception(QStringLiteral("The compressed run does not end where it should"));
    return {lastBlock, static_cast<int>(static_cast<qint64>(size) * 8 - end)};
}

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
    const auto [lastBlock, unusedBits] =
        lastBlockOf(m_output.constData() + runStart,
                    static_cast<size_t>(m_output.size() - runStart), data.size());
    char& header = m_output[runStart + static_cast<qsizetype>(lastBlock / 8)];
    header = static_cast<char>(header & ~(1 << (lastBlock % 8)));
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

} // namespace vok
