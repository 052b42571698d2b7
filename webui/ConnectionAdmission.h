#ifndef WEBUI_CONNECTIONADMISSION_H
#define WEBUI_CONNECTIONADMISSION_H

// Whom a new connection to the web server takes the place of when the
// connections are all taken. Connections that have not sent their request
// yet cost little, so there are many of them; one that has had a short
// grace gives way to a newcomer, whatever its address, so that no number of
// clients that only open connections can keep a new one from its
// handshake: while all are still in their grace, the newcomer waits (and
// the server takes no other, which leaves the rest queued in the kernel, in
// the order they came). An address at its share gives way itself once it
// has a connection past its grace; until then it may borrow free places,
// which it gives back at once, whatever their age, when they are all
// taken: a flood from one address holds up nobody else. The addresses are
// counted as the login throttle counts them.

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

struct ConnectionLimits {
    typedef std::chrono::steady_clock Clock;
    // All open connections, and the share of one address.
    size_t total = 1024;
    size_t perAddress = 768;
    // A new connection's time for its handshake and request before a
    // newcomer may take its place: long enough for a slow link.
    Clock::duration grace = std::chrono::milliseconds(1500);
};

// An open connection still waiting for its request, as the rule sees it.
struct WaitingConnection {
    std::string key;
    ConnectionLimits::Clock::time_point since;
};

struct Admission {
    enum Outcome {
        ADMIT,    // there is room
        REPLACE,  // close waiting[victim] and admit
        WAIT,     // ask again at until; none may give way before
        REFUSE,   // close the newcomer: every place is taken by a page being served
    };
    Outcome outcome = ADMIT;
    size_t victim = 0;
    ConnectionLimits::Clock::time_point until;
};

// held: the open connections by address key, total: all of them; waiting
// need only be filled when ask() says so.
class ConnectionAdmission {
public:
    explicit ConnectionAdmission(ConnectionLimits limits = ConnectionLimits()) : limits_(limits) {}

    const ConnectionLimits& limits() const { return limits_; }
    // What counts as one address.
    static std::string keyOf(const std::string& address);

    // Whether a newcomer from key needs a place made (and so the waiting
    // connections to decide on).
    bool full(const std::map<std::string, size_t>& held, size_t total, const std::string& key) const;
    Admission decide(const std::map<std::string, size_t>& held, size_t total,
                     const std::vector<WaitingConnection>& waiting, const std::string& key,
                     ConnectionLimits::Clock::time_point now) const;

private:
    ConnectionLimits limits_;
};

#endif
