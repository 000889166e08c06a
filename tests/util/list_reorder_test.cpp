#include <gtest/gtest.h>

#include <QStringList>

#include "util/list_reorder.h"
#include "util/ordered_merge.h"

namespace vok {
namespace {

TEST(ListReorderTest, MovesAsADraggedListReportsIt) {
    struct Case {
        qsizetype from;
        qsizetype to;
        QStringList expected;
        bool changed;
    };
    const QList<Case> cases = {
        {0, 3, {"b", "c", "a"}, true},  // the first to the end
        {0, 2, {"b", "a", "c"}, true},  // one place down
        {2, 0, {"c", "a", "b"}, true},  // the last to the front
        {1, 1, {"a", "b", "c"}, false}, // on its own place
        {1, 2, {"a", "b", "c"}, false}, // just below itself
        {3, 0, {"a", "b", "c"}, false}, // out of range
        {0, 4, {"a", "b", "c"}, false},
    };
    for (const Case& c : cases) {
        QStringList list = {"a", "b", "c"};
        EXPECT_EQ(reorderList(list, c.from, c.to), c.changed) << c.from << "->" << c.to;
        EXPECT_EQ(list, c.expected) << c.from << "->" << c.to;
    }
}

TEST(OrderedMergeTest, EachKeyOnceAtItsFirstPlaceWithItsLastValue) {
    const QList<std::pair<QString, int>> entries = {
        {"a", 1}, {"b", 2}, {"a", 3}, {"c", 4}, {"b", 5}};
    const QList<std::pair<QString, int>> expected = {{"a", 3}, {"b", 5}, {"c", 4}};
    EXPECT_EQ(mergeByKey(entries), expected);
}

} // namespace
} // namespace vok
