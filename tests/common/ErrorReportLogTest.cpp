/*
 * Checks that text streamed into short-lived ErrorReportLog objects gathers in one shared report,
 * reaches the log file too at level 0, and stays whole when threads append at once. Both logs keep
 * static state, so the fixture resets them before and after each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <boost/regex.hpp>

#include "common/Log.h"
#include "common/ErrorReportLog.h"
#include "support/TempDir.h"

namespace {

class ErrorReportLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::reset();
        Log::stderr_level = -1;
        Log::open(dir / "test.log", true);
        ErrorReportLog::reset();
    }
    void TearDown() override
    {
        Log::reset();
        ErrorReportLog::reset();
    }
    std::string logText() { return readFile(dir / "test.log"); }

    TempDir dir;
};

TEST_F(ErrorReportLogTest, ReportOnlyAtNegativeLevel)
{
    // Line ends go into the report as they are, and an empty string adds nothing.
    ErrorReportLog(-1) << "ERROR: " << std::endl << "it failed" << std::string() << 42 << std::endl;
    EXPECT_EQ("ERROR: \nit failed42\n", ErrorReportLog::collected());
    EXPECT_EQ("", logText());
}

TEST_F(ErrorReportLogTest, LevelZeroAlsoWritesTheLogWithoutLineEnds)
{
    ErrorReportLog(0) << "package " << "foo-1.0";
    // The report text left its log line open, so this continues it: one bracketed prefix, one
    // line.
    Log::stream(1, true) << " done";
    EXPECT_EQ("package foo-1.0", ErrorReportLog::collected());
    EXPECT_TRUE(boost::regex_match(logText(), boost::regex(R"(\[[^]]+\] package foo-1.0 done\n)"))) << logText();
}

TEST_F(ErrorReportLogTest, AppendsFromThreadsStayWhole)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i)
                ErrorReportLog(-1) << std::string(10, static_cast<char>('a' + t));
        });
    for (std::thread& t : threads)
        t.join();
    std::string text = ErrorReportLog::collected();
    // 4 threads with 500 appends of 10 characters make 20000. The order of the threads is free,
    // but each block of ten must hold a single letter.
    ASSERT_EQ(4u * 500 * 10, text.size());
    for (size_t i = 0; i < text.size(); i += 10)
        EXPECT_EQ(std::string(10, text[i]), text.substr(i, 10)) << "torn append at " << i;
}

} // namespace
