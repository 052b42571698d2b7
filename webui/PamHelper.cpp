#include "webui/PamHelper.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "common/FdWrite.h"

extern char** environ;

namespace {

// The descriptor the helper finds its socket on.
constexpr int HELPER_FD = 3;
// More than two names and a password of the login form ever need.
constexpr size_t REQUEST_LIMIT = PAM_REQUEST_LIMIT;

// Records on the socket: a kind, the length of what follows, and that.
enum : char {
    RECORD_LOG = 'L',  // the level as a digit, then the text
    RECORD_ACCEPTED = 'A',
    RECORD_REFUSED = 'R',
    RECORD_START_FAILED = 'S',
    RECORD_END_FAILED = 'E',
};

void putField(std::string& out, char kind, const std::string& text)
{
    uint32_t size = static_cast<uint32_t>(text.size());
    out += kind;
    out.append(reinterpret_cast<const char*>(&size), sizeof size);
    out += text;
}

// One record from the front of buffer, taken off it; false while it is
// incomplete.
bool takeField(std::string& buffer, char& kind, std::string& text)
{
    uint32_t size = 0;
    if (buffer.size() < 1 + sizeof size)
        return false;
    std::memcpy(&size, buffer.data() + 1, sizeof size);
    if (buffer.size() < 1 + sizeof size + size)
        return false;
    kind = buffer[0];
    text.assign(buffer, 1 + sizeof size, size);
    buffer.erase(0, 1 + sizeof size + size);
    return true;
}

void wipe(std::string& text)
{
    if (!text.empty())
        explicit_bzero(&text[0], text.size());
    text.clear();
}

// Reads exactly size bytes; false at the end of the stream or on failure.
bool readExactly(int fd, char* data, size_t size)
{
    while (size > 0) {
        ssize_t got = ::read(fd, data, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// One field of a request: its kind byte, its length and its bytes.
bool readField(int fd, std::string& text)
{
    char head[1 + sizeof(uint32_t)];
    if (!readExactly(fd, head, sizeof head))
        return false;
    uint32_t size;
    std::memcpy(&size, head + 1, sizeof size);
    if (size > REQUEST_LIMIT)
        return false;
    text.assign(size, '\0');
    return readExactly(fd, &text[0], size);
}

// Every living process below root, from the kernel's process table.
std::vector<pid_t> descendants(pid_t root)
{
    std::map<pid_t, std::vector<pid_t>> children;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return {};
    while (struct dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0)
            continue;
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        size_t name = line.rfind(')');
        if (name == std::string::npos || name + 4 >= line.size() || line[name + 2] == 'Z')
            continue;
        long parent = std::strtol(line.c_str() + name + 4, nullptr, 10);
        children[static_cast<pid_t>(parent)].push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    std::vector<pid_t> found;
    std::vector<pid_t> next = {root};
    std::set<pid_t> seen = {root};
    while (!next.empty()) {
        pid_t pid = next.back();
        next.pop_back();
        for (pid_t child : children[pid])
            if (seen.insert(child).second) {
                found.push_back(child);
                next.push_back(child);
            }
    }
    return found;
}

// Kills everything below pid, and pid itself unless it is this process.
// All are stopped first, so that none can start another or leave its
// place below the helper while they are looked for.
void killTree(pid_t pid)
{
    bool self = pid == ::getpid();
    if (!self)
        ::kill(pid, SIGSTOP);
    std::set<pid_t> stopped;
    for (int pass = 0; pass < 20; ++pass) {
        size_t before = stopped.size();
        for (pid_t p : descendants(pid))
            if (stopped.insert(p).second)
                ::kill(p, SIGSTOP);
        if (stopped.size() == before)
            break;
    }
    for (pid_t p : stopped)
        ::kill(p, SIGKILL);
    if (self)
        return;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

// The records of an answer, as the helper sends them.
std::string encodeAnswer(const PamHelperAnswer& answer)
{
    std::string reply;
    for (const auto& record : answer.records)
        putField(reply, RECORD_LOG, std::string(1, static_cast<char>('0' + record.first)) + record.second);
    switch (answer.outcome) {
    case PamHelperAnswer::ACCEPTED:
        putField(reply, RECORD_ACCEPTED, "");
        break;
    case PamHelperAnswer::REFUSED:
        putField(reply, RECORD_REFUSED, "");
        break;
    case PamHelperAnswer::START_FAILED:
        putField(reply, RECORD_START_FAILED, answer.failure);
        break;
    default:
        putField(reply, RECORD_END_FAILED, "");
        break;
    }
    return reply;
}

// Whether the records hold the outcome, which comes last.
bool hasOutcome(const std::string& reply)
{
    size_t at = 0;
    uint32_t size = 0;
    while (reply.size() >= at + 1 + sizeof size) {
        std::memcpy(&size, reply.data() + at + 1, sizeof size);
        if (reply.size() < at + 1 + sizeof size + size)
            return false;
        if (reply[at] != RECORD_LOG)
            return true;
        at += 1 + sizeof size + size;
    }
    return false;
}

// One request's three fields; false, with nothing of a password left,
// once the other side has closed.
bool readRequest(int fd, std::string& service, std::string& user, std::string& password)
{
    if (readField(fd, service) && readField(fd, user) && readField(fd, password))
        return true;
    wipe(password);
    return false;
}

// The checker: the process below the helper that runs the checks one after
// another, so that the helper itself always sees the server go. Forked once
// (the helper has one thread), again only after one has ended.
pid_t checkerPid = -1;
int checkerSocket = -1;

// The checker's loop: each request checked, its answer sent back; ends
// when the helper closes its end.
int runChecker(int fd)
{
    for (;;) {
        std::string service, user, password;
        if (!readRequest(fd, service, user, password))
            return 0;
        PamHelperAnswer answer = checkWithPam(service, user, password);
        wipe(password);
        if (!sendAll(fd, encodeAnswer(answer)))
            return 1;
    }
}

// Ends the checker (already collected when `collected`) and then whatever
// it left running: once it is collected its orphans are the helper's, the
// subreaper's, and a module's child would otherwise outlive the check.
void endChecker(bool collected = false)
{
    if (checkerSocket >= 0)
        ::close(checkerSocket);
    checkerSocket = -1;
    if (checkerPid > 0) {
        int status;
        if (!collected) {
            ::kill(checkerPid, SIGKILL);
            while (::waitpid(checkerPid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        killTree(::getpid());
        while (::waitpid(-1, &status, WNOHANG) > 0) {
        }
    }
    checkerPid = -1;
}

// False with errno set when none could be made. A checker that has ended
// since the last check (killed, say) is replaced. The new one wipes its
// copy of the password at hand.
bool ensureChecker(int server, std::string& password)
{
    int status;
    if (checkerPid > 0 && ::waitpid(checkerPid, &status, WNOHANG) == checkerPid)
        endChecker(true);
    if (checkerPid > 0)
        return true;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    pid_t pid = ::fork();
    if (pid == 0) {
        wipe(password);
        ::close(ends[0]);
        ::close(server);
        ::_exit(runChecker(ends[1]));
    }
    int forkError = errno;
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        errno = forkError;
        return false;
    }
    checkerPid = pid;
    checkerSocket = ends[0];
    return true;
}

// One check by the checker: its answer, or empty when the checker ended
// without one. False when the server has gone meanwhile: then the check
// and all it started are ended.
bool checkApart(int server, const std::string& service, const std::string& user, std::string& password,
                std::string& reply)
{
    reply.clear();
    // A checker that went between two checks is replaced once: this check
    // has not reached it.
    bool sent = false;
    for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
        // Made before the request, so that it holds no copy of it.
        if (!ensureChecker(server, password)) {
            wipe(password);
            PamHelperAnswer failed;
            failed.outcome = PamHelperAnswer::START_FAILED;
            failed.failure = std::string("can't start the password check: ") + std::strerror(errno);
            reply = encodeAnswer(failed);
            return true;
        }
        std::string request;
        putField(request, 'F', service);
        putField(request, 'F', user);
        putField(request, 'F', password);
        sent = sendAll(checkerSocket, request);
        wipe(request);
        if (!sent)
            endChecker();
    }
    wipe(password);
    bool serverGone = false;
    while (sent) {
        // The server sends nothing while it waits: its end closing is all
        // that is watched on its socket.
        pollfd waits[2] = {{checkerSocket, POLLIN, 0}, {server, POLLRDHUP, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            serverGone = true;
            break;
        }
        if (waits[1].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) {
            serverGone = true;
            break;
        }
        if (!waits[0].revents)
            continue;
        char chunk[4096];
        ssize_t got = ::read(checkerSocket, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        reply.append(chunk, static_cast<size_t>(got));
        if (hasOutcome(reply))
            break;
    }
    if (serverGone) {
        killTree(::getpid());
        return false;
    }
    if (!hasOutcome(reply)) {
        // Gone without an answer (a module crashed it): the next check
        // gets a new checker.
        reply.clear();
        endChecker();
    }
    return true;
}

// The helper: for each request, reads the service, the user and the
// password, checks them, and writes the records and the outcome back;
// ends when the other side closes.
int serveChecks(int fd)
{
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);  // nothing a module runs gets it
    refuseCoreDumps();
    // What the modules start stays below the helper, even when it leaves
    // its session (pam_exec's children do), so that it can be found.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    for (;;) {
        std::string service, user, password;
        if (!readRequest(fd, service, user, password))
            return 0;
        std::string reply;
        if (!checkApart(fd, service, user, password, reply))
            return 0;
        // A check that ended without an answer (a module crashed it): the
        // server sees the helper go, as it would have seen it crash.
        if (reply.empty() || !sendAll(fd, reply))
            return 1;
    }
}

// Runs before anything else of the program when it was started as the
// helper, and never returns then: the rest of the program is not set up.
__attribute__((constructor(101))) void pamHelperEntry(int argc, char** argv, char**)
{
    struct stat st;
    if (argc != 1 || !argv || !argv[0] || std::strcmp(argv[0], PAM_HELPER_NAME) != 0 ||
        ::fstat(HELPER_FD, &st) != 0 || !S_ISSOCK(st.st_mode))
        return;
    ::_exit(serveChecks(HELPER_FD));
}

// Waits for the helper (a SIGCHLD handler of the program's own may have
// reaped it already).
void reap(pid_t pid)
{
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Starts the helper on the other end of socket; -1 with errno on failure.
pid_t spawnHelper(int socket)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&actions, socket, HELPER_FD);
    posix_spawn_file_actions_addclosefrom_np(&actions, HELPER_FD + 1);
    // Its own process group, so that what its modules start is killed with
    // it; signals as a new program has them, whatever the server set.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, sig);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    char name[64];
    std::strncpy(name, PAM_HELPER_NAME, sizeof name - 1);
    name[sizeof name - 1] = '\0';
    char* argv[] = {name, nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, "/proc/self/exe", &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

// A lane's running helper, and the lock that gives it one check at a time.
// Lock order: leaves, never two at once; the records are logged after
// letting go.
struct Helper {
    std::mutex mutex;
    pid_t pid = -1;
    int socket = -1;
};
Helper helpers[2];

void stopHelper(Helper& helper)
{
    if (helper.pid > 0) {
        killTree(helper.pid);
        reap(helper.pid);
    }
    if (helper.socket >= 0)
        ::close(helper.socket);
    helper.pid = -1;
    helper.socket = -1;
}

// With the lock held. False with errno set when none could be started.
bool ensureHelper(Helper& helper)
{
    if (helper.pid > 0)
        return true;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    pid_t pid = spawnHelper(ends[1]);
    int spawnError = errno;
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        errno = spawnError;
        return false;
    }
    helper.pid = pid;
    helper.socket = ends[0];
    return true;
}

}  // namespace

void refuseCoreDumps()
{
    ::prctl(PR_SET_DUMPABLE, 0);
    struct rlimit none = {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

void startPamHelper()
{
    for (Helper& helper : helpers) {
        std::lock_guard<std::mutex> lock(helper.mutex);
        ensureHelper(helper);
    }
}

PamHelperAnswer runPamHelper(const char* user, const char* password, const std::string& service,
                             std::chrono::milliseconds deadline, PamLane lane)
{
    PamHelperAnswer answer;
    user = user ? user : "";
    password = password ? password : "";
    if (std::strlen(user) > REQUEST_LIMIT || std::strlen(password) > REQUEST_LIMIT || service.size() > REQUEST_LIMIT) {
        // No account has such a name or password: a guess, told apart
        // from a check that could not be made.
        answer.outcome = PamHelperAnswer::REFUSED;
        answer.records.emplace_back(2, "DEBUG: a login name or password longer than " +
                                           std::to_string(REQUEST_LIMIT) + " bytes, refused unchecked");
        return answer;
    }
    Helper& helper = helpers[lane == PAM_TRUSTED ? 1 : 0];
    std::lock_guard<std::mutex> lock(helper.mutex);
    std::string request;
    putField(request, 'F', service);
    putField(request, 'F', user);
    putField(request, 'F', password);
    // A helper that has ended since the last check is replaced once.
    bool sent = false;
    for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
        if (!ensureHelper(helper)) {
            wipe(request);
            answer.outcome = PamHelperAnswer::START_FAILED;
            answer.failure = std::string("can't start the password check: ") + std::strerror(errno);
            return answer;
        }
        sent = sendAll(helper.socket, request);
        if (!sent)
            stopHelper(helper);
    }
    wipe(request);
    // The checks before this one in the lane do not use up its time.
    auto end = std::chrono::steady_clock::now() + deadline;

    std::string buffer;
    bool answered = false;
    while (sent && !answered) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd wait{helper.socket, POLLIN, 0};
        int ready = ::poll(&wait, 1, static_cast<int>(left.count()) + 1);
        if (ready <= 0)
            continue;
        char chunk[4096];
        ssize_t got = ::read(helper.socket, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // Gone without an answer (killed, crashed): as good as no answer.
            break;
        }
        buffer.append(chunk, static_cast<size_t>(got));
        char kind;
        std::string text;
        while (!answered && takeField(buffer, kind, text)) {
            switch (kind) {
            case RECORD_LOG:
                if (!text.empty())
                    answer.records.emplace_back(text[0] - '0', text.substr(1));
                break;
            case RECORD_ACCEPTED:
                answer.outcome = PamHelperAnswer::ACCEPTED;
                answered = true;
                break;
            case RECORD_REFUSED:
                answer.outcome = PamHelperAnswer::REFUSED;
                answered = true;
                break;
            case RECORD_START_FAILED:
                answer.outcome = PamHelperAnswer::START_FAILED;
                answer.failure = text;
                answered = true;
                break;
            default:
                answer.outcome = PamHelperAnswer::END_FAILED;
                answered = true;
                break;
            }
        }
    }
    if (!answered) {
        // Stuck in a module, or gone: the helper, and whatever it started,
        // go; the next check starts a new one.
        stopHelper(helper);
        answer.outcome = PamHelperAnswer::TIMED_OUT;
    }
    return answer;
}
