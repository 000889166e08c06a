#include <QCoreApplication>
#include <QList>

#include <gtest/gtest.h>

#include "publish/chunk_packer.h"
#include "publish/semaphore.h"
#include "publish/upload_formatting.h"
#include "support/coro.h"
#include "support/qt_printers.h"

namespace vok {
namespace {

constexpr qsizetype kMiB = 1024 * 1024;

QList<qsizetype> sizes(const QList<QByteArray>& chunk) {
    QList<qsizetype> result;
    for (const QByteArray& part : chunk)
        result.append(part.size());
    return result;
}

TEST(ChunkPackerTest, LargestFirstAndNeverAboveTenMebibytesUnlessAlone) {
    const struct {
        const char* name;
        QList<qsizetype> parts;
        QList<QList<qsizetype>> chunks;
    } rows[] = {
        {"6+5 exceeds, 5+4 fits",
         {4 * kMiB, 6 * kMiB, 5 * kMiB},
         {{6 * kMiB}, {5 * kMiB, 4 * kMiB}}},
        {"6+4 is exactly the limit",
         {1 * kMiB, 4 * kMiB, 6 * kMiB},
         {{6 * kMiB, 4 * kMiB}, {1 * kMiB}}},
        {"one big part travels alone", {25 * kMiB}, {{25 * kMiB}}},
        {"a big part after small ones", {10, 11 * kMiB, 20}, {{11 * kMiB}, {20, 10}}},
        {"nothing", {}, {}},
    };
    for (const auto& row : rows) {
        QList<QByteArray> contents;
        for (qsizetype size : row.parts)
            contents.append(QByteArray(size, 'x'));
        QList<QList<qsizetype>> packed;
        for (const QList<QByteArray>& chunk : packIntoChunks(contents))
            packed.append(sizes(chunk));
        EXPECT_EQ(packed, row.chunks) << row.name;
    }
}

TEST(ChunkPackerTest, ThreeHundredSmallPartsShareOneChunk) {
    const QList<QByteArray> contents(300, QByteArray(1024, 'x'));
    const auto chunks = packIntoChunks(contents);
    ASSERT_EQ(chunks.size(), 1);
    EXPECT_EQ(chunks[0].size(), 300);
}

TEST(UploadFormattingTest, Bytes) {
    const struct {
        qint64 bytes;
        const char* text;
    } rows[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {25165824, "24.0 MB"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(formatBytes(row.bytes), row.text) << row.bytes;
}

TEST(UploadFormattingTest, Durations) {
    using std::chrono::milliseconds;
    const struct {
        milliseconds duration;
        const char* text;
    } rows[] = {
        {milliseconds(0), "0ms"},        {milliseconds(999), "999ms"},
        {milliseconds(1000), "1.0s"},    {milliseconds(1500), "1.5s"},
        {milliseconds(59960), "60.0s"},  {milliseconds(60000), "1m 0s"},
        {milliseconds(125000), "2m 5s"}, {milliseconds(3725000), "62m 5s"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(formatDuration(row.duration), row.text) << row.duration.count();
}

TEST(UploadFormattingTest, BundleKilobytesHaveTwoDecimals) {
    EXPECT_EQ(formatKilobytes(1536), "1.50");
    EXPECT_EQ(formatKilobytes(100), "0.10");
    EXPECT_EQ(formatKilobytes(1048576), "1024.00");
}

// Takes a permit, notes when it got it, and holds it until released by the test.
QCoro::Task<void> holdPermit(Semaphore* semaphore, int id, QList<int>* order) {
    const bool granted = co_await semaphore->acquire();
    order->append(granted ? id : -id);
}

// Lets woken waiters run (a signal may resume them on the next round of the event loop).
void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

TEST(SemaphoreTest, ServesWaitersFirstInFirstOut) {
    Semaphore semaphore(3);
    QList<int> order;
    for (int id = 1; id <= 6; ++id)
        holdPermit(&semaphore, id, &order);
    // Three at once; the others wait in the order they came.
    EXPECT_EQ(order, QList<int>({1, 2, 3}));
    EXPECT_EQ(semaphore.permitsInUse(), 3);
    EXPECT_EQ(semaphore.waiting(), 3);

    semaphore.release();
    settle();
    EXPECT_EQ(order, QList<int>({1, 2, 3, 4}));
    // A permit handed on is never free in between: a newcomer queues behind the waiters.
    holdPermit(&semaphore, 7, &order);
    semaphore.release();
    semaphore.release();
    settle();
    EXPECT_EQ(order, QList<int>({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(semaphore.permitsInUse(), 3);

    // Closing wakes the rest without a permit.
    semaphore.close();
    settle();
    EXPECT_EQ(order, QList<int>({1, 2, 3, 4, 5, 6, -7}));
    EXPECT_FALSE(test::run(semaphore.acquire()));
}

TEST(SemaphoreTest, PermitsComeBackWhenNobodyWaits) {
    Semaphore semaphore(3);
    EXPECT_TRUE(test::run(semaphore.acquire()));
    EXPECT_TRUE(test::run(semaphore.acquire()));
    semaphore.release();
    semaphore.release();
    EXPECT_EQ(semaphore.permitsInUse(), 0);
    semaphore.release(); // one too many changes nothing
    EXPECT_EQ(semaphore.permitsInUse(), 0);
}

} // namespace
} // namespace vok
