#include "messages/Text.h"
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
#include "reports/Reporter.h"
#include "webui/BackendCalls.h"
#include "webui/PageAccess.h"
#include "webui/PageReplies.h"
#include "webui/Pages.h"
#include "webui/StaticResources.h"
#include "webui/WebSecret.h"

#include <dirent.h>
#include <sys/socket.h>

#include <cstring>


namespace {

// What the page entries carry as user data; no handler reads it.
int pageUserData;

struct PageEntry {
    const char* uri;
    shttpd_callback_t handler;
};

// Each page inside the guard: whatever it throws becomes the internal-error
// page, and the child serves on.
const PageEntry PAGES[] = {
    {"/", guardedPage<pageRoot>},
    {"/summary.html", guardedPage<summaryPage>},
    {"/preferences.html", guardedPage<preferencesPage>},
    {"/iup.html", guardedPage<pageProductSelection>},
    {"/select_components.html", guardedPage<selectComponentsPage>},
    {"/examine.html", guardedPage<examinePage>},
    {"/update_components.html", guardedPage<updateComponentsPage>},
    {"/add_components.html", guardedPage<addComponentsPage>},
    {"/cp.html", guardedPage<pageComponentSettings>},
    {"/install_progress.html", guardedPage<pageInstallProgress>},
    {"/percentage.html", guardedPage<pageProgressDelta>},
    {"/clear.html", guardedPage<clearPage>},
    {"/cancel.html", guardedPage<cancelPage>},
    {"/log.html", guardedPage<logPage>},
    {"/get_enabled_product_icon", guardedPage<pageEnabledProductIcon>},
    {"/get_disabled_product_icon", guardedPage<pageDisabledProductIcon>},
};

}  // namespace

void reapChildren(int signalNumber)
{
    if (signalNumber != SIGCHLD)
        return;
    int saved = errno;
    int status;
    while (::waitpid(-1, &status, WNOHANG) > 0) {
    }
    errno = saved;
}

void loadWebSecret()
{
    std::string value = getEnv("WEB_SECRET");
    if (!value.empty())
        webSecret = value;
    wipeStartupEnvironment("WEB_SECRET");
    unsetEnv("WEB_SECRET");
}

void closeInheritedListeners()
{
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds)
        return;
    std::vector<int> listening;
    while (struct dirent* entry = ::readdir(fds)) {
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || end == entry->d_name || fd < 3 || fd == ::dirfd(fds))
            continue;
        int accepting = 0;
        socklen_t size = sizeof accepting;
        if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) == 0 && accepting)
            listening.push_back(static_cast<int>(fd));
    }
    ::closedir(fds);
    for (int fd : listening)
        ::close(fd);
}

int runWebServer(int port, const std::string& certificatePath, const volatile char* stopFlag)
{
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction reap;
    std::memset(&reap, 0, sizeof reap);
    reap.sa_handler = reapChildren;
    reap.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &reap, nullptr);
    loadWebSecret();
    // The kit keeps pointers into the vector for the life of the process.
    static std::vector<std::string> options;
    options = {"quillomat", "-ports", std::to_string(port) + (certificatePath.empty() ? "" : "s")};
    if (!certificatePath.empty()) {
        options.push_back("-ssl_cert");
        options.push_back(certificatePath);
    }
    static std::vector<char*> argv;
    argv.clear();
    for (std::string& option : options)
        argv.push_back(&option[0]);
    argv.push_back(nullptr);
    shttpd_ctx* ctx = shttpd_init(static_cast<int>(options.size()), argv.data());
    for (const PageEntry& page : PAGES)
        shttpd_register_uri(ctx, page.uri, page.handler, &pageUserData);
    registerStaticResources(ctx);
    shttpd_set_fallback(ctx, sendNotFoundPage);
    initSessionRandom();
    while (!stopFlag || *stopFlag == 0)
        shttpd_poll(ctx, 1000);
    shttpd_fini(ctx);
    return 0;
}

void pageRoot(shttpd_arg* arg)
{
    if (!checkPageAccess(arg))
        return;
    try {
        redirectToCurrentPage(arg);
    } catch (const error& e) {
        sendInternalErrorPage(arg, e.getText());
    }
}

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
        closeInheritedListeners();
        ::_exit(runWebServer(address.port, address.certificatePath, nullptr));
    }
    Log::stream(2, true) << "DEBUG: web server PID: " << pid;
    // The child holds the one-time secret now; the installer keeps a fresh
    // one nobody knows, so that the commands it runs never see the real one,
    // and wipes the one it was started with.
    if (!getEnv("WEB_SECRET").empty()) {
        wipeStartupEnvironment("WEB_SECRET");
        makeWebSecret();
    }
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
        Log::stream(0, true) << formatText("goto_webinterface_url", {url});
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
