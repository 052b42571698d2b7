#ifndef TESTS_COMMON_RUNNERTESTSUPPORT_H
#define TESTS_COMMON_RUNNERTESTSUPPORT_H

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "common/Interruption.h"
#include "common/Log.h"
#include "common/error.h"
#include "support/TempDir.h"

// A fixture whose log (all levels) goes to a file in a temporary directory,
// and that starts and ends with no interruption recorded.
class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetTermination();
        Log::reset();
        Log::stderr_level = -1;
        Log::file_level = 3;
        Log::open(dir / "test.log", true);
    }
    void TearDown() override
    {
        resetTermination();
        Log::reset();
    }

    std::string logText() { return readFile(dir / "test.log"); }

    static size_t count(const std::string& text, const std::string& piece)
    {
        size_t n = 0;
        for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
            ++n;
        return n;
    }

    // Polls cond every 10 ms for at most the given time.
    static bool eventually(const std::function<bool()>& cond, int millis = 5000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
        while (std::chrono::steady_clock::now() < end) {
            if (cond())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return cond();
    }

    TempDir dir;
};

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name(name)
    {
        const char* old = std::getenv(name);
        had = old != nullptr;
        if (had)
            previous = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv()
    {
        if (had)
            ::setenv(name.c_str(), previous.c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

private:
    std::string name;
    std::string previous;
    bool had;
};

extern "C" inline void ignoreAlarmSignal(int) {}

// SIGALRM every half millisecond, its handler installed without the restart
// flag: blocking calls keep failing with EINTR while it lives.
class AlarmStorm {
public:
    AlarmStorm()
    {
        struct sigaction action = {};
        action.sa_handler = ignoreAlarmSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGALRM, &action, &old);
        struct itimerval timer = {{0, 500}, {0, 500}};
        ::setitimer(ITIMER_REAL, &timer, nullptr);
    }
    ~AlarmStorm()
    {
        struct itimerval none = {};
        ::setitimer(ITIMER_REAL, &none, nullptr);
        ::sigaction(SIGALRM, &old, nullptr);
    }
    AlarmStorm(const AlarmStorm&) = delete;
    AlarmStorm& operator=(const AlarmStorm&) = delete;

private:
    struct sigaction old;
};

#endif
