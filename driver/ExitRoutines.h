#ifndef DRIVER_EXITROUTINES_H
#define DRIVER_EXITROUTINES_H

namespace driver {

// Carries the process exit code to main; thrown exactly once per process,
// so that every object on the way is destroyed in order.
class SystemExit {
public:
    explicit SystemExit(int code, bool success = true) : code(code), success(success) {}
    int code;
    // Which exit routine threw it: with XML output an error also ends with 0.
    bool success;
};

// Result e-mail, "Exit with success", the interactive-uninstall prompt, then
// SystemExit(0).
[[noreturn]] void exitWithSuccess();
// Result e-mail; with --enable-xml-output SystemExit(0) at once (the status
// document printed before carries the error); else "Exit with error", the
// prompt and SystemExit(1).
[[noreturn]] void exitWithError();

// Mails the console text of the run to --notify-email, when set.
void sendResultMail(bool success);
// With --remove-everything and --interactive-uninstall: asks for ENTER.
void waitForEnterOnExit();

// The handler of SIGINT, SIGHUP and SIGTERM: records the first interruption only.
void onSignal(int signal_number);
// Installs onSignal for SIGINT, SIGHUP and SIGTERM, without SA_RESTART, so that a
// blocking call returns with EINTR.
void installSignalHandlers();

}  // namespace driver

#endif
