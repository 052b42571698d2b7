#include "common/ProcessSpawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "common/Pipe.h"

extern char** environ;

long childGroupGraceMillis = 10000;

PreparedShell::PreparedShell(const std::string& cmd, const char* arg0, bool cLocale)
    : ownEnv(cLocale)
{
    args.push_back(arg0);
    args.push_back("-c");
    args.push_back(cmd);
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    if (!ownEnv)
        return;
    // setenv in the child could allocate under a lock another thread held at
    // the fork, so the child's environment is built here.
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, "LC_ALL=", 7) == 0 || std::strncmp(*entry, "LANG=", 5) == 0)
            continue;
        env.push_back(*entry);
    }
    env.push_back("LC_ALL=C");
    env.push_back("LANG=C");
    for (std::string& entry : env)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);
}

void PreparedShell::exec() const
{
    if (ownEnv)
        ::execve("/bin/sh", argv.data(), envp.data());
    else
        ::execv("/bin/sh", argv.data());
}

CgroupTasks::CgroupTasks(const std::string& root)
    : systemdDir(root + "/systemd")
{
    files[0] = root + "/systemd/user/root/tasks";
    files[1] = root + "/systemd/system.slice/tasks";
    files[2] = root + "/cpu/tasks";
    files[3] = root + "/cpuacct/tasks";
}

bool CgroupTasks::detach(Report report, void* context) const
{
    struct stat st;
    if (::stat(systemdDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    report(context, SPAWN_CGROUP_BEGIN, -1, 0);
    for (int i = 0; i < 4; ++i) {
        // No O_CREAT: a tasks file is never created, only joined.
        int fd = ::open(files[i].c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) {
            report(context, SPAWN_CGROUP_FAIL, i, errno);
            continue;
        }
        ssize_t n;
        do {
            n = ::write(fd, "0\n", 2);
        } while (n < 0 && errno == EINTR);
        int err = n == 2 ? 0 : (n < 0 ? errno : EIO);
        if (::close(fd) != 0 && err == 0 && errno != EINTR)
            err = errno;
        if (err != 0)
            report(context, SPAWN_CGROUP_FAIL, i, err);
    }
    return true;
}

bool wireStandardDescriptors(const int fds[3])
{
    // Move sources that sit on 0..2 out of the way first, so that wiring one
    // target never overwrites the source of another.
    int moved[3];
    for (int i = 0; i < 3; ++i) {
        moved[i] = fds[i];
        if (fds[i] >= 0 && fds[i] < 3) {
            moved[i] = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
            if (moved[i] < 0)
                return false;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (moved[i] < 0)
            continue;
        // dup2 clears close-on-exec on the target.
        int rc;
        do {
            rc = ::dup2(moved[i], i);
        } while (rc < 0 && errno == EINTR);
        if (rc < 0)
            return false;
    }
    return true;
}

static void setAction(int sig, void (*handler)(int))
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
}

void resetChildSignals()
{
    setAction(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void reportToParent(int fd, int stage, int index, int err)
{
    if (fd < 0)
        return;
    SpawnRecord record = {stage, index, err};
    ssize_t n;
    do {
        n = ::write(fd, &record, sizeof record);
    } while (n < 0 && errno == EINTR);
}

void ignoreSigpipe()
{
    setAction(SIGPIPE, SIG_IGN);
}

namespace {

bool childHasEnded(int pid)
{
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    // WNOWAIT: the status stays for the caller's own wait.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno != EINTR;
    return info.si_pid == pid;
}

} // namespace

std::vector<SpawnRecord> readSpawnRecords(int fd, int timeoutMillis, int pid)
{
    std::vector<SpawnRecord> records;
    std::string bytes;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
    bool childEnded = false;
    for (;;) {
        long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (timeoutMillis >= 0 && left <= 0)
            break;
        int wait = timeoutMillis < 0 ? 10 : static_cast<int>(left < 10 ? left : 10);
        struct pollfd entry = {fd, POLLIN, 0};
        int ready = ::poll(&entry, 1, childEnded ? 0 : wait);
        if (ready > 0) {
            char buf[256];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                bytes.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n == 0 || errno != EINTR)
                break;
            continue;
        }
        if (ready < 0 && errno != EINTR)
            break;
        if (childEnded)
            break;  // its records were written before it ended: all read
        if (pid > 0 && childHasEnded(pid))
            childEnded = true;
    }
    ::close(fd);
    for (size_t at = 0; at + sizeof(SpawnRecord) <= bytes.size(); at += sizeof(SpawnRecord)) {
        SpawnRecord record;
        std::memcpy(&record, bytes.data() + at, sizeof record);
        records.push_back(record);
    }
    return records;
}

bool waitForChild(int pid, int* status)
{
    for (;;) {
        int raw = 0;
        int rc = ::waitpid(pid, &raw, 0);
        if (rc == pid) {
            *status = raw;
            return true;
        }
        if (rc < 0 && errno == EINTR)
            continue;
        return false;
    }
}

namespace {

long monotonicMillis()
{
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void pauseMillis(long millis)
{
    struct timespec wait = {millis / 1000, (millis % 1000) * 1000000};
    ::nanosleep(&wait, nullptr);
}

// Supervisor side: reaps whatever ended (orphans of the group come to the
// supervisor, a subreaper); keeps the command's status.
void reapEnded(int command, int* status, bool* ended)
{
    for (;;) {
        int raw = 0;
        int pid = ::waitpid(-1, &raw, WNOHANG);
        if (pid <= 0)
            return;
        if (pid == command) {
            *status = raw;
            *ended = true;
        }
    }
}

// Supervisor side: the live processes below the supervisor. A command may
// move its children into groups of their own (apt-get does so with dpkg),
// so the group alone does not find them all; as a subreaper the supervisor
// also inherits every orphan among them. Fixed tables: no allocation
// between fork and exit.
const int MAX_PROCESSES = 8192;
int tablePid[MAX_PROCESSES];
int tableParent[MAX_PROCESSES];
bool tableBelow[MAX_PROCESSES];

// The parent of a live process from /proc/PID/stat; -1 for a zombie or a
// process that is gone.
int liveParentOf(const char* pidText)
{
    char path[64] = "/proc/";
    size_t at = 6;
    for (const char* c = pidText; *c && at < sizeof path - 6; ++c)
        path[at++] = *c;
    std::memcpy(path + at, "/stat", 6);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[512];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    const char* paren = nullptr;
    for (const char* c = text; *c; ++c)
        if (*c == ')')
            paren = c;
    // ") S 1234 ...": the state, then the parent.
    if (!paren || paren[1] != ' ' || paren[2] == '\0' || paren[2] == 'Z' || paren[2] == 'X')
        return -1;
    int parent = 0;
    for (const char* c = paren + 4; *c >= '0' && *c <= '9'; ++c)
        parent = parent * 10 + (*c - '0');
    return parent;
}

// Sends sig to every live process below the supervisor; returns how many.
int signalDescendants(int sig)
{
    int self = ::getpid();
    int count = 0;
    int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return 0;
    char buffer[8192];
    for (;;) {
        long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (long offset = 0; offset < n;) {
            struct Entry {
                uint64_t inode;
                int64_t next;
                unsigned short length;
                unsigned char type;
                char name[1];
            };
            const Entry* entry = reinterpret_cast<const Entry*>(buffer + offset);
            offset += entry->length;
            if (entry->name[0] < '1' || entry->name[0] > '9' || count >= MAX_PROCESSES)
                continue;
            int parent = liveParentOf(entry->name);
            if (parent < 0)
                continue;
            int pid = 0;
            for (const char* c = entry->name; *c >= '0' && *c <= '9'; ++c)
                pid = pid * 10 + (*c - '0');
            tablePid[count] = pid;
            tableParent[count] = parent;
            tableBelow[count] = parent == self;
            ++count;
        }
    }
    ::close(dir);
    for (bool grew = true; grew;) {
        grew = false;
        for (int i = 0; i < count; ++i) {
            if (tableBelow[i])
                continue;
            for (int k = 0; k < count; ++k)
                if (tableBelow[k] && tablePid[k] == tableParent[i]) {
                    tableBelow[i] = grew = true;
                    break;
                }
        }
    }
    int below = 0;
    for (int i = 0; i < count; ++i)
        if (tableBelow[i]) {
            ::kill(tablePid[i], sig);
            ++below;
        }
    return below;
}

// Supervisor side: SIGTERM to the command's group and to everything below,
// a bounded wait for all of it to go, then SIGKILL to what is left.
void stopCommandGroup(int command, int* status, bool* ended)
{
    ::kill(-command, SIGTERM);
    signalDescendants(SIGTERM);
    long deadline = monotonicMillis() + childGroupGraceMillis;
    for (;;) {
        reapEnded(command, status, ended);
        if (*ended && ::kill(-command, 0) != 0 && signalDescendants(0) == 0)
            return;
        if (monotonicMillis() >= deadline)
            break;
        pauseMillis(20);
    }
    ::kill(-command, SIGKILL);
    signalDescendants(SIGKILL);
    deadline = monotonicMillis() + 2000;
    while (monotonicMillis() < deadline) {
        reapEnded(command, status, ended);
        if (*ended && ::kill(-command, 0) != 0 && signalDescendants(0) == 0)
            return;
        pauseMillis(20);
    }
}

// The supervisor never executes anything: it must let go of every pipe it
// inherited, or their readers never see end of file.
void closeEveryDescriptor()
{
    if (::syscall(SYS_close_range, 0U, ~0U, 0U) == 0)
        return;
    struct rlimit limit;
    rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    if (last == RLIM_INFINITY || last > 65536)
        last = 65536;
    for (rlim_t fd = 0; fd < last; ++fd)
        ::close(static_cast<int>(fd));
}

// The ended command's status, as the supervisor's own.
[[noreturn]] void endLike(int status, int execFailExit)
{
    if (WIFEXITED(status))
        ::_exit(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        setAction(sig, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, sig);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::kill(::getpid(), sig);
        ::_exit(128 + sig);
    }
    ::_exit(execFailExit);
}

// The supervised child: the command runs in a process group of its own, and
// whoever stops the supervisor (the installer's cancel, or the installer's
// own death) stops that whole group first. Only async-signal-safe calls.
[[noreturn]] void supervise(const PreparedShell& shell, int statusIn, int parent, int execFailExit)
{
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    sigset_t wakes = stops;
    sigaddset(&wakes, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &wakes, nullptr);
    // Its command's status must stay for its own wait, whatever the
    // installer does with SIGCHLD.
    struct sigaction childAction;
    std::memset(&childAction, 0, sizeof childAction);
    childAction.sa_handler = SIG_DFL;
    sigemptyset(&childAction.sa_mask);
    ::sigaction(SIGCHLD, &childAction, nullptr);
    // Away from the terminal's foreground group: the installer decides.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    bool orphaned = ::getppid() != parent;

    int command = ::fork();
    if (command == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, 0);
        resetChildSignals();
        shell.exec();
        reportToParent(statusIn, SPAWN_EXEC, 0, errno);
        ::_exit(execFailExit);
    }
    if (command < 0) {
        reportToParent(statusIn, SPAWN_FORK, 0, errno);
        ::_exit(execFailExit);
    }
    // Both sides set the group, so it exists before anyone signals it.
    ::setpgid(command, command);
    closeEveryDescriptor();

    int status = 0;
    bool ended = false;
    while (!ended) {
        if (orphaned) {
            stopCommandGroup(command, &status, &ended);
            break;
        }
        struct timespec tick = {0, 50 * 1000000};
        int sig = ::sigtimedwait(&wakes, nullptr, &tick);
        if (sig > 0 && sig != SIGCHLD) {
            stopCommandGroup(command, &status, &ended);
            break;
        }
        reapEnded(command, &status, &ended);
        orphaned = ::getppid() != parent;
    }
    if (!ended)
        ::_exit(128 + SIGKILL);
    endLike(status, execFailExit);
}

}  // namespace

int spawnShell(const PreparedShell& shell, const int fds[3], const std::string& dir,
               int execFailExit, SpawnRecord* outcome, bool supervised)
{
    ignoreSigpipe();
    Pipe status;
    int statusIn = status.in();
    const char* dirName = dir.empty() ? nullptr : dir.c_str();
    *outcome = SpawnRecord{SPAWN_OK, 0, 0};
    int parent = ::getpid();

    int pid = ::fork();
    if (pid == 0) {
        // Keep the status pipe clear of the descriptors about to be wired.
        if (statusIn < 3)
            statusIn = ::fcntl(statusIn, F_DUPFD_CLOEXEC, 3);
        if (!supervised)
            resetChildSignals();
        if (!wireStandardDescriptors(fds)) {
            reportToParent(statusIn, SPAWN_WIRING, 0, errno);
            ::_exit(execFailExit);
        }
        if (dirName && ::chdir(dirName) != 0) {
            reportToParent(statusIn, SPAWN_CHDIR, 0, errno);
            ::_exit(execFailExit);
        }
        if (supervised)
            supervise(shell, statusIn, parent, execFailExit);
        shell.exec();
        reportToParent(statusIn, SPAWN_EXEC, 0, errno);
        ::_exit(execFailExit);
    }
    if (pid < 0) {
        int err = errno;
        status.closeIn();
        ::close(status.releaseOut());
        errno = err;
        return -1;
    }
    status.closeIn();
    std::vector<SpawnRecord> records = readSpawnRecords(status.releaseOut(), 2000, pid);
    if (!records.empty())
        *outcome = records.front();
    return pid;
}
