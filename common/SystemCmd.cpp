/*
 * Runs a shell command with its output and error streams on two pipes and can turn a failing
 * status into an exception. The constructor spawns the child and starts the thread that drains the
 * error pipe, while the caller reads the output. Both exitStatus and the destructor go through
 * wait, which closes the output before waiting for the child. A pid of 0 marks that wait as done,
 * so later calls return at once and use the stored status.
 */
#include "common/SystemCmd.h"

#include <sys/wait.h>
#include <unistd.h>

#include <boost/thread/thread.hpp>
#include <cerrno>
#include <cstring>
#include <exception>

#include "common/Log.h"
#include "common/ProcessSpawn.h"
#include "common/TimeUtils.h"
#include "common/error.h"
#include "messages/Messages.h"

void SystemCmd::StderrLogger::operator()()
{
    char buf[4096];
    Log::Output log(0);
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            log.write(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return;
    }
}

SystemCmd::SystemCmd(const std::string& cmd_, open_mode_t, bool checkExit_)
    : cmd(cmd_), file(nullptr), checkExit(checkExit_), pid(0), status(0),
      uncaughtAtStart(std::uncaught_exceptions())
{
    Log::stream(2, true) << "quillomat: read output of " << cmd;
    Messages messages;
    PreparedShell shell(cmd, "sh", true);
    int fds[3] = {-1, outPipe.in(), errPipe.in()};
    SpawnRecord outcome;
    int child = spawnShell(shell, fds, std::string(), 127, &outcome);
    if (child < 0)
        throw error(ERR_SYSTEM, 2, 1, 1) << messages.getMessage("err_exec_forkfail");
    pid = child;
    // The child is gone already; its status says 127, the record says why.
    if (outcome.stage == SPAWN_WIRING)
        Log::stream(1, true) << "ERROR (child): dup2: " << std::strerror(outcome.err);
    else if (outcome.stage == SPAWN_EXEC)
        Log::stream(1, true) << messages.getMessage("err_exec_systemfail") << " ("
                             << std::strerror(outcome.err) << ").";

    // While this process held a write end too, the readers would never see end of file.
    errPipe.closeIn();
    outPipe.closeIn();
    file = ::fdopen(outPipe.out(), "r");
    if (!file)
        throw error(ERR_SYSTEM, 2, 1, 1) << "SystemCmd: Can't create FILE from FD: "
                                         << std::strerror(errno);
    // From here fclose closes the descriptor, so the pipe gives it up lest it be closed twice.
    outPipe.releaseOut();
    // The destructor does not run when a constructor throws, so the stream is closed by hand.
    try {
        logger.reset(new StderrLogger(errPipe.out()));
        thread.reset(new boost::thread(*logger));
    } catch (...) {
        ::fclose(file);
        file = nullptr;
        throw;
    }
}

void SystemCmd::wait()
{
    if (pid == 0)
        return;
    // A reader that stopped short (a signal cut its read) must not leave
    // the command blocked on a full pipe while this waits for it.
    if (file) {
        ::fclose(file);
        file = nullptr;
    }
    int raw = 0;
    if (waitForChild(pid, &raw))
        status = raw;
    pid = 0;
}

int SystemCmd::exitStatus()
{
    wait();
    // The low seven bits hold the signal number, the next byte the exit code: raw 0x0300 gives 3,
    // raw 9 (killed by signal 9) gives 127.
    int signal = status & 0x7f;
    if (signal != 0 && signal != 0x7f)
        return 127;
    return (status >> 8) & 0xff;
}

void SystemCmd::logOutput(bool asError)
{
    if (!file)
        return;
    char buf[4096];
    Log::Output log(asError ? 0 : 1);
    for (;;) {
        size_t n = std::fread(buf, 1, sizeof buf, file);
        if (n > 0)
            log.write(buf, n);
        if (n == sizeof buf)
            continue;
        // A short block means end of file or an error. Only an interrupted read goes on, and its
        // error mark must be cleared first.
        if (std::ferror(file) && errno == EINTR) {
            std::clearerr(file);
            continue;
        }
        return;
    }
}

SystemCmd::~SystemCmd() noexcept(false)
{
    Log::stream(3, true) << "SystemCmd::~SystemCmd() entry";
    if (file) {
        // A command that still writes now gets a broken pipe.
        ::fclose(file);
        file = nullptr;
    }
    sleepMillis(100);
    wait();
    // The thread reads errPipe's descriptor, so it has to end before the members are destroyed.
    if (thread)
        thread->join();
    // More exceptions in flight than at construction means that unwinding destroys this object,
    // and a second throw would terminate the process. With 1 then and 1 now, as for an object made
    // during a cleanup, the error is still raised.
    bool failed = checkExit && std::uncaught_exceptions() <= uncaughtAtStart && exitStatus() != 0;
    Log::stream(3, true) << "SystemCmd::~SystemCmd() out";
    if (failed)
        throw error(ERR_SYSTEM, 2, 2, 2) << "quillomat: Error in execution of " << commandName(cmd);
}

std::string commandName(const std::string& cmd)
{
    size_t at = 0;
    while (at < cmd.size()) {
        while (at < cmd.size() && cmd[at] == ' ')
            ++at;
        if (at == cmd.size())
            break;
        size_t end = cmd.find(' ', at);
        if (end == std::string::npos)
            end = cmd.size();
        std::string word = cmd.substr(at, end - at);
        // For "env LC_ALL=C tar -x" this passes over two words and returns "tar".
        if (word != "env" && word != "sh" && word.find('=') == std::string::npos)
            return word;
        at = end;
    }
    return cmd;
}
