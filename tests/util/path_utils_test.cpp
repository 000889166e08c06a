/*
 * Checks normalizePath on text alone, with slashes, dots and parent steps.
 */
#include <gtest/gtest.h>

#include "util/path_utils.h"

namespace vok {
namespace {

TEST(NormalizePath, Cases) {
    // In "a/../../b" the first ".." cancels "a" and the second stays, giving "../b"; above the
    // root there is nothing to keep, so "/.." is "/".
    const std::pair<const char*, const char*> cases[] = {
        {"/work/site/", "/work/site"},
        {"/work//site", "/work/site"},
        {"/work/./site/.", "/work/site"},
        {"/work/other/../site", "/work/site"},
        {"/", "/"},
        {"//", "/"},
        {"/..", "/"},
        {"a/../../b", "../b"},
        {"relative/dir/", "relative/dir"},
        {"", "."},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(normalizePath(QString::fromUtf8(input)), QString::fromUtf8(expected)) << input;
}

} // namespace
} // namespace vok
