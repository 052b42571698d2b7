#ifndef TESTS_SUPPORT_FORKEDCHILD_H
#define TESTS_SUPPORT_FORKEDCHILD_H

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

// A forked child process that talks to the test through two pipes, one byte
// a message. Every wait is bounded, so a broken lock shows as a failed test,
// never as a hung one. The child's body returns its exit code; gtest
// assertions do not work in the child.
class ForkedChild {
public:
    explicit ForkedChild(const std::function<int(ForkedChild&)>& body)
    {
        if (::pipe(to_parent) != 0 || ::pipe(to_child) != 0)
            throw std::runtime_error("pipe failed");
        pid = ::fork();
        if (pid < 0)
            throw std::runtime_error("fork failed");
        if (pid == 0) {
            ::close(to_parent[0]);
            ::close(to_child[1]);
            in = to_child[0];
            out = to_parent[1];
            int code = 99;
            try {
                code = body(*this);
            } catch (...) {
                code = 98;
            }
            ::_exit(code);
        }
        ::close(to_parent[1]);
        ::close(to_child[0]);
        in = to_parent[0];
        out = to_child[1];
    }

    ~ForkedChild()
    {
        if (pid > 0 && !reaped) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(in);
        ::close(out);
    }

    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    // Either side: send one byte to the other.
    void send(char c)
    {
        while (::write(out, &c, 1) < 0 && errno == EINTR) {
        }
    }

    // Either side: true when the other side sent `c` within the time.
    bool expect(char c, int timeout_ms = 10000)
    {
        struct pollfd p = {in, POLLIN, 0};
        int r;
        do
            r = ::poll(&p, 1, timeout_ms);
        while (r < 0 && errno == EINTR);
        char got = 0;
        return r == 1 && ::read(in, &got, 1) == 1 && got == c;
    }

    // Parent: the child's exit code, or -1 when it did not end in time (it
    // is then killed) or ended by a signal.
    int wait(int timeout_ms = 10000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        int status = 0;
        for (;;) {
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid)
                break;
            if (std::chrono::steady_clock::now() > end) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                reaped = true;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid = -1;

private:
    int to_parent[2] = {-1, -1};
    int to_child[2] = {-1, -1};
    int in = -1;
    int out = -1;
    bool reaped = false;
};

#endif
