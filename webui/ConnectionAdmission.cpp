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
                                      const std::vector<WaitingConnection>& waiting, const std::string& key,
                                      ConnectionLimits::Clock::time_point now) const
{
    Admission admission;
    if (!full(held, total, key))
        return admission;
    // An address at its share gives way itself where it can; where it
    // cannot yet, it may borrow a free place. With none free, its own
    // oldest goes at once: its newcomers hold up nobody else's.
    if (heldBy(held, key) >= limits_.perAddress) {
        const WaitingConnection* ripe = nullptr;
        const WaitingConnection* oldest = nullptr;
        for (const WaitingConnection& c : waiting) {
            if (c.key != key)
                continue;
            if (!oldest || c.since < oldest->since)
                oldest = &c;
            if (now >= c.since + limits_.grace && (!ripe || c.since < ripe->since))
                ripe = &c;
        }
        if (!ripe && total < limits_.total)
            return admission;
        const WaitingConnection* own = ripe ? ripe : oldest;
        if (own) {
            admission.outcome = Admission::REPLACE;
            admission.victim = static_cast<size_t>(own - waiting.data());
        } else {
            admission.outcome = Admission::REFUSE;
        }
        return admission;
    }
    // Places borrowed beyond a share are given back first, whatever their age.
    const WaitingConnection* lent = nullptr;
    size_t lentHeld = 0;
    for (const WaitingConnection& c : waiting) {
        size_t cHeld = heldBy(held, c.key);
        if (cHeld > limits_.perAddress && (!lent || cHeld > lentHeld || (cHeld == lentHeld && c.since < lent->since))) {
            lent = &c;
            lentHeld = cHeld;
        }
    }
    if (lent) {
        admission.outcome = Admission::REPLACE;
        admission.victim = static_cast<size_t>(lent - waiting.data());
        return admission;
    }
    const WaitingConnection* victim = nullptr;
    size_t victimHeld = 0;
    const WaitingConnection* next = nullptr;
    for (const WaitingConnection& c : waiting) {
        if (now < c.since + limits_.grace) {
            if (!next || c.since < next->since)
                next = &c;
            continue;
        }
        // The address that holds the most gives way first, its oldest first.
        size_t cHeld = heldBy(held, c.key);
        if (!victim || cHeld > victimHeld || (cHeld == victimHeld && c.since < victim->since)) {
            victim = &c;
            victimHeld = cHeld;
        }
    }
    if (victim) {
        admission.outcome = Admission::REPLACE;
        admission.victim = static_cast<size_t>(victim - waiting.data());
    } else if (next) {
        admission.outcome = Admission::WAIT;
        admission.until = next->since + limits_.grace;
    } else {
        admission.outcome = Admission::REFUSE;
    }
    return admission;
}
