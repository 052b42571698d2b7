/*
 * Ends a run in an orderly way and turns signals into a recorded request to stop. Both exit
 * routines mark the exit as orderly, mail the result and throw SystemExit instead of calling exit,
 * so destructors run on the way to main. The signal handler does no more than record; the flow has
 * to poll for the interruption at points of its own.
 */
#include "driver/ExitRoutines.h"

#include <signal.h>

#include <cstring>
#include <iostream>

#include "fetch/FileFetcher.h"
#include "common/HostUtils.h"
#include "common/Interruption.h"
#include "common/Log.h"
#include "driver/Options.h"
#include "messages/Messages.h"

namespace driver {

void sendResultMail(bool success)
{
    const Options& options = Options::instance();
    if (options.notifyEmail.empty())
        return;
    std::string subject = success ? "The Panel was successfully updated at "
                                  : "Failed to update the Panel at ";
    subject += getHostnameForUse();
    std::string body;
    {
        // The console text of the run; the start banner comes first.
        std::lock_guard<std::recursive_mutex> lock(Log::mutex);
        // Copied under the lock, which is released before the mail is sent, so logging is not held
        // up meanwhile.
        body = Log::summary.str();
    }
    body += "\n\n---\n" + Messages().getMessage("Quillomat") + ".";
    sendMail(options.notifyEmail, subject, body);
    Log::stream(1, true) << "A message was sent to " << options.notifyEmail;
}

void waitForEnterOnExit()
{
    const Options& options = Options::instance();
    if (!options.removeEverything || !options.interactiveUninstall)
        return;
    std::cout << Messages().getMessage("press_enter_to_exit") << "\n" << std::flush;
    std::cin.get();
}

void exitWithSuccess()
{
    // Set first, so that it already holds if the mail or the prompt throws.
    ProductInf3FileGuard::orderlyExit = true;
    sendResultMail(true);
    Log::stream(3, true) << "Exit with success";
    waitForEnterOnExit();
    throw SystemExit(0);
}

void exitWithError()
{
    ProductInf3FileGuard::orderlyExit = true;
    sendResultMail(false);
    // Leaves before the prompt, whose text would otherwise land on standard output behind the XML
    // document.
    if (xmlOutput)
        throw SystemExit(0, false);
    Log::stream(3, true) << "Exit with error";
    waitForEnterOnExit();
    throw SystemExit(1, false);
}

void onSignal(int signal_number)
{
    recordTerminationSignal(signal_number);
}

void installSignalHandlers()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    // What systemd and shutdown send first: an orderly stop like Ctrl-C.
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace driver
