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

size_t LoginThrottle::Ceiling::freeBy(Clock::time_point slot) const
{
    return static_cast<size_t>(
        std::count_if(freeAt.begin(), freeAt.end(), [slot](Clock::time_point t) { return t <= slot; }));
}

void LoginThrottle::Ceiling::take(Clock::time_point slot, Clock::time_point until)
{
    // The turn free for the longest before the slot is kept for earlier
    // slots still to come.
    size_t best = 0;
    for (size_t i = 0; i < freeAt.size(); ++i)
        if (freeAt[i] <= slot && (freeAt[best] > slot || freeAt[i] > freeAt[best]))
            best = i;
    freeAt[best] = until;
}

LoginThrottle::Clock::duration LoginThrottle::ownWait(unsigned failures, Clock::time_point failedAt,
                                                      Clock::time_point now) const
{
    if (failures <= settings_.freeFailures)
        return Clock::duration::zero();
    // Doubling from two seconds after the free failures.
    unsigned steps = std::min(failures - settings_.freeFailures, 7u);
    Clock::duration wait = std::min<Clock::duration>(std::chrono::seconds(1u << steps), settings_.longestWait);
    Clock::duration passed = now - failedAt;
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

void LoginThrottle::unqueue(Turn& turn)
{
    if (!turn.queued)
        return;
    queue_.erase({turn.since, turn.order});
    turn.queued = false;
}

void LoginThrottle::lapse(Record& record, Clock::time_point now)
{
    for (auto i = record.turns.begin(); i != record.turns.end();) {
        Turn& turn = i->second;
        if (turn.queued && now > turn.present)
            unqueue(turn);
        i = turn.underWay || turn.queued ? std::next(i) : record.turns.erase(i);
    }
}

LoginThrottle::Clock::time_point LoginThrottle::endOf(const Record& record) const
{
    Clock::time_point end = record.last + settings_.memory;
    for (const auto& entry : record.turns) {
        const Turn& turn = entry.second;
        if (turn.queued)
            end = std::max(end, turn.present);
        if (turn.underWay)
            end = std::max(end, turn.until);
    }
    return end;
}

template <class Counted> void LoginThrottle::summarise(Counted& counted, Clock::time_point now)
{
    if (counted.unlogged == 0)
        return;
    lines_.push_back(std::to_string(counted.unlogged) + " failed logins from " + counted.shown + " in the last " +
                     std::to_string(wholeSeconds(now - counted.logSince)) + " s");
    counted.unlogged = 0;
    counted.logSince = now;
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
    for (auto i = secrets_.begin(); i != secrets_.end();) {
        if (!i->second.held.empty() || now - i->second.failedAt < settings_.memory) {
            ++i;
            continue;
        }
        summarise(i->second, now);
        i = secrets_.erase(i);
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

LoginThrottle::Lane LoginThrottle::laneOf(const Source& source, const Record& record) const
{
    bool repeated = record.failures > settings_.freeFailures;
    return !source.device.empty() || (record.good && !repeated) ? TRUSTED
           : repeated                                            ? REPEATED
           : record.failures > 0                                 ? FAILED
                                                                 : PASSWORD;
}

bool LoginThrottle::capFull(Lane lane) const
{
    return capRoom(lane) == 0;
}

size_t LoginThrottle::capRoom(Lane lane) const
{
    // Password checks share the worker that runs PAM: those of untrusted
    // addresses together have the cap; those with failures leave room for
    // one without, and those that keep failing take half of it, so that an
    // address with a failure or two finds room as well.
    auto left = [](unsigned most, unsigned taken) -> size_t { return taken >= most ? 0 : most - taken; };
    unsigned cap = std::max(settings_.maxChecks, 1u);
    if (lane == TRUSTED || lane == SECRET)
        return left(cap, underWay_[lane]);
    unsigned failing = underWay_[FAILED] + underWay_[REPEATED];
    size_t room = left(cap, underWay_[PASSWORD] + failing);
    if (lane != PASSWORD)
        room = std::min(room, left(std::max(cap - 1, 1u), failing));
    if (lane == REPEATED)
        room = std::min(room, left(std::max(cap / 2, 1u), underWay_[REPEATED]));
    return room;
}

bool LoginThrottle::placesFull(const Record& record) const
{
    // One address does not take the cap by many sessions.
    unsigned underWay = 0;
    for (const auto& entry : record.turns)
        underWay += entry.second.underWay ? 1 : 0;
    return underWay >= std::max(settings_.checksPerAddress, 1u);
}

LoginThrottle::Clock::time_point LoginThrottle::slotOf(const Record& record, Lane lane, Clock::time_point now) const
{
    Clock::time_point ready = now + ownWait(record.failures, record.failedAt, now);
    Clock::time_point slot = std::max(ready, ceiling_.earliest(ready));
    if (record.failures > 0)
        slot = std::max(slot, failedCeiling_.earliest(ready));
    // The bucket as a schedule: the free checks are the slack before the
    // next due time, and each check moves that time on by one interval.
    if (lane == REPEATED && bucketUsed_)
        slot = std::max(slot, bucketDue_ - (std::max(settings_.freeChecks, 1u) - 1) * settings_.interval);
    return slot;
}

bool LoginThrottle::someoneAhead(const std::string& key, const std::string& holder, Lane lane,
                                 Clock::time_point slot, Clock::time_point now)
{
    // Those that began to wait before this attempt and could be checked by
    // its slot come first, whether they are here now or not.
    auto own = addresses_.find(key);
    const Turn* mine = nullptr;
    if (own != addresses_.end()) {
        auto turn = own->second.turns.find(holder);
        if (turn != own->second.turns.end() && turn->second.queued)
            mine = &turn->second;
    }
    std::vector<std::pair<std::string, std::string>> gone;
    // As many as the turns and places free by then may be ahead from other
    // addresses; from its own, whose every check may bring its wait, none.
    size_t room = std::min(ceiling_.freeBy(slot), capRoom(lane));
    if (lane != PASSWORD)
        room = std::min(room, failedCeiling_.freeBy(slot));
    bool ahead = false;
    for (const auto& entry : queue_) {
        if (mine && entry.first >= std::make_pair(mine->since, mine->order))
            break;
        const std::string& k = entry.second.first;
        const std::string& h = entry.second.second;
        if (k == key && h == holder)
            continue;
        auto found = addresses_.find(k);
        if (found == addresses_.end())
            continue;
        const Turn& turn = found->second.turns.at(h);
        if (now > turn.present) {
            gone.push_back(entry.second);
            continue;
        }
        const Record& record = found->second;
        Lane theirs = laneOf(Source(record.shown), record);
        if (theirs == TRUSTED || capFull(theirs) || placesFull(record) || slotOf(record, theirs, now) > slot)
            continue;
        if (k != key && room > 1) {
            --room;
            continue;
        }
        ahead = true;
        break;
    }
    // Those whose time to come back has passed give up their places; the
    // record of this attempt stays for it.
    for (const auto& g : gone) {
        auto found = addresses_.find(g.first);
        Turn& turn = found->second.turns.at(g.second);
        unqueue(turn);
        if (!turn.underWay)
            found->second.turns.erase(g.second);
        if (g.first != key && !keep(found->second, now)) {
            summarise(found->second, now);
            addresses_.erase(found);
        }
    }
    return ahead;
}

void LoginThrottle::start(Turn& turn, Lane lane, Clock::time_point until)
{
    turn.underWay = true;
    turn.until = until;
    turn.lane = lane;
    ++underWay_[lane];
}

LoginThrottle::Decision LoginThrottle::admitSecret(const std::string& key, const std::string& holder,
                                                   Clock::time_point now)
{
    // A wrong secret costs nothing to check: it waits for the wrong secrets
    // of its address alone, held under a cap of its own.
    auto found = secrets_.find(key);
    if (found == secrets_.end())
        return {CHECK_NOW, Clock::duration::zero()};
    Secrets& secrets = found->second;
    Clock::duration own = ownWait(secrets.failures, secrets.failedAt, now);
    if (own == Clock::duration::zero())
        return {CHECK_NOW, Clock::duration::zero()};
    if (own > settings_.longestHold)
        return {TRY_AGAIN, own};
    if (secrets.held.count(holder))
        return {TRY_AGAIN, own};
    if (capFull(SECRET) || secrets.held.size() >= std::max(settings_.checksPerAddress, 1u))
        return {TRY_AGAIN, settings_.busyWait};
    secrets.held.insert(holder);
    ++underWay_[SECRET];
    return {CHECK_LATER, own};
}

LoginThrottle::Decision LoginThrottle::admit(const Source& source)
{
    Clock::time_point now = clock_();
    forgetOld(now);
    std::string key = keyOf(source);
    std::string holder = holderOf(source);
    if (source.secret)
        return admitSecret(key, holder, now);
    live(key, now);
    auto found = addresses_.find(key);
    bool fresh = found == addresses_.end();
    bool full = addresses_.size() >= settings_.maxAddresses && source.device.empty();
    if (!fresh) {
        auto own = found->second.turns.find(holder);
        if (own != found->second.turns.end() && own->second.underWay)
            return {TRY_AGAIN, std::max<Clock::duration>(own->second.until - now, std::chrono::seconds(1))};
    }
    if (fresh) {
        // A full table still checks an address never seen; its record goes
        // with its attempt.
        found = addresses_.emplace(key, Record()).first;
        found->second.shown = addressKey(source.address);
        found->second.last = now;
    }
    Record& record = found->second;
    Turn& turn = record.turns[holder];
    Lane lane = laneOf(source, record);
    // Addresses never seen take places in half the table at most, so that
    // a flood of them leaves room for the records of checks.
    bool room = !fresh || addresses_.size() <= settings_.maxAddresses / 2;
    auto refuse = [&](Clock::duration wait, bool place = true) -> Decision {
        wait = std::max<Clock::duration>(wait, std::chrono::seconds(1));
        if (place && lane != TRUSTED && room) {
            // It keeps its place for a while after the time it is told.
            if (!turn.queued) {
                turn.queued = true;
                turn.since = now;
                turn.order = ++queued_;
                queue_.emplace(std::make_pair(now, turn.order), std::make_pair(key, holder));
            }
            // Long enough for one who mistyped to come back at his own pace;
            // briefly for others, who may be a flood or guessers that stop.
            Clock::duration grace =
                lane == FAILED ? settings_.keepTurn : std::min(settings_.keepTurn, settings_.busyWait);
            turn.present = now + wait + grace;
        } else if (!turn.underWay && !turn.queued) {
            record.turns.erase(holder);
            if (!keep(record, now))
                addresses_.erase(found);
        }
        return {TRY_AGAIN, wait};
    };

    if (placesFull(record)) {
        Clock::time_point soonest = Clock::time_point::max();
        for (const auto& entry : record.turns)
            if (entry.second.underWay)
                soonest = std::min(soonest, entry.second.until);
        return refuse(soonest - now);
    }

    if (full && record.failures > 0 && !record.good) {
        // Full: the addresses with failures wait for the first record to
        // go, before anyone without a record does.
        Clock::time_point first = Clock::time_point::max();
        for (const auto& entry : addresses_)
            first = std::min(first, endOf(entry.second));
        return refuse(first - now, false);
    }

    Clock::duration own = ownWait(record.failures, record.failedAt, now);
    if (lane == TRUSTED) {
        if (capFull(lane))
            return refuse(settings_.busyWait);
        if (own > settings_.longestHold)
            return refuse(own);
        start(turn, lane, now + own);
        return {own > Clock::duration::zero() ? CHECK_LATER : CHECK_NOW, own};
    }

    if (capFull(lane))
        return refuse(settings_.busyWait);
    Clock::time_point slot = slotOf(record, lane, now);
    if (slot - now > settings_.longestHold)
        return refuse(slot - now);
    if (someoneAhead(key, holder, lane, slot, now))
        return refuse(slot - now);

    unqueue(turn);
    if (lane == REPEATED) {
        Clock::time_point due = bucketUsed_ ? bucketDue_ : slot;
        bucketDue_ = std::max(due, slot) + settings_.interval;
        bucketUsed_ = true;
    }
    ceiling_.take(slot, slot + settings_.ceilingWindow);
    if (record.failures > 0)
        failedCeiling_.take(slot, slot + settings_.ceilingWindow);
    start(turn, lane, slot);
    if (slot <= now)
        return {CHECK_NOW, Clock::duration::zero()};
    return {CHECK_LATER, slot - now};
}

void LoginThrottle::done(const Source& source)
{
    if (source.secret) {
        auto found = secrets_.find(keyOf(source));
        if (found != secrets_.end() && found->second.held.erase(holderOf(source)))
            --underWay_[SECRET];
        return;
    }
    auto found = addresses_.find(keyOf(source));
    if (found == addresses_.end())
        return;
    Record& record = found->second;
    auto turn = record.turns.find(holderOf(source));
    if (turn == record.turns.end() || !turn->second.underWay)
        return;
    turn->second.underWay = false;
    --underWay_[turn->second.lane];
    if (!turn->second.queued)
        record.turns.erase(turn);
    record.last = clock_();
    if (!keep(record, record.last))
        addresses_.erase(found);
}

bool LoginThrottle::trusted(const Source& source) const
{
    if (source.secret)
        return false;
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
    auto secrets = secrets_.find(key);
    // The first failure of an address, password or secret, is shown.
    bool first = (found == addresses_.end() || found->second.failures == 0) && secrets == secrets_.end();
    if (source.secret) {
        if (secrets == secrets_.end()) {
            // Full: the oldest make way, so that a run of wrong secrets from
            // a new address waits all the same.
            size_t room = std::max<size_t>(settings_.maxAddresses / 2, 1);
            while (secrets_.size() >= room) {
                auto oldest = secrets_.end();
                for (auto i = secrets_.begin(); i != secrets_.end(); ++i)
                    if (i->second.held.empty() &&
                        (oldest == secrets_.end() || i->second.failedAt < oldest->second.failedAt))
                        oldest = i;
                if (oldest == secrets_.end())
                    break;
                summarise(oldest->second, now);
                secrets_.erase(oldest);
            }
            if (secrets_.size() < room)
                secrets = secrets_.emplace(key, Secrets()).first;
        }
        if (secrets != secrets_.end()) {
            Secrets& counted = secrets->second;
            counted.shown = addressKey(source.address);
            ++counted.failures;
            counted.failedAt = now;
            if (!first) {
                if (counted.unlogged++ == 0)
                    counted.logSince = now;
                return false;
            }
        }
    } else {
        if (found == addresses_.end() && addresses_.size() < settings_.maxAddresses) {
            found = addresses_.emplace(key, Record()).first;
            found->second.last = now;
        }
        if (found != addresses_.end()) {
            Record& record = found->second;
            record.shown = addressKey(source.address);
            ++record.failures;
            record.failedAt = now;
            record.last = now;
            if (!first) {
                if (record.unlogged++ == 0)
                    record.logSince = now;
                return false;
            }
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
    record.last = now;
}

std::vector<std::string> LoginThrottle::summaries()
{
    Clock::time_point now = clock_();
    for (auto& entry : addresses_)
        if (entry.second.unlogged > 0 && now - entry.second.logSince >= settings_.logInterval)
            summarise(entry.second, now);
    for (auto& entry : secrets_)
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
    secrets_.clear();
    queue_.clear();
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
