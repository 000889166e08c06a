#include "publish/gzip_member_writer.h"

#include <algorithm>

#include <libdeflate.h>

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

} // namespace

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

QByteArray GzipMemberWriter::finish(QByteArrayView data, int level) {
    if (m_finished)
        throw Exception(QStringLiteral("The gzip member is already finished"));
    m_finished = true;
    closeStoredBlock();
    const DeflateCompressor compressor(level);
    // libdeflate writes a complete deflate stream that ends with the final block; the stored
    // blocks before it end on a byte boundary, so it follows them as it is.
    const size_t bound = compressor.bound(static_cast<size_t>(data.size()));
    const qsizetype start = m_output.size();
    m_output.resize(start + static_cast<qsizetype>(bound));
    const size_t written = compressor.compress(data.data(), static_cast<size_t>(data.size()),
                                               m_output.data() + start, bound);
    if (written == 0)
        throw Exception(QStringLiteral("Compression failed"));
    m_output.resize(start + static_cast<qsizetype>(written));
    addToCheck(data);
    appendLittleEndian32(m_output, m_crc);
    appendLittleEndian32(m_output, static_cast<quint32>(m_length & 0xFFFFFFFFu));
    return std::move(m_output);
}

} // namespace vok
