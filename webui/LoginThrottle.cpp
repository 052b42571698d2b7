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

LoginThrottle::Ceiling& LoginThrottle::ceilingOf(Lane lane)
{
    // Passwords share one ceiling, whoever guesses them.
    return ceilings_[lane == REPEATED ? PASSWORD : lane];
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
    if (record.underWay || (record.promised && now - record.promise < settings_.keepTurn))
        return true;
    // A record with nothing to remember is not kept at all.
    if (record.failures == 0 && !record.good)
        return false;
    return now - record.last < settings_.memory;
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
    for (auto i = addresses_.begin(); i != addresses_.end();) {
        if (!keep(i->second, now)) {
            summarise(i->second, now);
            i = addresses_.erase(i);
        } else {
            ++i;
        }
    }
}

void LoginThrottle::start(Record& record, Lane lane, Clock::time_point until)
{
    record.underWay = true;
    record.until = until;
    record.lane = lane;
    ++underWay_[lane];
}

LoginThrottle::Decision LoginThrottle::admit(const Source& source)
{
    Clock::time_point now = clock_();
    forgetOld(now);
    std::string key = keyOf(source);
    auto found = addresses_.find(key);
    bool fresh = false;
    if (found != addresses_.end() && found->second.underWay)
        return {TRY_AGAIN, std::max<Clock::duration>(found->second.until - now, std::chrono::seconds(1))};
    if (found == addresses_.end()) {
        if (source.device.empty() && addresses_.size() >= settings_.maxAddresses) {
            // Full: the newcomer waits for the first record to go, which
            // keeps the known guessers from being fresh again.
            Clock::time_point first = Clock::time_point::max();
            for (const auto& entry : addresses_) {
                const Record& r = entry.second;
                Clock::time_point end = r.last + settings_.memory;
                if (r.promised)
                    end = std::max(end, r.promise + settings_.keepTurn);
                first = std::min(first, r.underWay ? std::max(end, r.until) : end);
            }
            return {TRY_AGAIN, std::max<Clock::duration>(first - now, std::chrono::seconds(1))};
        }
        found = addresses_.emplace(key, Record()).first;
        found->second.shown = addressKey(source.address);
        fresh = true;
    }
    Record& record = found->second;
    record.last = now;
    bool repeated = record.failures > settings_.freeFailures;
    Lane lane = !source.device.empty() || (record.good && !repeated) ? TRUSTED
                : source.secret                                       ? SECRET
                : repeated                                            ? REPEATED
                                                                      : PASSWORD;

    if (record.promised) {
        if (now < record.promise)
            return {TRY_AGAIN, record.promise - now};
        record.promised = false;
        if (now - record.promise < settings_.keepTurn) {
            // The turn it was told to come back for. Its ceiling's turn was
            // held until a window after the latest it could be used; now
            // that it is used, a window after now will do.
            Ceiling& ceiling = ceilingOf(record.promiseLane);
            if (record.turn < ceiling.freeAt.size() && ceiling.freeAt[record.turn] == record.turnFreeAt)
                ceiling.freeAt[record.turn] = now + settings_.ceilingWindow;
            start(record, lane, now);
            return {CHECK_NOW, Clock::duration::zero()};
        }
    }

    Clock::duration own = ownWait(record, now);
    // Password checks share the worker that runs PAM: those of unknown
    // addresses together have the cap, and those that keep failing half of
    // it, so that an address with a failure or two finds room.
    unsigned cap = std::max(settings_.maxChecks, 1u);
    unsigned taken = underWay_[lane];
    if (lane == PASSWORD)
        taken += underWay_[REPEATED];
    else if (lane == REPEATED)
        cap = std::max(cap / 2, 1u);
    bool full = taken >= cap;
    if (lane == TRUSTED) {
        if (full)
            return {TRY_AGAIN, settings_.busyWait};
        if (own > settings_.longestHold)
            return {TRY_AGAIN, own};
        start(record, lane, now + own);
        return {own > Clock::duration::zero() ? CHECK_LATER : CHECK_NOW, own};
    }

    Clock::time_point ready = now + own;
    Ceiling& ceiling = ceilingOf(lane);
    Clock::time_point slot = std::max(ready, ceiling.earliest(ready));
    // The bucket as a schedule: the free checks are the slack before the
    // next due time, and each check moves that time on by one interval.
    Clock::time_point due = bucketUsed_ ? bucketDue_ : slot;
    if (repeated)
        slot = std::max(slot, due - (std::max(settings_.freeChecks, 1u) - 1) * settings_.interval);
    if (full)
        slot = std::max(slot, now + settings_.busyWait);
    bool held = !full && slot - now <= settings_.longestHold;
    if (!held && fresh) {
        // An address never seen gets no turn kept, nor a record: a flood
        // of them would book the turns of those that have one.
        addresses_.erase(found);
        return {TRY_AGAIN, std::max<Clock::duration>(slot - now, std::chrono::seconds(1))};
    }
    if (!held && slot - now > settings_.memory)
        return {TRY_AGAIN, slot - now};  // too far off to keep

    if (repeated) {
        bucketDue_ = std::max(due, slot) + settings_.interval;
        bucketUsed_ = true;
    }
    // A kept turn holds the ceiling's turn for as long as it may come.
    Clock::time_point freeAt = slot + settings_.ceilingWindow + (held ? Clock::duration::zero() : settings_.keepTurn);
    size_t turn = ceiling.take(slot, freeAt);
    if (held) {
        start(record, lane, slot);
        if (slot <= now)
            return {CHECK_NOW, Clock::duration::zero()};
        return {CHECK_LATER, slot - now};
    }
    record.promised = true;
    record.promise = slot;
    record.promiseLane = lane;
    record.turn = turn;
    record.turnFreeAt = freeAt;
    return {TRY_AGAIN, slot - now};
}

void LoginThrottle::done(const Source& source)
{
    auto found = addresses_.find(keyOf(source));
    if (found == addresses_.end() || !found->second.underWay)
        return;
    Record& record = found->second;
    record.underWay = false;
    --underWay_[record.lane];
    record.last = clock_();
    if (!keep(record, record.last))
        addresses_.erase(found);
}

bool LoginThrottle::trusted(const Source& source) const
{
    auto found = addresses_.find(keyOf(source));
    return found != addresses_.end() && found->second.underWay && found->second.lane == TRUSTED;
}

bool LoginThrottle::failed(const Source& source)
{
    Clock::time_point now = clock_();
    forgetOld(now);
    Record& record = addresses_[keyOf(source)];
    record.shown = addressKey(source.address);
    bool first = record.failures == 0;
    ++record.failures;
    record.failedAt = now;
    record.last = now;
    if (!first) {
        if (record.unlogged++ == 0)
            record.logSince = now;
        return false;
    }
    // A flood of fresh addresses would write a line each.
    if (firstLines_ > 0 && now - firstSince_ >= settings_.logInterval)
        firstLines_ = 0;
    if (firstLines_ == 0)
        firstSince_ = now;
    if (firstLines_ < settings_.firstFailureLines) {
        ++firstLines_;
        return true;
    }
    if (newUnlogged_++ == 0)
        newSince_ = now;
    return false;
}

void LoginThrottle::succeeded(const Source& source)
{
    Clock::time_point now = clock_();
    std::string key = keyOf(source);
    auto found = addresses_.find(key);
    if (!source.device.empty()) {
        if (found != addresses_.end()) {
            summarise(found->second, now);
            if (found->second.underWay)
                found->second.failures = 0;
            else
                addresses_.erase(found);
        }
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
    lines_.clear();
    bucketUsed_ = false;
    for (Ceiling& ceiling : ceilings_)
        ceiling.freeAt.clear();
    for (Lane lane : {PASSWORD, SECRET})
        ceilings_[lane].freeAt.assign(std::max(settings_.ceilingChecks, 1u), Clock::time_point::min());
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

void setLoginThrottleSettings(const LoginThrottle::Settings& settings)
{
    theThrottle().reset(new LoginThrottle(LoginThrottle::Clock::now, settings));
}
