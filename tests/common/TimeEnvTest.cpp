/*
 * Checks the environment and time helpers against the standard library's own getenv() and
 * steady_clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "common/Environment.h"
#include "common/TimeUtils.h"

namespace {

TEST(EnvironmentTest, SetGetUnset)
{
    const char* name = "TARVO_HELPERS_TEST_VARIABLE";
    unsetEnv(name);
    EXPECT_EQ("", getEnv(name));
    setEnv(name, "first value");
    EXPECT_EQ("first value", getEnv(name));
    setEnv(name, "second");
    EXPECT_STREQ("second", std::getenv(name));
    setEnv(name, "");
    // getEnv() returns "" for a missing variable, so only std::getenv() can show that an empty one
    // is still set.
    EXPECT_NE(nullptr, std::getenv(name));
    unsetEnv(name);
    EXPECT_EQ(nullptr, std::getenv(name));
}

TEST(TimeUtilsTest, SleepsAndStopwatch)
{
    auto t0 = std::chrono::steady_clock::now();
    sleepMillis(100);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_GE(ms.count(), 100);

    Stopwatch watch;
    watch.start();
    EXPECT_EQ(watch.start_time, watch.end_time);
    sleepSeconds(1);
    double e = watch.elapsed();
    EXPECT_GE(e, 1.0);

    Stopwatch broken;
    // A start time of -1 is what time() returns on failure; elapsed() must then answer -1.0 and
    // not a huge difference.
    broken.start_time = static_cast<time_t>(-1);
    EXPECT_EQ(-1.0, broken.elapsed());
}

}  // namespace
