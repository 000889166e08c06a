/*
 * Checks a log that keeps the first kHead and last kTail lines it is given and puts one marker
 * line in place of those between. The tests feed it consecutive numbers, so a line's text is also
 * its position and the expected output can be computed with numbered(). Values are built by
 * repeated appended() calls, from a whole list, or through LaunchStep::addLog, and the views must
 * agree whichever way was taken.
 */
#include <gtest/gtest.h>

#include "models/launch_step.h"
#include "models/step_log.h"
#include "support/qt_printers.h"

namespace vok {
namespace {

constexpr qsizetype kHead = StepLog::kHeadLines;
constexpr qsizetype kTail = StepLog::kTailLines;

// The range is half-open: numbered(0, 3) gives "0", "1", "2", and equal bounds give an empty list.
QStringList numbered(qsizetype from, qsizetype to) {
    QStringList lines;
    for (qsizetype i = from; i < to; ++i)
        lines.append(QString::number(i));
    return lines;
}

StepLog logOf(qsizetype count) {
    StepLog log;
    // appended() returns a new value, so the result has to be assigned back for the log to grow.
    for (qsizetype i = 0; i < count; ++i)
        log = log.appended(QString::number(i));
    return log;
}

TEST(StepLog, KeepsItsHeadAndTailAndCountsTheLinesBetween) {
    const struct {
        qsizetype count;
        QStringList shown;
    } rows[] = {
        {0, {}},
        {3, numbered(0, 3)},
        {kHead + kTail, numbered(0, kHead + kTail)},
        {kHead + kTail + 1, numbered(0, kHead) + QStringList{"\u2026 1 more messages"} +
                                numbered(kHead + 1, kHead + kTail + 1)},
        {1000000,
         numbered(0, kHead) +
             QStringList{QStringLiteral("\u2026 %1 more messages").arg(1000000 - kHead - kTail)} +
             numbered(1000000 - kTail, 1000000)},
    };
    // With kHead + kTail + 1 lines exactly one is hidden, number kHead, so the tail starts at
    // kHead + 1.
    for (const auto& row : rows) {
        const StepLog log = logOf(row.count);
        EXPECT_EQ(log.count(), row.count);
        EXPECT_EQ(log.lines(), row.shown) << row.count;
        EXPECT_EQ(log.omitted(), std::max<qsizetype>(0, row.count - kHead - kTail));
        // Building from a complete list must show the same lines as appending them one by one.
        EXPECT_EQ(StepLog(numbered(0, row.count)).lines(), row.shown) << row.count;
    }
}

TEST(StepLog, EarlierValuesKeepShowingTheirLines) {
    // Successive values share one storage; each shows what it had when it was made.
    StepLog log;
    QList<StepLog> values;
    // Going 50 lines past the visible limit makes later values drop middle lines while earlier
    // ones still have to show theirs.
    for (qsizetype i = 0; i < kHead + kTail + 50; ++i) {
        log = log.appended(QString::number(i));
        values.append(log);
    }
    EXPECT_EQ(values[9].lines(), numbered(0, 10));
    EXPECT_EQ(values[kHead + kTail - 1].lines(), numbered(0, kHead + kTail));
    // A line added to an earlier value starts a log of its own, and leaves the others as they
    // were.
    const StepLog branch = values[9].appended(QStringLiteral("other"));
    EXPECT_EQ(branch.lines(), numbered(0, 10) + QStringList{"other"});
    EXPECT_EQ(values[10].lines(), numbered(0, 11));
    EXPECT_EQ(log.lines().last(), QString::number(kHead + kTail + 49));
}

TEST(StepLog, LinesSinceGivesWhatCameAfterAndCountsWhatIsLeftOut) {
    const StepLog log = logOf(kHead + kTail + 10);
    EXPECT_EQ(log.linesSince(log.count() - 2), numbered(kHead + kTail + 8, kHead + kTail + 10));
    EXPECT_EQ(log.linesSince(log.count()), QStringList());
    // The range starts at the last head line, so that line comes first, then the marker for kHead
    // to kHead + 9, then the whole tail.
    const QStringList expected =
        QStringList{QString::number(kHead - 1), "\u2026 10 more messages"} +
        numbered(kHead + 10, kHead + kTail + 10);
    EXPECT_EQ(log.linesSince(kHead - 1), expected);
}

TEST(StepLog, AStepsLogGrowsWithoutCopyingIt) {
    // A million lines through LaunchStep::addLog: each step value holds the log by reference.
    LaunchStepPtr step = LaunchStep::make(LaunchStepStatus::running, QStringLiteral("Suggesting"));
    for (int i = 0; i < 1000000; ++i)
        step = step->addLog(QStringLiteral("m"));
    EXPECT_EQ(step->log().count(), 1000000);
    // The extra one is the marker line between head and tail.
    EXPECT_EQ(step->logs().size(), kHead + 1 + kTail);
    EXPECT_EQ(step->copyWith(LaunchStepStatus::failed)->logs(), step->logs());
}

} // namespace
} // namespace vok
