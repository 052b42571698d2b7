#include "webui/WebServer.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "common/ChildProcess.h"
#include "common/Environment.h"
#include "common/HostUtils.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "reports/Reporter.h"

WebServerRecord::~WebServerRecord()
{
    stopWebServer(*this);
}

void startWebServer(WebServerRecord& record, const WebInterfaceAddress& address)
{
    std::cout.flush();
    std::cerr.flush();
    pid_t pid = ::fork();
    record.pid = pid;
    if (pid < 0) {
        record.pid = -1;
        throw error() << "can't fork";
    }
    if (pid == 0) {
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::_exit(webServerMain(address.port, address.certificatePath));
    }
    Log::stream(2, true) << "DEBUG: web server PID: " << pid;
    struct timespec pause = {2, 0};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    int status;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
        record.pid = -1;
        throw error(ERR_SYSTEM, 2, 1, 2) << "Can't start build-in web-server";
    }
}

void stopWebServer(WebServerRecord& record)
{
    if (record.pid <= 0)
        return;
    pid_t pid = record.pid;
    record.pid = -1;
    ::kill(pid, SIGTERM);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Log::stream(2, true) << "DEBUG: web server PID=" << pid << " was stopped.";
}

std::string webInterfaceUrl(const WebInterfaceAddress& address)
{
    return std::string(address.certificatePath.empty() ? "http://" : "https://") + getHostnameForUse() + ":" +
           std::to_string(address.port) + "/";
}

void showWebInterfaceUrl(const WebInterfaceAddress& address)
{
    std::string url = webInterfaceUrl(address);
    if (address.browserAllowed && !getEnv("DISPLAY").empty())
        runCommand("xdg-open " + shellQuote(url), false, false);
    if (address.xmlOutput)
        Reporter(Reporter::STATUS_OK, "", "").put(std::cout);
    else
        Log::stream(0, true) << formatMessage(Messages().getMessage("goto_webinterface_url"), {url});
    std::cout.flush();
    Log::stderr_level = -1;
}

void startWebInterface(WebServerRecord& record, const WebInterfaceAddress& address)
{
    startWebServer(record, address);
    try {
        showWebInterfaceUrl(address);
    } catch (...) {
        stopWebServer(record);
        throw;
    }
}
