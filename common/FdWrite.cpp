/*
 * Writes whole buffers through one retry loop, which takes the system call as a parameter, and
 * adds a variant that shields the calling thread from SIGPIPE.
 */
#include "common/FdWrite.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

template <class Put>
bool putAll(const char* data, std::size_t size, Put put)
{
    while (size > 0) {
        ssize_t n = put(data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        // If 3 of 10 bytes went out, the next call starts at offset 3 and asks for 7.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool writeAll(int fd, const void* data, std::size_t size)
{
    return putAll(static_cast<const char*>(data), size,
                  [fd](const char* at, std::size_t left) { return ::write(fd, at, left); });
}

bool writeAll(int fd, std::string_view data)
{
    return writeAll(fd, data.data(), data.size());
}

bool sendAll(int socket, std::string_view data)
{
    return putAll(data.data(), data.size(),
                  [socket](const char* at, std::size_t left) { return ::send(socket, at, left, MSG_NOSIGNAL); });
}

bool writeAllNoSigpipe(int fd, std::string_view data)
{
    sigset_t pipe_set, old_set, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE that was pending before belongs to someone else and must stay. Standard signals do
    // not queue, so one raised here would merge with it.
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);

    bool ok = writeAll(fd, data);
    int err = errno;
    if (!ok && err == EPIPE && !was_pending) {
        struct timespec no_wait = {0, 0};
        // The zero timeout makes this a poll: it takes the pending signal or fails at once with
        // EAGAIN.
        while (sigtimedwait(&pipe_set, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    // The signal calls above may change errno, and the caller needs the write's own error.
    errno = err;
    return ok;
}
