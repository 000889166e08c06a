#include <gtest/gtest.h>

#include "host/admin/sign_in_throttle.h"

namespace vok::host {
namespace {

using std::chrono::seconds;
using Clock = SignInThrottle::Clock;

const Clock::time_point kStart = Clock::time_point() + std::chrono::hours(1);

TEST(SignInThrottleTest, FailuresRefuseTheirOwnAddressOnly) {
    // Failures counted for all addresses together let anyone lock the operator out.
    SignInThrottle throttle;
    for (int i = 0; i < 4; ++i) {
        throttle.failed("192.0.2.66", kStart + seconds(i));
        EXPECT_FALSE(throttle.refuses("192.0.2.66", kStart + seconds(i)));
    }
    throttle.failed("192.0.2.66", kStart + seconds(4));
    EXPECT_TRUE(throttle.refuses("192.0.2.66", kStart + seconds(5)));
    EXPECT_FALSE(throttle.refuses("192.0.2.7", kStart + seconds(5)));
}

TEST(SignInThrottleTest, AnAddressThatKeepsFailingStaysRefused) {
    SignInThrottle throttle;
    for (int i = 0; i < 5; ++i)
        throttle.failed("192.0.2.66", kStart + seconds(i));
    EXPECT_TRUE(throttle.refuses("192.0.2.66", kStart + seconds(59)));
    // Each failure that leaves the window allows one more try; failing again refuses again.
    EXPECT_FALSE(throttle.refuses("192.0.2.66", kStart + seconds(60)));
    throttle.failed("192.0.2.66", kStart + seconds(60));
    EXPECT_TRUE(throttle.refuses("192.0.2.66", kStart + seconds(60)));
    // After a quiet window it is forgotten.
    EXPECT_FALSE(throttle.refuses("192.0.2.66", kStart + seconds(121)));
    EXPECT_EQ(throttle.addresses(), 0);
}

TEST(SignInThrottleTest, TheRightTokenStartsTheAddressAfresh) {
    SignInThrottle throttle;
    for (int i = 0; i < 4; ++i)
        throttle.failed("192.0.2.7", kStart);
    throttle.succeeded("192.0.2.7");
    throttle.failed("192.0.2.7", kStart);
    EXPECT_FALSE(throttle.refuses("192.0.2.7", kStart));
}

TEST(SignInThrottleTest, TheTableStaysBoundedWhateverTheNumberOfAddresses) {
    // One failure from each of many addresses must not grow the table without end.
    SignInThrottle throttle({5, seconds(60), 100});
    for (int i = 0; i < 5; ++i)
        throttle.failed("192.0.2.66", kStart);
    for (int i = 0; i < 50; ++i)
        throttle.failed(QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256), kStart);
    // Below the cap, nobody is dropped.
    EXPECT_TRUE(throttle.refuses("192.0.2.66", kStart + seconds(1)));
    for (int i = 0; i < 10'000; ++i) {
        throttle.failed(QStringLiteral("10.1.%1.%2").arg(i / 256).arg(i % 256),
                        kStart + seconds(2));
        ASSERT_LE(throttle.addresses(), 100);
    }
    // Failures that left the window are dropped with the next one.
    throttle.failed("192.0.2.9", kStart + seconds(70));
    EXPECT_EQ(throttle.addresses(), 1);
}

} // namespace
} // namespace vok::host
