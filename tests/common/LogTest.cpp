/*
 * Checks the static logger Log, from its line format to how records are routed to a file, stderr,
 * Log::summary and captured console text. A test opens a log in a temporary directory, writes
 * records through short-lived Log::stream objects, then reads the file back and compares. The
 * logger's state is shared by the whole process, so the fixture resets it before and after a test.
 * Text logged before the file is opened waits in Log::pending and is replayed on open.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/regex.hpp>

#include "common/Log.h"
#include "support/TempDir.h"

namespace {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::reset();
        Log::stderr_level = -1; // keep the test output clean
        path = dir / "test.log";
    }
    void TearDown() override { Log::reset(); }
    void openLog() { Log::open(path, true); }
    std::string fileText() { return readFile(path); }

    TempDir dir;
    std::string path;
};

// The trailing space belongs to the prefix. As regex_match has to cover the whole text, an
// expected string built from this also fails on an extra or missing line.
const std::string stamp = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}\] )";

TEST_F(LogTest, LinePrefixHasMicroseconds)
{
    EXPECT_TRUE(boost::regex_match(Log::line_prefix(), boost::regex(stamp))) << Log::line_prefix();
}

TEST_F(LogTest, FileFormatAndDepthMarks)
{
    openLog();
    // The second argument says whether the record ends its line. The newline comes when the
    // temporary stream dies at the semicolon, so no std::endl is needed.
    Log::stream(2, true) << "first " << 42 << ' ' << true;
    Log::depth = 2;
    Log::stream(2, true) << "nested";
    Log::depth = 0;
    // A false second argument leaves the line open, so the next record joins it without a second
    // stamp.
    Log::stream(1, false) << "open ";
    Log::stream(1, true) << "continued";
    // std::endl adds its own newline to the one that ends the record, hence the blank line in the
    // expected text.
    Log::stream(2, true) << "with end" << std::endl;
    Log::stream(2, true) << std::string();
    Log::stream(2, true) << std::vector<std::string>{"a", ""};
    boost::regex expected(stamp + "first 42 true\n" + stamp + "##nested\n" + stamp +
                        "open continued\n" + stamp + "with end\n\n" + stamp + "~empty\n" + stamp +
                        " 'a' '~empty'\n");
    EXPECT_TRUE(boost::regex_match(fileText(), expected)) << fileText();
}

TEST_F(LogTest, ABatchIsWrittenOutWhenItEnds)
{
    openLog();
    Log::stream(2, true) << "before";
    EXPECT_NE(std::string::npos, fileText().find("before\n")) << "a line outside a batch is on disk at once";
    {
        // Batches nest: the end of inner writes nothing while outer is alive, an explicit flush
        // writes what is held so far, and the end of outer writes the rest.
        Log::Batch outer;
        {
            Log::Batch inner;
            Log::stream(2, true) << "inside";
        }
        EXPECT_EQ(std::string::npos, fileText().find("inside")) << "the outer batch still runs";
        Log::flush();
        EXPECT_NE(std::string::npos, fileText().find("inside\n")) << "before a child runs";
        Log::stream(2, true) << "last";
    }
    EXPECT_NE(std::string::npos, fileText().find("last\n"));
}

TEST_F(LogTest, LevelAboveFileThresholdLeavesNoTrace)
{
    openLog();
    Log::stream(1, false) << "a";
    // Falls above the file threshold in the middle of an open line. Neither its text, its stamp
    // nor its newline may reach the file, or "a" and "b" would not join.
    Log::stream(3, true) << "debug";
    Log::stream(1, true) << "b";
    EXPECT_TRUE(boost::regex_match(fileText(), boost::regex(stamp + "ab\n"))) << fileText();
    Log::file_level = 3;
    Log::stream(3, true) << "debug now";
    EXPECT_NE(fileText().find("debug now\n"), std::string::npos);
}

TEST_F(LogTest, SinksTakeTheirLevels)
{
    Log::stderr_level = -1;
    openLog();
    Log::ConsoleMessages capture;
    // Level 0 goes to the summary and the capture, level 1 to the summary but not the capture,
    // level 2 to neither, though the file has it.
    Log::stream(0, true) << "zero";
    Log::stream(1, true) << "one";
    Log::stream(2, true) << "two";
    EXPECT_EQ(Log::summary.str(), "zero\none\n");
    EXPECT_EQ(capture.get_text(), "zero\n");
    std::string text = fileText();
    EXPECT_NE(text.find("zero"), std::string::npos);
    EXPECT_NE(text.find("two"), std::string::npos);
}

TEST_F(LogTest, PendingTextIsReplayedOnOpen)
{
    Log::stream(2, true) << "early one";
    Log::stream(2, true) << "early two";
    Log::stream(2, true) << "early three";
    dir.write("test.log", "older\n");
    // Passing false keeps the older line. The pending records follow it in order, each with its
    // own stamp.
    Log::open(path, false);
    EXPECT_TRUE(Log::pending.str().empty());
    Log::stream(2, true) << "late";
    boost::regex expected("older\n" + stamp + "early one\n" + stamp + "early two\n" + stamp +
                        "early three\n" + stamp + "late\n");
    EXPECT_TRUE(boost::regex_match(fileText(), expected)) << fileText();
    EXPECT_EQ(Log::get_path(), path);
}

TEST_F(LogTest, LogFileIsPrivate)
{
    openLog();
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTest, FailedOpenSaysSoOnce)
{
    Log::stream(2, true) << "lost text";
    testing::internal::CaptureStderr();
    Log::open(dir / "missing/dir/x.log", false);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Cannot open the log file"), std::string::npos);
    EXPECT_NE(err.find("missing/dir/x.log"), std::string::npos);
}

TEST_F(LogTest, RawChildOutputIsFiltered)
{
    Log::stderr_level = 0;
    openLog();
    // The literal is split because a "d" right after \xa9 would be read as a further hex digit.
    const char raw[] = "a\tb\rc\xc3\xa9" "d\n";
    testing::internal::CaptureStderr();
    {
        Log::stream r(0, false);
        r.write_raw(raw, sizeof raw - 1);
    }
    // stderr gets the bytes unchanged, while the file and the summary get them without the tab and
    // the carriage return.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(raw));
    Log::stderr_level = -1;
    Log::stream(2, true) << "flushes";
    EXPECT_NE(fileText().find("abc\xc3\xa9" "d\n"), std::string::npos);
    EXPECT_EQ(Log::summary.str(), "abc\xc3\xa9" "d\n");

    Log::summary.str("");
    {
        Log::stream r(1, false);
        r.write_raw("x\n", 2);
    }
    EXPECT_EQ(Log::summary.str(), "") << "raw output of level 1 stays out of the summary";
    EXPECT_EQ(Log::stream::strip_control("\x01\x7f\x80z", 4), "\xef\xbf\xbdz");
}

// The filter drops what a terminal would take for a command: the C0 and
// C1 controls and DEL (U+009B is CSI where C1 is honoured); letters stay.
TEST(LogFilterTest, ControlsGoLettersStay)
{
    // Just the control character goes: ESC followed by [31m leaves [31m as plain text. The pairs
    // c2 80 to c2 9f are controls, c2 a0 is not, and a lone 9b or a cut-off c2 becomes U+FFFD (ef
    // bf bd).
    const struct {
        std::string raw;
        std::string kept;
    } cases[] = {
        {"a\x1b[31mb\r\n", "a[31mb\n"},
        {"a\xc2\x9b" "31mb", "a31mb"},
        {"\xc2\x80\xc2\x85\xc2\x9f.", "."},
        {"\xc2\xa0\xc2\xa9\xc3\xa9\xe2\x82\xac", "\xc2\xa0\xc2\xa9\xc3\xa9\xe2\x82\xac"},
        {"\x9b" "31m", "\xef\xbf\xbd" "31m"},
        {"\xc2", "\xef\xbf\xbd"},
        {"\x7f~ \x7f", "~ "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.kept, Log::stream::strip_control(c.raw.data(), c.raw.size())) << c.raw;
}

TEST_F(LogTest, ConsoleMessagesHandOutWholeLines)
{
    openLog();
    Log::ConsoleMessages capture;
    Log::stream(0, false) << "half";
    EXPECT_EQ(capture.get_new_text(), "");
    Log::stream(0, true) << " line";
    Log::stream(0, false) << "next";
    EXPECT_EQ(capture.get_new_text(), "half line\n");
    EXPECT_EQ(capture.get_new_text(), "");
}

TEST_F(LogTest, ConsoleTextIsCappedAndNewTextContinues)
{
    openLog();
    Log::ConsoleMessages capture;
    // With its newline the record is 300000 bytes. get_text stops at 262144, and get_new_text goes
    // on from there with the remaining 37856.
    Log::stream(0, true) << std::string(300000 - 1, 'x');
    std::string first = capture.get_text();
    EXPECT_EQ(first.size(), 262144u);
    std::string rest = capture.get_new_text();
    EXPECT_EQ(rest.size(), 300000u - 262144u);
    EXPECT_EQ(rest.back(), '\n');
}

TEST_F(LogTest, GetLogReturnsTheRecentWindowFromALineStart)
{
    openLog();
    Log::stream(2, true) << "before capture";
    Log::ConsoleMessages capture;
    for (int i = 0; i < 50; ++i)
        Log::stream(2, true) << "record " << i;
    std::string all = capture.get_log(1 << 20);
    EXPECT_EQ(all.find("before capture"), std::string::npos);
    EXPECT_NE(all.find("record 0\n"), std::string::npos);
    // A late record takes 39 bytes (29 of stamp, 9 of text, a newline), so at most five whole
    // ones, 195 bytes, fit into 200. The cut moves to a line start instead of splitting a sixth.
    std::string tail = capture.get_log(200);
    ASSERT_FALSE(tail.empty());
    EXPECT_EQ(tail[0], '[') << tail;
    EXPECT_LE(tail.size(), 200u);
    EXPECT_NE(tail.find("record 49\n"), std::string::npos);
    EXPECT_EQ(all.substr(all.size() - tail.size()), tail);
}

} // namespace
