#ifndef COMMON_LOCK_H
#define COMMON_LOCK_H

#include <string>

#include "common/Constants.h"

// Holder of one numbered record lock (0 the running installer, 1 the status
// server, 2 the shared progress record) on the installer lock file: the
// constructor takes the lock, the destructor gives it back.
//
// The record locks belong to the process, and closing any descriptor of the
// file drops all of them; so each lock file is opened once per process and
// stays open while any holder exists. That descriptor and the holder count are
// shared by every thread and guarded by a mutex. The locks themselves exclude
// other processes only, never threads of this one.
class Lock {
public:
    // Throws error "err_lock_locked" when `wait` is false and another process
    // holds the lock.
    Lock(int number, bool wait, const std::string& path = LOCK_FILE_PATH);
    // A failed release throws, unless the holder dies while another exception
    // unwinds the stack: then the failure goes to the log only.
    ~Lock() noexcept(false);
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    // 0 when no other process holds the lock, else the process id of a
    // holder. Takes nothing; this process's own locks are never reported.
    static int is_locked(int number, const std::string& path = LOCK_FILE_PATH);

private:
    void acquire(int number, bool wait);
    void release();

    int number;
    std::string path;
    int uncaught_at_start;
};

#endif
