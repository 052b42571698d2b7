#ifndef REPORTS_STATUSSERVER_H
#define REPORTS_STATUSSERVER_H

#include <string>

#include "common/Constants.h"

// The background process that answers progress requests of remote monitors;
// it holds lock 1 of the installer lock file while it runs.
class StatusServer {
public:
    // Sends SIGTERM to the process holding lock 1, if any.
    static void stop(const std::string& lock_path = LOCK_FILE_PATH);
};

#endif
