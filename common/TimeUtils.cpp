/*
 * Sleeps for given intervals and measures elapsed time in whole seconds.
 */
#include "TimeUtils.h"

#include <ctime>

namespace {

// A signal ends the sleep early, so an interruption request is seen at once.
void sleepMicros(long long us)
{
    if (us <= 0)
        return;
    timespec left;
    left.tv_sec = static_cast<time_t>(us / 1000000);
    // nanosleep accepts only nanoseconds below one billion, hence the split: 1500000 us become 1 s
    // and 500000000 ns.
    left.tv_nsec = static_cast<long>(us % 1000000) * 1000;
    nanosleep(&left, nullptr);
}

}  // namespace

void sleepMillis(int n)
{
    // Widened before multiplying, so a large n can't overflow int.
    sleepMicros(static_cast<long long>(n) * 1000);
}

void sleepSeconds(int n)
{
    sleepMicros(static_cast<long long>(n) * 1000000);
}

void Stopwatch::start()
{
    start_time = time(nullptr);
    end_time = start_time;
}

double Stopwatch::elapsed()
{
    end_time = time(nullptr);
    if (start_time == static_cast<time_t>(-1) || end_time == static_cast<time_t>(-1))
        return -1.0;
    return static_cast<double>(end_time - start_time);
}
