#include "driver/OneShotModes.h"

#include <sys/stat.h>
#include <time.h>

#include <iostream>
#include <vector>

#include <tinyxml.h>

#include "common/CommandOutput.h"
#include "common/Environment.h"
#include "common/Lock.h"
#include "common/Log.h"
#include "common/error.h"
#include "driver/ExitRoutines.h"
#include "driver/Options.h"
#include "messages/DisplayWidth.h"
#include "messages/Text.h"
#include "reports/AddSourceTypesReporter.h"
#include "reports/AddSourcesReporter.h"
#include "reports/Reporter.h"
#include "reports/StatusReporter.h"
#include "webui/WebSecret.h"

namespace driver {

namespace {

void sleepMs(int ms)
{
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&pause, &pause) != 0) {
    }
}

}  // namespace

void printUsage(std::ostream& out)
{
    // A description too long for the console goes on under itself, not at
    // the console's first column.
    out << wrapUsage(text("usage10") + text("usage20") + text("usage30"), 80) << std::flush;
}

void printBinaryVersion()
{
    std::cout << PROGRAM_VERSION << "\n" << std::flush;
    exitWithSuccess();
}

void queryStatus()
{
    if (Lock::is_locked(0))
        StatusReporter(Reporter::STATUS_BUSY, text("status_locked_by_another"), "").put(std::cout);
    else
        StatusReporter(Reporter::STATUS_OK, text("status_not_locked"), "").put(std::cout);
    exitWithSuccess();
}

bool waitForLockHolder(int number, int timeoutMs, const std::string& path)
{
    const int step = 100;
    for (int waited = 0;; waited += step) {
        if (Lock::is_locked(number, path))
            return true;
        if (waited >= timeoutMs)
            return false;
        sleepMs(step);
    }
}

bool waitForServingCopy(int timeoutMs, const std::string& lockPath, const std::string& socketPath)
{
    const int step = 100;
    auto serving = [&] {
        struct stat info;
        return Lock::is_locked(0, lockPath) && ::stat(socketPath.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
    };
    for (int waited = 0; !serving(); waited += step) {
        if (waited >= timeoutMs)
            return false;
        sleepMs(step);
    }
    // The copy gives up when its web-server child does not come up, which
    // it checks two seconds after the socket is there.
    sleepMs(SERVICE_SETTLE_MS);
    return serving();
}

void serviceMode()
{
    if (Lock::is_locked(0)) {
        StatusReporter(Reporter::STATUS_BUSY, text("status_busy"), "").put(std::cout);
        exitWithSuccess();
    }
    makeWebSecret();
    // The proxy password and the --set-option values stay off the command
    // line, which every local user can read; the copy takes them from its
    // environment.
    Options::instance().exportRestartSecrets();
    const std::string noInput;
    // The shell becomes the copy: no shell stays behind holding the secret
    // in its environment.
    executeInBackground("exec " + makeRestartCommand(), &noInput);
    // Later children of this process (the result e-mail) need not see them.
    Options::clearRestartSecrets();
    // A copy that failed reports only to its own log, so tell the operator
    // here unless it is really serving.
    if (!waitForServingCopy(SERVICE_START_TIMEOUT_MS))
        throw error(ERR_SYSTEM, 2, 1, 2)
            << "The web interface did not start: the background copy of Tarvo Installer is "
               "not running.";
    std::string secret = getEnv("WEB_SECRET");
    if (xmlOutput) {
        TiXmlElement data("data");
        data.SetAttribute("secret", secret);
        Reporter(Reporter::STATUS_OK, text("status_daemon_launched"), "").writeXml(std::cout, &data);
    } else {
        std::cout << text("status_daemon_launched") << "\n"
                  << "Secret: " << secret << std::flush;
    }
    exitWithSuccess();
}

void serveOneShotMode(int workMode)
{
    switch (workMode) {
    case Options::WM_SERVICE:
        serviceMode();
    case Options::WM_VERSION:
        std::cout << text("Quillomat") << " " << PROGRAM_VERSION << " (built on "
                  << PROGRAM_BUILD_DATE << ")\n"
                  << std::flush;
        exitWithSuccess();
    case Options::WM_HELP:
        printUsage(std::cout);
        exitWithSuccess();
    case Options::WM_SOURCE_TYPES:
        AddSourceTypesReporter(Reporter::STATUS_OK, "", "").put(std::cout);
        exitWithSuccess();
    case Options::WM_SOURCES: {
        std::vector<AddSourcesReporter::Source> sources;
        for (const Options::AdditionalSource& s : Options::instance().additionalSources)
            sources.push_back({s.type, s.priority, s.url});
        AddSourcesReporter(Reporter::STATUS_OK, "", "", &sources).put(std::cout);
        exitWithSuccess();
    }
    case Options::WM_QUERY_STATUS:
        queryStatus();
    default:
        return;
    }
}

}  // namespace driver
