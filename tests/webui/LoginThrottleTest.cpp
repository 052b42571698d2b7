// The rules of the login throttle, as tables of what arrives when from
// where and what the throttle answers, on a clock of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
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
//              seconds); "secret": the same for a wrong one-time secret;
//              "known": a password from a browser that logged in before
//   "wrong":   the address's attempt under way failed; expect "logged" or
//              "counted"
//   "right":   the address's attempt under way succeeded
//   "failed N": N failures of the address, as earlier attempts left them
//   "log":     summaries(); expect the lines joined by "|"
// An address "ADDRESS|SESSION" is a browser that came back with its session.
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
        // "ADDRESS|SESSION": from a browser that came back with its session.
        std::string address = s.address, session;
        if (address.find('|') != std::string::npos) {
            session = address.substr(address.find('|') + 1);
            address.erase(address.find('|'));
        }
        auto found = sources.find(s.address);
        LoginThrottle::Source source =
            found != sources.end() ? found->second : LoginThrottle::Source(address, "", false, session);
        if (event == "attempt" || event == "secret" || event == "known") {
            source = LoginThrottle::Source(address, event == "known" ? std::string("browser-") + address : "",
                                           event == "secret", session);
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
        // The shared bucket: three free checks, then one every 10 s; two
        // held at once (half the cap), and the rest told to come back when
        // a place may be free.
        {2, "198.51.100.1", "attempt", "now"},
        {2, "198.51.100.1", "wrong", "counted"},
        {2, "198.51.100.2", "attempt", "now"},
        {2, "198.51.100.2", "wrong", "counted"},
        {2, "198.51.100.3", "attempt", "now"},
        {2, "198.51.100.3", "wrong", "counted"},
        {2, "198.51.100.4", "attempt", "later 10"},
        {2, "198.51.100.5", "attempt", "later 20"},
        {2, "198.51.100.6", "attempt", "again 5"},
        {2, "198.51.100.7", "attempt", "again 5"},
        {2, "198.51.100.8", "attempt", "again 5"},
        {2, "198.51.100.9", "attempt", "again 5"},
        {2, "198.51.100.10", "attempt", "again 5"},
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
        // Back with a place free: held for the bucket's next turn.
        {30, "198.51.100.8", "attempt", "later 22"},
        {52, "198.51.100.8", "wrong", "counted"},
        {52, "198.51.100.12", "attempt", "later 10"},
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
// the next turn frees, and keeps its place in the queue until a while
// after that. A browser that logged in before, an address whose last check
// succeeded and the one-time secret are not counted.
TEST(LoginThrottle, FreshAddressesShareTheCeilingAndKeepTheirPlaces)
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
            {0, "192.0.2.7", "attempt", "again 10"},
            {1, "192.0.2.8", "attempt", "again 9"},
            {2, "192.0.2.8", "attempt", "again 8"},
            {1, "198.51.100.1", "known", "now"},
            {1, "198.51.100.1", "right", ""},
            {1, "203.0.113.1", "attempt", "now"},
            {1, "203.0.113.1", "right", ""},
            {1, "198.51.100.2", "secret", "now"},
            {1, "198.51.100.2", "wrong", "logged"},
            // First in the queue: held for the turn that frees at 10 s.
            {5, "192.0.2.4", "attempt", "later 5"},
            {10, "192.0.2.4", "wrong", "counted"},
            {12, "192.0.2.5", "attempt", "now"},
            {12, "192.0.2.5", "wrong", "counted"},
            // Not back within the keeping time: its place is gone, and it
            // takes the turn free since 10 s like anyone.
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
// for their check is told at once and holds no more connections; a known
// browser has a cap of its own, and the secret, compared at once, none.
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

// Records are bounded without forgetting a guesser early, and kept only
// by checks: a full table refuses the addresses with failures (told to
// come back when the first record goes) and checks a new address all the
// same, keeping no record of it; an attempt refused, or a one-time
// secret, keeps no record alive.
TEST(LoginThrottle, AFullTableRefusesTheAddressesWithFailuresNotANewOne)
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
            {30, "192.0.2.4", "attempt", "now"},
            {30, "192.0.2.4", "wrong", "logged"},
            {30, "2001:db8::1", "attempt", "now"},
            {30, "192.0.2.1", "attempt", "again 870"},
            {31, "192.0.2.4", "attempt", "now"},
            {31, "192.0.2.4", "wrong", "logged"},
            {600, "192.0.2.1", "secret", "now"},
            {600, "192.0.2.1", "wrong", "counted"},
            {600, "192.0.2.5", "secret", "now"},
            {600, "192.0.2.5", "wrong", "logged"},
            {700, "192.0.2.2", "attempt", "again 200"},
            // Forgotten at 900 s: a first failure again.
            {901, "192.0.2.1", "attempt", "now"},
            {901, "192.0.2.1", "wrong", "logged"},
            {920, "192.0.2.4", "attempt", "now"},
            {920, "192.0.2.4", "wrong", "logged"},
            {921, "192.0.2.4", "attempt", "now"},
            {921, "192.0.2.4", "wrong", "counted"},
        },
        "full table", settings);
}

// A turn goes to the attempt that has waited longest among those that
// could take it (here 2 checks in any 10 s): one that keeps asking comes
// before a guesser asking again after its check, one gone for longer than
// it was told gives up its place, and one still in its address's own wait
// does not hold up those behind it. One address holds no
// more than two attempts, whatever its sessions, and its sessions take
// turns in the same order.
TEST(LoginThrottle, ATurnGoesToWhoWaitedLongestAmongThoseThatCouldTakeIt)
{
    LoginThrottle::Settings settings;
    settings.ceilingChecks = 2;
    settings.ceilingWindow = seconds(10);
    settings.longestHold = seconds(5);
    settings.keepTurn = seconds(10);
    play(
        {
            {-30, "192.0.2.1", "failed 1", ""},
            {-30, "192.0.2.2", "failed 1", ""},
            {-30, "192.0.2.3", "failed 1", ""},
            {0, "203.0.113.1", "attempt", "now"},
            {0, "203.0.113.1", "wrong", "logged"},
            {0, "203.0.113.2", "attempt", "now"},
            {0, "203.0.113.2", "wrong", "logged"},
            {1, "192.0.2.1", "attempt", "again 9"},
            {2, "192.0.2.2", "attempt", "again 8"},
            {2, "192.0.2.3", "attempt", "again 8"},
            {3, "203.0.113.1", "attempt", "again 7"},
            // Of the two turns free at 10 s, one waits for 192.0.2.1.
            {10, "203.0.113.1", "attempt", "again 1"},
            {10, "192.0.2.2", "attempt", "now"},
            {10, "192.0.2.2", "wrong", "counted"},
            {11, "203.0.113.1", "attempt", "again 1"},
            {12, "192.0.2.1", "attempt", "now"},
            {12, "192.0.2.1", "right", ""},
            // 192.0.2.3 was told 8 s and has not come back for 10 s more:
            // the guesser is next, and 192.0.2.3 is behind it now.
            {21, "203.0.113.1", "attempt", "now"},
            {21, "203.0.113.1", "wrong", "counted"},
            {21, "192.0.2.3", "attempt", "later 1"},
            {22, "192.0.2.3", "wrong", "counted"},
            // First in the queue but in its own wait: the one behind it is
            // not held up.
            {40, "198.51.100.1", "failed 9", ""},
            {40, "198.51.100.1", "attempt", "again 60"},
            {41, "192.0.2.2", "attempt", "now"},
            {41, "192.0.2.2", "wrong", "counted"},
        },
        "queue", settings);
    play(
        {
            {-10, "192.0.2.9", "failed 9", ""},
            {0, "192.0.2.9|a1", "attempt", "later 50"},
            {0, "192.0.2.9|a2", "attempt", "later 50"},
            // Two held: a third session, and a fourth, are told, and keep
            // nothing but their places in the queue.
            {1, "192.0.2.9|op", "attempt", "again 49"},
            {2, "192.0.2.9|a3", "attempt", "again 48"},
            {3, "203.0.113.5", "attempt", "now"},
            {50, "192.0.2.9|a1", "wrong", "counted"},
            // The session that asked first takes the place, not the one
            // asking the moment it frees.
            {50, "192.0.2.9|a1", "attempt", "again 60"},
            {50, "192.0.2.9|a3", "attempt", "again 60"},
            {51, "192.0.2.9|op", "attempt", "later 59"},
        },
        "sessions");
}

// Attempts from one address (an IPv6 /64 or a shared IPv4 address), of a
// browser that came back with its session and of a guesser: the guesser's
// held attempt does not turn the browser away, the browser's place in the
// queue is its own, and its login marks no good record on the address.
TEST(LoginThrottle, HeldAttemptsPlacesAndLoginsAreTheBrowsersOwn)
{
    play(
        {
            {-10, "2001:db8:1:2::a", "failed 9", ""},
            {0, "2001:db8:1:2::a", "attempt", "later 50"},
            {1, "2001:db8:1:2::b|op", "attempt", "later 49"},
            {2, "2001:db8:1:2::c", "attempt", "again 48"},
            {3, "2001:db8:1:2::b|op", "attempt", "again 47"},
            {50, "2001:db8:1:2::a", "wrong", "counted"},
            {50, "2001:db8:1:2::b|op", "right", ""},
            {51, "2001:db8:1:2::a", "attempt", "later 59"},
        },
        "held");
    LoginThrottle::Settings settings;
    settings.longestHold = seconds(5);
    play(
        {
            {-10, "192.0.2.9", "failed 9", ""},
            {0, "192.0.2.9|op", "attempt", "again 50"},
            {1, "192.0.2.9|op", "attempt", "again 49"},
            // The browser's place in the queue comes before the guesser
            // that asks after it, there first or not.
            {50, "192.0.2.9", "attempt", "again 1"},
            {51, "192.0.2.9|op", "attempt", "now"},
            {51, "192.0.2.9|op", "right", ""},
            {52, "192.0.2.9", "attempt", "now"},
            {52, "192.0.2.9", "wrong", "counted"},
            {53, "192.0.2.9", "attempt", "again 59"},
        },
        "kept", settings);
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


// An attack on the throttle's clock, in milliseconds: senders post, a
// password check takes checkMs, a held attempt is checked when its wait
// ends; the timeline counts what the throttle let through.
class Timeline {
public:
    explicit Timeline(LoginThrottle::Settings settings = LoginThrottle::Settings(), long checkMs = 500)
        : throttle([this] { return now; }, settings), checkMs(checkMs)
    {
    }
    // A post at the current time; when is called with the time its answer
    // comes (at once for a refusal, at the end of its check otherwise) and
    // whether it was checked.
    void post(const LoginThrottle::Source& source, bool right, std::function<void(long, bool)> answered,
              LoginThrottle::Decision* decision = nullptr)
    {
        LoginThrottle::Decision d = throttle.admit(source);
        if (decision)
            *decision = d;
        if (d.verdict == LoginThrottle::TRY_AGAIN) {
            if (answered)
                answered(ms(), false);
            return;
        }
        // A secret is compared at once and is no check of PAM's.
        bool untrusted = source.device.empty() && !source.secret;
        long checkMs = source.secret ? 0 : this->checkMs;
        if (untrusted && ++atOnce > mostAtOnce)
            mostAtOnce = atOnce;
        long start = ms() + static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d.wait).count());
        std::string key = LoginThrottle::addressKey(source.address);
        events.emplace(start, [=] {
            if (untrusted)
                checks.push_back(ms());
            if (untrusted && failures[key] > throttle.settings().freeFailures)
                repeatedChecks.push_back(ms());
            events.emplace(ms() + checkMs, [=] {
                throttle.done(source);
                if (right)
                    throttle.succeeded(source);
                else
                    throttle.failed(source);
                if (!right && !source.secret)
                    ++failures[key];
                if (untrusted)
                    --atOnce;
                if (answered)
                    answered(ms(), true);
            });
        });
    }
    // Runs what is due up to the time.
    void runTo(long to)
    {
        while (!events.empty() && events.begin()->first <= to) {
            auto next = events.begin();
            now = START + std::chrono::milliseconds(next->first);
            std::function<void()> run = std::move(next->second);
            events.erase(next);
            run();
        }
        now = START + std::chrono::milliseconds(to);
    }
    long ms() const { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - START).count()); }
    // The most checks of attempts without a browser cookie begun within
    // any span of the window.
    size_t mostInWindow(long window = 60000) const { return mostIn(checks, window); }
    // The same of the checks of addresses past their free failures.
    size_t mostRepeatedInWindow(long window) const { return mostIn(repeatedChecks, window); }
    static size_t mostIn(const std::vector<long>& checks, long window)
    {
        std::vector<long> sorted(checks);
        std::sort(sorted.begin(), sorted.end());
        size_t most = 0;
        for (size_t i = 0, j = 0; i < sorted.size(); ++i) {
            while (sorted[i] - sorted[j] >= window)
                ++j;
            most = std::max(most, i - j + 1);
        }
        return most;
    }

    Clock::time_point now = START;
    LoginThrottle throttle;
    long checkMs;
    unsigned mostAtOnce = 0;

private:
    std::multimap<long, std::function<void()>> events;
    std::vector<long> checks;
    std::vector<long> repeatedChecks;
    // Failed password checks of each address so far.
    std::map<std::string, unsigned> failures;
    unsigned atOnce = 0;
};

// An operator who obeys every "try again" (shown in whole seconds, rounded
// up), from his first post on: the time his check ends, and how many posts
// it took.
struct Obeying {
    Obeying(const LoginThrottle::Source& source, long first) : source(source), next(first) {}
    LoginThrottle::Source source;
    long next;
    long in = -1;
    int posts = 0;
    std::vector<long> told;
    void step(Timeline& t)
    {
        if (in >= 0 || next > t.ms())
            return;
        next = 1L << 60;
        ++posts;
        LoginThrottle::Decision d;
        t.post(source, true,
               [this, &d](long at, bool checked) {
                   if (checked) {
                       in = at;
                       return;
                   }
                   long s = (std::chrono::duration_cast<std::chrono::milliseconds>(d.wait).count() + 999) / 1000;
                   told.push_back(s);
                   next = at + s * 1000;
               },
               &d);
    }
};

// A guesser that posts again a pause after each answer, never minding
// what it was told.
struct Guesser {
    LoginThrottle::Source source;
    long pause;
    long next;
    void step(Timeline& t)
    {
        if (next > t.ms())
            return;
        next = 1L << 60;
        t.post(source, false, [this](long at, bool) { next = at + pause; });
    }
};

std::string told(const std::vector<long>& waits)
{
    std::string text;
    for (long w : waits)
        text += (text.empty() ? "" : " ") + std::to_string(w);
    return text;
}

// Twenty addresses guess every 0.2 s from the start, each spending its
// free failures first; an operator from an address never seen, without a
// cookie, comes at 15 s. His check is not behind the guessers' first
// minute, and the guessers hold no more than the cap at once nor more
// than the ceiling in any minute.
TEST(LoginThrottleTimeline, AFreshOperatorIsCheckedAtOnceWhileAddressesSpendTheirFreeFailures)
{
    Timeline t;
    std::vector<Guesser> guessers;
    for (int i = 0; i < 20; ++i)
        guessers.push_back({LoginThrottle::Source("198.51.100." + std::to_string(i + 1)), 200, 0});
    Obeying op(LoginThrottle::Source("203.0.113.80"), 15000);
    for (long ms = 0; ms <= 300000; ms += 100) {
        t.runTo(ms);
        for (Guesser& g : guessers)
            g.step(t);
        op.step(t);
    }
    EXPECT_GE(op.in, 15000);
    EXPECT_LE(op.in, 15000 + t.checkMs) << "told: " << told(op.told);
    EXPECT_LE(t.mostAtOnce, t.throttle.settings().maxChecks);
    EXPECT_LE(t.mostInWindow(), 60u);
}

// For half an hour a fresh address posts a wrong password every 0.4 s;
// seventy addresses with a failure each post too and, told to come back,
// come a second after the turn kept for them has lapsed. The turns they
// book and leave unused do not keep out an operator from an address never
// seen, nor one who mistyped once a minute before, each obeying every "try
// again", during the flood or after it: each is checked within about a
// minute.
TEST(LoginThrottleTimeline, BookedTurnsLeftUnusedDoNotKeepOthersOut)
{
    Timeline t;
    const long keep = std::chrono::duration_cast<std::chrono::milliseconds>(t.throttle.settings().keepTurn).count();
    struct Booker {
        LoginThrottle::Source source;
        long next;
    };
    std::vector<Booker> bookers;
    for (int i = 0; i < 70; ++i) {
        bookers.push_back({LoginThrottle::Source("2001:db8:" + std::to_string(i + 1) + "::1"), 1000 + i * 700L});
        t.throttle.failed(bookers.back().source);
    }
    struct Operator {
        Obeying obeying;
        long first;
        bool mistyped;
    };
    std::vector<Operator> ops;
    for (long at : {600000L, 1900000L, 2500000L})
        ops.push_back({Obeying("192.0.2." + std::to_string(at / 100000), at), at, false});
    for (long at : {700000L, 2200000L})
        ops.push_back({Obeying("192.0.2." + std::to_string(200 + at / 100000), at), at, true});
    long fresh = 0;
    for (long ms = 0; ms <= 2600000; ms += 200) {
        t.runTo(ms);
        if (ms < 1800000 && ms % 400 == 0)
            t.post(LoginThrottle::Source("2001:db8:f:" + std::to_string(++fresh) + "::1"), false, nullptr);
        for (Booker& b : bookers) {
            if (b.next > ms)
                continue;
            b.next = 1L << 60;
            LoginThrottle::Decision d;
            t.post(b.source, false,
                   [&b, &d, keep](long at, bool checked) {
                       b.next = at + (checked ? 50000
                                              : std::chrono::duration_cast<std::chrono::milliseconds>(d.wait).count() +
                                                    keep + 1000);
                   },
                   &d);
        }
        for (Operator& op : ops) {
            if (op.mistyped && ms == op.first - 60000)
                t.throttle.failed(op.obeying.source);
            op.obeying.step(t);
        }
    }
    for (const Operator& op : ops) {
        EXPECT_GE(op.obeying.in, op.first) << op.obeying.source.address;
        EXPECT_LE(op.obeying.in - op.first, 70000)
            << op.obeying.source.address << " told: " << told(op.obeying.told);
    }
    EXPECT_LE(t.mostInWindow(), 60u);
}

// Addresses with a failure each post wrong one-time secrets and, when told
// to come back, come back with a password, while others guess passwords:
// the password checks keep to the ceiling in any minute, and to the cap.
TEST(LoginThrottleTimeline, AnAttemptToldToComeBackGetsNoCheckBeyondTheCeiling)
{
    Timeline t;
    struct Switcher {
        LoginThrottle::Source secret, password;
        long next;
        bool back = false;
    };
    std::vector<Switcher> senders;
    for (int i = 0; i < 200; ++i) {
        std::string address = "198.18." + std::to_string(i / 100) + "." + std::to_string(i % 100 + 1);
        t.throttle.failed(address.c_str());
        senders.push_back({LoginThrottle::Source(address, "", true), LoginThrottle::Source(address), i * 100L});
    }
    // And fresh addresses that guess passwords.
    std::vector<Guesser> guessers;
    for (int i = 0; i < 60; ++i)
        guessers.push_back({LoginThrottle::Source("198.19.0." + std::to_string(i + 1)), 200, i * 10L});
    for (long ms = 0; ms <= 120000; ms += 100) {
        t.runTo(ms);
        for (Guesser& g : guessers)
            g.step(t);
        for (Switcher& s : senders) {
            if (s.next > ms)
                continue;
            s.next = 1L << 60;
            LoginThrottle::Decision d;
            t.post(s.back ? s.password : s.secret, false,
                   [&s, &d](long at, bool checked) {
                       s.back = !checked;
                       s.next = at + (checked ? 1000
                                              : std::chrono::duration_cast<std::chrono::milliseconds>(d.wait).count());
                   },
                   &d);
        }
    }
    EXPECT_LE(t.mostInWindow(), 60u);
    EXPECT_LE(t.mostAtOnce, t.throttle.settings().maxChecks);
}


// Every attack against every legitimate user, at once on one clock: each
// attack runs from 0 s; at `arrive` (early in it, and once it has run for
// a while) come a browser with its cookie, an operator never seen, a user
// who mistyped 5 s before (following every "try again", and one retrying
// every 15 s whatever he is told), a run of wrong one-time secrets from a
// new address, and, where the attack shares his address, an operator at
// it. Each keeps the session his login page gave him. Each figure is the
// time from his first post to the start of his check, in seconds; the
// guessers' checks keep to the ceiling, the cap and the bucket.
typedef std::function<void(Timeline&)> Actor;

struct Attack {
    const char* name;
    // Where an operator shares the attacker's address, or "".
    const char* shared;
    std::function<Actor(Timeline&)> start;
    // How long a password check takes.
    long checkMs = 500;
};

// Posts wrong passwords a pause after each answer, from each source.
Actor guessing(std::vector<LoginThrottle::Source> sources, long pause)
{
    auto all = std::make_shared<std::vector<Guesser>>();
    for (const LoginThrottle::Source& s : sources)
        all->push_back({s, pause, 0});
    return [all](Timeline& t) {
        for (Guesser& g : *all)
            g.step(t);
    };
}

std::vector<Attack> attacks()
{
    std::vector<Attack> list;
    list.push_back({"no attack", "", [](Timeline&) { return Actor([](Timeline&) {}); }});
    // Half of them keeping a session.
    for (long checkMs : {500L, 2000L})
        list.push_back({checkMs == 500 ? "20 guessers every 0.2 s" : "20 guessers every 0.2 s, PAM taking 2 s", "",
                        [](Timeline&) {
                            std::vector<LoginThrottle::Source> sources;
                            for (int i = 0; i < 20; ++i)
                                sources.push_back(LoginThrottle::Source("198.51.100." + std::to_string(i + 1), "",
                                                                        false, i % 2 ? "g" : ""));
                            return guessing(sources, 200);
                        },
                        checkMs});
    list.push_back({"a fresh address every 0.2 s", "", [](Timeline&) {
                        auto n = std::make_shared<int>(0);
                        return Actor([n](Timeline& t) {
                            if (t.ms() % 200 == 0)
                                t.post(LoginThrottle::Source("2001:db8:f:" + std::to_string(++*n) + "::1"), false,
                                       nullptr);
                        });
                    }});
    list.push_back({"500 addresses book turns and let them lapse", "", [](Timeline& t) {
                        struct Booker {
                            LoginThrottle::Source source;
                            long next;
                        };
                        auto bookers = std::make_shared<std::vector<Booker>>();
                        for (int i = 0; i < 500; ++i) {
                            bookers->push_back({LoginThrottle::Source("2001:db8:b:" + std::to_string(i + 1) + "::1"),
                                                i * 100L});
                            t.throttle.failed(bookers->back().source);
                        }
                        long keep = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        t.throttle.settings().keepTurn)
                                        .count();
                        return Actor([bookers, keep](Timeline& t) {
                            for (Booker& b : *bookers) {
                                if (b.next > t.ms())
                                    continue;
                                b.next = 1L << 60;
                                LoginThrottle::Decision d;
                                t.post(b.source, false,
                                       [&b, &d, keep](long at, bool checked) {
                                           long told =
                                               std::chrono::duration_cast<std::chrono::milliseconds>(d.wait).count();
                                           b.next = at + (checked ? 50000 : told + keep + 1000);
                                       },
                                       &d);
                            }
                        });
                    }});
    // Beside the operator: two browsers keeping their sessions and one
    // sending none, each guessing every 0.2 s.
    for (const char* shared : {"192.0.2.77", "2001:db8:77:1::5"}) {
        list.push_back({std::string(shared).find(':') == std::string::npos ? "an attacker at the operator's IPv4"
                                                                           : "an attacker in the operator's /64",
                        shared, [shared](Timeline&) {
                            std::string at = std::string(shared).find(':') == std::string::npos
                                                 ? std::string(shared)
                                                 : std::string("2001:db8:77:1::a");
                            return guessing({LoginThrottle::Source(at, "", false, "a1"),
                                             LoginThrottle::Source(at, "", false, "a2"), LoginThrottle::Source(at)},
                                            200);
                        }});
    }
    // With the cap of checks in flight taken by fresh addresses, and PAM
    // taking 2 s.
    list.push_back({"one address posts once under each of 500 sessions, PAM taking 2 s", "", [](Timeline&) {
                        auto n = std::make_shared<int>(0);
                        auto fresh = std::make_shared<int>(0);
                        return Actor([n, fresh](Timeline& t) {
                            if (t.ms() % 500 == 0)
                                t.post(LoginThrottle::Source("2001:db8:e:" + std::to_string(++*fresh) + "::1"), false,
                                       nullptr);
                            for (int i = 0; i < 5 && *n < 500; ++i)
                                t.post(LoginThrottle::Source("203.0.113.66", "", false,
                                                             "s" + std::to_string(++*n)),
                                       false, nullptr);
                        });
                    },
                    2000});
    list.push_back({"wrong secrets from 2,240 fresh addresses in 16 s, then 10 a second", "", [](Timeline&) {
                        auto n = std::make_shared<int>(0);
                        return Actor([n](Timeline& t) {
                            for (int i = t.ms() < 16000 ? 14 : 1; i > 0; --i)
                                t.post(LoginThrottle::Source("2001:db8:5:" + std::to_string(++*n) + "::1", "", true),
                                       false, nullptr);
                        });
                    }});
    list.push_back({"a full table of addresses with failures", "", [](Timeline& t) {
                        for (size_t i = 0; i < t.throttle.settings().maxAddresses; ++i)
                            t.throttle.failed(("10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1")
                                                  .c_str());
                        return Actor([](Timeline&) {});
                    }});
    return list;
}

// A legitimate user posting the right password from `first` on: as told,
// or every `pace` ms whatever he is told. `in`: when his check began.
struct User {
    const char* name;
    LoginThrottle::Source source;
    long limit;  // ms
    long pace = 0;
    long first = 0;
    long next = 0;
    long in = -1;
    bool pending = false;
    void step(Timeline& t)
    {
        if (in >= 0 || pending || next > t.ms())
            return;
        pending = true;
        long posted = t.ms();
        LoginThrottle::Decision d;
        t.post(source, true,
               [this, &d, &t, posted](long at, bool checked) {
                   pending = false;
                   if (checked) {
                       in = at - t.checkMs;
                       return;
                   }
                   long told = (std::chrono::duration_cast<std::chrono::milliseconds>(d.wait).count() + 999) / 1000;
                   next = pace > 0 ? posted + pace : at + told * 1000;
               },
               &d);
    }
};

TEST(LoginThrottleTimeline, EveryAttackAgainstEveryUser)
{
    const LoginThrottle::Settings settings;
    std::string figures;
    for (const Attack& attack : attacks()) {
        for (long arrive : {15000L, 95000L}) {
            Timeline t(settings, attack.checkMs);
            Actor attacker = attack.start(t);
            std::vector<User> users = {
                {"browser with its cookie", LoginThrottle::Source("198.18.9.1", "browser-9", false, "b"), 0},
                {"operator never seen", LoginThrottle::Source("203.0.113.80", "", false, "op"), 65000},
                {"mistyped once, as told", LoginThrottle::Source("192.0.2.50", "", false, "typo"), 65000},
                {"mistyped once, every 15 s", LoginThrottle::Source("192.0.2.51", "", false, "typo15"), 75000, 15000},
            };
            if (*attack.shared)
                users.push_back({"operator at the attacker's address",
                                 LoginThrottle::Source(attack.shared, "", false, "op"), 120000});
            for (User& u : users)
                u.first = u.next = arrive;
            // A run of wrong secrets from a new address, each right after
            // its answer: the fifth waits.
            LoginThrottle::Source secret("198.18.7.7", "", true, "sec");
            std::vector<LoginThrottle::Decision> secrets;
            long secretNext = arrive;
            for (long ms = 0; ms <= arrive + 250000; ms += 100) {
                t.runTo(ms);
                attacker(t);
                if (ms == arrive - 5000)
                    for (User& u : users)
                        if (std::string(u.name).find("mistyped") == 0)
                            t.throttle.failed(u.source);
                if (ms >= arrive)
                    for (User& u : users)
                        u.step(t);
                if (secrets.size() < 5 && secretNext <= ms) {
                    secretNext = 1L << 60;
                    secrets.emplace_back();
                    t.post(secret, false,
                           [&](long at, bool checked) {
                               long told = std::chrono::duration_cast<std::chrono::milliseconds>(
                                               secrets.back().wait)
                                               .count();
                               secretNext = checked ? at : at + told;
                           },
                           &secrets.back());
                }
            }
            std::string cell = std::string(attack.name) + ", from " + std::to_string(arrive / 1000) + " s: ";
            figures += cell;
            for (const User& u : users) {
                double waited = u.in < 0 ? -1 : (u.in - u.first) / 1000.0;
                figures += std::string(u.name) + " " + (u.in < 0 ? "never" : std::to_string(waited).substr(0, 5)) +
                           "; ";
                EXPECT_GE(u.in, u.first) << cell << u.name;
                EXPECT_LE(u.in - u.first, u.limit) << cell << u.name;
            }
            bool fifthWaited = secrets.size() == 5 && secrets[4].verdict != LoginThrottle::CHECK_NOW;
            figures += std::string("fifth wrong secret ") + (fifthWaited ? "waited" : "did not wait") +
                       "; most checks in 60 s " + std::to_string(t.mostInWindow()) +
                       ", of those that keep failing in 10 s / 60 s " +
                       std::to_string(t.mostRepeatedInWindow(10000)) + " / " +
                       std::to_string(t.mostRepeatedInWindow(60000)) + "\n";
            EXPECT_TRUE(fifthWaited) << cell << "wrong secrets";
            EXPECT_LE(t.mostInWindow(), 60u) << cell;
            EXPECT_LE(t.mostAtOnce, settings.maxChecks) << cell;
            // The addresses that keep failing: three, then one per 10 s.
            EXPECT_LE(t.mostRepeatedInWindow(10000), 4u) << cell;
            EXPECT_LE(t.mostRepeatedInWindow(60000), 9u) << cell;
        }
    }
    std::cout << figures;
}

}  // namespace
