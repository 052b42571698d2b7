#ifndef WEBUI_CONNECTIONADMISSION_H
#define WEBUI_CONNECTIONADMISSION_H

// Whom a new connection to the web server takes the place of when the
// connections are all taken, and which one gives way when together they
// hold more memory than the server allows. A connection waiting for its
// client costs little, so there are many places; one that has had a short
// grace gives way to a newcomer, whatever its address, so that no number of
// clients that open connections, or that send a request and take nothing
// of the reply, can keep a new one from its handshake: while all are still
// in their grace, the newcomer waits (and the server takes no other, which
// leaves the rest queued in the kernel, in the order they came). Only a
// connection the server itself is working on keeps its place whatever its
// age. An address at its share gives way itself once it has a connection
// past its grace; until then it may borrow free places, which it gives
// back at once, whatever their age, when they are all taken: a flood from
// one address holds up nobody else. The addresses are counted as the login
// throttle counts them.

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
    // A connection's time for its handshake and request, or for taking the
    // next part of its reply, before a newcomer may take its place: long
    // enough for a slow link.
    Clock::duration grace = std::chrono::milliseconds(1500);
    // What all of them together may hold of requests and replies.
    size_t bytes = 64u << 20;
};

// An open connection, as the rule sees it.
struct OpenConnection {
    enum Phase {
        REQUEST,  // its handshake and request are arriving; since: when it opened
        WORK,     // the server works on its page (the handler, a call in turn, a check)
        REPLY,    // its reply is going out; since: when the client last took a part
        CLOSING,  // its reply has gone, the close is under way
    };
    std::string key;
    Phase phase = REQUEST;
    ConnectionLimits::Clock::time_point since;
    // What it holds of its request and reply.
    size_t bytes = 0;
};

struct Admission {
    enum Outcome {
        ADMIT,    // there is room
        REPLACE,  // close open[victim] and admit
        WAIT,     // ask again at until; none may give way before
        REFUSE,   // close the newcomer: every place is taken by a page the server works on
    };
    Outcome outcome = ADMIT;
    size_t victim = 0;
    ConnectionLimits::Clock::time_point until;
};

// held: the open connections by address key, total: all of them; open
// need only be filled when full() says so.
class ConnectionAdmission {
public:
    explicit ConnectionAdmission(ConnectionLimits limits = ConnectionLimits()) : limits_(limits) {}

    const ConnectionLimits& limits() const { return limits_; }
    // What counts as one address.
    static std::string keyOf(const std::string& address);

    // Whether a newcomer from key needs a place made (and so the open
    // connections to decide on).
    bool full(const std::map<std::string, size_t>& held, size_t total, const std::string& key) const;
    Admission decide(const std::map<std::string, size_t>& held, size_t total, const std::vector<OpenConnection>& open,
                     const std::string& key, ConnectionLimits::Clock::time_point now) const;

    // Whether what they hold together is more than allowed; then the one
    // holding the most gives way (its index in open).
    bool overBudget(size_t bytes) const { return bytes > limits_.bytes; }
    static size_t heaviest(const std::vector<OpenConnection>& open);

private:
    ConnectionLimits limits_;
};

#endif
