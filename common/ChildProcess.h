#ifndef COMMON_CHILDPROCESS_H
#define COMMON_CHILDPROCESS_H

#include <iosfwd>
#include <memory>
#include <string>

// An external command run by "/bin/sh -c" with LC_ALL and LANG set to "C"
// and all three standard streams on pipes; runChildProcess moves the data.
// The handle owns its record alone: it can be moved, not copied. Destroying
// it closes the descriptors and does not wait for the child.
class ChildProcess {
public:
    class Impl;

    // Forks at once. The streams are not owned and must outlive the pump;
    // `in` may be null for an empty input, `out` and `err` null to drop.
    // Raises error (4, 1, 0, 2) "err_exec_pipefail" or "err_exec_forkfail".
    static ChildProcess create(const std::string& cmd, std::istream* in, std::ostream* out,
                               std::ostream* err);
    // As create, the child first changes into dir when dir is not empty; a
    // directory that cannot be entered fails the command with an error
    // naming it, and the command does not run.
    static ChildProcess createInDir(const std::string& cmd, std::istream* in, std::ostream* out,
                                    std::ostream* err, const std::string& dir);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // A cancelable child is stopped once when the user interrupts: its
    // whole process group gets SIGTERM, then SIGKILL after a grace time,
    // and the pump returns when the group is gone. Every child, cancelable
    // or not, is stopped that way when the installer itself ends.
    void setCancelable(bool cancelable);

    // True when the shell could not be executed at all (the child's status
    // then carries exit code 255).
    bool execFailed() const;

    int pid() const;

private:
    explicit ChildProcess(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl;

    friend int runChildProcess(ChildProcess& child, bool echo);
};

// Feeds the input, collects standard output and error (with echo also into
// level-0 log records, the input onto the installer's standard error) until
// the child has ended and its pipes are drained; returns the raw wait status.
int runChildProcess(ChildProcess& child, bool echo);

// The general entry: empty input, optional output streams (null drops),
// cancelable. Returns the exit code 0 to 255. Whatever checkExit says, a
// signal raises "err_exec_signal", a shell that cannot be executed
// "err_exec_execfail" and an error of runChildProcess (no child, the status
// lost) passes on; with checkExit, 127 raises "err_exec_cmd_not_found"
// and any other non-zero code an unclassified error naming the command.
// A user's interruption raises "user_canceled" before any status test.
int runCommand(const std::string& cmd, bool echo, bool checkExit, std::ostream* out = nullptr,
               std::ostream* err = nullptr);

#endif
