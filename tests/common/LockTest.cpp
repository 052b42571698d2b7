/*
 * Checks the Lock class, which keeps three numbered locks in one file, from both sides of a
 * process boundary. Forked children either hold a lock or ask Lock::is_locked who holds it,
 * because a process is not told of its own locks. The tests cover refusal, waiting, release and
 * the creation of the file, and count open descriptors to see that the file is open just as long
 * as a holder lives. The fixture tests work in a temporary directory; the last test touches the
 * fixed default file and needs a sandbox.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/Lock.h"
#include "common/Log.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "messages/Text.h"
#include "support/ForkedChild.h"
#include "support/TempDir.h"

namespace {

// The catalog text up to its first printf directive: what a filled text must begin with.
std::string fixedPart(const char* id)
{
    // The leading :: is needed because the local variable hides the function of the same name. A
    // text without a percent sign is returned whole, since substr takes npos as its length.
    std::string text = ::text(id);
    return text.substr(0, text.find('%'));
}

// How many descriptors of this process refer to the file.
int openDescriptors(const std::string& path)
{
    // The links in /proc/self/fd name resolved paths, so the argument is resolved too. A symbolic
    // link therefore counts the descriptors of its target, and a missing file gives 0.
    char real[4096];
    if (!::realpath(path.c_str(), real))
        return 0;
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (struct dirent* entry = ::readdir(dir)) {
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[4096];
        ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, n) == real)
            ++count;
    }
    ::closedir(dir);
    return count;
}

class LockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::reset();
        Log::stderr_level = -1;
        path = dir / "installer.lock";
    }
    void TearDown() override { Log::reset(); }

    // Asks a forked process what it sees of lock `number`.
    int seenFromOutside(int number)
    {
        // This takes a second process, since is_locked answers 0 to the holder itself. The pid
        // comes back through a pipe and is small enough to sit in its buffer, so the parent can
        // wait for the child before it reads.
        int pipefd[2];
        if (::pipe(pipefd) != 0)
            return -3;
        ForkedChild child([&](ForkedChild&) {
            int pid = Lock::is_locked(number, path);
            return ::write(pipefd[1], &pid, sizeof pid) == sizeof pid ? 0 : 1;
        });
        // A failed child or a short read leaves -2, a failed pipe gives -3. Neither is 0 or a real
        // pid, so a broken probe cannot pass for an answer.
        int pid = -2;
        if (child.wait() == 0 && ::read(pipefd[0], &pid, sizeof pid) != sizeof pid)
            pid = -2;
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        return pid;
    }

    TempDir dir;
    std::string path;
};

TEST_F(LockTest, SecondProcessIsRefusedLockZeroAndLearnsTheHolder)
{
    ForkedChild holder([&](ForkedChild& self) {
        Lock lock(0, false, path);
        self.send('L');
        if (!self.expect('Q'))
            return 2;
        // Keep the lock a while after the release was asked for, so the
        // waiting acquire below really waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return 0;
    });
    ASSERT_TRUE(holder.expect('L'));

    // The answer is the holder's pid, not a mere yes, and it concerns one number: locks 1 and 2
    // are free although they share the file.
    EXPECT_EQ(holder.pid, Lock::is_locked(0, path));
    EXPECT_EQ(0, Lock::is_locked(1, path));
    EXPECT_EQ(0, Lock::is_locked(2, path));
    try {
        Lock busy(0, false, path);
        ADD_FAILURE() << "lock 0 taken while another process holds it";
    } catch (const error& e) {
        EXPECT_EQ(Messages().getMessage("err_lock_locked") + "\n", e.getText());
        EXPECT_EQ(4, e.e_class);
        EXPECT_EQ(2, e.rep);
        EXPECT_EQ(1, e.sys);
        EXPECT_EQ(1, e.supp);
    }
    // A refused attempt holds nothing; other locks of the file stay free.
    { Lock other(1, false, path); }

    // The clock starts before the release is asked for, so the measured time includes the child's
    // whole 300 ms sleep; the bound of 250 ms leaves a margin of 50 ms.
    auto start = std::chrono::steady_clock::now();
    holder.send('Q');
    {
        Lock waited(0, true, path);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
        EXPECT_EQ(0, holder.wait());
        EXPECT_EQ(::getpid(), seenFromOutside(0));
    }
    EXPECT_EQ(0, Lock::is_locked(0, path));
    EXPECT_EQ(0, seenFromOutside(0));
}

// Valid numbers are 0 to 2, so -1 and 3 try both edges. Lock(3) asks to wait and must throw all
// the same instead of blocking.
TEST_F(LockTest, BadNumbersAreInternalErrors)
{
    struct Case {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"is_locked(3)", [&] { Lock::is_locked(3, path); }},
        {"is_locked(-1)", [&] { Lock::is_locked(-1, path); }},
        {"Lock(3)", [&] { Lock lock(3, true, path); }},
        {"Lock(-1)", [&] { Lock lock(-1, false, path); }},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << " did not throw";
        } catch (const error& e) {
            EXPECT_EQ(3, e.e_class) << c.what;
            EXPECT_EQ(Messages().getMessage("err_bad_semnum") + "\n", e.getText()) << c.what;
        }
    }
    // The refused constructions counted no holder: a real lock is given
    // back completely and the file is closed.
    { Lock lock(0, false, path); }
    EXPECT_EQ(0, openDescriptors(path));
}

TEST_F(LockTest, FileStaysOpenWhileAnyHolderLives)
{
    {
        Lock run(0, false, path);
        {
            // Both locks share one descriptor, hence the count of 1 with two holders alive.
            Lock record(2, true, path);
            EXPECT_EQ(::getpid(), seenFromOutside(2));
            EXPECT_EQ(1, openDescriptors(path));
        }
        // Giving back lock 2 must not close the file: that would drop lock 0.
        EXPECT_EQ(1, openDescriptors(path));
        EXPECT_EQ(::getpid(), seenFromOutside(0));
        EXPECT_EQ(0, seenFromOutside(2));
    }
    EXPECT_EQ(0, openDescriptors(path));
    EXPECT_EQ(0, seenFromOutside(0));
    {
        Lock again(0, false, path);
        EXPECT_EQ(1, openDescriptors(path));
        EXPECT_EQ(::getpid(), seenFromOutside(0));
    }
}

TEST_F(LockTest, ThreadsComingAndGoingNeverDropLockZero)
{
    // Held throughout by the main thread while 8 threads take and give back lock 2 300 times each,
    // 2,400 rounds in all. None of these may close the file under it.
    Lock run(0, false, path);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                try {
                    Lock record(2, true, path);
                    if (Lock::is_locked(1, path) != 0)
                        ++failures;
                } catch (...) {
                    // An exception leaving a thread would end the whole test program, so it is
                    // counted instead.
                    ++failures;
                }
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(1, openDescriptors(path));
    EXPECT_EQ(::getpid(), seenFromOutside(0));
}

TEST_F(LockTest, MissingFileIsCreatedPrivateAndExistingOneLeftAlone)
{
    // With no umask in force, the 0600 below must come from the mode Lock itself sets; a umask of
    // 077 would turn even 0666 into 0600.
    mode_t old = ::umask(0);
    { Lock lock(1, false, path); }
    ::umask(old);
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(0, st.st_size);

    std::string existing = dir.write("existing.lock", "whatever was there\n");
    ::chmod(existing.c_str(), 0644);
    { Lock lock(0, false, existing); }
    EXPECT_EQ("whatever was there\n", readFile(existing));
    ASSERT_EQ(0, ::stat(existing.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
}

TEST_F(LockTest, RefusesFilesOthersCouldHavePlanted)
{
    ASSERT_EQ(0u, ::geteuid()) << "the installer and its tests run as root";
    std::string target = dir.write("target", "precious");
    // Opening a FIFO for reading alone blocks until a writer comes, so that refusal has to come
    // without waiting for one.
    struct Case {
        const char* what;
        std::function<void(const std::string&)> plant;
    } cases[] = {
        {"symbolic link to a file", [&](const std::string& p) { ASSERT_EQ(0, ::symlink(target.c_str(), p.c_str())); }},
        {"dangling symbolic link",
         [&](const std::string& p) { ASSERT_EQ(0, ::symlink((dir / "made-by-us").c_str(), p.c_str())); }},
        {"directory", [&](const std::string& p) { ASSERT_EQ(0, ::mkdir(p.c_str(), 0700)); }},
        {"FIFO", [&](const std::string& p) { ASSERT_EQ(0, ::mkfifo(p.c_str(), 0600)); }},
        {"file of another user",
         [&](const std::string& p) {
             dir.write("foreign.lock", "");
             ASSERT_EQ(0, ::rename((dir / "foreign.lock").c_str(), p.c_str()));
             ASSERT_EQ(0, ::chown(p.c_str(), 65534, 65534));
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string p = dir / ("planted" + std::to_string(n++));
        c.plant(p);
        for (int probe = 0; probe < 2; ++probe) {
            try {
                if (probe == 0)
                    Lock lock(0, false, p);
                else
                    Lock::is_locked(0, p);
                ADD_FAILURE() << c.what << ": accepted";
            } catch (const error& e) {
                EXPECT_EQ(4, e.e_class) << c.what;
                EXPECT_EQ(1, e.rep) << c.what;
                EXPECT_EQ(2, e.supp) << c.what;
                // Position 0 means the message begins with the catalog text; what follows the
                // first directive is filled in and not compared.
                EXPECT_EQ(0u, e.getText().find(fixedPart("err_lock_file"))) << c.what << ": " << e.getText();
            }
        }
        // For the link to a file this counts descriptors of the target, so one opened through the
        // link and left open would show.
        EXPECT_EQ(0, openDescriptors(p)) << c.what;
    }
    EXPECT_EQ("precious", readFile(target));
    EXPECT_NE(0, ::access((dir / "made-by-us").c_str(), F_OK)) << "a link was followed";
    // A refused file leaves the next good one usable.
    { Lock lock(0, false, path); }
}

TEST(LockSandboxed, DefaultFileIsTheFixedOne)
{
    if (!std::getenv("TARVO_IN_SANDBOX"))
        GTEST_SKIP() << "touches the fixed lock file";
    EXPECT_NE(0, ::access("/tmp/vdx-installer.lock", F_OK)) << "the sandbox starts with an empty /tmp";
    mode_t old = ::umask(022);
    {
        Lock run(0, false);
        // The process holds lock 0 here, yet its own query answers 0.
        EXPECT_EQ(0, Lock::is_locked(0));
    }
    ::umask(old);
    struct stat st;
    ASSERT_EQ(0, ::stat("/tmp/vdx-installer.lock", &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
}

} // namespace
