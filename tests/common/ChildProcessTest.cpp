#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include <fstream>
#include <vector>

#include "RunnerTestSupport.h"
#include "common/ChildProcess.h"
#include "common/Interruption.h"
#include "common/ProcessSpawn.h"
#include "messages/Text.h"
#include "support/ForkedChild.h"

namespace {

class ChildProcessTest : public RunnerTest {};

struct Pumped {
    int status;
    std::string out;
    std::string err;
};

Pumped pump(const std::string& cmd, std::istream* in, bool echo = false)
{
    std::ostringstream out, err;
    ChildProcess child = ChildProcess::create(cmd, in, &out, &err);
    Pumped run;
    run.status = runChildProcess(child, echo);
    run.out = out.str();
    run.err = err.str();
    return run;
}

std::string bigText(size_t size)
{
    std::string text;
    text.reserve(size);
    for (size_t i = 0; text.size() < size; ++i)
        text += std::to_string(i) + (i % 7 ? ' ' : '\n');
    text.resize(size);
    return text;
}

std::string numbers(int last)
{
    std::string text;
    for (int i = 1; i <= last; ++i)
        text += std::to_string(i) + "\n";
    return text;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Exit codes and failures of runCommand, with and without the check.
TEST_F(ChildProcessTest, RunCommandExitCodeTable)
{
    struct Case {
        const char* cmd;
        bool checkExit;
        int code;             // when no error is expected
        std::string error;    // expected text, empty: no error
        int codes[4];
    };
    const std::string notFound =
        formatText("err_exec_cmd_not_found", {"no-such-program-tarvo"});
    const Case cases[] = {
        {"exit 0", true, 0, "", {}},
        {"true", false, 0, "", {}},
        {"exit 1", false, 1, "", {}},
        {"false", true, 0, "Command (false) exited with non-zero status (1).", {0, 0, 0, 0}},
        {"no-such-program-tarvo", false, 127, "", {}},
        {"no-such-program-tarvo", true, 0, notFound, {4, 1, 0, 3}},
        // A program's own 255 is an ordinary exit code, not a failed exec.
        {"exit 255", false, 255, "", {}},
        {"env A=1 sh -c 'exit 255'", true, 0, "Command (-c) exited with non-zero status (255).",
         {0, 0, 0, 0}},
        {"kill -KILL $$", false, 0, text("err_exec_signal"), {4, 2, 0, 2}},
        {"kill -TERM $$", true, 0, text("err_exec_signal"), {4, 2, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + (c.checkExit ? " checked" : " unchecked"));
        try {
            int code = runCommand(c.cmd, false, c.checkExit);
            EXPECT_TRUE(c.error.empty()) << "returned " << code;
            EXPECT_EQ(code, c.code);
        } catch (const error& e) {
            ASSERT_FALSE(c.error.empty()) << e.getText();
            EXPECT_EQ(e.getText(), c.error + "\n");
            EXPECT_EQ(e.e_class, c.codes[0]);
            EXPECT_EQ(e.rep, c.codes[1]);
            EXPECT_EQ(e.sys, c.codes[2]);
            EXPECT_EQ(e.supp, c.codes[3]);
        }
    }
    EXPECT_NE(logText().find(text("err_exec_signal") + " (9)"), std::string::npos);
}

// A shell that cannot be executed at all (an argument beyond the kernel's
// limit makes execve fail) is the one case of "exec() operation failed".
TEST_F(ChildProcessTest, FailedExecIsReportedAsSuch)
{
    std::string huge = "true " + std::string(300 * 1024, 'x');
    Pumped run = pump(huge, nullptr);
    EXPECT_EQ((run.status >> 8) & 0xff, 255);
    EXPECT_EQ(run.err.rfind("execl: ", 0), 0u) << run.err;
    for (bool checkExit : {false, true}) {
        try {
            runCommand(huge, false, checkExit);
            ADD_FAILURE() << "no error";
        } catch (const error& e) {
            EXPECT_EQ(e.getText(), text("err_exec_execfail") + "\n");
            EXPECT_EQ(e.supp, 3);
        }
    }
}

TEST_F(ChildProcessTest, MebibyteThroughCatBothWays)
{
    std::string text = bigText(1 << 20);
    std::istringstream in(text);
    Pumped run = pump("cat | tee /dev/fd/2", &in);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out == text) << "got " << run.out.size() << " bytes";
    EXPECT_TRUE(run.err == text) << "got " << run.err.size() << " bytes";
}

// Much more than a pipe buffer on both outputs at once, and the child ends
// right after writing: nothing may be left behind in the pipes.
TEST_F(ChildProcessTest, LargeOutputFullyCaptured)
{
    for (int round = 0; round < 3; ++round) {
        Pumped run = pump("seq 1 60000; seq 1 30000 >&2", nullptr);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.out == numbers(60000)) << run.out.size();
        EXPECT_TRUE(run.err == numbers(30000)) << run.err.size();
    }
}

// A background process keeps both pipes open: the pump returns when the
// shell ends, with the shell's whole output.
TEST_F(ChildProcessTest, BackgroundChildHoldingThePipes)
{
    auto start = std::chrono::steady_clock::now();
    Pumped run = pump("sleep 3 & seq 1 50000", nullptr);
    EXPECT_LT(secondsSince(start), 2.5);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out == numbers(50000)) << run.out.size();
}

TEST_F(ChildProcessTest, ChildEnvironmentAndEmptyInput)
{
    ScopedEnv lang("LANG", "de_DE.UTF-8");
    ScopedEnv all("LC_ALL", "de_DE.UTF-8");
    ScopedEnv other("TARVO_TEST_VALUE", "kept");
    std::istringstream empty;
    Pumped run = pump("cat; echo \"$LC_ALL $LANG $TARVO_TEST_VALUE\"", &empty);
    EXPECT_EQ(run.out, "C C kept\n");
    run = pump("cat; echo done", nullptr);
    EXPECT_EQ(run.out, "done\n");
}

// A child that does not read its input must not kill the installer
// (SIGPIPE), while the child's own pipelines still end by SIGPIPE.
TEST_F(ChildProcessTest, DeadReaderAndChildPipelines)
{
    std::string text = bigText(1 << 20);
    std::istringstream in(text);
    Pumped run = pump("exec 0<&-; echo closed", &in);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "closed\n");

    run = pump("yes | head -n 2", nullptr);
    EXPECT_EQ(run.out, "y\ny\n");
    EXPECT_EQ(run.err, "");
}

// Signals arriving all the time (no restart flag) must not cut the data.
TEST_F(ChildProcessTest, InterruptedCallsAreRetried)
{
    std::string text = bigText(1 << 20);
    std::istringstream in(text);
    Pumped run;
    {
        AlarmStorm storm;
        run = pump("sleep 0.2; cat", &in);
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out == text) << run.out.size();
}

TEST_F(ChildProcessTest, InterruptionEndsACancelableCommand)
{
    std::thread canceller([]() {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        recordTerminationSignal(0);
    });
    auto start = std::chrono::steady_clock::now();
    try {
        runCommand("sleep 20", false, false);
        ADD_FAILURE() << "not interrupted";
    } catch (const error& e) {
        EXPECT_EQ(e.getText(), text("user_canceled") + "\n");
    }
    canceller.join();
    EXPECT_LT(secondsSince(start), 5.0);
    EXPECT_TRUE(isTerminated());
    EXPECT_EQ(count(logText(), "DEBUG: send SIGTERM to child process"), 1u);
}

// The process ids a command wrote into a file, one a line.
std::vector<int> pidsIn(const std::string& path)
{
    std::vector<int> pids;
    std::ifstream in(path);
    for (int pid; in >> pid;)
        pids.push_back(pid);
    return pids;
}

// Alive and not a zombie waiting for its reaper.
bool alive(int pid)
{
    if (::kill(pid, 0) != 0)
        return false;
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    char text[512];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return false;  // it went while we looked
    std::string stat(text, static_cast<size_t>(n));
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || stat.compare(paren + 1, 3, " Z ") != 0;
}

class ShortGrace {
public:
    ShortGrace() : saved(childGroupGraceMillis) { childGroupGraceMillis = 300; }
    ~ShortGrace() { childGroupGraceMillis = saved; }

private:
    long saved;
};

// An interruption stops everything the command started, also what ignores
// SIGTERM, before runCommand reports it.
TEST_F(ChildProcessTest, InterruptionStopsTheCommandsWholeGroup)
{
    ShortGrace grace;
    struct Case {
        const char* what;
        const char* cmd;  // writes the ids to stop into $F, then waits
        int pids;
    } cases[] = {
        {"background job", "sleep 60 & echo $! >\"$F\"; echo $$ >>\"$F\"; wait", 2},
        {"job that ignores SIGTERM", "sh -c 'trap \"\" TERM; while :; do sleep 0.1; done' & echo $! >\"$F\"; wait", 1},
        {"chain of shells", "sh -c 'sleep 60 & echo $! >>\"$F\"; wait'", 1},
        {"group of its own", "setsid sh -c 'echo $$ >\"$F\"; sleep 60'", 1},
    };
    for (const Case& c : cases) {
        resetTermination();
        std::string file = dir / "pids";
        ::unlink(file.c_str());
        ScopedEnv f("F", file.c_str());
        std::thread canceller([&]() {
            eventually([&]() { return pidsIn(file).size() >= static_cast<size_t>(c.pids); });
            recordTerminationSignal(SIGTERM);
        });
        EXPECT_THROW(runCommand(c.cmd, false, false), error) << c.what;
        canceller.join();
        std::vector<int> pids = pidsIn(file);
        ASSERT_EQ(pids.size(), static_cast<size_t>(c.pids)) << c.what;
        for (int pid : pids)
            EXPECT_TRUE(eventually([pid]() { return !alive(pid); }, 1000)) << c.what << ": " << pid << " lives";
    }
}

// A killed installer cannot stop anything itself: its commands still go.
TEST_F(ChildProcessTest, CommandsEndWithTheInstaller)
{
    std::string file = dir / "pids";
    ScopedEnv f("F", file.c_str());
    ForkedChild installer([](ForkedChild&) {
        runCommand("sleep 60 & echo $! >\"$F\"; echo $$ >>\"$F\"; wait", false, false);
        return 0;
    });
    ASSERT_TRUE(eventually([&]() { return pidsIn(file).size() == 2; }));
    ::kill(installer.pid, SIGKILL);
    installer.wait();
    for (int pid : pidsIn(file))
        EXPECT_TRUE(eventually([pid]() { return !alive(pid); })) << pid << " outlived the installer";
}

TEST_F(ChildProcessTest, PlainChildRunsOnThroughAnInterruption)
{
    recordTerminationSignal(SIGINT);
    Pumped run = pump("sleep 0.3; echo finished", nullptr);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "finished\n");
    EXPECT_FALSE(isTerminated());
    EXPECT_TRUE(takeTerminationSignal()) << "the request is still there for a checkpoint";
}

TEST_F(ChildProcessTest, CreateInDirRunsThereOrFails)
{
    std::ostringstream out;
    ChildProcess child = ChildProcess::createInDir("pwd", nullptr, &out, nullptr, dir.path());
    EXPECT_EQ(runChildProcess(child, false), 0);
    char real[4096];
    ASSERT_TRUE(::realpath(dir.path().c_str(), real));
    EXPECT_EQ(out.str(), std::string(real) + "\n");

    std::string missing = dir / "missing";
    try {
        ChildProcess::createInDir("touch ran-here", nullptr, nullptr, nullptr, missing);
        ADD_FAILURE() << "no error";
    } catch (const error& e) {
        EXPECT_NE(e.getText().find(missing), std::string::npos) << e.getText();
        EXPECT_EQ(e.e_class, 4);
    }
    EXPECT_NE(::access("ran-here", F_OK), 0) << "the command ran in the wrong directory";
}

TEST_F(ChildProcessTest, EchoCopiesOutputIntoTheLog)
{
    std::ostringstream out;
    int code = runCommand("echo to-stdout; printf to-stderr >&2", true, true, &out);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.str(), "to-stdout\n");
    std::string log = logText();
    EXPECT_NE(log.find("to-stdout"), std::string::npos) << log;
    EXPECT_NE(log.find("to-stderr"), std::string::npos) << log;
}

} // namespace

namespace {

// With SIGCHLD ignored the kernel drops the status: that must not pass for
// a successful command.
TEST_F(ChildProcessTest, LostStatusIsAnError)
{
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
    bool raised = false;
    try {
        ChildProcess child = ChildProcess::create("echo out; exit 3", nullptr, nullptr, nullptr);
        runChildProcess(child, false);
    } catch (const error& e) {
        raised = true;
        EXPECT_NE(e.getText().find("Can't wait for the child process"), std::string::npos);
    }
    // runCommand's callers that test the code themselves must not read a
    // 0 for it either.
    std::string unchecked, checked;
    for (bool checkExit : {false, true}) {
        try {
            int code = runCommand("exit 3", false, checkExit);
            (checkExit ? checked : unchecked) = "returned " + std::to_string(code);
        } catch (const error& e) {
            (checkExit ? checked : unchecked) = e.getText();
        }
    }
    ::sigaction(SIGCHLD, &old, nullptr);
    EXPECT_TRUE(raised);
    EXPECT_EQ(0u, unchecked.find("Can't wait for the child process")) << unchecked;
    EXPECT_EQ(0u, checked.find("Can't wait for the child process")) << checked;
}

} // namespace
