/*
 * Checks how merging folds successive steps into one list keyed by title. A new title is appended
 * and gives null; a known one is replaced where it stands, and the step it displaced is returned.
 */
#include <gtest/gtest.h>

#include "models/launch_step.h"

namespace vok {
namespace {

TEST(LaunchStepMerge, EachTitleKeepsItsFirstPlaceAndItsLastValue) {
    using Status = LaunchStepStatus;
    const LaunchStepPtr building = LaunchStep::make(Status::running, QStringLiteral("Build"));
    const LaunchStepPtr built = LaunchStep::make(Status::completed, QStringLiteral("Build"));
    const LaunchStepPtr finding = LaunchStep::make(Status::running, QStringLiteral("Discovery"));
    const LaunchStepPtr failed =
        LaunchStep::make(Status::failed, QStringLiteral("Discovery"), QStringLiteral("no"));

    QList<LaunchStepPtr> steps;
    EXPECT_EQ(LaunchStep::merge(steps, building), nullptr);
    EXPECT_EQ(LaunchStep::merge(steps, finding), nullptr);
    EXPECT_EQ(LaunchStep::merge(steps, built), building);
    EXPECT_EQ(LaunchStep::merge(steps, failed), finding);
    // Compares pointers: the list holds the very steps passed in.
    EXPECT_EQ(steps, (QList<LaunchStepPtr>{built, failed}));
}

} // namespace
} // namespace vok
