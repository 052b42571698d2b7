#include "webui/LoginThrottle.h"

#include <algorithm>

constexpr std::chrono::seconds LoginThrottle::LONGEST_WAIT;
constexpr std::chrono::minutes LoginThrottle::MEMORY;

LoginThrottle::Clock::duration LoginThrottle::wait(const Record& record, unsigned free, Clock::time_point now)
{
    if (record.failures <= free || now - record.last >= MEMORY)
        return Clock::duration::zero();
    // Doubling from two seconds after the free failures.
    unsigned steps = std::min(record.failures - free, 7u);
    Clock::duration wait = std::min<Clock::duration>(std::chrono::seconds(1u << steps), LONGEST_WAIT);
    Clock::duration passed = now - record.last;
    return passed >= wait ? Clock::duration::zero() : wait - passed;
}

LoginThrottle::Clock::duration LoginThrottle::waitFor(const std::string& address, Clock::time_point now) const
{
    Clock::duration own = Clock::duration::zero();
    auto found = addresses_.find(address);
    if (found != addresses_.end())
        own = wait(found->second, FREE_FAILURES, now);
    return std::max(own, wait(all_, FREE_FAILURES_OF_ALL, now));
}

void LoginThrottle::forgetOld(Clock::time_point now)
{
    for (auto i = addresses_.begin(); i != addresses_.end();)
        i = now - i->second.last >= MEMORY ? addresses_.erase(i) : std::next(i);
    if (now - all_.last >= MEMORY)
        all_ = Record();
}

void LoginThrottle::failed(const std::string& address, Clock::time_point now)
{
    forgetOld(now);
    if (addresses_.size() >= MAX_ADDRESSES && !addresses_.count(address)) {
        // The address whose last failure lies furthest back makes room.
        auto oldest = std::min_element(addresses_.begin(), addresses_.end(), [](const auto& a, const auto& b) {
            return a.second.last < b.second.last;
        });
        addresses_.erase(oldest);
    }
    Record& record = addresses_[address];
    ++record.failures;
    record.last = now;
    ++all_.failures;
    all_.last = now;
}

void LoginThrottle::succeeded(const std::string& address)
{
    addresses_.erase(address);
}

bool LoginThrottle::hold(const std::string& address)
{
    if (heldCount_ >= MAX_HELD || held_[address] > 0)
        return false;
    ++held_[address];
    ++heldCount_;
    return true;
}

void LoginThrottle::release(const std::string& address)
{
    auto found = held_.find(address);
    if (found == held_.end() || found->second == 0)
        return;
    if (--found->second == 0)
        held_.erase(found);
    --heldCount_;
}

void LoginThrottle::clear()
{
    addresses_.clear();
    all_ = Record();
    held_.clear();
    heldCount_ = 0;
}

LoginThrottle& loginThrottle()
{
    static LoginThrottle throttle;
    return throttle;
}
