// What the Bun download brings: the release's checksum list and its ZIP archive.

#include "fuzz_support.h"
#include "services/bun_archive.h"

using namespace vok;
using fuzz::InputReader;

namespace {

void checkChecksums(QByteArrayView sums) {
    for (const char* name : {"bun-linux-x64.zip", "bun-darwin-aarch64.zip"}) {
        const std::optional<QString> sum = listedChecksum(sums, QString::fromLatin1(name));
        if (!sum)
            continue;
        VOK_FUZZ_CHECK(sum->size() == 64, "a checksum that is not 64 digits");
        for (QChar c : *sum)
            VOK_FUZZ_CHECK((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'),
                           "a checksum that is not lowercase hexadecimal");
        // The sum must be lowercase even where the list is not, so the list is lowered before the
        // search.
        VOK_FUZZ_CHECK(sums.toByteArray().toLower().contains(sum->toLatin1()),
                       "a checksum that the list does not hold");
    }
}

void checkArchive(InputReader& reader, QByteArrayView archive) {
    ArchiveLimits limits;
    // Small caps, so that the fuzzer reaches them.
    limits.maxBytes = 1 + (qint64{reader.byte()} << 10);
    // The added 1 keeps the size cap and the ratio above zero: they range from 1 to 261121 bytes
    // and from 1 to 64. The floor may be zero.
    limits.maxRatio = 1 + reader.byte() % 64;
    limits.ratioFloorBytes = reader.byte();
    // Counts the pieces as they are handed out, so the caps are checked even when the extraction
    // ends in an error.
    qint64 total = 0;
    const bool ok = fuzz::raisesOnlyAppErrors([&] {
        extractBinaryFromArchiveData(
            archive, QStringLiteral("bun"),
            [&total](QByteArrayView piece) { total += piece.size(); }, limits);
    });
    VOK_FUZZ_CHECK(total <= limits.maxBytes, "more than the size cap was unpacked");
    // The floor lets tiny archives pass the ratio: at ratio 10 and floor 200, 10 bytes may give
    // 200, and 100 bytes 1000.
    VOK_FUZZ_CHECK(total <= std::max(limits.ratioFloorBytes, archive.size() * limits.maxRatio),
                   "more than the ratio cap was unpacked");
    Q_UNUSED(ok)
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputReader reader(fuzz::bytesOf(data, size));
    const uint8_t mode = reader.byte();
    if (mode & 1) {
        checkChecksums(reader.rest());
    } else {
        // This reader takes three limit bytes and the archive skips the same three. A shorter
        // input gives an empty archive.
        InputReader limits(reader.rest());
        checkArchive(limits, reader.rest().sliced(std::min<qsizetype>(3, reader.rest().size())));
    }
    return 0;
}
