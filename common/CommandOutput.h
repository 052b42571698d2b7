#ifndef COMMON_COMMANDOUTPUT_H
#define COMMON_COMMANDOUTPUT_H

#include <string>
#include <vector>

// Commands that keep the installer's environment: callers that parse the
// output put "env LANG=C LC_ALL=C" in front of the command themselves.

// Runs cmd (and " " args when args is not empty) through popen and returns
// its output lines, each trimmed; a line longer than 4095 bytes comes in
// pieces. Raises error (4, 2, 2, 2) when the command cannot start or its
// status is not 0.
std::vector<std::string> getCommandOutput(const std::string& cmd, const std::string& args = "");

// The first output line (possibly empty); raises the unclassified error
// "err_empty_output" naming the command when there is none.
std::string getNonEmptyCommandOutput(const std::string& cmd, const std::string& args = "");

// Starts cmd detached (two forks, output to /dev/null, outside the
// installer's control groups), feeding it *input on its standard input when
// input is not null; without input the command inherits the installer's
// standard input. Waits only until the command has been started.
// cgroupRoot is the control-group tree the command leaves (tests pass a
// fake one).
void executeInBackground(const std::string& cmd, const std::string* input = nullptr,
                         const std::string& cgroupRoot = "/sys/fs/cgroup");

// Moves the calling process into the systemd groups and the root cpu and
// cpuacct groups of the version-1 control-group tree under cgroupRoot;
// does nothing when cgroupRoot has no "systemd" directory.
void detachFromCgroups(const std::string& cgroupRoot = "/sys/fs/cgroup");

#endif
