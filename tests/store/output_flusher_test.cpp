/*
 * Checks how keyed updates are held back: the first piece runs inside schedule itself, and those
 * right behind it wait for one batch that keeps a single closure per key. The tests hand the
 * flusher closures that append to a Recorder, so its list shows what ran, in which order, and what
 * was replaced or dropped. The Recorder is declared before the flusher because the closures and
 * the notification lambda point into it.
 */
#include <chrono>

#include <QTest>

#include <gtest/gtest.h>

#include "store/output_flusher.h"

namespace vok {
namespace {

using namespace std::chrono_literals;

// Records what the flusher ran, in order.
struct Recorder {
    QStringList applied;
    int notifications = 0;
    OutputFlusher::Apply apply(const QString& what) {
        return [this, what] { applied.append(what); };
    }
};

TEST(OutputFlusherTest, FirstPieceShowsAtOnceAndTheNextOnesWaitForOneBatch) {
    Recorder recorder;
    OutputFlusher flusher([&recorder] { ++recorder.notifications; }, 16ms);

    flusher.schedule("a", recorder.apply("a1"));
    EXPECT_EQ(recorder.applied, QStringList{"a1"});
    EXPECT_EQ(recorder.notifications, 1);

    // Pieces that follow at once are held, and a newer copy of a key replaces the older one.
    flusher.schedule("a", recorder.apply("a2"));
    flusher.schedule("b", recorder.apply("b1"));
    flusher.schedule("a", recorder.apply("a3"));
    EXPECT_EQ(recorder.applied, QStringList{"a1"});
    EXPECT_TRUE(flusher.isPending("a"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return !flusher.hasPending(); }, 5000));
    // a2 never runs, and a3 comes before b1 although it was scheduled after it.
    EXPECT_EQ(recorder.applied, QStringList({"a1", "a3", "b1"}));
    // One notification for a1 and one for the whole batch, not one per key.
    EXPECT_EQ(recorder.notifications, 2);
}

TEST(OutputFlusherTest, FlushRunsOneKeyNowAndForgetDropsIt) {
    Recorder recorder;
    OutputFlusher flusher([&recorder] { ++recorder.notifications; }, 16ms);
    flusher.schedule("a", recorder.apply("a1"));
    flusher.schedule("a", recorder.apply("a2"));
    flusher.schedule("b", recorder.apply("b1"));
    flusher.schedule("c", recorder.apply("c1"));

    EXPECT_TRUE(flusher.flush("a"));
    EXPECT_FALSE(flusher.flush("a"));
    EXPECT_EQ(recorder.applied, QStringList({"a1", "a2"}));
    // flush leaves the notification to its caller.
    EXPECT_EQ(recorder.notifications, 1);

    flusher.forget("b");
    flusher.forgetIf([](const QString& key) { return key == "c"; });
    EXPECT_FALSE(flusher.hasPending());
    // About three times the 16 ms frame, so a batch still due for b or c would have run by now.
    QTest::qWait(50);
    EXPECT_EQ(recorder.applied, QStringList({"a1", "a2"}));
    EXPECT_EQ(recorder.notifications, 1);
}

TEST(OutputFlusherTest, ClearStopsEverythingPending) {
    Recorder recorder;
    OutputFlusher flusher([&recorder] { ++recorder.notifications; }, 16ms);
    flusher.schedule("a", recorder.apply("a1"));
    flusher.schedule("a", recorder.apply("a2"));
    flusher.clear();
    QTest::qWait(50);
    EXPECT_EQ(recorder.applied, QStringList{"a1"});
    EXPECT_EQ(recorder.notifications, 1);
}

} // namespace
} // namespace vok
