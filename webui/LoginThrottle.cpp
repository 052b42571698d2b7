#include "webui/LoginThrottle.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <memory>

LoginThrottle::LoginThrottle() : clock_(Clock::now) {}

LoginThrottle::LoginThrottle(std::function<Clock::time_point()> clock, Settings settings)
    : clock_(std::move(clock)), settings_(settings)
{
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

LoginThrottle::Clock::duration LoginThrottle::ownWait(const Record& record, Clock::time_point now) const
{
    if (record.failures <= settings_.freeFailures)
        return Clock::duration::zero();
    // Doubling from two seconds after the free failures.
    unsigned steps = std::min(record.failures - settings_.freeFailures, 7u);
    Clock::duration wait = std::min<Clock::duration>(std::chrono::seconds(1u << steps), settings_.longestWait);
    Clock::duration passed = now - record.last;
    return passed >= wait ? Clock::duration::zero() : wait - passed;
}

void LoginThrottle::summarise(const std::string& key, Record& record, Clock::time_point now)
{
    if (record.unlogged == 0)
        return;
    long seconds = std::max<long>(1, std::chrono::duration_cast<std::chrono::seconds>(now - record.logSince).count());
    lines_.push_back(std::to_string(record.unlogged) + " failed logins from " + key + " in the last " +
                     std::to_string(seconds) + " s");
    record.unlogged = 0;
    record.logSince = now;
}

void LoginThrottle::forgetOld(Clock::time_point now)
{
    for (auto i = addresses_.begin(); i != addresses_.end();) {
        if (now - i->second.last >= settings_.memory && !underWay_.count(i->first)) {
            summarise(i->first, i->second, now);
            i = addresses_.erase(i);
        } else {
            ++i;
        }
    }
}

LoginThrottle::Decision LoginThrottle::admit(const std::string& address)
{
    Clock::time_point now = clock_();
    forgetOld(now);
    std::string key = addressKey(address);
    auto held = underWay_.find(key);
    if (held != underWay_.end())
        return {TRY_AGAIN, std::max<Clock::duration>(held->second - now, std::chrono::seconds(1))};
    auto found = addresses_.find(key);
    if (found == addresses_.end()) {
        underWay_[key] = now;
        return {CHECK_NOW, Clock::duration::zero()};
    }
    Clock::time_point ready = now + ownWait(found->second, now);
    // The bucket as a schedule: the free checks are the slack before the
    // next due time, and each check moves that time on by one interval.
    Clock::time_point due = bucketUsed_ ? bucketDue_ : ready;
    Clock::duration slack = (std::max(settings_.freeChecks, 1u) - 1) * settings_.interval;
    Clock::time_point slot = std::max(ready, due - slack);
    if (slot - now > settings_.longestHold)
        return {TRY_AGAIN, slot - now};
    bucketDue_ = std::max(due, ready) + settings_.interval;
    bucketUsed_ = true;
    underWay_[key] = slot;
    if (slot <= now)
        return {CHECK_NOW, Clock::duration::zero()};
    return {CHECK_LATER, slot - now};
}

void LoginThrottle::done(const std::string& address)
{
    underWay_.erase(addressKey(address));
}

bool LoginThrottle::failed(const std::string& address)
{
    Clock::time_point now = clock_();
    forgetOld(now);
    std::string key = addressKey(address);
    if (addresses_.size() >= settings_.maxAddresses && !addresses_.count(key)) {
        // The address whose last failure lies furthest back makes room.
        auto oldest = std::min_element(addresses_.begin(), addresses_.end(), [](const auto& a, const auto& b) {
            return a.second.last < b.second.last;
        });
        summarise(oldest->first, oldest->second, now);
        addresses_.erase(oldest);
    }
    Record& record = addresses_[key];
    bool first = record.failures == 0;
    ++record.failures;
    record.last = now;
    if (first)
        return true;
    if (record.unlogged++ == 0)
        record.logSince = now;
    return false;
}

void LoginThrottle::succeeded(const std::string& address)
{
    std::string key = addressKey(address);
    auto found = addresses_.find(key);
    if (found == addresses_.end())
        return;
    summarise(key, found->second, clock_());
    addresses_.erase(found);
}

std::vector<std::string> LoginThrottle::summaries()
{
    Clock::time_point now = clock_();
    for (auto& entry : addresses_)
        if (entry.second.unlogged > 0 && now - entry.second.logSince >= settings_.logInterval)
            summarise(entry.first, entry.second, now);
    std::vector<std::string> lines;
    lines.swap(lines_);
    return lines;
}

void LoginThrottle::clear()
{
    addresses_.clear();
    underWay_.clear();
    lines_.clear();
    bucketUsed_ = false;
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
