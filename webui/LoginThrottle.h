#ifndef WEBUI_LOGINTHROTTLE_H
#define WEBUI_LOGINTHROTTLE_H

// The slowing of password and one-time secret guesses. Each address (an
// IPv6 one by its /64) is judged by its own failures alone: one without a
// recent failure is checked at once, so the operator gets in while others
// guess. An address that failed draws its checks from a bucket shared by
// all such addresses, which after its first free ones lets through one
// check per interval, so that many addresses do not multiply the guesses;
// and it waits, longer with each failure beyond a few, before that.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

class LoginThrottle {
public:
    typedef std::chrono::steady_clock Clock;

    struct Settings {
        // The shared bucket: its free checks, then one per interval.
        unsigned freeChecks = 3;
        Clock::duration interval = std::chrono::seconds(10);
        // An address's own failures that cost no wait, and its longest wait.
        unsigned freeFailures = 3;
        Clock::duration longestWait = std::chrono::seconds(60);
        // Longer than this, an attempt is not held but told to come back.
        Clock::duration longestHold = std::chrono::seconds(60);
        // An address without a failure for that long is forgotten.
        Clock::duration memory = std::chrono::minutes(15);
        // How often an address's failures after its first are summed up.
        Clock::duration logInterval = std::chrono::seconds(60);
        size_t maxAddresses = 4096;
    };

    enum Verdict {
        CHECK_NOW,
        CHECK_LATER,  // after the wait; the check's turn is kept for it
        TRY_AGAIN,    // refused unchecked: come back after the wait
    };
    struct Decision {
        Verdict verdict;
        Clock::duration wait;
    };

    LoginThrottle();
    LoginThrottle(std::function<Clock::time_point()> clock, Settings settings);

    // What counts as one address: itself, an IPv6 one by its /64.
    static std::string addressKey(const std::string& address);

    // An attempt from the address arrives; unless refused, it is under way
    // until done() is called for it.
    Decision admit(const std::string& address);
    void done(const std::string& address);
    // The check's outcome. failed() is true for the first failure of an
    // address, which the log shows at once; the others reach summaries.
    bool failed(const std::string& address);
    void succeeded(const std::string& address);
    // The summary lines due, "N failed logins from ADDRESS in the last M s".
    std::vector<std::string> summaries();

    const Settings& settings() const { return settings_; }
    void clear();

private:
    struct Record {
        unsigned failures = 0;
        Clock::time_point last;
        // Failures not logged yet, and since when they are counted.
        unsigned unlogged = 0;
        Clock::time_point logSince;
    };
    Clock::duration ownWait(const Record& record, Clock::time_point now) const;
    void forgetOld(Clock::time_point now);
    void summarise(const std::string& key, Record& record, Clock::time_point now);

    std::function<Clock::time_point()> clock_;
    Settings settings_;
    std::map<std::string, Record> addresses_;
    // The bucket as the time its next check is due at the steady rate.
    Clock::time_point bucketDue_;
    bool bucketUsed_ = false;
    // Addresses with an attempt under way, and until when it waits.
    std::map<std::string, Clock::time_point> underWay_;
    std::vector<std::string> lines_;
};

// The web-server child's one.
LoginThrottle& loginThrottle();
// Replaces it, for a child whose times are set for a test.
void setLoginThrottleSettings(const LoginThrottle::Settings& settings);

#endif
