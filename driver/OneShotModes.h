#ifndef DRIVER_ONESHOTMODES_H
#define DRIVER_ONESHOTMODES_H

#include <ostream>
#include <string>

#include "common/Constants.h"

namespace driver {

// How long service mode waits for the started copy to hold lock 0 and to
// open its back-end socket, and how long both must then last.
constexpr int SERVICE_START_TIMEOUT_MS = 10000;
constexpr int SERVICE_SETTLE_MS = 3000;

// The three usage texts, one after the other.
void printUsage(std::ostream& out);

// --print-version-of-this-binary: the version and a line end; ends the run.
[[noreturn]] void printBinaryVersion();

// Serves the work modes that do one thing without the installer lock
// (service, version, help, the source listings, status query) and ends the
// run; returns at once for any other work mode.
void serveOneShotMode(int workMode);

// Busy or idle status with the progress of a running installation.
[[noreturn]] void queryStatus();
// True once a copy holds numbered lock 0 and its back-end socket is open,
// and still does past the copy's own start check; false when that did not
// happen within timeoutMs.
bool waitForServingCopy(int timeoutMs, const std::string& lockPath = LOCK_FILE_PATH,
                        const std::string& socketPath = WEBUI_SOCKET_PATH);
// Starts the program again in the background as the web interface and
// prints its one-time login secret once the copy is running.
[[noreturn]] void serviceMode();

// Polls until another process holds numbered lock `number`; false when none
// did within timeoutMs.
bool waitForLockHolder(int number, int timeoutMs, const std::string& path = LOCK_FILE_PATH);

}  // namespace driver

#endif
