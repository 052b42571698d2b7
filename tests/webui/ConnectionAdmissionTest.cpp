// Whom a newcomer takes the place of when the web server's connections are
// all taken (four places, two for one address, a grace of 1.5 s), and who
// gives way when together they hold too much.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "webui/ConnectionAdmission.h"

namespace {

typedef ConnectionLimits::Clock Clock;

const Clock::time_point NOW = Clock::time_point() + std::chrono::hours(1);

// A connection from address: its request arriving since it opened ms ago,
// or in another phase since ms ago.
struct Open {
    const char* address;
    int ms;
    OpenConnection::Phase phase = OpenConnection::REQUEST;
};

struct Case {
    const char* what;
    std::vector<Open> open;
    const char* newcomer;
    Admission::Outcome outcome;
    int victim;     // REPLACE: the index in open
    int untilMs;    // WAIT: from now
};

// The server works on its page: a handler, a call in turn waiting for the
// installer, a login waiting for its check.
Open serving(const char* address)
{
    return Open{address, 9000, OpenConnection::WORK};
}

// Its reply going out, the client having last taken a part ms ago.
Open replying(const char* address, int ms)
{
    return Open{address, ms, OpenConnection::REPLY};
}

// Its reply gone, ms ago; the close under way.
Open closing(const char* address, int ms)
{
    return Open{address, ms, OpenConnection::CLOSING};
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
        // Replies: one taken part by part, as a big page over a slow link
        // or a busy page, keeps its place; one taken nothing of for the
        // grace gives way, as one that has gone and waits for its close.
        {"a big page taken slowly keeps its place",
         {replying("10.0.0.1", 300), serving("10.0.0.2"), serving("10.0.0.3"), {"10.0.0.4", 1000}}, "10.0.0.9",
         Admission::WAIT, 0, 500},
        {"a reply taken nothing of for the grace",
         {replying("10.0.0.1", 1600), serving("10.0.0.2"), serving("10.0.0.3"), {"10.0.0.4", 1000}}, "10.0.0.9",
         Admission::REPLACE, 0, 0},
        {"a reply gone gives way at once",
         {serving("10.0.0.1"), closing("10.0.0.2", 10), {"10.0.0.3", 100}, {"10.0.0.4", 200}}, "10.0.0.9",
         Admission::REPLACE, 1, 0},
        {"a reply gone before a request past its grace",
         {{"10.0.0.1", 5000}, closing("10.0.0.2", 10), {"10.0.0.3", 100}, {"10.0.0.4", 200}}, "10.0.0.9",
         Admission::REPLACE, 1, 0},
        {"replies never read from one address, the operator's among them",
         {replying("10.0.0.1", 4000), replying("10.0.0.1", 3000), {"10.0.0.2", 100}, serving("10.0.0.3")},
         "10.0.0.1", Admission::REPLACE, 0, 0},
        {"replies all taken part by part",
         {replying("10.0.0.1", 100), replying("10.0.0.2", 1400), replying("10.0.0.3", 50), replying("10.0.0.4", 0)},
         "10.0.0.9", Admission::WAIT, 0, 100},
        // A form being uploaded is a request: it has its grace.
        {"a form arriving in its grace",
         {{"10.0.0.1", 1400}, serving("10.0.0.2"), replying("10.0.0.3", 200), serving("10.0.0.4")}, "10.0.0.9",
         Admission::WAIT, 0, 100},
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
        std::vector<OpenConnection> open;
        for (const Open& o : c.open) {
            OpenConnection connection;
            connection.key = ConnectionAdmission::keyOf(o.address);
            connection.phase = o.phase;
            connection.since = NOW - std::chrono::milliseconds(o.ms);
            ++held[connection.key];
            open.push_back(connection);
        }
        std::string key = ConnectionAdmission::keyOf(c.newcomer);
        Admission got = admission.decide(held, c.open.size(), open, key, NOW);
        EXPECT_EQ(c.outcome, got.outcome) << c.what;
        if (got.outcome != c.outcome)
            continue;
        if (got.outcome == Admission::REPLACE) {
            EXPECT_EQ(c.victim, static_cast<int>(got.victim)) << c.what;
        }
        if (got.outcome == Admission::WAIT) {
            EXPECT_EQ(NOW + std::chrono::milliseconds(c.untilMs), got.until) << c.what;
        }
    }
}

// Past what all may hold, the connection holding the most gives way, in
// whatever phase: a fair client holds a form and a page.
TEST(ConnectionAdmission, TheConnectionHoldingTheMostGivesWayToMemory)
{
    ConnectionLimits limits;
    limits.bytes = 1000;
    ConnectionAdmission admission(limits);
    EXPECT_FALSE(admission.overBudget(1000));
    EXPECT_TRUE(admission.overBudget(1001));
    std::vector<OpenConnection> open(4);
    const size_t held[] = {300, 40, 600, 200};
    const OpenConnection::Phase phases[] = {OpenConnection::REQUEST, OpenConnection::WORK, OpenConnection::REPLY,
                                            OpenConnection::REQUEST};
    for (size_t i = 0; i < open.size(); ++i) {
        open[i].bytes = held[i];
        open[i].phase = phases[i];
    }
    EXPECT_EQ(2u, ConnectionAdmission::heaviest(open));
    open[1].bytes = 700;
    EXPECT_EQ(1u, ConnectionAdmission::heaviest(open));
}
