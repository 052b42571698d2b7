#ifndef WEBUI_LOGINTHROTTLE_H
#define WEBUI_LOGINTHROTTLE_H

// The slowing of password guesses. Each address (an IPv6 one by its /64)
// waits, longer with each failure beyond a few, before its next check.
// Beyond that, what an attempt waits for depends on whom it comes from:
// - a browser that logged in before (its signed cookie) or an address whose
//   last check succeeded: nothing else, so the operator gets in whatever
//   the guessers do;
// - any other address: a ceiling shared by all of them, so many addresses
//   do not multiply the guesses, of which the addresses with failures take
//   only a part, so that one without a record is checked within about a
//   minute; and one that keeps failing also draws from a bucket shared by
//   all such addresses, which after its first free checks lets through one
//   per interval.
// An attempt that cannot be checked soon is answered at once with when to
// come back, and keeps its place in one queue of all such attempts: a turn
// goes to the one that has waited longest among those that could take it,
// so that no one who keeps coming back waits behind those who ask after
// him. Its place is kept a while after the time it was told, long for an
// address with a failure or two (a user who mistyped, at his own pace),
// briefly for others (a flood that asks once, guessers that stop). The
// place belongs to the browser's session where there is one, so that a
// guesser at the same address cannot take it; and an address, whatever its
// sessions, has no more than a few attempts held or under way. Attempts
// held or under way have a small cap of their own, so that logins never
// take the connections that the pages, the secret and the static files
// need. The right one-time secret never comes here; a wrong one waits only
// for the wrong secrets its address gave before, kept apart from the
// passwords' records, and draws on no ceiling. Addresses are forgotten by
// the age of their last password check; a full table refuses those with
// failures.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class LoginThrottle {
public:
    typedef std::chrono::steady_clock Clock;

    struct Settings {
        // The bucket of the addresses that keep failing: its free checks,
        // then one per interval.
        unsigned freeChecks = 3;
        Clock::duration interval = std::chrono::seconds(10);
        // An address's own failures that cost no wait, and its longest wait.
        unsigned freeFailures = 3;
        Clock::duration longestWait = std::chrono::seconds(60);
        // Longer than this, an attempt is not held but told to come back.
        Clock::duration longestHold = std::chrono::seconds(60);
        // An address without a check for that long is forgotten.
        Clock::duration memory = std::chrono::minutes(15);
        // How often an address's failures after its first are summed up.
        Clock::duration logInterval = std::chrono::seconds(60);
        // First failures shown one by one per log interval; the others are
        // summed up together.
        unsigned firstFailureLines = 10;
        // The ceiling of the checks of untrusted attempts: no more than so
        // many in any window.
        unsigned ceilingChecks = 60;
        Clock::duration ceilingWindow = std::chrono::seconds(60);
        // Of those, what addresses with failures may take, so that the rest
        // is there for an address without one.
        unsigned failedCeilingChecks = 30;
        // Attempts held or under way at once: of the browsers and addresses
        // that logged in before, and of the other passwords, of which those
        // of addresses with failures leave one to the others and those that
        // keep failing take half at most; and of one address.
        unsigned maxChecks = 4;
        unsigned checksPerAddress = 2;
        // With those all taken, when to come back; and how long after the
        // time it was told an attempt keeps its place in the queue, most
        // (keepTurn) for an address with a failure or two.
        Clock::duration busyWait = std::chrono::seconds(5);
        Clock::duration keepTurn = std::chrono::seconds(30);
        // Records of addresses; when full, the addresses with failures are
        // told to come back, a new one is checked without a record, and no
        // record is dropped before its time. Wrong secrets have records of
        // their own, half as many, of which the oldest make way.
        size_t maxAddresses = 4096;
    };

    enum Verdict {
        CHECK_NOW,
        CHECK_LATER,  // after the wait, held
        TRY_AGAIN,    // refused unchecked: come back after the wait
    };
    struct Decision {
        Verdict verdict;
        Clock::duration wait;
    };

    // Where an attempt comes from: the client's address, the browser's id
    // when it carries a valid cookie of an earlier login, whether it gives
    // the one-time secret rather than a password, and the session the
    // browser came back with (none for a request that made its session).
    struct Source {
        Source(const std::string& address, const std::string& device = std::string(), bool secret = false,
               const std::string& session = std::string())
            : address(address), device(device), secret(secret), session(session)
        {
        }
        Source(const char* address) : Source(std::string(address)) {}
        std::string address;
        std::string device;
        bool secret;
        std::string session;
    };

    LoginThrottle();
    LoginThrottle(std::function<Clock::time_point()> clock, Settings settings);

    // What counts as one address: itself, an IPv6 one by its /64.
    static std::string addressKey(const std::string& address);

    // An attempt arrives; unless refused, it is under way until done() is
    // called for it.
    Decision admit(const Source& source);
    void done(const Source& source);
    // Whether the attempt under way from source is one of those who may
    // be the operator, whose checks must not wait behind the others'.
    bool trusted(const Source& source) const;
    // The check's outcome. failed() is true when the log shows the failure
    // at once (the first failure of an address, a few per interval); the
    // others reach summaries.
    bool failed(const Source& source);
    void succeeded(const Source& source);
    // The summary lines due, "N failed logins from ADDRESS in the last M s"
    // and "N failed logins from new addresses in the last M s".
    std::vector<std::string> summaries();

    const Settings& settings() const { return settings_; }
    void clear();

private:
    // Kinds of attempts: from whom the operator may be, from addresses
    // without a record, from those with a failure or two, from those that
    // keep failing, and wrong secrets held for their address's wait.
    enum Lane { TRUSTED, PASSWORD, FAILED, REPEATED, SECRET, LANES };

    // The ceiling as its turns: each may serve one check, then is free
    // again a window later, so no window holds more checks than turns.
    struct Ceiling {
        std::vector<Clock::time_point> freeAt;
        Clock::time_point earliest(Clock::time_point ready) const;
        size_t freeBy(Clock::time_point slot) const;
        void take(Clock::time_point slot, Clock::time_point until);
    };

    // What one browser of an address has on its way: by the session it
    // came back with, or "" for the attempts that bring none.
    struct Turn {
        // An attempt under way, and until when it waits; its lane.
        bool underWay = false;
        Clock::time_point until;
        Lane lane = PASSWORD;
        // Its place in the queue, since when, and until when it keeps it.
        bool queued = false;
        Clock::time_point since;
        unsigned long order = 0;
        Clock::time_point present;
    };
    typedef std::map<std::string, Turn> Turns;

    struct Record {
        unsigned failures = 0;
        Clock::time_point failedAt;
        // Its last check, from which it is forgotten.
        Clock::time_point last;
        bool good = false;  // its last check succeeded
        std::string shown;  // in the log
        // Failures not logged yet, and since when they are counted.
        unsigned unlogged = 0;
        Clock::time_point logSince;
        Turns turns;
    };
    // The wrong secrets of an address, and those held for its wait.
    struct Secrets {
        unsigned failures = 0;
        Clock::time_point failedAt;
        std::set<std::string> held;  // by holder
        std::string shown;
        unsigned unlogged = 0;
        Clock::time_point logSince;
    };
    static std::string keyOf(const Source& source);
    static std::string holderOf(const Source& source);
    Clock::duration ownWait(unsigned failures, Clock::time_point failedAt, Clock::time_point now) const;
    bool keep(const Record& record, Clock::time_point now) const;
    void lapse(Record& record, Clock::time_point now);
    void unqueue(Turn& turn);
    Clock::time_point endOf(const Record& record) const;
    void forgetOld(Clock::time_point now);
    Record* live(const std::string& key, Clock::time_point now);
    template <class Counted> void summarise(Counted& counted, Clock::time_point now);
    Lane laneOf(const Source& source, const Record& record) const;
    bool capFull(Lane lane) const;
    size_t capRoom(Lane lane) const;
    bool placesFull(const Record& record) const;
    Clock::time_point slotOf(const Record& record, Lane lane, Clock::time_point now) const;
    bool someoneAhead(const std::string& key, const std::string& holder, Lane lane, Clock::time_point slot,
                      Clock::time_point now);
    Decision admitSecret(const std::string& key, const std::string& holder, Clock::time_point now);
    void start(Turn& turn, Lane lane, Clock::time_point until);
    bool firstLine(Clock::time_point now);

    std::function<Clock::time_point()> clock_;
    Settings settings_;
    std::map<std::string, Record> addresses_;
    Clock::time_point swept_;
    // The bucket as the time its next check is due at the steady rate.
    Clock::time_point bucketDue_;
    bool bucketUsed_ = false;
    // The ceiling of all untrusted checks, and the part of it that the
    // addresses with failures may take.
    Ceiling ceiling_;
    Ceiling failedCeiling_;
    // The attempts told to come back, by the time they began to wait: the
    // address and the holder.
    std::map<std::pair<Clock::time_point, unsigned long>, std::pair<std::string, std::string>> queue_;
    unsigned long queued_ = 0;
    std::map<std::string, Secrets> secrets_;
    unsigned underWay_[LANES] = {};
    // The first failures shown one by one in this log interval, and those
    // summed up together.
    unsigned firstLines_ = 0;
    Clock::time_point firstSince_;
    unsigned newUnlogged_ = 0;
    Clock::time_point newSince_;
    std::vector<std::string> lines_;
};

// The web-server child's one.
LoginThrottle& loginThrottle();
// Replaces it, for a child whose times are set for a test, or a test's
// clock.
void setLoginThrottleSettings(const LoginThrottle::Settings& settings,
                              std::function<LoginThrottle::Clock::time_point()> clock = LoginThrottle::Clock::now);

#endif
