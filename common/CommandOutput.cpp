/*
 * Runs shell commands in two ways: popen gathers the output of one the caller waits for, and a
 * double fork starts one that goes on by itself. On the detached path the parent prepares shell,
 * cgroup paths and pipes before the first fork, and the children report trouble as records through
 * the status pipe. The parent feeds the input, reaps the intermediate process and only then turns
 * the records into log lines. The cgroup move takes a callback, so the same code can log directly
 * or report through the pipe.
 */
#include "common/CommandOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/FdWrite.h"
#include "common/Log.h"
#include "common/Pipe.h"
#include "common/ProcessSpawn.h"
#include "common/StringUtils.h"
#include "common/SystemCmd.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "messages/Text.h"

std::vector<std::string> getCommandOutput(const std::string& cmd, const std::string& args)
{
    std::string command = args.empty() ? cmd : cmd + " " + args;
    Log::stream(3, true) << "Get output from command '" << command << "'";
    // popen need not set errno when memory runs out, so clearing it keeps an older error out of
    // the message below.
    errno = 0;
    // "e": the read end is close-on-exec, so children started meanwhile by
    // other threads cannot keep it open.
    FILE* pipe = ::popen(command.c_str(), "re");
    if (!pipe) {
        Log::stream(2, true) << "popen() error: " << std::strerror(errno);
        throw error(ERR_SYSTEM, 2, 2, 2) << "Can't execute '" << commandName(command) << "'";
    }
    std::vector<std::string> lines;
    char buf[4096];
    for (;;) {
        // A line of 5000 characters fills the buffer with 4095 and leaves 905 and the newline for
        // the next turn, so it becomes two entries, each trimmed by itself. An empty line becomes
        // an empty entry.
        if (std::fgets(buf, sizeof buf, pipe)) {
            trimInPlace(buf);
            lines.push_back(buf);
            continue;
        }
        // A signal must not cut the output short.
        if (std::ferror(pipe) && errno == EINTR) {
            // The error flag is sticky. Left set beside the old EINTR, it would make the later end
            // of file look like one more interruption, and the loop would not end.
            std::clearerr(pipe);
            continue;
        }
        break;
    }
    // pclose returns a raw wait status, so exit code 1 arrives as 256. Clearing errno first lets
    // the code below tell a failed wait from a command that failed.
    errno = 0;
    int rc = ::pclose(pipe);
    if (rc != 0) {
        if (errno != 0)
            Log::stream(2, true) << "pclose() error: " << std::strerror(errno);
        Log::stream(3, true) << "Execution of '" << commandName(command)
                             << "' via popen() failed - pclose() returned " << rc;
        throw error(ERR_SYSTEM, 2, 2, 2) << "Error in execution of '" << commandName(command) << "'";
    }
    return lines;
}

// The whole output is read and the status checked before the first line is picked, so a command
// that prints a line and then fails still raises the error of getCommandOutput.
std::string getNonEmptyCommandOutput(const std::string& cmd, const std::string& args)
{
    std::vector<std::string> lines = getCommandOutput(cmd, args);
    if (lines.empty())
        throw error(0, 0, 0, 0) << formatText("err_empty_output",
                                              {commandName(cmd)});
    return lines.front();
}

namespace {

struct ChildReporter {
    int fd;
};

void reportThroughPipe(void* context, int stage, int index, int err)
{
    reportToParent(static_cast<ChildReporter*>(context)->fd, stage, index, err);
}

// The index is checked before it selects a file name, because a record may have come through the
// pipe as plain numbers. Stages other than the two cgroup ones are passed over without a message.
void logCgroupRecord(const CgroupTasks& tasks, const SpawnRecord& record)
{
    if (record.stage == SPAWN_CGROUP_BEGIN)
        Log::stream(3, true) << "DEBUG: detaching from current cgroups (systemd, cpu, cpuacct)";
    else if (record.stage == SPAWN_CGROUP_FAIL && record.index >= 0 && record.index < 4)
        Log::stream(2, true) << "Warning: Failed to attach to cgroup " << tasks.files[record.index]
                             << ", installer might be unexpectedly killed later by the system";
}

void logCgroupDirect(void* context, int stage, int index, int err)
{
    logCgroupRecord(*static_cast<const CgroupTasks*>(context), SpawnRecord{stage, index, err});
}

} // namespace

void detachFromCgroups(const std::string& cgroupRoot)
{
    CgroupTasks tasks(cgroupRoot);
    // The object is also its own callback context, since the warning needs its file names.
    tasks.detach(logCgroupDirect, &tasks);
}

void executeInBackground(const std::string& cmd, const std::string* input,
                         const std::string& cgroupRoot)
{
    Log::stream(2, true) << "Execute command " << cmd;
    Messages messages;
    ignoreSigpipe();
    std::unique_ptr<Pipe> inPipe;
    std::unique_ptr<Pipe> status;
    try {
        if (input)
            inPipe.reset(new Pipe);
        status.reset(new Pipe);
    } catch (const error&) {
        throw error(ERR_SYSTEM, 1, 0, 2) << messages.getMessage("err_exec_pipefail");
    }
    // Everything the two children need is made here: after fork they may
    // only make async-signal-safe calls.
    PreparedShell shell(cmd, "/bin/sh", false);
    CgroupTasks tasks(cgroupRoot);
    ChildReporter reporter = {status->in()};
    // In Pipe's terms in() is the end written to and out() the end read from. -1 marks the case
    // without input.
    int inputRead = inPipe ? inPipe->out() : -1;
    int inputWrite = inPipe ? inPipe->in() : -1;

    int pid = ::fork();
    if (pid < 0) {
        int e = errno;
        Log::stream(1, true) << messages.getMessage("err_exec_forkfail") << " ("
                             << std::strerror(e) << ").";
        throw error(ERR_SYSTEM, 1, 0, 2) << messages.getMessage("err_exec_forkfail");
    }
    if (pid == 0) {
        // The intermediate process.
        if (reporter.fd < 3)
            reporter.fd = ::fcntl(reporter.fd, F_DUPFD_CLOEXEC, 3);
        int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (devnull < 0) {
            reportToParent(reporter.fd, SPAWN_DEVNULL, 0, errno);
            ::_exit(1);
        }
        // A process that holds the write end of the pipe it reads from never sees end of file.
        if (inputWrite >= 0)
            ::close(inputWrite);
        int fds[3] = {inputRead, devnull, devnull};
        if (!wireStandardDescriptors(fds)) {
            reportToParent(reporter.fd, SPAWN_WIRING, 0, errno);
            ::_exit(1);
        }
        int grandchild = ::fork();
        if (grandchild < 0)
            reportToParent(reporter.fd, SPAWN_FORK, 0, errno);
        // The intermediate ends here after a good and a failed fork alike, so the caller learns of
        // a failed fork from the record, not from the exit code.
        if (grandchild != 0)
            ::_exit(0);
        // The command: parented by init once the intermediate has ended.
        tasks.detach(reportThroughPipe, &reporter);
        resetChildSignals();
        shell.exec();
        reportToParent(reporter.fd, SPAWN_EXEC, 0, errno);
        ::_exit(127);
    }

    // With its own write end open, the parent would not see end of file when the grandchild's exec
    // closes the last other copy, and would wait out the limit below.
    status->closeIn();
    if (inPipe) {
        // Once the parent's read end is gone, writing to a command that has quit fails with EPIPE
        // instead of filling a pipe that nobody empties.
        inPipe->closeOut();
        // A command that stops reading early gets no more; it runs all the same.
        writeAllNoSigpipe(inPipe->in(), *input);
        inPipe->closeIn();
    }
    int ignored;
    waitForChild(pid, &ignored);
    // The grandchild's records: written before its exec, which closes the
    // status pipe; bounded, so a stuck grandchild cannot stall the caller.
    std::vector<SpawnRecord> records = readSpawnRecords(status->releaseOut(), 5000, -1);
    // From here on trouble is only logged: after the first fork has succeeded, a command that
    // could not be started raises no error here.
    for (const SpawnRecord& record : records) {
        switch (record.stage) {
        case SPAWN_DEVNULL:
            Log::stream(1, true) << "Can't open /dev/null for " << commandName(cmd) << " ("
                                 << std::strerror(record.err) << ").";
            break;
        case SPAWN_WIRING:
            Log::stream(1, true) << "ERROR (child): dup2: " << std::strerror(record.err);
            break;
        case SPAWN_FORK:
            Log::stream(1, true) << messages.getMessage("err_exec_forkfail") << " ("
                                 << std::strerror(record.err) << ").";
            break;
        case SPAWN_EXEC:
            Log::stream(1, true) << messages.getMessage("err_exec_systemfail") << " ("
                                 << std::strerror(record.err) << ").";
            break;
        default:
            logCgroupRecord(tasks, record);
            break;
        }
    }
}
