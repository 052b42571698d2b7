#include "webui/ConnectionAdmission.h"

#include "webui/LoginThrottle.h"

namespace {

size_t heldBy(const std::map<std::string, size_t>& held, const std::string& key)
{
    auto found = held.find(key);
    return found == held.end() ? 0 : found->second;
}

}  // namespace

std::string ConnectionAdmission::keyOf(const std::string& address)
{
    return LoginThrottle::addressKey(address);
}

bool ConnectionAdmission::full(const std::map<std::string, size_t>& held, size_t total, const std::string& key) const
{
    return total >= limits_.total || heldBy(held, key) >= limits_.perAddress;
}

Admission ConnectionAdmission::decide(const std::map<std::string, size_t>& held, size_t total,
                                      const std::vector<OpenConnection>& open, const std::string& key,
                                      ConnectionLimits::Clock::time_point now) const
{
    Admission admission;
    if (!full(held, total, key))
        return admission;
    // A reply that has gone holds its place for nothing; one the client
    // takes nothing of for the grace, as long as a request that has not come.
    auto ripe = [&](const OpenConnection& c) {
        return c.phase == OpenConnection::CLOSING || now >= c.since + limits_.grace;
    };
    auto older = [](const OpenConnection& a, const OpenConnection* b) {
        return !b || (a.phase == OpenConnection::CLOSING) > (b->phase == OpenConnection::CLOSING) ||
               ((a.phase == OpenConnection::CLOSING) == (b->phase == OpenConnection::CLOSING) && a.since < b->since);
    };
    auto index = [&](const OpenConnection* c) { return static_cast<size_t>(c - open.data()); };
    // An address at its share gives way itself where it can; where it
    // cannot yet, it may borrow a free place. With none free, its own
    // oldest goes at once: its newcomers hold up nobody else.
    if (heldBy(held, key) >= limits_.perAddress) {
        const OpenConnection* own = nullptr;
        const OpenConnection* oldest = nullptr;
        for (const OpenConnection& c : open) {
            if (c.key != key || c.phase == OpenConnection::WORK)
                continue;
            if (older(c, oldest))
                oldest = &c;
            if (ripe(c) && older(c, own))
                own = &c;
        }
        if (!own && total < limits_.total)
            return admission;
        if (!own)
            own = oldest;
        if (own) {
            admission.outcome = Admission::REPLACE;
            admission.victim = index(own);
        } else {
            admission.outcome = Admission::REFUSE;
        }
        return admission;
    }
    // Places borrowed beyond a share are given back first, whatever their age.
    const OpenConnection* lent = nullptr;
    size_t lentHeld = 0;
    for (const OpenConnection& c : open) {
        size_t cHeld = heldBy(held, c.key);
        if (c.phase != OpenConnection::WORK && cHeld > limits_.perAddress &&
            (!lent || cHeld > lentHeld || (cHeld == lentHeld && older(c, lent)))) {
            lent = &c;
            lentHeld = cHeld;
        }
    }
    if (lent) {
        admission.outcome = Admission::REPLACE;
        admission.victim = index(lent);
        return admission;
    }
    const OpenConnection* victim = nullptr;
    size_t victimHeld = 0;
    const OpenConnection* next = nullptr;
    for (const OpenConnection& c : open) {
        if (c.phase == OpenConnection::WORK)
            continue;
        if (!ripe(c)) {
            if (!next || c.since < next->since)
                next = &c;
            continue;
        }
        // The address that holds the most gives way first, its oldest first.
        size_t cHeld = heldBy(held, c.key);
        if (!victim || cHeld > victimHeld || (cHeld == victimHeld && older(c, victim))) {
            victim = &c;
            victimHeld = cHeld;
        }
    }
    if (victim) {
        admission.outcome = Admission::REPLACE;
        admission.victim = index(victim);
    } else if (next) {
        admission.outcome = Admission::WAIT;
        admission.until = next->since + limits_.grace;
    } else {
        admission.outcome = Admission::REFUSE;
    }
    return admission;
}

size_t ConnectionAdmission::heaviest(const std::vector<OpenConnection>& open)
{
    size_t most = 0;
    for (size_t i = 1; i < open.size(); ++i)
        if (open[i].bytes > open[most].bytes)
            most = i;
    return most;
}
