#ifndef COMMON_SINGLETHREADGUARD_H
#define COMMON_SINGLETHREADGUARD_H

#include <sys/single_threaded.h>

#include <mutex>

// Holds the lock only while other threads exist: with one thread there is
// nobody to keep out, and no thread can start while it is inside. Keeps
// the lock off the hot paths of a single-threaded package read.
//
// Once a process has started a thread (a command's stderr logger does),
// the C library counts it as threaded for good. A reader of many thousand
// items then takes the lock once for a stretch of them (Hold), inside which
// the guards of its own thread pass.
class SingleThreadGuard {
public:
    explicit SingleThreadGuard(std::mutex& lock)
        : held(__libc_single_threaded || holds(lock) ? nullptr : &lock)
    {
        if (held)
            held->lock();
    }
    ~SingleThreadGuard()
    {
        if (held)
            held->unlock();
    }
    SingleThreadGuard(const SingleThreadGuard&) = delete;
    SingleThreadGuard& operator=(const SingleThreadGuard&) = delete;

    // The lock for a stretch of work of this thread. Holds nest; no thread
    // may start inside one, as inside a guard.
    class Hold {
    public:
        explicit Hold(std::mutex& lock) : held(nullptr), outer(innermost)
        {
            if (__libc_single_threaded || holds(lock))
                return;
            lock.lock();
            held = &lock;
            innermost = this;
        }
        ~Hold()
        {
            if (!held)
                return;
            innermost = outer;
            held->unlock();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        friend class SingleThreadGuard;
        std::mutex* held;
        Hold* outer;
    };

private:
    static bool holds(const std::mutex& lock)
    {
        for (const Hold* hold = innermost; hold; hold = hold->outer)
            if (hold->held == &lock)
                return true;
        return false;
    }

    static inline thread_local Hold* innermost = nullptr;
    std::mutex* held;
};

#endif
