#include "reports/StatusServer.h"

#include <signal.h>

#include "common/Lock.h"
#include "common/Log.h"

void StatusServer::stop(const std::string& lock_path)
{
    int pid = Lock::is_locked(1, lock_path);
    if (pid <= 0)
        return;
    Log::stream(3, true) << "DEBUG: stopping the status server, pid=" << pid;
    ::kill(pid, SIGTERM);
}
