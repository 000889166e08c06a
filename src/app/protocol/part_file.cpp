/*
 * Reads a part's file in order while hashing it, and holds back the last bytes until both the
 * length and the BLAKE3 digest match the part. readNext() does the work and keeps the offset and
 * the hasher; read() and readAll() are built on it. sample() reads at its own offsets and leaves
 * that state alone, so its bytes are not checked.
 */
#include "protocol/part_file.h"

#include <algorithm>
#include <array>

#include <QFile>

#include <blake3.h>

#include "util/errors.h"

namespace vok {

namespace {

[[noreturn]] void throwChanged(const QString& path) {
    throw Exception(QStringLiteral("\"%1\" changed during the launch. Launch again to publish its "
                                   "new content.")
                        .arg(path));
}

} // namespace

PartFile::PartFile(PartMap::Part part)
    : m_part(std::move(part)), m_file(QFile::encodeName(m_part.path)) {
    blake3_hasher_init(&m_hasher);
}

QByteArray PartFile::sample(qsizetype pieceSize, int pieces) const {
    const qint64 size = m_part.size;
    if (size <= pieceSize * pieces) {
        QByteArray whole(static_cast<qsizetype>(size), Qt::Uninitialized);
        whole.truncate(m_file.readAt(whole.data(), whole.size(), 0));
        return whole;
    }
    QByteArray joined(pieceSize * pieces, Qt::Uninitialized);
    qsizetype filled = 0;
    for (int i = 0; i < pieces; ++i) {
        // For 100000 bytes and three pieces of 4096, the offsets are 0, 47952 and 95904, the last
        // piece ending where the file does. A single piece is set apart because it would divide by
        // zero.
        const qint64 offset = pieces == 1 ? 0 : (size - pieceSize) * i / (pieces - 1);
        filled += m_file.readAt(joined.data() + filled, pieceSize, offset);
    }
    joined.truncate(filled);
    return joined;
}

qsizetype PartFile::readNext(char* into, qsizetype size) {
    if (m_checked || size <= 0)
        return 0;
    // An empty part wants 0 bytes here but still goes through the checks below.
    const qsizetype want = static_cast<qsizetype>(std::min<qint64>(size, m_part.size - m_offset));
    const qsizetype got = want > 0 ? m_file.readAt(into, want, m_offset) : 0;
    if (got < want)
        throwChanged(m_part.path); // shorter than when it was hashed
    m_offset += got;
    blake3_hasher_update(&m_hasher, into, static_cast<size_t>(got));
    if (m_offset < m_part.size)
        return got;
    // The end: nothing may follow, and the whole must hash to the part's name.
    char past = 0;
    if (m_file.readAt(&past, 1, m_offset) != 0)
        throwChanged(m_part.path);
    std::array<uint8_t, BLAKE3_OUT_LEN> digest{};
    blake3_hasher_finalize(&m_hasher, digest.data(), digest.size());
    const QByteArray hex =
        QByteArray::fromRawData(reinterpret_cast<const char*>(digest.data()), BLAKE3_OUT_LEN)
            .toHex();
    // toHex gives lowercase digits, so the part's hash must be in lowercase to match.
    if (QLatin1StringView(hex) != m_part.hash)
        throwChanged(m_part.path);
    m_checked = true;
    return got;
}

void PartFile::read(qsizetype sliceSize, const std::function<void(QByteArrayView)>& take) {
    QByteArray slice(sliceSize, Qt::Uninitialized);
    // sliceSize must be above 0: for less, readNext gives 0 without moving on, and the loop would
    // not end.
    while (!atEnd()) {
        const qsizetype got = readNext(slice.data(), slice.size());
        if (got > 0)
            take(QByteArrayView(slice.constData(), got));
    }
}

QByteArray PartFile::readAll(const PartMap::Part& part) {
    QByteArray content;
    content.reserve(static_cast<qsizetype>(part.size));
    PartFile(part).read(256 * 1024, [&content](QByteArrayView slice) { content.append(slice); });
    return content;
}

} // namespace vok
