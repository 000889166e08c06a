#include "protocol/missing_parts_body.h"

#include <algorithm>

#include "protocol/cbor_writer.h"
#include "protocol/deflate_compressor.h"
#include "protocol/gzip_member_writer.h"
#include "protocol/part_file.h"
#include "protocol/request_codec.h"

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

bool partCompresses(const PartMap::Part& part) {
    return contentCompresses(PartFile(part).sample(kSamplePiece, kSamplePieces));
}

namespace {

bool withTeam(const std::optional<QString>& teamId) {
    return teamId && !teamId->isEmpty();
}

} // namespace

QByteArray missingPartsBodyHead(const QString& domain, qsizetype partCount,
                                const std::optional<QString>& teamId) {
    QByteArray head;
    head.append(CborWriter::head(5, withTeam(teamId) ? 4 : 3));
    head.append(CborWriter::head(0, 5));
    appendText(head, domain);
    head.append(CborWriter::head(0, 7));
    head.append(CborWriter::usesDefiniteLength(partCount)
                    ? CborWriter::head(4, static_cast<quint64>(partCount))
                    : QByteArray(1, '\x9F'));
    return head;
}

QByteArray missingPartsBodyTail(qsizetype partCount, const QString& apiKey,
                                const std::optional<QString>& teamId) {
    QByteArray tail;
    if (!CborWriter::usesDefiniteLength(partCount))
        tail.append('\xFF');
    tail.append(CborWriter::head(0, kApiKeyKey));
    appendText(tail, apiKey);
    if (withTeam(teamId)) {
        tail.append(CborWriter::head(0, kTeamIdKey));
        appendText(tail, *teamId);
    }
    return tail;
}

QByteArray encodeMissingPartsBody(const QString& domain, const QList<PartMap::Part>& parts,
                                  const QString& apiKey, const std::optional<QString>& teamId,
                                  int level) {
    // The contents go in the order given (largest first, as the chunk was packed). Each that
    // does not compress travels in stored blocks; the ones that do are compressed together with
    // their neighbours that do too, a run at a time. A part that compresses is read into its run
    // at once; one that does not is read, slice by slice, straight into the body, so that few
    // files are open at a time.
    QList<bool> compresses;
    qint64 storedBytes = 0;
    qint64 compressedBytes = 0;
    qint64 longestRun = 0;
    qint64 run = 0;
    for (const PartMap::Part& part : parts) {
        compresses.append(partCompresses(part));
        if (compresses.last()) {
            compressedBytes += part.size;
            run += part.size + 9;
            longestRun = std::max(longestRun, run);
        } else {
            storedBytes += part.size;
            run = 0;
        }
    }

    // Room for all of it as it is: what compresses takes less.
    GzipMemberWriter gzip(static_cast<qsizetype>(storedBytes + compressedBytes) + 256);
    gzip.appendStored(missingPartsBodyHead(domain, parts.size(), teamId));

    const auto appendContent = [](const PartMap::Part& part, auto&& take) {
        take(CborWriter::head(2, static_cast<quint64>(part.size)));
        PartFile(part).read(kReadSlice, take);
    };
    const auto appendStored = [&gzip](QByteArrayView slice) { gzip.appendStored(slice); };
    QByteArray pending; // the run of compressible contents not compressed yet
    pending.reserve(static_cast<qsizetype>(longestRun) + apiKey.size() * 3 + 256);
    const auto appendToRun = [&pending](QByteArrayView slice) { pending.append(slice); };
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (compresses[i]) {
            appendContent(parts[i], appendToRun);
            continue;
        }
        if (!pending.isEmpty()) {
            gzip.appendCompressed(pending, level);
            pending.resize(0);
        }
        appendContent(parts[i], appendStored);
    }

    // The rest of the map closes the last run, or is a run of its own.
    pending.append(missingPartsBodyTail(parts.size(), apiKey, teamId));
    return gzip.finish(pending, level);
}

} // namespace vok
