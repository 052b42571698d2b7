/*
 * Checks the helpers that write a whole buffer to a descriptor: all bytes must arrive despite
 * interrupted and short writes, and a failure must come back as false with errno set. A reader
 * that has gone must give EPIPE without a SIGPIPE left over.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "common/FdWrite.h"

namespace {

// Does nothing, but has to be installed: SIGALRM would otherwise end the process instead of
// interrupting the write.
void onAlarm(int) {}

// Sees only a signal that is blocked and still waiting, not one already delivered.
bool sigpipePending()
{
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

// Reads what arrives on fd until its end, in small bites, so that the
// writer keeps finding the pipe full.
std::string drain(int fd)
{
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (n > 0)
            got.append(buffer, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    }
    return got;
}

TEST(FdWriteTest, EveryByteArrivesThroughSignalsAndShortWrites)
{
    // A timer without SA_RESTART breaks into the blocked write again and
    // again: it then returns short or fails with EINTR.
    struct sigaction action = {}, old = {};
    action.sa_handler = onAlarm;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(0, sigaction(SIGALRM, &action, &old));
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    std::string data(4 << 20, '\0');
    // The second term shifts the pattern in each 4096-byte block: without it the bytes repeat
    // every 256, and a lost block could go unnoticed inside the data. Byte 0 is 0, byte 4096 is 1.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 4096);

    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    std::string got;
    // A new thread inherits the signal mask. Blocking SIGALRM around its start keeps the alarms
    // away from the reader, so they hit the writing thread.
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    std::thread reader([&] { got = drain(fds[0]); });
    pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    struct itimerval every = {{0, 200}, {0, 200}}, off = {};
    setitimer(ITIMER_REAL, &every, nullptr);
    bool ok = writeAll(fds[1], data);
    setitimer(ITIMER_REAL, &off, nullptr);
    ::close(fds[1]);
    // The join must follow the closing of the write end, which is what ends the reader's loop.
    reader.join();
    ::close(fds[0]);
    sigaction(SIGALRM, &old, nullptr);

    EXPECT_TRUE(ok) << std::strerror(errno);
    EXPECT_EQ(data.size(), got.size());
    EXPECT_TRUE(data == got);
}

TEST(FdWriteTest, AReaderThatWentAwayIsAnErrorNotASignal)
{
    int pair[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    ::close(pair[1]);
    EXPECT_FALSE(sendAll(pair[0], "answer"));
    EXPECT_EQ(EPIPE, errno);
    ::close(pair[0]);

    // A pipe has no per-call flag against SIGPIPE as a socket has, hence the separate helper.
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    ::close(fds[0]);
    EXPECT_FALSE(writeAllNoSigpipe(fds[1], "mail body"));
    EXPECT_EQ(EPIPE, errno);
    EXPECT_FALSE(sigpipePending()) << "the write's SIGPIPE is left for the process";
    ::close(fds[1]);
}

TEST(FdWriteTest, FailuresAndNothingToWrite)
{
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    EXPECT_TRUE(writeAll(fds[1], ""));
    // A null pointer is accepted with length zero.
    EXPECT_TRUE(writeAll(fds[1], nullptr, 0));
    ::close(fds[0]);
    ::close(fds[1]);
    // This comes before the next open, which could reuse the closed descriptor's number.
    EXPECT_FALSE(writeAll(fds[1], "x"));
    EXPECT_EQ(EBADF, errno);
    // Every write to this device fails as if the disk were full.
    int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EXPECT_FALSE(writeAll(full, "x"));
    EXPECT_EQ(ENOSPC, errno);
    ::close(full);
}

}  // namespace
