// The rules of the login throttle, as tables of what arrives when from
// where and what the throttle answers, on a clock of the test's own.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "webui/LoginThrottle.h"

namespace {

using std::chrono::seconds;
typedef LoginThrottle::Clock Clock;

const Clock::time_point START = Clock::time_point() + std::chrono::hours(1000);

// One line of a table: at second `at`, from `address`, the event, and what
// the throttle must say.
//   "attempt": admit() a password; expect "now", "later N" or "again N" (N
//              seconds); "secret": the same for the one-time secret;
//              "known": a password from a browser that logged in before
//   "wrong":   the address's attempt under way failed; expect "logged" or
//              "counted"
//   "right":   the address's attempt under way succeeded
//   "failed N": N failures of the address, as earlier attempts left them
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

void play(const std::vector<Step>& steps, const char* table, LoginThrottle::Settings settings = LoginThrottle::Settings())
{
    Clock::time_point now = START;
    LoginThrottle throttle([&now] { return now; }, settings);
    // Each address's last attempt, which its outcome belongs to.
    std::map<std::string, LoginThrottle::Source> sources;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        now = START + seconds(s.at);
        std::string event = s.event, got;
        auto found = sources.find(s.address);
        LoginThrottle::Source source = found != sources.end() ? found->second : LoginThrottle::Source(s.address);
        if (event == "attempt" || event == "secret" || event == "known") {
            source = LoginThrottle::Source(s.address, event == "known" ? std::string("browser-") + s.address : "",
                                           event == "secret");
            sources.erase(s.address);
            sources.emplace(s.address, source);
            got = verdictText(throttle.admit(source));
        } else if (event == "wrong") {
            throttle.done(source);
            got = throttle.failed(source) ? "logged" : "counted";
        } else if (event == "right") {
            throttle.done(source);
            throttle.succeeded(source);
        } else if (event.compare(0, 7, "failed ") == 0) {
            for (int n = std::stoi(event.substr(7)); n > 0; --n)
                throttle.failed(source);
        } else if (event == "log") {
            for (const std::string& line : throttle.summaries())
                got += (got.empty() ? "" : "|") + line;
        }
        EXPECT_EQ(s.expect, got) << table << ", line " << i + 1 << ": " << s.at << " s " << s.address << " "
                                 << event;
    }
}

// Twenty addresses that fail every time: each has had its free failures.
std::vector<Step> manyGuessers()
{
    std::vector<Step> steps;
    static std::vector<std::string> names;
    names.clear();
    for (int i = 0; i < 20; ++i)
        names.push_back("198.51.100." + std::to_string(i + 1));
    for (const std::string& a : names)
        steps.push_back({0, a.c_str(), "failed 4", ""});
    return steps;
}

TEST(LoginThrottle, TheOperatorGetsInWhileManyAddressesGuessAtASteadyRate)
{
    std::vector<Step> steps = manyGuessers();
    std::vector<Step> more = {
        // A user who mistyped once, as the guessing begins.
        {0, "192.0.2.50", "failed 1", ""},
        // The shared bucket: three free checks, then one every 10 s, each
        // kept for its attempt; two held at once (half the cap), and the
        // rest told when to come back, that turn kept for them.
        {2, "198.51.100.1", "attempt", "now"},
        {2, "198.51.100.1", "wrong", "counted"},
        {2, "198.51.100.2", "attempt", "now"},
        {2, "198.51.100.2", "wrong", "counted"},
        {2, "198.51.100.3", "attempt", "now"},
        {2, "198.51.100.3", "wrong", "counted"},
        {2, "198.51.100.4", "attempt", "later 10"},
        {2, "198.51.100.5", "attempt", "later 20"},
        {2, "198.51.100.6", "attempt", "again 30"},
        {2, "198.51.100.7", "attempt", "again 40"},
        {2, "198.51.100.8", "attempt", "again 50"},
        {2, "198.51.100.9", "attempt", "again 60"},
        {2, "198.51.100.10", "attempt", "again 70"},
        // One attempt under way per address; the next is told when to come.
        {2, "198.51.100.4", "attempt", "again 10"},
        // An address that has not failed is checked at once: the operator's
        // password, whatever the guessers do; and the one that failed once
        // does not queue behind them.
        {2, "203.0.113.7", "attempt", "now"},
        {2, "203.0.113.7", "right", ""},
        {3, "192.0.2.50", "attempt", "now"},
        {3, "192.0.2.50", "wrong", "counted"},
        {4, "192.0.2.50", "attempt", "now"},
        {4, "192.0.2.50", "right", ""},
        {12, "198.51.100.4", "wrong", "counted"},
        {22, "198.51.100.5", "wrong", "counted"},
        {32, "198.51.100.6", "attempt", "now"},
        {32, "198.51.100.6", "wrong", "counted"},
        {42, "198.51.100.7", "attempt", "now"},
        {42, "198.51.100.7", "wrong", "counted"},
        // Back too early: the same turn, still kept.
        {30, "198.51.100.8", "attempt", "again 22"},
        // Back when told: checked, however many ask meanwhile.
        {52, "198.51.100.8", "attempt", "now"},
        {52, "198.51.100.8", "wrong", "counted"},
        {52, "198.51.100.12", "attempt", "later 30"},
        {52, "203.0.113.9", "attempt", "now"},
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
             // Four failures: its own two seconds, then the bucket's.
             {0, "192.0.2.1", "attempt", "later 2"},
             {2, "192.0.2.1", "wrong", "counted"},
             {2, "192.0.2.3", "failed 4", ""},
             {4, "192.0.2.3", "attempt", "now"},
             {4, "192.0.2.3", "wrong", "counted"},
             {6, "192.0.2.1", "attempt", "now"},
             {6, "192.0.2.1", "wrong", "counted"},
             // Its own four seconds end at 8 s; the bucket has its next at 12.
             {6, "192.0.2.3", "attempt", "later 6"},
             {12, "192.0.2.3", "wrong", "counted"},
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
             // fifteen minutes without an attempt.
             {100, "192.0.2.2", "attempt", "now"},
             {100, "192.0.2.2", "wrong", "logged"},
             {1000, "192.0.2.1", "attempt", "now"},
             {1000, "192.0.2.1", "wrong", "logged"},
         },
         "bucket and memory");
}

// Addresses without a good record, however many, share a ceiling (here 3
// checks in any 10 s); what cannot be checked within the hold is told when
// to come back, and one that failed before gets its check then. An address
// never seen is told when the next turn frees, and nothing is kept for it.
// A browser that logged in before, an address whose last check succeeded
// and the one-time secret are counted apart.
TEST(LoginThrottle, FreshAddressesShareTheCeilingAndAKeptTurnIsKept)
{
    LoginThrottle::Settings settings;
    settings.ceilingChecks = 3;
    settings.ceilingWindow = seconds(10);
    settings.longestHold = seconds(5);
    settings.keepTurn = seconds(10);
    play(
        {
            {-30, "192.0.2.4", "failed 1", ""},
            {-30, "192.0.2.5", "failed 1", ""},
            {-30, "192.0.2.6", "failed 1", ""},
            {-30, "192.0.2.7", "failed 1", ""},
            {-20, "203.0.113.1", "attempt", "now"},
            {-20, "203.0.113.1", "right", ""},
            {0, "192.0.2.1", "attempt", "now"},
            {0, "192.0.2.1", "wrong", "logged"},
            {0, "192.0.2.2", "attempt", "now"},
            {0, "192.0.2.2", "wrong", "logged"},
            {0, "192.0.2.3", "attempt", "now"},
            {0, "192.0.2.3", "wrong", "logged"},
            {0, "192.0.2.4", "attempt", "again 10"},
            {0, "192.0.2.5", "attempt", "again 10"},
            {0, "192.0.2.6", "attempt", "again 10"},
            {0, "192.0.2.7", "attempt", "again 30"},
            {1, "192.0.2.8", "attempt", "again 29"},
            {2, "192.0.2.8", "attempt", "again 28"},
            {1, "198.51.100.1", "known", "now"},
            {1, "198.51.100.1", "right", ""},
            {1, "203.0.113.1", "attempt", "now"},
            {1, "203.0.113.1", "right", ""},
            {1, "198.51.100.2", "secret", "now"},
            {1, "198.51.100.2", "wrong", "logged"},
            {5, "192.0.2.4", "attempt", "again 5"},
            {10, "192.0.2.4", "attempt", "now"},
            {10, "192.0.2.4", "wrong", "counted"},
            {12, "192.0.2.5", "attempt", "now"},
            {12, "192.0.2.5", "wrong", "counted"},
            // Not back within the keeping time: a turn like anyone's, here
            // the one given back at 22 s.
            {25, "192.0.2.6", "attempt", "now"},
            {25, "192.0.2.6", "wrong", "counted"},
            {30, "192.0.2.7", "attempt", "now"},
            {30, "192.0.2.7", "wrong", "counted"},
            // Three checks from 25 s on: the next ones wait for 35 s and 40 s.
            {30, "192.0.2.9", "attempt", "now"},
            {30, "192.0.2.10", "attempt", "later 5"},
            {30, "192.0.2.11", "attempt", "again 10"},
        },
        "ceiling", settings);
}

// Password checks held or under way have a cap: a flood of logins waiting
// for their check is told at once and holds no more connections; the
// secret and a known browser have caps of their own.
TEST(LoginThrottle, ChecksHeldOrUnderWayHaveACapAndTheRestAreToldAtOnce)
{
    play(
        {
            {-10, "192.0.2.5", "failed 1", ""},
            {0, "192.0.2.1", "attempt", "now"},
            {0, "192.0.2.2", "attempt", "now"},
            {0, "192.0.2.3", "attempt", "now"},
            {0, "192.0.2.4", "attempt", "now"},
            {0, "192.0.2.5", "attempt", "again 5"},
            {0, "192.0.2.6", "attempt", "again 5"},
            {0, "198.51.100.1", "known", "now"},
            {0, "198.51.100.2", "secret", "now"},
            {0, "192.0.2.1", "wrong", "logged"},
            {5, "192.0.2.5", "attempt", "now"},
            {5, "192.0.2.6", "attempt", "again 5"},
            {6, "192.0.2.2", "wrong", "logged"},
            {6, "192.0.2.6", "attempt", "now"},
            {7, "192.0.2.3", "wrong", "logged"},
            {7, "192.0.2.4", "wrong", "logged"},
            {7, "192.0.2.5", "wrong", "counted"},
            {7, "192.0.2.6", "wrong", "logged"},
            // Addresses that keep failing take half of it at most.
            {10, "192.0.2.20", "failed 4", ""},
            {10, "192.0.2.21", "failed 4", ""},
            {10, "192.0.2.22", "failed 4", ""},
            {20, "192.0.2.20", "attempt", "now"},
            {20, "192.0.2.21", "attempt", "now"},
            {20, "192.0.2.22", "attempt", "again 5"},
            {20, "192.0.2.30", "attempt", "now"},
            {20, "192.0.2.31", "attempt", "now"},
            {20, "192.0.2.32", "attempt", "again 5"},
        },
        "cap");
}

// Records are bounded without forgetting a guesser early: a full table
// tells a new address to come back when the first record goes.
TEST(LoginThrottle, AnAddressIsForgottenByItsAgeNotBecauseTheTableIsFull)
{
    LoginThrottle::Settings settings;
    settings.maxAddresses = 3;
    play(
        {
            {0, "192.0.2.1", "attempt", "now"},
            {0, "192.0.2.1", "wrong", "logged"},
            {10, "192.0.2.2", "attempt", "now"},
            {10, "192.0.2.2", "wrong", "logged"},
            {20, "192.0.2.3", "attempt", "now"},
            {20, "192.0.2.3", "wrong", "logged"},
            {30, "192.0.2.4", "attempt", "again 870"},
            {30, "2001:db8::1", "attempt", "again 870"},
            // The guessers stay known: a failure is not their first.
            {30, "192.0.2.1", "attempt", "now"},
            {30, "192.0.2.1", "wrong", "counted"},
            {31, "192.0.2.4", "attempt", "again 879"},
            {920, "192.0.2.4", "attempt", "now"},
            {920, "192.0.2.4", "wrong", "logged"},
        },
        "full table", settings);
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

// Fresh addresses each failing once would write a line each: beyond a few
// per interval they are summed up together.
TEST(LoginThrottle, AFloodOfNewAddressesIsSummedUpInTheLog)
{
    LoginThrottle::Settings settings;
    settings.firstFailureLines = 2;
    play(
        {
            {0, "192.0.2.1", "wrong", "logged"},
            {1, "192.0.2.2", "wrong", "logged"},
            {2, "192.0.2.3", "wrong", "counted"},
            {3, "192.0.2.4", "wrong", "counted"},
            {3, "192.0.2.1", "wrong", "counted"},
            {61, "log", "log", ""},
            {62, "log", "log", "2 failed logins from new addresses in the last 60 s"},
            {63, "log", "log", "1 failed logins from 192.0.2.1 in the last 60 s"},
            {70, "192.0.2.5", "wrong", "logged"},
        },
        "new addresses", settings);
}

}  // namespace
