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
    : m_part(std::move(part)), m_file(QFile::encodeName(m_part.path)) {}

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
        const qint64 offset = pieces == 1 ? 0 : (size - pieceSize) * i / (pieces - 1);
        filled += m_file.readAt(joined.data() + filled, pieceSize, offset);
    }
    joined.truncate(filled);
    return joined;
}

void PartFile::read(qsizetype sliceSize, const std::function<void(QByteArrayView)>& take) const {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    QByteArray slice(sliceSize, Qt::Uninitialized);
    qint64 offset = 0;
    // One byte past the hashed length is asked for, so that a file that grew is noticed.
    while (offset <= m_part.size) {
        const qsizetype want =
            static_cast<qsizetype>(std::min<qint64>(sliceSize, m_part.size - offset + 1));
        const qsizetype got = m_file.readAt(slice.data(), want, offset);
        if (got == 0)
            break;
        offset += got;
        if (offset > m_part.size)
            throwChanged(m_part.path);
        blake3_hasher_update(&hasher, slice.constData(), static_cast<size_t>(got));
        take(QByteArrayView(slice.constData(), got));
    }
    if (offset != m_part.size)
        throwChanged(m_part.path);
    std::array<uint8_t, BLAKE3_OUT_LEN> digest{};
    blake3_hasher_finalize(&hasher, digest.data(), digest.size());
    const QByteArray hex =
        QByteArray::fromRawData(reinterpret_cast<const char*>(digest.data()), BLAKE3_OUT_LEN)
            .toHex();
    if (QLatin1StringView(hex) != m_part.hash)
        throwChanged(m_part.path);
}

QByteArray PartFile::readAll(const PartMap::Part& part) {
    QByteArray content;
    content.reserve(static_cast<qsizetype>(part.size));
    PartFile(part).read(256 * 1024, [&content](QByteArrayView slice) { content.append(slice); });
    return content;
}

} // namespace vok
