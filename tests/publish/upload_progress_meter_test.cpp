/*
 * Feeds UploadProgressMeter hand-picked millisecond times instead of a clock, so that rates,
 * remaining times and report slots come out exact. The tests of byte counts and rates build a
 * meter from the part bytes of its chunks and a start time, report through chunkProgress and
 * chunkDone, and read the result with snapshot. Within a test the times never go back. Report
 * slots and the text for the user are checked apart from the byte counts.
 */
#include <gtest/gtest.h>

#include <QString>

#include "publish/upload_progress_meter.h"

namespace vok {
namespace {

TEST(UploadProgressMeter, CountsPartBytesByTheShareOfEachBodySent) {
    // Two chunks of 100 and 300 part bytes; their bodies (framing, compression) have other sizes.
    UploadProgressMeter meter({100, 300}, 0);
    EXPECT_EQ(meter.snapshot(0).bytesTotal, 400);
    EXPECT_EQ(meter.snapshot(0).bytesSent, 0);

    // A quarter of the body (50 of 200) is sent, so a quarter of the chunk's 100 part bytes
    // counts: 25.
    meter.chunkProgress(0, 50, 200, 10);
    EXPECT_EQ(meter.snapshot(10).bytesSent, 25);
    // 30 of 90 body bytes is a third, which makes 100 of this chunk's 300 part bytes.
    meter.chunkProgress(1, 30, 90, 20);
    EXPECT_EQ(meter.snapshot(20).bytesSent, 25 + 100);
    // The last report for this chunk stood at 50 of 200; finishing it counts its full 100 part
    // bytes all the same.
    meter.chunkDone(0, 30);
    EXPECT_EQ(meter.snapshot(30).bytesSent, 100 + 100);
    meter.chunkProgress(1, 90, 90, 40);
    EXPECT_EQ(meter.snapshot(40).bytesSent, 400);
    EXPECT_DOUBLE_EQ(meter.snapshot(40).fraction(), 1.0);
}

TEST(UploadProgressMeter, NeverGoesBackwards) {
    UploadProgressMeter meter({1000}, 0);
    meter.chunkProgress(0, 600, 1000, 10);
    // The transfer starts over (a retried connection): what was shown stays.
    meter.chunkProgress(0, 100, 1000, 20);
    EXPECT_EQ(meter.snapshot(20).bytesSent, 600);
    // More sent than the body holds is limited to the chunk's own 1000 bytes, so the total cannot
    // be passed.
    meter.chunkProgress(0, 2000, 1000, 30);
    EXPECT_EQ(meter.snapshot(30).bytesSent, 1000);
}

TEST(UploadProgressMeter, IgnoresReportsItCannotPlace) {
    UploadProgressMeter meter({100, 100}, 0);
    // The valid indexes are 0 and 1; these two reports lie just outside on either side.
    meter.chunkProgress(-1, 50, 100, 10);
    meter.chunkProgress(2, 50, 100, 10);
    // A body of zero bytes gives no share to compute, so the report must be dropped, not divided
    // by.
    meter.chunkProgress(0, 50, 0, 10);
    meter.chunkDone(5, 10);
    EXPECT_EQ(meter.snapshot(10).bytesSent, 0);
}

TEST(UploadProgressMeter, HasNoRateOrTimeLeftBeforeAnythingMoved) {
    UploadProgressMeter meter({100}, 0);
    const TransferProgress progress = meter.snapshot(500);
    EXPECT_EQ(progress.bytesPerSecond, 0);
    EXPECT_FALSE(progress.secondsLeft.has_value());
}

TEST(UploadProgressMeter, RateAndTimeLeftFromTheStart) {
    UploadProgressMeter meter({10000}, 0);
    meter.chunkProgress(0, 1000, 10000, 1000);
    meter.chunkProgress(0, 2000, 10000, 2000);
    const TransferProgress progress = meter.snapshot(2000);
    EXPECT_DOUBLE_EQ(progress.bytesPerSecond, 1000.0);
    ASSERT_TRUE(progress.secondsLeft.has_value());
    // 8000 bytes remain at 1000 bytes per second.
    EXPECT_DOUBLE_EQ(*progress.secondsLeft, 8.0);
}

TEST(UploadProgressMeter, RateIsTakenOverTheLastSecondsOnly) {
    UploadProgressMeter meter({10000}, 0);
    // Fast at first, then slow: the rate follows the last three seconds, not the average.
    meter.chunkProgress(0, 1000, 10000, 1000);
    meter.chunkProgress(0, 2000, 10000, 2000);
    meter.chunkProgress(0, 2500, 10000, 5000);
    meter.chunkProgress(0, 3000, 10000, 6000);
    const TransferProgress progress = meter.snapshot(6000);
    EXPECT_EQ(progress.bytesSent, 3000);
    // The oldest sample kept is the last one before the window, at 2000 ms and 2000 bytes.
    EXPECT_DOUBLE_EQ(progress.bytesPerSecond, 250.0);
    ASSERT_TRUE(progress.secondsLeft.has_value());
    // From that sample to now, 1000 bytes took 4 seconds, and the 7000 bytes left need 28 seconds
    // at 250 per second. The average since the start would be 500.
    EXPECT_DOUBLE_EQ(*progress.secondsLeft, 28.0);
}

TEST(UploadProgressMeter, ReportSlotsAtMostEveryQuarterSecond) {
    UploadProgressMeter meter({100}, 0);
    // A slot opens 250 ms after the last one granted, and a refused call does not move that point:
    // 499 is refused because 250 was granted, and 500 is then due.
    const struct {
        qint64 at;
        bool due;
    } steps[] = {{0, true},    {100, false}, {249, false}, {250, true},   {300, false},
                 {499, false}, {500, true},  {1000, true}, {1001, false}, {1250, true}};
    for (const auto& step : steps)
        EXPECT_EQ(meter.takeReportSlot(step.at), step.due) << step.at << " ms";
}

TEST(UploadProgressMeter, DescribesProgressRateAndTimeLeft) {
    // Seconds are rounded up, so 1.2 reads as 2 s and 125.2 as 2 min 6 s. Without a rate and a
    // time left, both parts are dropped from the text.
    const struct {
        TransferProgress progress;
        const char* text;
    } cases[] = {
        {{13002342, 41943040, 3250585.6, 9.0}, "12.4 MB of 40.0 MB · 3.1 MB/s · 9 s left"},
        {{0, 1024, 0, std::nullopt}, "0 B of 1.0 KB"},
        {{512, 2048, 1000, 1.2}, "512 B of 2.0 KB · 1000 B/s · 2 s left"},
        {{1048576, 20971520, 153600, 125.2}, "1.0 MB of 20.0 MB · 150.0 KB/s · 2 min 6 s left"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UploadProgressMeter::describe(c.progress), QString::fromUtf8(c.text));
}

} // namespace
} // namespace vok
