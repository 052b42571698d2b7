#include "common/Lock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <map>
#include <mutex>

#include "common/Log.h"
#include "common/error.h"
#include "messages/Text.h"

namespace {

struct LockFile {
    int fd = -1;
    int holders = 0;
};

// Lock order: after the progress record's guard, before the log (closing the
// file logs a failure) and the catalog (error texts).
std::mutex state_mutex;

// One entry per lock-file path; the program itself only ever uses one.
std::map<std::string, LockFile>& lock_files()
{
    static std::map<std::string, LockFile> files;
    return files;
}

std::string reason(int err)
{
    char buf[256];
    return strerror_r(err, buf, sizeof buf);
}

void check_number(int number)
{
    if (number < 0 || number > 2)
        throw error(3, 1, 1, 3) << text("err_bad_semnum");
}

// Called with state_mutex held.
void open_file(const std::string& path, LockFile& file)
{
    // The file lies in world-writable /tmp: never follow a planted link, and
    // do not block on a planted FIFO before it can be refused.
    int fd;
    do
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw error(4, 1, 1, 2) << formatText("err_lock_file", {path, reason(errno)});

    struct stat st;
    int failure = 0;
    if (::fstat(fd, &st) != 0)
        failure = errno;
    else if (!S_ISREG(st.st_mode))
        failure = EINVAL;
    else if (st.st_uid != 0)
        failure = EPERM;
    if (failure == 0) {
        int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            failure = errno;
    }
    if (failure != 0) {
        ::close(fd);
        throw error(4, 1, 1, 2) << formatText("err_lock_file", {path, reason(failure)});
    }
    file.fd = fd;
}

// Called with state_mutex held.
void close_file(const std::string& path, LockFile& file)
{
    int fd = file.fd;
    // Linux frees the descriptor even when close reports a failure.
    file.fd = -1;
    if (::close(fd) != 0) {
        int err = errno;
        Log::stream(1, true) << formatText("err_lock_shutdown", {path}) << reason(err);
        throw error(4, 1, 1, 1) << formatText("err_lock_shutdown", {path});
    }
}

struct flock byte_range(int number, short type)
{
    struct flock range;
    memset(&range, 0, sizeof range);
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = number;
    range.l_len = 1;
    return range;
}

// True when taken; false only without waiting, when another process holds it.
bool set_lock(int fd, const std::string& path, int number, bool wait)
{
    check_number(number);
    struct flock range = byte_range(number, F_WRLCK);
    for (;;) {
        if (::fcntl(fd, wait ? F_SETLKW : F_SETLK, &range) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (!wait && (errno == EAGAIN || errno == EACCES))
            return false;
        throw error(4, 2, 1, 2) << formatText("err_lock_failed", {path, reason(errno)});
    }
}

void unlock(int fd, const std::string& path, int number)
{
    check_number(number);
    struct flock range = byte_range(number, F_UNLCK);
    while (::fcntl(fd, F_SETLK, &range) != 0) {
        if (errno != EINTR)
            throw error(4, 1, 1, 2) << formatText("err_unlock_failed", {path, reason(errno)});
    }
}

} // namespace

Lock::Lock(int number_, bool wait, const std::string& path_)
    : number(number_), path(path_), uncaught_at_start(std::uncaught_exceptions())
{
    acquire(number_, wait);
}

Lock::~Lock() noexcept(false)
{
    if (std::uncaught_exceptions() <= uncaught_at_start) {
        release();
        return;
    }
    // Another exception is already on its way; this one must not end the process.
    try {
        release();
    } catch (const error& e) {
        std::string text = e.getText();
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        Log::stream(0, true) << "Error: " << text;
    } catch (...) {
    }
}

void Lock::acquire(int number_, bool wait)
{
    number = number_;
    int fd;
    {
        std::lock_guard<std::mutex> guard(state_mutex);
        LockFile& file = lock_files()[path];
        if (file.fd < 0)
            open_file(path, file);
        check_number(number);
        // Counted before the wait, so that no other thread closes the file
        // (and drops this process's locks) while this one waits unguarded.
        ++file.holders;
        fd = file.fd;
    }
    bool taken = false;
    try {
        taken = set_lock(fd, path, number, wait);
    } catch (...) {
        std::lock_guard<std::mutex> guard(state_mutex);
        --lock_files()[path].holders;
        throw;
    }
    if (!taken) {
        {
            std::lock_guard<std::mutex> guard(state_mutex);
            --lock_files()[path].holders;
        }
        throw error(4, 2, 1, 1) << text("err_lock_locked");
    }
}

void Lock::release()
{
    std::lock_guard<std::mutex> guard(state_mutex);
    LockFile& file = lock_files()[path];
    if (file.fd < 0)
        return;
    unlock(file.fd, path, number);
    if (--file.holders <= 0) {
        file.holders = 0;
        close_file(path, file);
    }
}

int Lock::is_locked(int number, const std::string& path)
{
    check_number(number);
    std::lock_guard<std::mutex> guard(state_mutex);
    LockFile& file = lock_files()[path];
    if (file.fd < 0)
        open_file(path, file);
    struct flock range = byte_range(number, F_WRLCK);
    while (::fcntl(file.fd, F_GETLK, &range) != 0) {
        if (errno != EINTR)
            throw error(4, 2, 1, 2) << formatText("err_lock_test", {path, reason(errno)});
    }
    return range.l_type == F_UNLCK ? 0 : static_cast<int>(range.l_pid);
}
