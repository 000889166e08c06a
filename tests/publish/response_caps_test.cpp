#include <QCborArray>
#include <QCborMap>
#include <QCborValue>

#include <gtest/gtest.h>

#include "protocol/gzip.h"
#include "protocol/response_decoder.h"
#include "support/resident_peak.h"
#include "util/errors.h"

namespace vok {
namespace {

constexpr qsizetype kMiB = 1024 * 1024;

using test::ResidentPeak;

QByteArray gzippedMap(const QCborMap& map) {
    return gzipCompress(map.toCborValue().toCbor());
}

TEST(ResponseCaps, SmallAnswersAreCappedAtAFewMebibytes) {
    const QByteArray body = gzippedMap(QCborMap{{kBytesKey, QByteArray(5 * kMiB, 'x')}});
    try {
        decodeResponseBody(body);
        FAIL() << "accepted a five-mebibyte answer";
    } catch (const FormatException& e) {
        EXPECT_EQ(e.message(), "Invalid gzip data: the content is larger than 4194304 bytes");
    }
    // A list of missing hashes for a bundle of 100,000 parts may take more.
    EXPECT_EQ(parseCborBytes(decodeResponseBody(body, maxDecodedHashListBytes(100000))).size(),
              5 * kMiB);
}

TEST(ResponseCaps, TheLargestListsOfMissingHashesFitTheirCap) {
    // A million parts missing.
    QCborArray hashes;
    for (int i = 0; i < 1000000; ++i) {
        QByteArray hash(32, '\0');
        memcpy(hash.data(), &i, sizeof i);
        hashes.append(hash);
    }
    const QByteArray body = gzippedMap(QCborMap{{kHashListKey, hashes}});
    EXPECT_LE(body.size(), maxEncodedBytes(maxDecodedHashListBytes(1000000)));
    const QCborMap decoded = decodeResponseBody(body, maxDecodedHashListBytes(1000000));
    EXPECT_EQ(decoded.value(kHashListKey).toArray().size(), 1000000);
}

#ifndef VOK_UNDER_ASAN
TEST(ResponseCaps, ABombCostsNoMoreThanTwiceTheCap) {
    // 64 MiB in a byte string packs into about 64 KB (the 255 MiB costs the same here:
    // the decoding stops at the cap).
    QByteArray body = gzippedMap(QCborMap{{kBytesKey, QByteArray(64 * kMiB, '\0')}});
    ASSERT_LT(body.size(), kMiB);
    if (!ResidentPeak::reset())
        GTEST_SKIP() << "the peak resident size cannot be reset here";
    const qsizetype before = ResidentPeak::current();
    EXPECT_THROW(decodeResponseBody(body), FormatException);
    EXPECT_LE(ResidentPeak::peak() - before, 2 * kMaxDecodedResponseBytes + 2 * kMiB);
}

TEST(ResponseCaps, AnAnswerAtTheLargestCapPeaksWithinTwiceIt) {
    // The cap of a bundle of a million parts.
    const qsizetype cap = maxDecodedHashListBytes(1000000);
    const qsizetype content = cap - kMiB;
    QByteArray body = gzippedMap(QCborMap{{kBytesKey, QByteArray(content, '\0')}});
    if (!ResidentPeak::reset())
        GTEST_SKIP() << "the peak resident size cannot be reset here";
    const qsizetype before = ResidentPeak::current();
    {
        const QCborMap map = decodeResponseBody(body, cap);
        EXPECT_TRUE(map.value(kBytesKey).isByteArray());
    }
    // Twice the cap, and some room for the allocator: after earlier tests freed large buffers,
    // glibc serves blocks below its raised mmap threshold from the heap, where a growing
    // buffer is copied instead of remapped.
    EXPECT_LE(ResidentPeak::peak() - before, 2 * cap + 16 * kMiB);
}
#endif

} // namespace
} // namespace vok
