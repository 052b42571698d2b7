#ifndef COMMON_TIMEUTILS_H
#define COMMON_TIMEUTILS_H

#include <ctime>

void sleepMillis(int n);
void sleepSeconds(int n);

// Whole-second stopwatch over time().
class Stopwatch {
public:
    // start = end = now.
    void start();
    // end = now; end - start in seconds, -1.0 when the clock failed.
    double elapsed();

    time_t start_time = 0;
    time_t end_time = 0;
};

#endif
