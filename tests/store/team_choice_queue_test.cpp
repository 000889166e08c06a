/*
 * Checks the order in which TeamChoiceQueue hands out choices. The first one added becomes current
 * and the rest wait behind it, and taking the current one moves the next up. The tests compare the
 * pointers that add() returned, so they check identity as well as order.
 */
#include <gtest/gtest.h>

#include "store/team_choice_queue.h"

namespace vok {
namespace {

// Builds a response with a single team whose name also ends the URL, so responses made from
// different names compare unequal.
TeamListResponse response(const QString& team) {
    return {{Team{team, std::nullopt}}, "https://admin.example/" + team};
}

TEST(TeamChoiceQueueTest, ChoicesAreShownOneAtATimeInTheOrderAsked) {
    TeamChoiceQueue queue;
    EXPECT_FALSE(queue.current());
    const TeamChoicePtr first = queue.add("/p:a", "/p", response("one"));
    const TeamChoicePtr second = queue.add("/q:b", "/q", response("two"));
    const TeamChoicePtr third = queue.add("/r:c", "/r", response("three"));
    EXPECT_EQ(queue.current(), first);
    // The shown choice is not counted as waiting: three were added, so two wait.
    EXPECT_EQ(queue.waitingCount(), 2);
    EXPECT_EQ(first->response, response("one"));
    EXPECT_EQ(first->launchKey, "/p:a");
    EXPECT_EQ(first->projectPath, "/p");

    EXPECT_EQ(queue.takeCurrent(), first);
    EXPECT_EQ(queue.current(), second);
    EXPECT_EQ(queue.takeCurrent(), second);
    EXPECT_EQ(queue.current(), third);
    EXPECT_EQ(queue.takeCurrent(), third);
    EXPECT_FALSE(queue.current());
    // Taking from an empty queue gives a null pointer.
    EXPECT_FALSE(queue.takeCurrent());
}

TEST(TeamChoiceQueueTest, WaitingChoicesCanBeTakenOffWithoutTouchingTheShownOne) {
    TeamChoiceQueue queue;
    const TeamChoicePtr shown = queue.add("/p:a", "/p", response("one"));
    const TeamChoicePtr p2 = queue.add("/p:b", "/p", response("two"));
    const TeamChoicePtr q = queue.add("/q:a", "/q", response("three"));
    const TeamChoicePtr p3 = queue.add("/p:c", "/p", response("four"));

    // The predicate also matches the shown choice, which must stay. Of the waiting p2, q and p3
    // only q fails it, so p2 and p3 come out in the order they were added.
    const auto taken =
        queue.takeWaiting([](const TeamChoice& choice) { return choice.projectPath == "/p"; });
    EXPECT_EQ(taken, std::vector<TeamChoicePtr>({p2, p3}));
    EXPECT_EQ(queue.current(), shown);
    EXPECT_EQ(queue.waitingCount(), 1);
    queue.takeCurrent();
    EXPECT_EQ(queue.current(), q);
}

TEST(TeamChoiceQueueTest, TakeAllEmptiesTheQueueShownFirst) {
    TeamChoiceQueue queue;
    const TeamChoicePtr first = queue.add("/p:a", "/p", response("one"));
    const TeamChoicePtr second = queue.add("/q:a", "/q", response("two"));
    EXPECT_EQ(queue.takeAll(), std::vector<TeamChoicePtr>({first, second}));
    EXPECT_FALSE(queue.current());
    EXPECT_EQ(queue.waitingCount(), 0);
}

} // namespace
} // namespace vok
