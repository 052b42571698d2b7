#include "common/ChildProcess.h"


#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>

#include "common/FdWrite.h"
#include "common/Interruption.h"
#include "common/Log.h"
#include "common/Pipe.h"
#include "common/ProcessSpawn.h"
#include "common/SystemCmd.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "messages/Text.h"

class ChildProcess::Impl {
public:
    Impl(std::istream* in, std::ostream* out, std::ostream* err) : in(in), out(out), err(err) {}

    // Destroyed last to first: the error pipe, then output, then input.
    Pipe inPipe;
    Pipe outPipe;
    Pipe errPipe;
    int pid = -1;
    std::istream* in;
    std::ostream* out;
    std::ostream* err;
    bool cancelable = false;
    bool execFailed = false;
    // What the child would have said on its standard error had it been able to.
    std::string startFailure;
};

namespace {

void setNonBlocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void deliver(std::ostream* stream, const char* bytes, size_t length, Log::Output* echo)
{
    if (stream)
        stream->write(bytes, static_cast<std::streamsize>(length));
    if (echo)
        echo->write(bytes, length);
}

enum ReadResult { READ_DATA, READ_NONE, READ_CLOSED };

// One read from an output pipe; end of file or a hard error closes the pipe.
ReadResult readOnce(Pipe& pipe, std::ostream* stream, Log::Output* echo)
{
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(pipe.out(), buf, sizeof buf);
        if (n > 0) {
            deliver(stream, buf, static_cast<size_t>(n), echo);
            return READ_DATA;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return READ_NONE;
        pipe.closeOut();
        return READ_CLOSED;
    }
}

// After the child has ended: everything it wrote is in the pipe. Read to end
// of file, or until the pipe is empty while a process it started still holds
// the write end.
void drain(Pipe& pipe, std::ostream* stream, Log::Output* echo)
{
    while (pipe.outOpen() && readOnce(pipe, stream, echo) == READ_DATA) {
    }
}

} // namespace

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl_) : impl(std::move(impl_)) {}
ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept = default;
ChildProcess::~ChildProcess() = default;

ChildProcess ChildProcess::create(const std::string& cmd, std::istream* in, std::ostream* out,
                                  std::ostream* err)
{
    return createInDir(cmd, in, out, err, std::string());
}

ChildProcess ChildProcess::createInDir(const std::string& cmd, std::istream* in,
                                       std::ostream* out, std::ostream* err,
                                       const std::string& dir)
{
    Log::stream(3, true) << "Impl" << ": " << cmd;
    Messages messages;
    std::unique_ptr<Impl> impl;
    try {
        impl.reset(new Impl(in, out, err));
    } catch (const error&) {
        throw error(ERR_SYSTEM, 1, 0, 2) << messages.getMessage("err_exec_pipefail");
    }
    PreparedShell shell(cmd, "sh", true);
    int fds[3] = {impl->inPipe.out(), impl->outPipe.in(), impl->errPipe.in()};
    SpawnRecord outcome;
    int pid;
    try {
        pid = spawnShell(shell, fds, dir, 255, &outcome, true);
    } catch (const error&) {
        throw error(ERR_SYSTEM, 1, 0, 2) << messages.getMessage("err_exec_pipefail");
    }
    if (pid < 0) {
        int e = errno;
        Log::stream(1, true) << messages.getMessage("err_exec_forkfail") << " ("
                             << std::strerror(e) << ").";
        throw error(ERR_SYSTEM, 1, 0, 2) << messages.getMessage("err_exec_forkfail");
    }
    impl->pid = pid;
    // Only the child may hold its ends: otherwise the pipes never reach end
    // of file and the child never sees the end of its input.
    impl->inPipe.closeOut();
    impl->outPipe.closeIn();
    impl->errPipe.closeIn();
    setNonBlocking(impl->inPipe.in());
    setNonBlocking(impl->outPipe.out());
    setNonBlocking(impl->errPipe.out());

    switch (outcome.stage) {
    case SPAWN_CHDIR: {
        int status;
        waitForChild(pid, &status);
        impl->pid = -1;
        throw error(ERR_SYSTEM, 1, 0, 2) << "Can't change into the directory '" << dir
                                         << "': " << std::strerror(outcome.err);
    }
    case SPAWN_WIRING:
        impl->execFailed = true;
        impl->startFailure = std::string("dup2: ") + std::strerror(outcome.err) + "\n";
        break;
    case SPAWN_EXEC:
        impl->execFailed = true;
        impl->startFailure = std::string("execl: ") + std::strerror(outcome.err) + "\n";
        break;
    default:
        break;
    }
    return ChildProcess(std::move(impl));
}

void ChildProcess::setCancelable(bool cancelable)
{
    if (!impl)
        throw INTERNAL_ERROR() << "ChildProcess: no child";
    impl->cancelable = cancelable;
}

bool ChildProcess::execFailed() const
{
    return impl && impl->execFailed;
}

int ChildProcess::pid() const
{
    return impl ? impl->pid : -1;
}

int runChildProcess(ChildProcess& child, bool echo)
{
    ChildProcess::Impl* p = child.impl.get();
    if (!p || p->pid < 0)
        throw INTERNAL_ERROR() << "runChildProcess: no child to run";
    // One per pipe: a password the child writes in two pieces is masked.
    Log::Output outLog(0), errLog(0);
    Log::Output* outEcho = echo ? &outLog : nullptr;
    Log::Output* errEcho = echo ? &errLog : nullptr;
    if (!p->startFailure.empty())
        deliver(p->err, p->startFailure.data(), p->startFailure.size(), errEcho);

    char input[4096];
    size_t fill = 0;
    size_t written = 0;
    auto closeInput = [&]() { p->inPipe.closeIn(); };
    bool stoppedAgain = false;

    for (;;) {
        bool anyOpen = p->inPipe.inOpen() || p->outPipe.outOpen() || p->errPipe.outOpen();
        struct pollfd entries[3] = {
            {p->inPipe.inOpen() ? p->inPipe.in() : -1, POLLOUT, 0},
            {p->outPipe.outOpen() ? p->outPipe.out() : -1, POLLIN, 0},
            {p->errPipe.outOpen() ? p->errPipe.out() : -1, POLLIN, 0},
        };
        // Once every pipe is closed the child may still run: keep watching
        // it, slower, so an interruption still reaches it.
        ::poll(entries, 3, anyOpen ? 1 : 10);

        if (p->inPipe.inOpen() && (entries[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            if (written == fill) {
                if (!p->in || !p->in->good()) {
                    closeInput();
                } else {
                    p->in->read(input, sizeof input);
                    fill = static_cast<size_t>(p->in->gcount());
                    written = 0;
                    if (fill == 0 && !p->in->good())
                        closeInput();
                }
            }
            if (p->inPipe.inOpen() && written < fill) {
                ssize_t n = ::write(p->inPipe.in(), input + written, fill - written);
                if (n > 0) {
                    if (echo)
                        writeAll(2, input + written, static_cast<size_t>(n));
                    written += static_cast<size_t>(n);
                } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
                    closeInput();  // the child no longer reads (EPIPE)
                }
            }
        }
        if (p->outPipe.outOpen() && (entries[1].revents & (POLLIN | POLLERR | POLLHUP)))
            readOnce(p->outPipe, p->out, outEcho);
        if (p->errPipe.outOpen() && (entries[2].revents & (POLLIN | POLLERR | POLLHUP)))
            readOnce(p->errPipe, p->err, errEcho);

        if (p->cancelable && takeTerminationSignal()) {
            Log::stream(3, true) << "DEBUG: send SIGTERM to child process because Quintarel "
                                    "Installer was canceled by user.";
            // The supervisor passes it to the command's whole process group
            // and ends only when that group is gone.
            ::kill(p->pid, SIGTERM);
        }
        if (p->cancelable && !stoppedAgain && furtherStopSignal()) {
            Log::stream(3, true) << "DEBUG: send SIGTERM to child process because a further "
                                    "termination signal came.";
            ::kill(p->pid, SIGTERM);
            stoppedAgain = true;
        }

        int status = 0;
        int rc = ::waitpid(p->pid, &status, WNOHANG);
        if (rc == p->pid) {
            p->pid = -1;
            drain(p->outPipe, p->out, outEcho);
            drain(p->errPipe, p->err, errEcho);
            return status;
        }
        if (rc < 0 && errno != EINTR) {
            // The status is lost (the child was reaped elsewhere, e.g. with
            // SIGCHLD ignored): never report that as success.
            int e = errno;
            p->pid = -1;
            drain(p->outPipe, p->out, outEcho);
            drain(p->errPipe, p->err, errEcho);
            throw error(ERR_SYSTEM, 2, 0, 2) << "Can't wait for the child process: "
                                             << std::strerror(e);
        }
    }
}

int runCommand(const std::string& cmd, bool echo, bool checkExit, std::ostream* out,
               std::ostream* err)
{
    std::istringstream empty;
    std::ostringstream dropped;
    Messages messages;
    ChildProcess child = ChildProcess::create(cmd, &empty, out ? out : &dropped,
                                              err ? err : &dropped);
    child.setCancelable(true);
    // A command whose status is lost never ran as far as the caller knows:
    // its error passes whatever checkExit says.
    int status = runChildProcess(child, echo);
    checkInterruption();

    int signal = status & 0x7f;
    if (signal != 0 && signal != 0x7f) {
        Log::stream(1, true) << messages.getMessage("err_exec_signal") << " (" << signal << ")";
        throw error(ERR_SYSTEM, 2, 0, 2) << messages.getMessage("err_exec_signal");
    }
    if (signal == 0x7f)
        Log::stream(3, true) << "DEBUG: child exit status is " << status
                             << ", but I expected WIFEXITED(status)";
    int code = (status >> 8) & 0xff;
    // Only a shell that could not start counts as an exec failure: a program
    // that exits with 255 by itself is an ordinary non-zero code.
    if (child.execFailed())
        throw error(ERR_SYSTEM, 1, 0, 3) << messages.getMessage("err_exec_execfail");
    if (code == 127 && checkExit)
        throw error(ERR_SYSTEM, 1, 0, 3)
            << formatText("err_exec_cmd_not_found", {commandName(cmd)});
    if (code != 0 && checkExit)
        throw error(0, 0, 0, 0) << formatMessage("Command (%s) exited with non-zero status (%s).",
                                                 {commandName(cmd), code});
    return code;
}
