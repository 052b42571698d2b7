#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "common/Log.h"
#include "common/error.h"
#include "driver/LogSetup.h"
#include "support/TempDir.h"

namespace {

// 2015-09-16 16:31:07 in the zone the tests set.
const time_t START = 1442421067;

class LogSetupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        Log::reset();
        Log::stderr_level = -1;
        logDir = root / "var/log/tarvo/install";
        compatDir = root.path();
    }
    void TearDown() override
    {
        Log::reset();
        ::unsetenv("TZ");
        ::tzset();
    }
    // One program start: the banner is written before the log file opens.
    void start(const std::string& banner, bool separate = false, bool truncate = false)
    {
        Log::reset();
        Log::stderr_level = -1;
        Log::stream(1, true) << banner;
        driver::setupLogFile(START, separate, truncate, logDir, compatDir);
    }
    static std::string linkTarget(const std::string& path)
    {
        char buf[4096];
        ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
        return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
    }
    static unsigned mode(const std::string& path)
    {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    TempDir root;
    std::string logDir;
    std::string compatDir;
};

TEST_F(LogSetupTest, FirstRunMakesThePrivateDirectoryTheFileAndTheLink)
{
    start("banner one");
    std::string log = logDir + "/quillomat3.log";
    EXPECT_EQ(log, Log::get_path());
    EXPECT_EQ(0700u, mode(logDir));
    EXPECT_EQ(0600u, mode(log));
    EXPECT_EQ(log, linkTarget(compatDir + "/quillomat3.log"));
    EXPECT_NE(std::string::npos, readFile(log).find("banner one"));

    // Once open, a second call changes nothing.
    driver::setupLogFile(START, true, true, root / "elsewhere", compatDir);
    EXPECT_EQ(log, Log::get_path());
    EXPECT_FALSE(boost::filesystem::exists(root / "elsewhere"));

    // A later run appends; with truncate-log it starts empty.
    start("banner two");
    EXPECT_NE(std::string::npos, readFile(log).find("banner one"));
    start("banner three", false, true);
    EXPECT_EQ(std::string::npos, readFile(log).find("banner two"));
    EXPECT_NE(std::string::npos, readFile(log).find("banner three"));
}

TEST_F(LogSetupTest, OldLogInTheCompatDirectoryIsKept)
{
    // No log yet: the old file becomes the log, and the run appends to it.
    root.write("quillomat3.log", "old text\n");
    start("new run");
    std::string log = logDir + "/quillomat3.log";
    std::string text = readFile(log);
    EXPECT_EQ(0u, text.find("old text\n")) << text;
    EXPECT_NE(std::string::npos, text.find("new run"));
    EXPECT_EQ(log, linkTarget(compatDir + "/quillomat3.log"));

    // A log already there: the old file goes to a backup name beside it.
    Log::reset();
    ASSERT_EQ(0, ::unlink((compatDir + "/quillomat3.log").c_str()));
    root.write("quillomat3.log", "older text\n");
    start("third run");
    int backups = 0;
    std::regex name(R"(quillomat3\.log\.backup_2015-09-16_163107\.[0-9a-f]{8})");
    for (const auto& entry : boost::filesystem::directory_iterator(logDir)) {
        std::string file = entry.path().filename().string();
        if (file == "quillomat3.log")
            continue;
        EXPECT_TRUE(std::regex_match(file, name)) << file;
        EXPECT_EQ("older text\n", readFile(entry.path().string()));
        ++backups;
    }
    EXPECT_EQ(1, backups);
    EXPECT_EQ(std::string::npos, readFile(log).find("older text"));
    EXPECT_EQ(log, linkTarget(compatDir + "/quillomat3.log"));
}

TEST_F(LogSetupTest, DanglingLinkIsReportedAndTheLogCreatedAnew)
{
    start("first");
    Log::reset();
    std::string log = logDir + "/quillomat3.log";
    ASSERT_EQ(0, ::unlink(log.c_str()));
    start("second");
    EXPECT_NE(std::string::npos, Log::summary.str().find(
                                     "Unable to create compatibility symlink in /tmp for : " + log));
    EXPECT_NE(std::string::npos, readFile(compatDir + "/quillomat3.log").find("second"));
}

TEST_F(LogSetupTest, SeparateLogsAreNamedByTheStartMinute)
{
    start("separate", true);
    std::string name = "quillomat3_2015-09-16_1631.log";
    EXPECT_EQ(logDir + "/" + name, Log::get_path());
    EXPECT_EQ(logDir + "/" + name, linkTarget(compatDir + "/" + name));
}

TEST_F(LogSetupTest, DirectoryThatCannotBeMadeIsAUserError)
{
    root.write("var", "a file in the way");
    try {
        start("x");
        FAIL() << "no error";
    } catch (error& e) {
        EXPECT_EQ(ERR_USER, e.e_class);
        EXPECT_EQ("Unable to create directory: " + logDir + "\n", e.getText());
    }
    EXPECT_EQ("", Log::get_path());
}

// The log directory on a file system of its own, as /var/log beside a tmpfs
// /tmp: the old file cannot simply be renamed across.
class LogSetupSandboxed : public LogSetupTest {
protected:
    void SetUp() override
    {
        if (!std::getenv("TARVO_IN_SANDBOX"))
            GTEST_SKIP() << "mounts a file system";
        LogSetupTest::SetUp();
        mountPoint = root / "var";
        ASSERT_EQ(0, ::mkdir(mountPoint.c_str(), 0755));
        ASSERT_EQ(0, ::mount("tarvo-test", mountPoint.c_str(), "tmpfs", 0, "size=1m"))
            << std::strerror(errno);
    }
    void TearDown() override
    {
        if (!mountPoint.empty())
            ::umount2(mountPoint.c_str(), MNT_DETACH);
        LogSetupTest::TearDown();
    }
    std::string mountPoint;
};

TEST_F(LogSetupSandboxed, OldLogMovesAcrossFileSystems)
{
    std::string log = logDir + "/quillomat3.log";
    std::string compat = compatDir + "/quillomat3.log";
    root.write("quillomat3.log", "old text\n");
    ::chmod(compat.c_str(), 0640);
    start("new run");
    EXPECT_EQ(0u, readFile(log).find("old text\n"));
    EXPECT_EQ(0640u, mode(log));
    EXPECT_EQ(log, linkTarget(compat));

    // A log already there: the old file lands under a backup name, and
    // nothing else is left in the log directory.
    Log::reset();
    ASSERT_EQ(0, ::unlink(compat.c_str()));
    root.write("quillomat3.log", "older text\n");
    start("third run");
    std::vector<std::string> names;
    for (const auto& entry : boost::filesystem::directory_iterator(logDir))
        names.push_back(entry.path().filename().string());
    ASSERT_EQ(2u, names.size());
    std::string backup = names[0] == "quillomat3.log" ? names[1] : names[0];
    EXPECT_EQ(0u, backup.find("quillomat3.log.backup_")) << backup;
    EXPECT_EQ("older text\n", readFile(logDir + "/" + backup));
    EXPECT_EQ(log, linkTarget(compat));
}

}  // namespace
