#pragma once

#include <algorithm>

namespace vok {

// Moves the item at from as a list that the user reorders by dragging reports a move: to is the
// insertion position counted before the item is taken out, so moving an item one place down is
// (from, from + 2), and (from, from) or (from, from + 1) leave it where it is. Gives whether the
// order changed. Positions out of range change nothing.
template <typename List> bool reorderList(List& list, qsizetype from, qsizetype to) {
    const qsizetype count = list.size();
    if (from < 0 || from >= count || to < 0 || to > count)
        return false;
    if (from < to)
        --to;
    if (from == to)
        return false;
    auto item = list.takeAt(from);
    list.insert(to, std::move(item));
    return true;
}

} // namespace vok
