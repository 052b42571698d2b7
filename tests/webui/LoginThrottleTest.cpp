// The rules of the login throttle, as tables of what arrives when from
// where and what the throttle answers, on a clock of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webui/LoginThrottle.h"

namespace {

using std::chrono::seconds;
typedef LoginThrottle::Clock Clock;

const Clock::time_point START = Clock::time_point() + std::chrono::hours(1000);

// One line of a table: at second `at`, from `address`, the event, and what
// the throttle must say.
//   "attempt": admit(); expect "now", "later N" or "again N" (N seconds)
//   "wrong":   the attempt under way failed; expect "logged" or "counted"
//   "right":   the attempt under way succeeded
//   "log":     summaries(); expect the lines joined by "|"
struct Step {
    long at;
    const char* address;
    const char* event;
    const char* expect;
};

std::string verdictText(const LoginThrottle::Decision& d)
{
    long s = static_cast<long>(std::chrono::duration_cast<seconds>(d.wait).count());
    switch (d.verdict) {
    case LoginThrottle::CHECK_NOW:
        return "now";
    case LoginThrottle::CHECK_LATER:
        return "later " + std::to_string(s);
    case LoginThrottle::TRY_AGAIN:
        return "again " + std::to_string(s);
    }
    return "?";
}

void play(const std::vector<Step>& steps, const char* table)
{
    Clock::time_point now = START;
    LoginThrottle throttle([&now] { return now; }, LoginThrottle::Settings());
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        now = START + seconds(s.at);
        std::string event = s.event, got;
        if (event == "attempt") {
            got = verdictText(throttle.admit(s.address));
        } else if (event == "wrong") {
            throttle.done(s.address);
            got = throttle.failed(s.address) ? "logged" : "counted";
        } else if (event == "right") {
            throttle.done(s.address);
            throttle.succeeded(s.address);
            got = "";
        } else if (event == "log") {
            for (const std::string& line : throttle.summaries())
                got += (got.empty() ? "" : "|") + line;
        }
        EXPECT_EQ(s.expect, got) << table << ", line " << i + 1 << ": " << s.at << " s " << s.address << " "
                                 << event;
    }
}

// Twenty addresses guess at once, each after a first wrong password.
std::vector<Step> manyGuessers()
{
    std::vector<Step> steps;
    static std::vector<std::string> names;
    names.clear();
    for (int i = 0; i < 20; ++i)
        names.push_back("198.51.100." + std::to_string(i + 1));
    for (const std::string& a : names) {
        steps.push_back({0, a.c_str(), "attempt", "now"});
        steps.push_back({0, a.c_str(), "wrong", "logged"});
    }
    return steps;
}

TEST(LoginThrottle, TheOperatorGetsInWhileManyAddressesGuessAtASteadyRate)
{
    std::vector<Step> steps = manyGuessers();
    std::vector<Step> more = {
        // The shared bucket: three free checks, then one every 10 s, each
        // kept for its attempt; beyond a minute's wait, come back later.
        {1, "198.51.100.1", "attempt", "now"},
        {1, "198.51.100.2", "attempt", "now"},
        {1, "198.51.100.3", "attempt", "now"},
        {1, "198.51.100.4", "attempt", "later 10"},
        {1, "198.51.100.5", "attempt", "later 20"},
        {1, "198.51.100.6", "attempt", "later 30"},
        {1, "198.51.100.7", "attempt", "later 40"},
        {1, "198.51.100.8", "attempt", "later 50"},
        {1, "198.51.100.9", "attempt", "later 60"},
        {1, "198.51.100.10", "attempt", "again 70"},
        {1, "198.51.100.11", "attempt", "again 70"},
        // One attempt under way per address; the next is told when to come.
        {1, "198.51.100.4", "attempt", "again 10"},
        // An address that has not failed is checked at once: the operator's
        // password, or the one-time secret, whatever the guessers do.
        {1, "203.0.113.7", "attempt", "now"},
        {1, "203.0.113.7", "right", ""},
        {2, "203.0.113.8", "attempt", "now"},
        {2, "203.0.113.8", "right", ""},
        // The first three fail; the held ones keep the next minute's checks.
        {1, "198.51.100.1", "wrong", "counted"},
        {1, "198.51.100.2", "wrong", "counted"},
        {1, "198.51.100.3", "wrong", "counted"},
        {5, "198.51.100.1", "attempt", "again 66"},
        {5, "198.51.100.2", "attempt", "again 66"},
        {11, "198.51.100.4", "wrong", "counted"},
        // Once its check is due within the minute, it is held again.
        {15, "198.51.100.2", "attempt", "later 56"},
        {15, "203.0.113.9", "attempt", "now"},
    };
    steps.insert(steps.end(), more.begin(), more.end());
    play(steps, "many guessers");
}

TEST(LoginThrottle, AnAddressWaitsLongerWithEachOwnFailureBeyondTheFree)
{
    const struct {
        unsigned failures;
        const char* verdict;  // right after the last failure, the bucket idle
    } cases[] = {
        {0, "now"}, {1, "now"}, {3, "now"}, {4, "later 2"}, {5, "later 4"}, {6, "later 8"},
        {8, "later 32"}, {9, "later 60"}, {500, "later 60"},
    };
    for (const auto& c : cases) {
        Clock::time_point now = START;
        LoginThrottle throttle([&now] { return now; }, LoginThrottle::Settings());
        for (unsigned i = 0; i < c.failures; ++i)
            throttle.failed("192.0.2.1");
        EXPECT_EQ(c.verdict, verdictText(throttle.admit("192.0.2.1"))) << c.failures << " failures";
        EXPECT_EQ("now", verdictText(throttle.admit("192.0.2.2"))) << "another address";
    }
}

TEST(LoginThrottle, TheBucketRefillsWhileIdleAndAQuarterHourForgetsAnAddress)
{
    play({
             {0, "192.0.2.1", "attempt", "now"},
             {0, "192.0.2.1", "wrong", "logged"},
             {0, "192.0.2.1", "attempt", "now"},
             {0, "192.0.2.1", "wrong", "counted"},
             {0, "192.0.2.1", "attempt", "now"},
             {0, "192.0.2.1", "wrong", "counted"},
             {0, "192.0.2.1", "attempt", "now"},
             {0, "192.0.2.1", "wrong", "counted"},
             // Four failures: its own two seconds, the bucket's ten.
             {0, "192.0.2.1", "attempt", "later 10"},
             {10, "192.0.2.1", "wrong", "counted"},
             // Its own four seconds have passed; the bucket has one due.
             {20, "192.0.2.1", "attempt", "now"},
             {20, "192.0.2.1", "wrong", "counted"},
             // A minute idle fills the bucket again (but not the address's
             // own wait, which has run out meanwhile).
             {84, "192.0.2.2", "attempt", "now"},
             {84, "192.0.2.2", "wrong", "logged"},
             {84, "192.0.2.2", "attempt", "now"},
             {84, "192.0.2.2", "right", ""},
             {84, "192.0.2.1", "attempt", "now"},
             {84, "192.0.2.1", "wrong", "counted"},
             {84, "192.0.2.1", "attempt", "later 16"},
             {100, "192.0.2.1", "wrong", "counted"},
             // The right password forgets an address's failures, and so do
             // fifteen minutes without one.
             {100, "192.0.2.2", "attempt", "now"},
             {100, "192.0.2.2", "wrong", "logged"},
             {1000, "192.0.2.1", "attempt", "now"},
             {1000, "192.0.2.1", "wrong", "logged"},
         },
         "bucket and memory");
}

TEST(LoginThrottle, IPv6AddressesCountByTheirSlash64)
{
    const struct {
        const char* address;
        const char* key;
    } keys[] = {
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::", "2001:db8:1:2::/64"},
        {"::1", "::/64"},
        {"fe80::1", "fe80::/64"},
        {"192.0.2.1", "192.0.2.1"},
        {"not an address:", "not an address:"},
        {"", ""},
    };
    for (const auto& k : keys)
        EXPECT_EQ(k.key, LoginThrottle::addressKey(k.address)) << k.address;

    play({
             {0, "2001:db8:1:2::5", "attempt", "now"},
             {0, "2001:db8:1:2::5", "wrong", "logged"},
             // Another address of the /64 is the same guesser.
             {0, "2001:db8:1:2:ffff::1", "attempt", "now"},
             {0, "2001:db8:1:2::7", "attempt", "again 1"},
             {0, "2001:db8:1:2:ffff::1", "wrong", "counted"},
             // Its neighbour /64 is not.
             {0, "2001:db8:1:3::1", "attempt", "now"},
             {60, "log", "log", "1 failed logins from 2001:db8:1:2::/64 in the last 60 s"},
         },
         "IPv6");
}

TEST(LoginThrottle, TheLogHasTheFirstFailureAtOnceThenASummaryPerAddressPerInterval)
{
    play({
             {0, "log", "log", ""},
             {0, "192.0.2.1", "wrong", "logged"},
             {0, "192.0.2.2", "wrong", "logged"},
             {5, "192.0.2.1", "wrong", "counted"},
             {20, "192.0.2.1", "wrong", "counted"},
             {30, "192.0.2.2", "wrong", "counted"},
             {64, "log", "log", ""},
             {65, "log", "log", "2 failed logins from 192.0.2.1 in the last 60 s"},
             {66, "192.0.2.1", "wrong", "counted"},
             {89, "log", "log", ""},
             {90, "log", "log", "1 failed logins from 192.0.2.2 in the last 60 s"},
             // The right password ends the address's count with its line.
             {100, "192.0.2.1", "right", ""},
             {100, "log", "log", "1 failed logins from 192.0.2.1 in the last 34 s"},
             {1000, "log", "log", ""},
         },
         "log");
}

}  // namespace
