#ifndef COMMON_SYSTEMCMD_H
#define COMMON_SYSTEMCMD_H

#include <cstdio>
#include <memory>
#include <string>

#include "common/Pipe.h"

namespace boost {
class thread;
}

// An external command run by "/bin/sh -c" with LC_ALL and LANG set to "C".
// The caller reads its standard output through `file` to the end; a thread
// copies its standard error into the log. The destructor waits for the
// command and, with checkExit, raises an error naming the command when its
// status is not 0 (unless another exception is already propagating).
class SystemCmd {
public:
    enum open_mode_t { READ = 0 };

    // Copies the command's standard error into the log, block by block.
    class StderrLogger {
    public:
        explicit StderrLogger(int fd) : fd(fd) {}
        void operator()();

    private:
        int fd;
    };

    SystemCmd(const std::string& cmd, open_mode_t mode, bool checkExit);
    virtual ~SystemCmd() noexcept(false);
    SystemCmd(const SystemCmd&) = delete;
    SystemCmd& operator=(const SystemCmd&) = delete;

    // 0 to 255: the exit code, or 127 when a signal ended the command.
    // Closes `file` and waits for the command on the first call; read
    // `file` to its end first.
    int exitStatus();

    // Copies what is left of the output into the log (level 0 or 1).
    void logOutput(bool asError);

private:
    std::string cmd;

public:
    // The command's standard output; owns the pipe's read end.
    FILE* file;

private:
    bool checkExit;
    int pid;
    int status;
    Pipe outPipe;
    Pipe errPipe;
    std::unique_ptr<StderrLogger> logger;
    std::unique_ptr<boost::thread> thread;
    int uncaughtAtStart;

    void wait();
};

// The name under which messages name a command: the first blank-separated
// word that is not "env", not "sh" and holds no "="; cmd itself when none.
std::string commandName(const std::string& cmd);

#endif
