/*
 * Runs the web interface as a forked child of the installer and lets the installer start, watch
 * and stop it. startWebServer forks, and the child goes through runWebServer: it takes over the
 * login secret, sets up the page table and polls for requests. The parent keeps the child in a
 * WebServerRecord, which stopWebServer and reapWebServer empty before they wait, so that a process
 * id is not used again after its child is gone. portHolder explains a failed start by searching
 * the kernel's socket tables and the processes' descriptors.
 */
#include "messages/Text.h"
#include "webui/WebServer.h"

#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "common/ChildProcess.h"
#include "common/Environment.h"
#include "common/HostUtils.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "reports/Reporter.h"
#include "webui/BackendCalls.h"
#include "webui/LoginThrottle.h"
#include "webui/PageAccess.h"
#include "webui/PageReplies.h"
#include "webui/Pages.h"
#include "webui/WebSessions.h"
#include "webui/PamHelper.h"
#include "webui/PasswordCheck.h"
#include "webui/StaticResources.h"
#include "webui/WebSecret.h"

#include <dirent.h>
#include <sys/socket.h>

#include <cstring>


namespace {

// What the page entries carry as user data; no handler reads it.
int pageUserData;

// One row of PAGES; runWebServer registers the rows in a loop, so a new page needs only a new row.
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

// Several children ending close together may raise a single signal, so the loop collects until
// none is left. errno is put back because the handler can interrupt code that is about to read it.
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
    // The value is copied out before the wipe, which would leave nothing to read. An empty or
    // missing variable keeps webSecret as it stands.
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
    // Gathered first and closed after the walk, since closing descriptors meanwhile would change
    // the directory being read.
    std::vector<int> listening;
    while (struct dirent* entry = ::readdir(fds)) {
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", the three standard streams and the descriptor of this very walk.
        if (*end != '\0' || end == entry->d_name || fd < 3 || fd == ::dirfd(fds))
            continue;
        int accepting = 0;
        socklen_t size = sizeof accepting;
        // The call fails on descriptors that are not sockets, so files and pipes stay open, as do
        // connected sockets.
        if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) == 0 && accepting)
            listening.push_back(static_cast<int>(fd));
    }
    ::closedir(fds);
    for (int fd : listening)
        ::close(fd);
}

namespace {

// Shorter times for tests: "call=MS,interval=MS,log=MS,hold=MS" sets the
// deadline of a call to the installer, the login bucket's interval, how
// often failed logins are summed up and the longest hold of a login;
// "ceiling=N,window=MS" the logins' ceiling, "keep=MS" how long past its
// time a waiting place is kept, "busy=MS" how far off the turn told is
// while the checks are all taken, "memory=MS" how long an address is remembered, "pam=MS" the
// deadline of a password check.
std::chrono::milliseconds applyTestTimes(const std::string& setting)
{
    // The call deadline goes back to the caller, the password check's is set at once, and the rest
    // is gathered in one Settings object. With "call=500,hold=0" the result is 500 ms and the hold
    // keeps its default, because zero counts as not given.
    std::chrono::milliseconds deadline = SHTTPD_CALL_DEADLINE;
    if (setting.empty())
        return deadline;
    LoginThrottle::Settings times;
    for (const auto& [name, value] : testSettingValues(setting)) {
        if (value == 0)
            continue;
        std::chrono::milliseconds ms(value);
        if (name == "call")
            deadline = ms;
        else if (name == "interval")
            times.interval = ms;
        else if (name == "log")
            times.logInterval = ms;
        else if (name == "hold")
            times.longestHold = ms;
        else if (name == "pam")
            setPasswordCheckDeadline(ms);
        else if (name == "ceiling")
            times.ceilingChecks = static_cast<unsigned>(value);
        else if (name == "window")
            times.ceilingWindow = ms;
        else if (name == "keep")
            times.keepTurn = ms;
        else if (name == "busy")
            times.busyWait = ms;
        else if (name == "memory")
            times.memory = ms;
    }
    setLoginThrottleSettings(times);
    return deadline;
}

}  // namespace

// Order matters here: the secret leaves the environment before the helper starts, and the pages,
// fallback and session start are in place before the first poll. Returns only when a stop flag is
// given and set.
int runWebServer(int port, const std::string& certificatePath, const std::atomic<char>* stopFlag)
{
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction reap;
    std::memset(&reap, 0, sizeof reap);
    reap.sa_handler = reapChildren;
    reap.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &reap, nullptr);
    loadWebSecret();
    loadBrowserKey(BROWSER_KEY_PATH);
    // Before any thread of the server: the checks' helper.
    startPamHelper();
    // The kit keeps pointers into the vector for the life of the process.
    static std::vector<std::string> options;
    // The "s" after the port asks for HTTPS: port 8443 with a certificate becomes "8443s", without
    // one "8443".
    options = {"quillomat", "-ports", std::to_string(port) + (certificatePath.empty() ? "" : "s")};
    if (!certificatePath.empty()) {
        options.push_back("-ssl_cert");
        options.push_back(certificatePath);
    }
    // Pointers are taken only once options is complete, because a later push_back could move the
    // strings and leave them dangling. The closing null is not part of the count handed to
    // shttpd_init.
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
    shttpd_set_busy_page(ctx, sendBusyPage);
    shttpd_set_call_deadline(ctx, applyTestTimes(getEnv("TARVO_WEB_TEST_TIMES")));
    // Last before serving, as the short time in which a kept session id is accepted runs from
    // here.
    initSessionRandom();
    // The flag is looked at between polls, so a stop takes effect after the current poll returns.
    while (!stopFlag || stopFlag->load() == 0) {
        shttpd_poll(ctx, 1000);
        logLoginSummaries();
    }
    shttpd_fini(ctx);
    return 0;
}

void pageRoot(shttpd_arg* arg)
{
    if (!checkPageAccess(arg))
        return;
    // This inner catch puts the error's own text on the page; other exceptions pass on to the
    // guard around the handler.
    try {
        redirectToCurrentPage(arg);
    } catch (const error& e) {
        sendInternalErrorPage(arg, e.getText());
    }
}

namespace {

// Resetting to -1 makes a second call harmless; otherwise it could close an unrelated descriptor
// that got the same number since.
void closeEndFd(WebServerRecord& record)
{
    if (record.endFd >= 0)
        ::close(record.endFd);
    record.endFd = -1;
}

}  // namespace

// Waits for the child to end, so leaving the record's scope can block for a moment.
WebServerRecord::~WebServerRecord()
{
    stopWebServer(*this);
}

void startWebServer(WebServerRecord& record, const WebInterfaceAddress& address)
{
    // Output still buffered at the fork would exist in both processes and could be written twice.
    std::cout.flush();
    std::cerr.flush();
    // Taken before the fork: a child whose parent died early is handed to another process, and
    // getppid then differs from this value.
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    record.pid = pid;
    if (pid < 0) {
        record.pid = -1;
        throw error() << "can't fork";
    }
    if (pid == 0) {
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        // The child ends with the installer, however that ends; a parent
        // gone before the request took effect is seen below.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(0);
        // Must come before runWebServer opens its own listening socket, which would be closed
        // along with the inherited ones.
        closeInheritedListeners();
        // Its memory holds the passwords of the logins.
        refuseCoreDumps();
        ::_exit(runWebServer(address.port, address.certificatePath, nullptr));
    }
    Log::stream(2, true) << "DEBUG: web server PID: " << pid;
    // The child has not been waited for yet, so its id cannot have passed to another process.
    // Where the call fails the result is -1, which closeEndFd takes as nothing to close.
    record.endFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // The child holds the one-time secret now; the installer keeps a fresh
    // one nobody knows, so that the commands it runs never see the real one,
    // and wipes the one it was started with.
    if (!getEnv("WEB_SECRET").empty()) {
        // The fork gave the child its own copy of the memory, so wiping and replacing here does
        // not touch the secret it reads.
        wipeStartupEnvironment("WEB_SECRET");
        makeWebSecret();
    }
    struct timespec pause = {2, 0};
    // nanosleep writes the time left back into pause, so a signal does not shorten the 2 seconds.
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    int status;
    // WNOHANG gives 0 while the child runs; its id here means it has ended and is now reaped.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
        // Emptied before the throw, or the record's destructor would send SIGTERM to an id that is
        // no longer ours.
        record.pid = -1;
        closeEndFd(record);
        error e(ERR_SYSTEM, 2, 1, 2);
        e << "Can't start build-in web-server";
        std::string holder = portHolder(address.port);
        if (!holder.empty())
            e << ": the port " << address.port << " is held by " << holder;
        throw e;
    }
}

// Works in two steps: the tables give the inodes of the sockets listening on the port, then each
// process's descriptors are searched for links to one of them. A socket shared after a fork has
// several holders, and all those that can be seen are named.
std::string portHolder(int port, const std::string& proc)
{
    // The listening sockets on the port, by inode, from the kernel's tables.
    std::set<std::string> inodes;
    for (const char* table : {"/net/tcp", "/net/tcp6"}) {
        std::ifstream in(proc + table);
        std::string line;
        // The first line of a table holds the column titles.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            size_t colon = local.rfind(':');
            // State 0A is a listening socket; connections that merely use the port do not count.
            if (state != "0A" || colon == std::string::npos)
                continue;
            // Address and port are in hexadecimal: "0100007F:1F90" ends in 1F90, which is port
            // 8080.
            if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port && inode != "0")
                inodes.insert(inode);
        }
    }
    if (inodes.empty())
        return std::string();
    std::string found;
    DIR* processes = ::opendir(proc.c_str());
    if (!processes)
        return "another process";
    while (struct dirent* entry = ::readdir(processes)) {
        std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        DIR* fds = ::opendir((proc + "/" + pid + "/fd").c_str());
        // The process may have ended meanwhile or belong to another user; if no holder is found,
        // the answer is "another process".
        if (!fds)
            continue;
        bool holds = false;
        while (struct dirent* fd = ::readdir(fds)) {
            char target[64];
            ssize_t n = ::readlinkat(::dirfd(fds), fd->d_name, target, sizeof target - 1);
            if (n <= 0)
                continue;
            // readlinkat adds no terminating zero, hence the byte kept free in the buffer.
            target[n] = '\0';
            std::string link = target;
            // The link "socket:[12345]" has 14 characters, so substr(8, 5) leaves the inode
            // "12345".
            if (link.compare(0, 8, "socket:[") == 0 && inodes.count(link.substr(8, link.size() - 9)))
                holds = true;
        }
        ::closedir(fds);
        if (!holds)
            continue;
        std::ifstream comm(proc + "/" + pid + "/comm");
        std::string name;
        std::getline(comm, name);
        found += (found.empty() ? "" : ", ") + std::string("process ") + pid + (name.empty() ? "" : " (" + name + ")");
    }
    ::closedir(processes);
    return found.empty() ? "another process" : found;
}

void stopWebServer(WebServerRecord& record)
{
    closeEndFd(record);
    if (record.pid <= 0)
        return;
    pid_t pid = record.pid;
    // Emptied first, so that a second stop, such as the destructor's, finds nothing to do.
    record.pid = -1;
    ::kill(pid, SIGTERM);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Log::stream(2, true) << "DEBUG: web server PID=" << pid << " was stopped.";
}

// Needs a filled record: with the empty record's -1, waitpid would wait for any child of the
// installer. It blocks until the child has ended, so call it only once endFd is readable.
std::string reapWebServer(WebServerRecord& record)
{
    closeEndFd(record);
    pid_t pid = record.pid;
    record.pid = -1;
    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // For instance when the child was already collected elsewhere, so its status is lost.
    if (reaped != pid)
        return "an unknown end";
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "exit code " + std::to_string(WEXITSTATUS(status));
}

std::string webInterfaceUrl(const WebInterfaceAddress& address)
{
    return std::string(address.certificatePath.empty() ? "http://" : "https://") + getHostnameForUse() + ":" +
           std::to_string(address.port) + "/";
}

void showWebInterfaceUrl(const WebInterfaceAddress& address)
{
    std::string url = webInterfaceUrl(address);
    // The command goes through a shell, hence the quoting.
    if (address.browserAllowed && !getEnv("DISPLAY").empty())
        runCommand("xdg-open " + shellQuote(url), false, false);
    // With XML output only an OK status is written to standard output; the address itself is not
    // part of it.
    if (address.xmlOutput)
        Reporter(Reporter::STATUS_OK, "", "").put(std::cout);
    else
        Log::stream(0, true) << formatText("goto_webinterface_url", {url});
    std::cout.flush();
    Log::stderr_level = -1;
}

// When telling the address fails, the child is stopped before the exception goes on, so the caller
// gets an empty record and no server is left running.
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
