#ifndef DRIVER_LOGSETUP_H
#define DRIVER_LOGSETUP_H

#include <ctime>
#include <string>

#include "common/Constants.h"

namespace driver {

// Creates the log directory (mode 0700), picks the log file name, moves an
// old log file of that name out of the compatibility directory, puts a
// symbolic link there and opens the log. Runs once per process: nothing
// happens once a log file is open. Throws error when the directory cannot be
// created.
void setupLogFile(time_t start);

// The same with the settings and places given (tests).
void setupLogFile(time_t start, bool separateLogs, bool truncateLog,
                  const std::string& directory = LOG_DIRECTORY,
                  const std::string& compatDirectory = LOG_COMPAT_DIR);

// The log file name for a run started at start.
std::string logFileName(time_t start, bool separateLogs);

}  // namespace driver

#endif
