#ifndef COMMON_SINGLETHREADGUARD_H
#define COMMON_SINGLETHREADGUARD_H

#include <sys/single_threaded.h>

#include <mutex>

// Holds the lock only while other threads exist: with one thread there is
// nobody to keep out, and no thread can start while it is inside. Keeps
// the lock off the hot paths of a single-threaded package read.
class SingleThreadGuard {
public:
    explicit SingleThreadGuard(std::mutex& lock) : held(__libc_single_threaded ? nullptr : &lock)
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

private:
    std::mutex* held;
};

#endif
