// Whom a newcomer takes the place of when the web server's connections are
// all taken: four places, two for one address, a grace of 1.5 s.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "webui/ConnectionAdmission.h"

namespace {

typedef ConnectionLimits::Clock Clock;

const Clock::time_point NOW = Clock::time_point() + std::chrono::hours(1);

// A connection waiting for its request, from address, opened ms ago.
struct Open {
    const char* address;
    int ms;
    bool waiting = true;
};

struct Case {
    const char* what;
    std::vector<Open> open;
    const char* newcomer;
    Admission::Outcome outcome;
    int victim;     // REPLACE: the index in open
    int untilMs;    // WAIT: from now
};

Open serving(const char* address)
{
    return Open{address, 9000, false};
}

}  // namespace

TEST(ConnectionAdmission, ANewcomerGetsAPlaceOrWaitsForOne)
{
    const Case cases[] = {
        {"room", {{"10.0.0.1", 100}, {"10.0.0.2", 100}}, "10.0.0.3", Admission::ADMIT, 0, 0},
        {"room for a second of its own", {{"10.0.0.1", 100}, {"10.0.0.2", 100}}, "10.0.0.1", Admission::ADMIT, 0, 0},
        // Every place held by another address, all in their grace: the
        // newcomer waits for the first to pass it rather than being closed.
        {"many addresses in their grace",
         {{"10.0.0.1", 1000}, {"10.0.0.2", 500}, {"10.0.0.3", 200}, {"10.0.0.4", 1400}},
         "10.0.0.9", Admission::WAIT, 0, 100},
        {"one past its grace goes whatever its address",
         {{"10.0.0.1", 1000}, {"10.0.0.2", 1600}, {"10.0.0.3", 200}, {"10.0.0.4", 1400}},
         "10.0.0.9", Admission::REPLACE, 1, 0},
        {"the address holding the most first, its oldest first",
         {{"10.0.0.1", 5000}, {"10.0.0.2", 3000}, {"10.0.0.2", 2500}, {"10.0.0.3", 4000}},
         "10.0.0.9", Admission::REPLACE, 1, 0},
        {"an address at its share gives way itself",
         {{"10.0.0.1", 2000}, {"10.0.0.2", 9000}, {"10.0.0.1", 3000}}, "10.0.0.1", Admission::REPLACE, 2, 0},
        {"an address at its share takes a free place while its own are new",
         {{"10.0.0.1", 1000}, {"10.0.0.2", 9000}, {"10.0.0.1", 300}}, "10.0.0.1", Admission::ADMIT, 0, 0},
        {"an address at its share takes a free place while its own are served",
         {serving("10.0.0.1"), {"10.0.0.2", 9000}, serving("10.0.0.1")}, "10.0.0.1", Admission::ADMIT, 0, 0},
        // Every place taken, one address beyond its share: the places it
        // borrowed go first and at once, to anyone's newcomer.
        {"one address in its grace everywhere",
         {{"10.0.0.1", 1000}, {"10.0.0.1", 500}, {"10.0.0.1", 200}, {"10.0.0.1", 1400}}, "10.0.0.9",
         Admission::REPLACE, 3, 0},
        {"one address in its grace everywhere, its own newcomer",
         {{"10.0.0.1", 1000}, {"10.0.0.1", 500}, {"10.0.0.1", 200}, {"10.0.0.1", 1400}}, "10.0.0.1",
         Admission::REPLACE, 3, 0},
        {"one address beyond its share, another's past its grace",
         {{"10.0.0.2", 9000}, {"10.0.0.1", 500}, {"10.0.0.1", 200}, {"10.0.0.1", 1400}}, "10.0.0.9",
         Admission::REPLACE, 3, 0},
        {"an address at its share, every place taken",
         {{"10.0.0.1", 1000}, {"10.0.0.2", 9000}, {"10.0.0.1", 300}, {"10.0.0.3", 100}}, "10.0.0.1",
         Admission::REPLACE, 0, 0},
        {"two addresses at their share in their grace",
         {{"10.0.0.1", 1000}, {"10.0.0.2", 500}, {"10.0.0.1", 200}, {"10.0.0.2", 1400}}, "10.0.0.9",
         Admission::WAIT, 0, 100},
        {"an address at its share with a place past its grace and one free",
         {{"10.0.0.1", 2000}, {"10.0.0.1", 100}}, "10.0.0.1", Admission::REPLACE, 0, 0},
        {"pages being served keep their places",
         {serving("10.0.0.1"), serving("10.0.0.2"), serving("10.0.0.3"), serving("10.0.0.4")}, "10.0.0.9",
         Admission::REFUSE, 0, 0},
        {"one past its grace among pages being served",
         {serving("10.0.0.1"), serving("10.0.0.2"), {"10.0.0.3", 2000}, serving("10.0.0.4")}, "10.0.0.9",
         Admission::REPLACE, 2, 0},
        // IPv6 addresses count by their /64.
        {"one /64 at its share",
         {{"2001:db8:0:1::5", 2000}, {"2001:db8:0:1:ab::7", 3000}}, "2001:db8:0:1::99", Admission::REPLACE, 1, 0},
        {"another /64 has room",
         {{"2001:db8:0:1::5", 2000}, {"2001:db8:0:1:ab::7", 3000}}, "2001:db8:0:2::5", Admission::ADMIT, 0, 0},
    };
    ConnectionLimits limits;
    limits.total = 4;
    limits.perAddress = 2;
    limits.grace = std::chrono::milliseconds(1500);
    ConnectionAdmission admission(limits);
    for (const Case& c : cases) {
        std::map<std::string, size_t> held;
        std::vector<WaitingConnection> waiting;
        std::vector<int> indexOf;
        for (size_t i = 0; i < c.open.size(); ++i) {
            std::string key = ConnectionAdmission::keyOf(c.open[i].address);
            ++held[key];
            if (c.open[i].waiting) {
                waiting.push_back(WaitingConnection{key, NOW - std::chrono::milliseconds(c.open[i].ms)});
                indexOf.push_back(static_cast<int>(i));
            }
        }
        std::string key = ConnectionAdmission::keyOf(c.newcomer);
        Admission got = admission.decide(held, c.open.size(), waiting, key, NOW);
        ASSERT_EQ(c.outcome, got.outcome) << c.what;
        if (got.outcome == Admission::REPLACE) {
            EXPECT_EQ(c.victim, indexOf[got.victim]) << c.what;
        }
        if (got.outcome == Admission::WAIT) {
            EXPECT_EQ(NOW + std::chrono::milliseconds(c.untilMs), got.until) << c.what;
        }
    }
}
