#ifndef COMMON_PROCESSSPAWN_H
#define COMMON_PROCESSSPAWN_H

#include <string>
#include <vector>

// Shared start-up of the command runners' children. Everything that needs
// memory, locks or the log happens before fork; between fork and exec the
// child only makes async-signal-safe calls, and reports a failure through a
// close-on-exec status pipe that the parent reads (end of file: exec done).

// What a child reports on the status pipe.
enum SpawnStage {
    SPAWN_OK = 0,
    SPAWN_WIRING = 1,      // moving descriptors onto 0, 1, 2 failed
    SPAWN_CHDIR = 2,       // the working directory could not be entered
    SPAWN_EXEC = 3,        // the shell could not be executed
    SPAWN_DEVNULL = 4,     // "/dev/null" could not be opened
    SPAWN_FORK = 5,        // a second fork failed
    SPAWN_CGROUP_BEGIN = 6,
    SPAWN_CGROUP_FAIL = 7  // `index` names the tasks file
};

struct SpawnRecord {
    int stage;
    int index;
    int err;
};

// argv and environment of "/bin/sh -c cmd", built before fork.
class PreparedShell {
public:
    PreparedShell(const std::string& cmd, const char* arg0, bool cLocale);
    PreparedShell(const PreparedShell&) = delete;
    PreparedShell& operator=(const PreparedShell&) = delete;

    // Child side: execute the shell; returns only when that failed.
    void exec() const;

private:
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<char*> argv;
    std::vector<char*> envp;
    bool ownEnv;
};

// The tasks files that detaching from the control groups writes.
class CgroupTasks {
public:
    explicit CgroupTasks(const std::string& root);
    std::string systemdDir;
    std::string files[4];

    typedef void (*Report)(void* context, int stage, int index, int err);

    // Child-safe: writes "0\n" into each file; reports the begin and each
    // failure through report. Returns false when there is no systemd
    // directory (nothing done, nothing reported).
    bool detach(Report report, void* context) const;
};

// Child side: the descriptors in fds become 0, 1 and 2 (-1 keeps the
// inherited one); safe also when a source is itself one of 0, 1, 2.
bool wireStandardDescriptors(const int fds[3]);
// Child side: default SIGPIPE disposition and an empty signal mask, so the
// command behaves as if started from a shell.
void resetChildSignals();
// Child side: writes a record to the status pipe (ignored when fd is -1).
void reportToParent(int fd, int stage, int index, int err);

// The installer must survive writing into a pipe whose reader has ended.
void ignoreSigpipe();

// Parent side: reads the records sent on the status pipe's read end fd until
// end of file, until the child pid (when not -1) has ended, or for at most
// timeoutMillis; a process forked meanwhile by another thread may hold the
// write end for long, which must not stall the caller. Closes fd.
std::vector<SpawnRecord> readSpawnRecords(int fd, int timeoutMillis, int pid);

// Parent side: waits for pid, repeating on EINTR; false when it cannot.
bool waitForChild(int pid, int* status);

// How long a stopped command's process group has to end after SIGTERM
// before SIGKILL follows (10 s; tests shorten it).
extern long childGroupGraceMillis;

// The start of a child of the runners: fds become 0, 1, 2, the child
// changes into dir when not empty and executes the shell; a failure ends
// it with execFailExit after reporting. Returns the pid (-1: fork failed,
// errno set) and what the child reported (stage SPAWN_OK on success).
//
// A supervised child is a small supervisor that runs the shell in a new
// process group and ends with the shell's status. SIGTERM to the supervisor,
// or the end of the installer, makes it stop that whole group and every
// process below it that moved to a group of its own: SIGTERM, up to
// childGroupGraceMillis for them to go, then SIGKILL; so nothing the
// command started outlives an interruption, even one by SIGKILL.
int spawnShell(const PreparedShell& shell, const int fds[3], const std::string& dir,
               int execFailExit, SpawnRecord* outcome, bool supervised = false);

#endif
