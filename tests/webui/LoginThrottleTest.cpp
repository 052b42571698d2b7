// The waits that failed logins and wrong secrets cost the next attempts.
#include <gtest/gtest.h>

#include <string>

#include "webui/LoginThrottle.h"

namespace {

using std::chrono::seconds;
typedef LoginThrottle::Clock Clock;

const Clock::time_point START = Clock::time_point() + std::chrono::hours(1000);

TEST(LoginThrottle, EachFailureBeyondTheFreeOnesDoublesTheWaitUpToItsBound)
{
    const struct {
        unsigned failures;
        long wait;  // seconds, right after the last failure
    } cases[] = {
        {0, 0}, {1, 0}, {3, 0}, {4, 2}, {5, 4}, {6, 8}, {7, 16}, {8, 32}, {9, 60}, {20, 60}, {500, 60},
    };
    for (const auto& c : cases) {
        LoginThrottle throttle;
        for (unsigned i = 0; i < c.failures; ++i)
            throttle.failed("192.0.2.1", START);
        EXPECT_EQ(seconds(c.wait), throttle.waitFor("192.0.2.1", START)) << c.failures;
        // The wait runs from the last failure.
        if (c.wait > 1) {
            EXPECT_EQ(seconds(1), throttle.waitFor("192.0.2.1", START + seconds(c.wait - 1))) << c.failures;
        }
        EXPECT_EQ(seconds(0), throttle.waitFor("192.0.2.1", START + seconds(c.wait))) << c.failures;
    }
}

TEST(LoginThrottle, AnAddressPaysForItsOwnFailuresAndAllTogetherForTheirSum)
{
    LoginThrottle throttle;
    for (int i = 0; i < 5; ++i)
        throttle.failed("192.0.2.1", START);
    EXPECT_EQ(seconds(4), throttle.waitFor("192.0.2.1", START));
    EXPECT_EQ(seconds(0), throttle.waitFor("192.0.2.2", START)) << "another address";

    // Many addresses with few failures each: every attempt waits.
    for (int i = 0; i < 20; ++i)
        throttle.failed("198.51.100." + std::to_string(i), START);
    EXPECT_EQ(seconds(32), throttle.waitFor("203.0.113.9", START)) << "25 in all: 5 beyond the free";
    for (int i = 0; i < 100; ++i)
        throttle.failed("198.51.100." + std::to_string(i % 50), START);
    EXPECT_EQ(seconds(60), throttle.waitFor("203.0.113.9", START)) << "the overall bound";
}

TEST(LoginThrottle, TheRightPasswordAndAQuarterHourForgetTheFailures)
{
    LoginThrottle throttle;
    for (int i = 0; i < 6; ++i)
        throttle.failed("192.0.2.1", START);
    throttle.succeeded("192.0.2.1");
    EXPECT_EQ(seconds(0), throttle.waitFor("192.0.2.1", START));

    for (int i = 0; i < 6; ++i)
        throttle.failed("192.0.2.1", START);
    throttle.failed("192.0.2.1", START + std::chrono::minutes(15));
    EXPECT_EQ(seconds(0), throttle.waitFor("192.0.2.1", START + std::chrono::minutes(15)))
        << "the old failures are forgotten, the new one is free";
}

TEST(LoginThrottle, OneAttemptHeldPerAddressAndAFewInAll)
{
    LoginThrottle throttle;
    EXPECT_TRUE(throttle.hold("192.0.2.1"));
    EXPECT_FALSE(throttle.hold("192.0.2.1"));
    throttle.release("192.0.2.1");
    EXPECT_TRUE(throttle.hold("192.0.2.1"));
    for (size_t i = 1; i < LoginThrottle::MAX_HELD; ++i)
        EXPECT_TRUE(throttle.hold("198.51.100." + std::to_string(i)));
    EXPECT_FALSE(throttle.hold("203.0.113.9"));
    throttle.release("192.0.2.1");
    throttle.release("192.0.2.1");  // released once only
    EXPECT_TRUE(throttle.hold("203.0.113.9"));
    EXPECT_FALSE(throttle.hold("203.0.113.10"));
}

}  // namespace
