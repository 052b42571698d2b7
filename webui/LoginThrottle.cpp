#include "webui/LoginThrottle.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

long wholeSeconds(LoginThrottle::Clock::duration d)
{
    return std::max<long>(1, std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

LoginThrottle::LoginThrottle() : LoginThrottle(Clock::now, Settings()) {}

LoginThrottle::LoginThrottle(std::function<Clock::time_point()> clock, Settings settings)
    : clock_(std::move(clock)), settings_(settings)
{
    clear();
}

std::string LoginThrottle::addressKey(const std::string& address)
{
    if (address.find(':') == std::string::npos)
        return address;
    unsigned char bytes[16];
    if (::inet_pton(AF_INET6, address.c_str(), bytes) != 1)
        return address;
    // One holder of a /64 can use every address in it.
    std::memset(bytes + 8, 0, 8);
    char text[INET6_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET6, bytes, text, sizeof text))
        return address;
    return std::string(text) + "/64";
}

std::string LoginThrottle::keyOf(const Source& source)
{
    // A browser that logged in before is itself, wherever it comes from.
    return source.device.empty() ? addressKey(source.address) : "browser " + source.device;
}

std::string LoginThrottle::holderOf(const Source& source)
{
    return source.device.empty() ? source.session : std::string();
}

LoginThrottle::Clock::time_point LoginThrottle::Ceiling::earliest(Clock::time_point ready) const
{
    Clock::time_point first = Clock::time_point::max();
    for (Clock::time_point t : freeAt) {
        if (t <= ready)
            return ready;
        first = std::min(first, t);
    }
    return first;
}

size_t LoginThrottle::Ceiling::take(Clock::time_point slot, Clock::time_point until)
{
    // The turn free for the longest before the slot is kept for earlier
    // slots still to come.
    size_t best = 0;
    for (size_t i = 0; i < freeAt.size(); ++i)
        if (freeAt[i] <= slot && (freeAt[best] > slot || freeAt[i] > freeAt[best]))
            best = i;
    freeAt[best] = until;
    return best;
}

void LoginThrottle::Ceiling::giveBack(size_t turn, Clock::time_point was, Clock::time_point now)
{
    // Held until a window after the latest its check could come; used now,
    // a window after now will do.
    if (turn < freeAt.size() && freeAt[turn] == was)
        freeAt[turn] = now;
}

LoginThrottle::Clock::duration LoginThrottle::ownWait(const Record& record, Clock::time_point now) const
{
    if (record.failures <= settings_.freeFailures)
        return Clock::duration::zero();
    // Doubling from two seconds after the free failures.
    unsigned steps = std::min(record.failures - settings_.freeFailures, 7u);
    Clock::duration wait = std::min<Clock::duration>(std::chrono::seconds(1u << steps), settings_.longestWait);
    Clock::duration passed = now - record.failedAt;
    return passed >= wait ? Clock::duration::zero() : wait - passed;
}

bool LoginThrottle::keep(const Record& record, Clock::time_point now) const
{
    if (!record.turns.empty())
        return true;
    // A record with nothing to remember is not kept at all.
    if (record.failures == 0 && !record.good)
        return false;
    return now - record.last < settings_.memory;
}

void LoginThrottle::lapse(Record& record, Clock::time_point now)
{
    for (auto i = record.turns.begin(); i != record.turns.end();) {
        Turn& turn = i->second;
        if (turn.promised && now - turn.promise >= settings_.keepTurn) {
            // Booked and left unused: its ceiling's turn was lost to the
            // others, and the address books no more.
            turn.promised = false;
            record.keepsTurns = false;
        }
        i = turn.underWay || turn.promised ? std::next(i) : record.turns.erase(i);
    }
}

LoginThrottle::Clock::time_point LoginThrottle::endOf(const Record& record) const
{
    Clock::time_point end = record.last + settings_.memory;
    for (const auto& entry : record.turns) {
        const Turn& turn = entry.second;
        if (turn.promised)
            end = std::max(end, turn.promise + settings_.keepTurn);
        if (turn.underWay)
            end = std::max(end, turn.until);
    }
    return end;
}

void LoginThrottle::summarise(Record& record, Clock::time_point now)
{
    if (record.unlogged == 0)
        return;
    lines_.push_back(std::to_string(record.unlogged) + " failed logins from " + record.shown + " in the last " +
                     std::to_string(wholeSeconds(now - record.logSince)) + " s");
    record.unlogged = 0;
    record.logSince = now;
}

void LoginThrottle::forgetOld(Clock::time_point now)
{
    // A sweep a second is enough; the record at hand is looked at by live().
    if (now - swept_ < std::chrono::seconds(1) && now >= swept_)
        return;
    swept_ = now;
    for (auto i = addresses_.begin(); i != addresses_.end();) {
        lapse(i->second, now);
        if (!keep(i->second, now)) {
            summarise(i->second, now);
            i = addresses_.erase(i);
        } else {
            ++i;
        }
    }
}

LoginThrottle::Record* LoginThrottle::live(const std::string& key, Clock::time_point now)
{
    auto found = addresses_.find(key);
    if (found == addresses_.end())
        return nullptr;
    lapse(found->second, now);
    if (keep(found->second, now))
        return &found->second;
    summarise(found->second, now);
    addresses_.erase(found);
    return nullptr;
}

bool LoginThrottle::capFull(Lane lane) const
{
    // Password checks share the worker that runs PAM: those of untrusted
    // addresses together have the cap; those with failures leave room for
    // one without, and those that keep failing take half of it, so that an
    // address with a failure or two finds room as well.
    unsigned cap = std::max(settings_.maxChecks, 1u);
    if (lane == TRUSTED || lane == SECRET)
        return underWay_[lane] >= cap;
    unsigned failing = underWay_[FAILED] + underWay_[REPEATED];
    if (underWay_[PASSWORD] + failing >= cap)
        return true;
    if (lane != PASSWORD && failing >= std::max(cap - 1, 1u))
        return true;
    return lane == REPEATED && underWay_[REPEATED] >= std::max(cap / 2, 1u);
}

void LoginThrottle::start(Turn& turn, Lane lane, Clock::time_point until)
{
    turn.underWay = true;
    turn.until = until;
    turn.lane = lane;
    ++underWay_[lane];
}

LoginThrottle::Decision LoginThrottle::admit(const Source& source)
{
    Clock::time_point now = clock_();
    forgetOld(now);
    std::string key = keyOf(source);
    std::string holder = holderOf(source);
    live(key, now);
    auto found = addresses_.find(key);
    bool fresh = found == addresses_.end();
    bool full = addresses_.size() >= settings_.maxAddresses && source.device.empty();
    if (!fresh) {
        Record& known = found->second;
        auto own = known.turns.find(holder);
        if (own != known.turns.end() && own->second.underWay)
            return {TRY_AGAIN, std::max<Clock::duration>(own->second.until - now, std::chrono::seconds(1))};
        // One address does not take the cap by many sessions.
        Clock::time_point soonest = Clock::time_point::max();
        unsigned underWay = 0;
        for (const auto& entry : known.turns)
            if (entry.second.underWay) {
                ++underWay;
                soonest = std::min(soonest, entry.second.until);
            }
        if (underWay >= std::max(settings_.checksPerAddress, 1u))
            return {TRY_AGAIN, std::max<Clock::duration>(soonest - now, std::chrono::seconds(1))};
    }
    if (source.secret) {
        // A wrong secret costs nothing to check: it waits for its address's
        // own wait alone, held under a cap of its own.
        Clock::duration own = fresh ? Clock::duration::zero() : ownWait(found->second, now);
        if (own == Clock::duration::zero())
            return {CHECK_NOW, Clock::duration::zero()};
        if (own > settings_.longestHold)
            return {TRY_AGAIN, own};
        if (capFull(SECRET))
            return {TRY_AGAIN, settings_.busyWait};
        start(found->second.turns[holder], SECRET, now + own);
        return {CHECK_LATER, own};
    }
    if (fresh) {
        // A full table still checks an address never seen; only no record
        // of its failure is kept.
        found = addresses_.emplace(key, Record()).first;
        found->second.shown = addressKey(source.address);
        found->second.last = now;
    }
    Record& record = found->second;
    Turn& turn = record.turns[holder];
    bool repeated = record.failures > settings_.freeFailures;
    Lane lane = !source.device.empty() || (record.good && !repeated) ? TRUSTED
                : repeated                                            ? REPEATED
                : record.failures > 0                                 ? FAILED
                                                                      : PASSWORD;
    auto refuse = [&](Clock::duration wait) -> Decision {
        if (!turn.underWay && !turn.promised)
            record.turns.erase(holder);
        if (fresh)
            addresses_.erase(found);
        return {TRY_AGAIN, std::max<Clock::duration>(wait, std::chrono::seconds(1))};
    };

    if (turn.promised) {
        if (now < turn.promise)
            return {TRY_AGAIN, turn.promise - now};
        // The turn it was told to come back for, in the lane it was kept
        // in; the cap holds for it as for any other.
        if (capFull(turn.promiseLane))
            return {TRY_AGAIN, settings_.busyWait};
        turn.promised = false;
        ceiling_.giveBack(turn.turn, turn.turnFreeAt, now + settings_.ceilingWindow);
        if (turn.failedShare)
            failedCeiling_.giveBack(turn.failedTurn, turn.turnFreeAt, now + settings_.ceilingWindow);
        start(turn, turn.promiseLane, now);
        return {CHECK_NOW, Clock::duration::zero()};
    }

    bool failedBefore = record.failures > 0 && !record.good;
    if (full && failedBefore) {
        // Full: the addresses with failures wait for the first record to
        // go, before anyone without a record does.
        Clock::time_point first = Clock::time_point::max();
        for (const auto& entry : addresses_)
            first = std::min(first, endOf(entry.second));
        return refuse(first - now);
    }

    Clock::duration own = ownWait(record, now);
    bool busy = capFull(lane);
    if (lane == TRUSTED) {
        if (busy)
            return refuse(settings_.busyWait);
        if (own > settings_.longestHold)
            return refuse(own);
        start(turn, lane, now + own);
        return {own > Clock::duration::zero() ? CHECK_LATER : CHECK_NOW, own};
    }

    Clock::time_point ready = now + own;
    Clock::time_point slot = std::max(ready, ceiling_.earliest(ready));
    bool failedShare = record.failures > 0;
    if (failedShare)
        slot = std::max(slot, failedCeiling_.earliest(ready));
    // The bucket as a schedule: the free checks are the slack before the
    // next due time, and each check moves that time on by one interval.
    Clock::time_point due = bucketUsed_ ? bucketDue_ : slot;
    if (repeated)
        slot = std::max(slot, due - (std::max(settings_.freeChecks, 1u) - 1) * settings_.interval);
    if (busy)
        slot = std::max(slot, now + settings_.busyWait);
    bool held = !busy && slot - now <= settings_.longestHold;
    // An address never seen gets no turn kept, nor a record: a flood of
    // them would book the turns of those that have one; nor does one that
    // left a kept turn unused, nor a turn too far off.
    if (!held && (fresh || full || !record.keepsTurns || slot - now > settings_.memory))
        return refuse(slot - now);

    if (repeated) {
        bucketDue_ = std::max(due, slot) + settings_.interval;
        bucketUsed_ = true;
    }
    // A kept turn holds the ceilings' turns for as long as it may come.
    Clock::time_point freeAt = slot + settings_.ceilingWindow + (held ? Clock::duration::zero() : settings_.keepTurn);
    turn.turn = ceiling_.take(slot, freeAt);
    turn.failedShare = failedShare;
    if (failedShare)
        turn.failedTurn = failedCeiling_.take(slot, freeAt);
    if (held) {
        start(turn, lane, slot);
        if (slot <= now)
            return {CHECK_NOW, Clock::duration::zero()};
        return {CHECK_LATER, slot - now};
    }
    turn.promised = true;
    turn.promise = slot;
    turn.promiseLane = lane;
    turn.turnFreeAt = freeAt;
    return {TRY_AGAIN, slot - now};
}

void LoginThrottle::done(const Source& source)
{
    auto found = addresses_.find(keyOf(source));
    if (found == addresses_.end())
        return;
    Record& record = found->second;
    auto turn = record.turns.find(holderOf(source));
    if (turn == record.turns.end() || !turn->second.underWay)
        return;
    turn->second.underWay = false;
    --underWay_[turn->second.lane];
    if (!turn->second.promised)
        record.turns.erase(turn);
    record.last = clock_();
    if (!keep(record, record.last))
        addresses_.erase(found);
}

bool LoginThrottle::trusted(const Source& source) const
{
    auto found = addresses_.find(keyOf(source));
    if (found == addresses_.end())
        return false;
    auto turn = found->second.turns.find(holderOf(source));
    return turn != found->second.turns.end() && turn->second.underWay && turn->second.lane == TRUSTED;
}

bool LoginThrottle::firstLine(Clock::time_point now)
{
    // A flood of fresh addresses would write a line each.
    if (firstLines_ > 0 && now - firstSince_ >= settings_.logInterval)
        firstLines_ = 0;
    if (firstLines_ == 0)
        firstSince_ = now;
    if (firstLines_ < settings_.firstFailureLines) {
        ++firstLines_;
        return true;
    }
    return false;
}

bool LoginThrottle::failed(const Source& source)
{
    Clock::time_point now = clock_();
    forgetOld(now);
    std::string key = keyOf(source);
    live(key, now);
    auto found = addresses_.find(key);
    bool first = found == addresses_.end() || found->second.failures == 0;
    size_t room = source.secret ? settings_.maxAddresses / 2 : settings_.maxAddresses;
    if (found == addresses_.end() && addresses_.size() < room) {
        found = addresses_.emplace(key, Record()).first;
        found->second.last = now;
    }
    if (found != addresses_.end()) {
        Record& record = found->second;
        record.shown = addressKey(source.address);
        ++record.failures;
        record.failedAt = now;
        // Only a password check keeps a record alive.
        if (!source.secret)
            record.last = now;
        if (!first) {
            if (record.unlogged++ == 0)
                record.logSince = now;
            return false;
        }
    }
    if (firstLine(now))
        return true;
    if (newUnlogged_++ == 0)
        newSince_ = now;
    return false;
}

void LoginThrottle::succeeded(const Source& source)
{
    if (source.secret)
        return;
    Clock::time_point now = clock_();
    std::string key = keyOf(source);
    live(key, now);
    auto found = addresses_.find(key);
    if (!source.device.empty()) {
        if (found != addresses_.end()) {
            summarise(found->second, now);
            if (!found->second.turns.empty())
                found->second.failures = 0;
            else
                addresses_.erase(found);
        }
        return;
    }
    if (!source.session.empty()) {
        // The browser's cookie of this login speaks for it from now on; the
        // address, which others may share, keeps its failures.
        if (found != addresses_.end())
            summarise(found->second, now);
        return;
    }
    Record& record = addresses_[key];
    summarise(record, now);
    record.shown = addressKey(source.address);
    record.failures = 0;
    record.good = true;
    record.keepsTurns = true;
    record.last = now;
}

std::vector<std::string> LoginThrottle::summaries()
{
    Clock::time_point now = clock_();
    for (auto& entry : addresses_)
        if (entry.second.unlogged > 0 && now - entry.second.logSince >= settings_.logInterval)
            summarise(entry.second, now);
    if (newUnlogged_ > 0 && now - newSince_ >= settings_.logInterval) {
        lines_.push_back(std::to_string(newUnlogged_) + " failed logins from new addresses in the last " +
                         std::to_string(wholeSeconds(now - newSince_)) + " s");
        newUnlogged_ = 0;
    }

    std::vector<std::string> lines;
    lines.swap(lines_);
    return lines;
}

void LoginThrottle::clear()
{
    addresses_.clear();
    swept_ = Clock::time_point();
    lines_.clear();
    bucketUsed_ = false;
    unsigned checks = std::max(settings_.ceilingChecks, 1u);
    ceiling_.freeAt.assign(checks, Clock::time_point::min());
    failedCeiling_.freeAt.assign(std::max(std::min(settings_.failedCeilingChecks, checks), 1u),
                                 Clock::time_point::min());
    std::fill(std::begin(underWay_), std::end(underWay_), 0u);
    firstLines_ = 0;
    newUnlogged_ = 0;
}

namespace {

std::unique_ptr<LoginThrottle>& theThrottle()
{
    static std::unique_ptr<LoginThrottle> throttle(new LoginThrottle);
    return throttle;
}

}  // namespace

LoginThrottle& loginThrottle()
{
    return *theThrottle();
}

void setLoginThrottleSettings(const LoginThrottle::Settings& settings,
                              std::function<LoginThrottle::Clock::time_point()> clock)
{
    theThrottle().reset(new LoginThrottle(std::move(clock), settings));
}
