#ifndef WEBUI_PAMHELPER_H
#define WEBUI_PAMHELPER_H

// The process the password checks run in. PAM modules fork (pam_exec, the
// password helpers of pam_unix) and may never return; the web-server child
// has threads, whose locks a forked copy of it would inherit held. So the
// checks run in a helper of one thread: this program started afresh (fork
// and exec, nothing else between) in a process group of its own, handed
// the names and the password over a socket, one check at a time. The
// checks run in a process below the helper (forked once, not per check:
// a fork per check costs more than the check), so that the helper itself
// always sees the server go and then ends the check with everything below
// it; a checker that goes is replaced, and what it left running ends with
// it. A helper that has not answered by the deadline is killed with
// everything below it, and the next check starts a new one. Those who logged in
// before have a helper of their own, so that their checks never wait
// behind the others'.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

struct PamHelperAnswer {
    enum Outcome { ACCEPTED, REFUSED, START_FAILED, END_FAILED, TIMED_OUT };
    Outcome outcome = TIMED_OUT;
    // START_FAILED: why PAM could not be started.
    std::string failure;
    // The log records of the check (level, text), for the caller to write:
    // the helper has no log of its own.
    std::vector<std::pair<int, std::string>> records;
};

enum PamLane { PAM_UNTRUSTED, PAM_TRUSTED };

// Starts the helpers now rather than at the first check.
void startPamHelper();

// The longest name or password the helper takes; a longer one is refused
// unchecked, as a wrong password is.
constexpr size_t PAM_REQUEST_LIMIT = 65536;

// Runs one check against the PAM service in the lane's helper, after the
// lane's checks before it; answers by the deadline, counted from when the
// helper is asked (TIMED_OUT also when the helper ended without an answer).
PamHelperAnswer runPamHelper(const char* user, const char* password, const std::string& service,
                             std::chrono::milliseconds deadline, PamLane lane = PAM_UNTRUSTED);

// Turns core dumps off for this process: its memory holds passwords.
void refuseCoreDumps();

// The helper's own side: the name it runs under in place of a program
// name, and the check it makes (in PasswordCheck.cpp). That must not log,
// nor use anything of the program that is set up before main.
constexpr const char* PAM_HELPER_NAME = "tarvo-password-check";
PamHelperAnswer checkWithPam(const std::string& service, const std::string& user, const std::string& password);

#endif
