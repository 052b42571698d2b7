#ifndef WEBUI_LOGINTHROTTLE_H
#define WEBUI_LOGINTHROTTLE_H

// The slowing of password and one-time secret guesses: failures make the
// next attempts of that client address wait, longer with each failure up
// to a bound, and the failures of all clients together make every attempt
// wait, so that many addresses do not multiply the guesses.

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

class LoginThrottle {
public:
    typedef std::chrono::steady_clock Clock;

    // Failures that cost no wait, and the longest wait, per address and
    // for all addresses together.
    static constexpr unsigned FREE_FAILURES = 3;
    static constexpr unsigned FREE_FAILURES_OF_ALL = 20;
    static constexpr std::chrono::seconds LONGEST_WAIT{60};
    // A record without a failure for that long is forgotten.
    static constexpr std::chrono::minutes MEMORY{15};
    static constexpr size_t MAX_ADDRESSES = 4096;
    // Attempts held at once: one per address, a few in all.
    static constexpr size_t MAX_HELD = 8;

    // How long an attempt from the address must wait before it is checked.
    Clock::duration waitFor(const std::string& address, Clock::time_point now) const;
    void failed(const std::string& address, Clock::time_point now);
    // The right password: the address starts afresh.
    void succeeded(const std::string& address);

    // An attempt from the address is being held or checked; false when the
    // address has one already or too many are held.
    bool hold(const std::string& address);
    void release(const std::string& address);

    void clear();

private:
    struct Record {
        unsigned failures = 0;
        Clock::time_point last;
    };
    static Clock::duration wait(const Record& record, unsigned free, Clock::time_point now);
    void forgetOld(Clock::time_point now);

    std::map<std::string, Record> addresses_;
    Record all_;
    std::map<std::string, size_t> held_;
    size_t heldCount_ = 0;
};

// The web-server child's one.
LoginThrottle& loginThrottle();

#endif
