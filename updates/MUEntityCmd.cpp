/*
 * Runs one shell command of a patch and turns its wait status into the item's status. prepare has
 * nothing to check, so the work happens in apply, which captures both output streams for the log.
 * A failing command is recorded as FAILED and logged, not thrown.
 */
#include "updates/MUEntityCmd.h"

#include <sys/wait.h>

#include <sstream>

#include "common/ChildProcess.h"
#include "common/Interruption.h"
#include "common/Log.h"

MUEntityCmd::MUEntityCmd(const std::string& cmd_) : cmd(cmd_) {}

MUEntityCmd::~MUEntityCmd() {}

void MUEntityCmd::prepare()
{
    status = PREPARED;
}

void MUEntityCmd::apply()
{
    Log::stream(2, true) << "Executing     " << cmd;
    std::ostringstream out;
    std::ostringstream err;
    ChildProcess child = ChildProcess::create(cmd, nullptr, &out, &err);
    // A patch command that hangs must not keep an interrupted run alive.
    child.setCancelable(true);
    int waitStatus = runChildProcess(child, false);
    // Comes before the wait status is judged or a failure is logged.
    checkInterruption();
    // WEXITSTATUS has a meaning just for a normal exit; a command killed by signal 9 is reported
    // as "signal 9" instead.
    bool succeeded = WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
    status = succeeded ? APPLIED : FAILED;
    Log::stream(3, true) << out.str() << err.str();
    if (!succeeded) {
        Log::stream(1, true) << "Warning: command of patch failed ("
                             << (WIFEXITED(waitStatus) ? "exit status " : "signal ")
                             << (WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : WTERMSIG(waitStatus))
                             << "): " << cmd;
    } else if (!err.str().empty()) {
        Log::stream(1, true) << "Warning: command of patch wrote to standard error but exited with 0: "
                             << cmd;
    }
}
