/*
 * Checks the installer's progress record, which is kept in a System V shared memory segment and
 * guarded by a lock file. Tests write through Progress and read back through ProgressShm or a
 * copied ProgressRecord, so a value passes only if it outlives the object that wrote it. The
 * fixture gives a test its own key, lock path and log, and removes the segment afterwards. Child
 * processes play the other writers, readers and segment owners. The last test leaves the fixture
 * aside and uses the default key and lock file, so it runs only in a sandbox.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/Log.h"
#include "common/Progress.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "support/ForkedChild.h"
#include "support/TempDir.h"

namespace {

// A key of this test process alone, so the tests never meet the installer's
// segment or each other's.
int freshKey()
{
    static int serial = 0;
    for (;;) {
        // The low 16 bits of the process id go to bits 8 to 23 and the serial to the low byte: id
        // 0x1234 with serial 1 gives 0x5A123401.
        int key = 0x5A000000 | ((::getpid() & 0xFFFF) << 8) | (serial++ & 0xFF);
        // Size 0 without IPC_CREAT only looks a segment up. A failed lookup therefore picks the
        // key but does not reserve it; the caller still has to create the segment.
        if (::shmget(key, 0, 0) < 0)
            return key;
    }
}

// Does nothing when the key has no segment, so TearDown can call it after tests that removed
// theirs or never made one.
void removeSegment(int key)
{
    int id = ::shmget(key, 0, 0);
    if (id >= 0)
        ::shmctl(id, IPC_RMID, nullptr);
}

class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::reset();
        Log::stderr_level = -1;
        Log::open(dir / "test.log", true);
        Log::file_level = 3;
        key = freshKey();
        lockPath = dir / "installer.lock";
    }
    void TearDown() override
    {
        removeSegment(key);
        Log::reset();
    }

    // Builds a new object on every call. Tests that call it repeatedly thus show that the state
    // lives in the segment and not in Progress.
    Progress progress() { return Progress(key, lockPath); }
    // A copy of the record as a reader sees it.
    ProgressRecord record()
    {
        // The copy is made while shm still exists. It must not outlive this call, because a
        // ProgressShm keeps others waiting while it lives.
        ProgressShm shm(key, lockPath);
        return *shm.data();
    }
    std::string logText() { return readFile(dir / "test.log"); }

    TempDir dir;
    int key = 0;
    // Read anew whenever progress() or record() builds an object, so a test can redirect both by
    // assigning to it first.
    std::string lockPath;
};

TEST_F(ProgressTest, StagesTakeTheirIdsAndCatalogTitles)
{
    const struct {
        unsigned stage;
        const char* id;
        const char* message;
    } cases[] = {
        {0, "init", "progress_stage_init"},     {1, "prep", "progress_stage_prep"},
        {2, "resolv", "progress_stage_resolv"}, {3, "download", "progress_stage_download"},
        {4, "inst", "install_start"},
    };
    for (const auto& c : cases) {
        progress().stage(c.stage, 6);
        ProgressRecord r = record();
        EXPECT_EQ(c.stage, r.stage);
        // Stages count from 0, so the five rows end at number 4 and the total reads 4, not 5.
        EXPECT_EQ(4u, r.stage_n);
        EXPECT_EQ(6u, r.step_n);
        EXPECT_EQ(0u, r.step);
        EXPECT_STREQ(c.id, r.stage_id);
        EXPECT_EQ(Messages().getMessage(c.message), r.stage_title);
    }
    EXPECT_NE(std::string::npos,
              logText().find("Progress::stage: --- 4/4 (6 steps) " + Messages().getMessage("install_start")));

    // A number past the table moves the counters but keeps the last names.
    progress().stage(7, 1);
    ProgressRecord r = record();
    EXPECT_EQ(7u, r.stage);
    EXPECT_EQ(1u, r.step_n);
    EXPECT_STREQ("inst", r.stage_id);
    EXPECT_EQ(Messages().getMessage("install_start"), r.stage_title);
}

TEST_F(ProgressTest, StepsCountPastTheAnnouncementAndStagesStartAfresh)
{
    Progress p = progress();
    p.stage(3, 5);
    // Seven steps follow an announcement of five. The total must grow with the count, giving 7/7
    // at the end rather than 7/5.
    for (int i = 0; i < 7; ++i)
        p.step("download", "file " + std::to_string(i));
    ProgressRecord r = record();
    EXPECT_EQ(7u, r.step);
    EXPECT_EQ(7u, r.step_n);
    EXPECT_STREQ("download", r.step_id);
    EXPECT_STREQ("file 6", r.step_title);
    EXPECT_NE(std::string::npos, logText().find("Progress::step: 7/7 file 6\n"));

    // A failure sets finished as well: finished says that the run ended, failed says how.
    p.fail("it broke");
    r = record();
    EXPECT_EQ(1, r.finished);
    EXPECT_EQ(1, r.failed);
    EXPECT_STREQ("it broke", r.error_text);

    // finish after fail: done, not failed, the old text stays.
    p.finish();
    r = record();
    EXPECT_EQ(1, r.finished);
    EXPECT_EQ(0, r.failed);
    EXPECT_STREQ("it broke", r.error_text);

    // A new stage clears both flags, the step count and the step texts, but not error_text. A
    // reader must look at failed before trusting that text to be current.
    p.fail("again");
    p.stage(2, 3);
    r = record();
    EXPECT_EQ(0, r.finished);
    EXPECT_EQ(0, r.failed);
    EXPECT_EQ(0u, r.step);
    EXPECT_STREQ("", r.step_id);
    EXPECT_STREQ("", r.step_title);
    EXPECT_STREQ("again", r.error_text);
}

TEST_F(ProgressTest, LongTextsAreCutToTheirFields)
{
    // Each kept length leaves one byte of the field for the closing NUL, which the readers here
    // depend on since they return plain C strings.
    const struct {
        const char* field;
        size_t given;
        size_t kept;
        std::function<void(Progress&, const std::string&)> write;
        std::function<const char*(const ProgressRecord&)> read;
    } cases[] = {
        {"step_id", 100, 79, [](Progress& p, const std::string& t) { p.step(t, "x"); },
         [](const ProgressRecord& r) { return r.step_id; }},
        {"step_title", 5000, 4095, [](Progress& p, const std::string& t) { p.step("x", t); },
         [](const ProgressRecord& r) { return r.step_title; }},
        {"error_text", 9000, 8095, [](Progress& p, const std::string& t) { p.fail(t); },
         [](const ProgressRecord& r) { return r.error_text; }},
        {"cookie", 5000, 4095, [](Progress& p, const std::string& t) { p.set_cookie(t); },
         [](const ProgressRecord& r) { return r.cookie; }},
    };
    Progress p = progress();
    for (const auto& c : cases) {
        std::string text;
        // A running alphabet shows a shifted or skipped piece, which a text of one repeated letter
        // would hide.
        for (size_t i = 0; i < c.given; ++i)
            text += static_cast<char>('a' + i % 26);
        c.write(p, text);
        ProgressRecord r = record();
        EXPECT_EQ(text.substr(0, c.kept), std::string(c.read(r))) << c.field;
    }
    // The log shows the whole title all the same.
    std::string title;
    // Rebuilds the same 5000 characters that the step_title row wrote, as both start at 'a'.
    for (size_t i = 0; i < 5000; ++i)
        title += static_cast<char>('a' + i % 26);
    EXPECT_NE(std::string::npos, logText().find(title + "\n"));

    // A NUL inside a text ends it there.
    p.set_cookie(std::string("ab\0cd", 5));
    // The explicit length 5 carries the NUL and "cd" into the string; without it the literal would
    // already have ended at "ab".
    EXPECT_STREQ("ab", record().cookie);
}

TEST_F(ProgressTest, AnotherProcessReadsTheRecordOnlyWhenTheWriterIsDone)
{
    ForkedChild writer([&](ForkedChild& self) {
        Progress p(key, lockPath);
        p.stage(1, 10);
        // From here until the child's function returns, the child holds the record. The
        // half-written state below must stay invisible to the parent for that long.
        ProgressShm shm(key, lockPath);
        std::strcpy(shm.data()->step_id, "half");
        // Sent only after "half" is in place, so the parent starts to read in the middle of the
        // update.
        self.send('H');
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        shm.data()->step = 5;
        std::strcpy(shm.data()->step_id, "whole");
        return 0;
    });
    ASSERT_TRUE(writer.expect('H'));
    auto start = std::chrono::steady_clock::now();
    ProgressRecord r = record();
    // The writer sleeps 300 ms after its signal. Asking for 200 leaves 100 ms for the signal to
    // arrive and the clock to start.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200))
        << "the reader did not wait for lock 2";
    EXPECT_STREQ("whole", r.step_id);
    EXPECT_EQ(5u, r.step);
    EXPECT_EQ(1u, r.stage);
    EXPECT_STREQ("prep", r.stage_id);
    EXPECT_EQ(0, writer.wait());
}

TEST_F(ProgressTest, ThreadsOfOneProcessDoNotLoseSteps)
{
    Progress p = progress();
    p.stage(3, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            // Every step uses a Progress of its own, so nothing in a shared object can keep the
            // threads apart. 6 threads times 200 steps must give exactly 1200; one lost update
            // would make it less.
            for (int i = 0; i < 200; ++i)
                progress().step("download", "file");
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(1200u, record().step);
}

TEST_F(ProgressTest, ForeignOrOddSegmentIsNotUsed)
{
    // Only root can switch to another user below, and root can also attach that user's segment, so
    // file-style permissions alone would not keep it from being used.
    ASSERT_EQ(0u, ::geteuid()) << "making another user's segment needs root";
    const struct {
        const char* what;
        std::function<bool(int key)> make; // true when the segment could be made
    } cases[] = {
        {"segment of another user",
         [](int k) {
             // The groups go first and the user id last, because after setuid the process may no
             // longer change its groups. The exit codes tell a failed switch (1) from a failed
             // creation (2).
             ForkedChild other([k](ForkedChild&) {
                 if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                     return 1;
                 return ::shmget(k, sizeof(ProgressRecord), IPC_CREAT | IPC_EXCL | 0600) >= 0 ? 0 : 2;
             });
             return other.wait() == 0;
         }},
        {"own segment open to everybody",
         [](int k) { return ::shmget(k, sizeof(ProgressRecord), IPC_CREAT | IPC_EXCL | 0666) >= 0; }},
        {"own segment too small", [](int k) { return ::shmget(k, 100, IPC_CREAT | IPC_EXCL | 0600) >= 0; }},
        {"own segment too large",
         [](int k) { return ::shmget(k, 2 * sizeof(ProgressRecord), IPC_CREAT | IPC_EXCL | 0600) >= 0; }},
    };
    for (const auto& c : cases) {
        // TearDown knows only the fixture's key, so the loop removes the segment of this key
        // itself.
        int k = freshKey();
        ASSERT_TRUE(c.make(k)) << c.what;
        Log::reset();
        Log::stderr_level = -1;
        Log::open(dir / "test.log", true);

        Progress p(k, lockPath);
        p.stage(1, 2);
        p.set_cookie("secret");
        // A second object finds the values although the segment was refused, so the substitute
        // record is shared within the process.
        ProgressShm shm(k, lockPath);
        EXPECT_EQ(1u, shm.data()->stage) << c.what;
        EXPECT_STREQ("secret", shm.data()->cookie) << c.what;

        // The segment itself was never written.
        int id = ::shmget(k, 0, 0);
        void* at = ::shmat(id, nullptr, SHM_RDONLY);
        // shmat reports failure as the pointer -1, not as null.
        ASSERT_NE(reinterpret_cast<void*>(-1), at) << c.what;
        // The kernel fills a new segment with zeros, so a stage of 0 instead of 1 shows that the
        // write went elsewhere.
        EXPECT_EQ(0u, static_cast<ProgressRecord*>(at)->stage) << c.what;
        ::shmdt(at);
        ::shmctl(id, IPC_RMID, nullptr);

        std::string log = logText();
        EXPECT_NE(std::string::npos, log.find("Error: Can't create/access to shm segment: ")) << c.what;
        EXPECT_NE(std::string::npos, log.find("Remove status reporter feature will unavailable.\n")) << c.what;
    }
}

TEST_F(ProgressTest, NewSegmentIsPrivateAndKeepsAnEarlierRunsRecord)
{
    progress().fail("earlier run");
    struct shmid_ds info;
    int id = ::shmget(key, 0, 0);
    ASSERT_GE(id, 0);
    ASSERT_EQ(0, ::shmctl(id, IPC_STAT, &info));
    // The mask drops status flags that the kernel keeps in the same mode field.
    EXPECT_EQ(0600u, info.shm_perm.mode & 0777);
    // The size as requested, not rounded up to pages. A layout change that alters it also makes
    // segments left by earlier runs count as the wrong size, and those are not used.
    EXPECT_EQ(20564u, info.shm_segsz);

    // A failed expectation inside the child would not reach the parent's results, so the child
    // answers through its exit code.
    ForkedChild laterRun([&](ForkedChild&) {
        ProgressShm shm(key, lockPath);
        return std::string(shm.data()->error_text) == "earlier run" && shm.data()->finished == 1 ? 0 : 1;
    });
    EXPECT_EQ(0, laterRun.wait());
}

TEST_F(ProgressTest, MarkedSegmentGoesAwayAfterDetach)
{
    progress().stage(0, 0);
    {
        // The inner block ends this attachment before the lookup below; a marked segment is freed
        // only after its last detach.
        ProgressShm shm(key, lockPath);
        shm.mark_for_removal();
    }
    EXPECT_LT(::shmget(key, 0, 0), 0);
}

TEST_F(ProgressTest, LockFailuresAreLoggedButOnlySetCookieThrows)
{
    // Must be set before progress() copies the path. The missing directory keeps the lock file
    // from being created.
    lockPath = dir / "no-such-dir/installer.lock";
    const struct {
        const char* name;
        std::function<void(Progress&)> call;
    } cases[] = {
        {"stage", [](Progress& p) { p.stage(1, 1); }},
        {"step", [](Progress& p) { p.step("a", "b"); }},
        {"fail", [](Progress& p) { p.fail("c"); }},
        {"finish", [](Progress& p) { p.finish(); }},
    };
    // Stands outside the checks for exceptions, so constructing a Progress must not need the lock.
    Progress p = progress();
    for (const auto& c : cases) {
        EXPECT_NO_THROW(c.call(p)) << c.name;
        EXPECT_NE(std::string::npos,
                  logText().find(std::string("Progress::") + c.name + "() was interrupted by exception\n"))
            << c.name;
    }
    try {
        p.set_cookie("x");
        ADD_FAILURE() << "set_cookie hid the lock failure";
    } catch (const error& e) {
        EXPECT_EQ(4, e.e_class);
    }
    // The lock has to come before the segment: the five failed calls must leave the key unused.
    EXPECT_LT(::shmget(key, 0, 0), 0) << "no segment without the lock";
}

TEST(ProgressSandboxed, DefaultsAreTheFixedKeyAndLockFile)
{
    // Only the presence of the variable counts; an empty value also enables the test.
    if (!std::getenv("TARVO_IN_SANDBOX"))
        GTEST_SKIP() << "touches the installer's own segment";
    Log::reset();
    Log::stderr_level = -1;
    Progress().stage(2, 3);
    // A separate object from the one above, so the stage and the step meet only in the segment.
    Progress().step("checking_deps", "deps");
    int id = ::shmget(0x4E7B0, 0, 0);
    ASSERT_GE(id, 0);
    struct shmid_ds info;
    ASSERT_EQ(0, ::shmctl(id, IPC_STAT, &info));
    EXPECT_EQ(20564u, info.shm_segsz);
    EXPECT_EQ(0600u, info.shm_perm.mode & 0777);
    {
        ProgressShm shm;
        EXPECT_STREQ("checking_deps", shm.data()->step_id);
        EXPECT_STREQ("resolv", shm.data()->stage_id);
        // Without this the record would stay behind under the fixed key after the process ends.
        shm.mark_for_removal();
    }
    EXPECT_EQ(0, ::access("/tmp/vdx-installer.lock", F_OK));
    Log::reset();
}

} // namespace
