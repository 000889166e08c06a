#include "publish/missing_parts_body.h"

#include "publish/cbor_writer.h"
#include "publish/deflate_compressor.h"
#include "publish/gzip_member_writer.h"
#include "publish/part_file.h"
#include "publish/request_codec.h"

namespace vok {

namespace {

// A content is judged by three slices of this size: its start, its middle and its end.
constexpr qsizetype kSamplePiece = 4096;
constexpr int kSamplePieces = 3;
// Below this, a sample says too little, and deflate costs next to nothing anyway.
constexpr qsizetype kSmallestJudged = 256;
// Stored when deflate's quickest level saves less than this share of the sample.
constexpr double kWorthwhileSaving = 0.03;
// Slices in which a part is read: one stored block each.
constexpr qsizetype kReadSlice = 65535;

void appendText(QByteArray& into, const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    into.append(CborWriter::head(3, static_cast<quint64>(utf8.size())));
    into.append(utf8);
}

} // namespace

bool contentCompresses(QByteArrayView sample) {
    if (sample.size() < kSmallestJudged)
        return true;
    const DeflateCompressor compressor(1);
    // Output that does not fit in the sample's size less the saving is not worth it.
    const auto room =
        static_cast<size_t>(static_cast<double>(sample.size()) * (1.0 - kWorthwhileSaving));
    QByteArray output(static_cast<qsizetype>(room), Qt::Uninitialized);
    return compressor.compress(sample.data(), static_cast<size_t>(sample.size()), output.data(),
                               room) != 0;
}

QByteArray encodeMissingPartsBody(const QString& domain, const QList<PartMap::Part>& parts,
                                  const QString& apiKey, const std::optional<QString>& teamId,
                                  int level) {
    // The array holds the stored contents first, then the compressed ones (the service takes
    // the contents as a set). A part that compresses is read into the compressed run at once;
    // one that does not waits, closed, for its turn, so that few files are open at a time.
    QList<bool> compresses;
    qint64 storedBytes = 0;
    for (const PartMap::Part& part : parts) {
        compresses.append(contentCompresses(PartFile(part).sample(kSamplePiece, kSamplePieces)));
        if (!compresses.last())
            storedBytes += part.size;
    }

    const bool withTeam = teamId && !teamId->isEmpty();
    GzipMemberWriter gzip(static_cast<qsizetype>(storedBytes) + 256);
    QByteArray head;
    head.append(CborWriter::head(5, withTeam ? 4 : 3));
    head.append(CborWriter::head(0, 5));
    appendText(head, domain);
    head.append(CborWriter::head(0, 7));
    const bool definite = CborWriter::usesDefiniteLength(parts.size());
    head.append(definite ? CborWriter::head(4, static_cast<quint64>(parts.size()))
                         : QByteArray(1, '\x9F'));
    gzip.appendStored(head);
    const auto appendContent = [](const PartMap::Part& part, auto&& take) {
        take(CborWriter::head(2, static_cast<quint64>(part.size)));
        PartFile(part).read(kReadSlice, take);
    };
    const auto appendStored = [&gzip](QByteArrayView slice) { gzip.appendStored(slice); };
    qint64 compressedBytes = 0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (!compresses[i])
            appendContent(parts[i], appendStored);
        else
            compressedBytes += parts[i].size;
    }

    QByteArray tail;
    tail.reserve(static_cast<qsizetype>(compressedBytes) + parts.size() * 9 + apiKey.size() * 3 +
                 256);
    const auto appendToTail = [&tail](QByteArrayView slice) { tail.append(slice); };
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (compresses[i])
            appendContent(parts[i], appendToTail);
    }
    if (!definite)
        tail.append('\xFF');
    tail.append(CborWriter::head(0, kApiKeyKey));
    appendText(tail, apiKey);
    if (withTeam) {
        tail.append(CborWriter::head(0, kTeamIdKey));
        appendText(tail, *teamId);
    }
    return gzip.finish(tail, level);
}

} // namespace vok
