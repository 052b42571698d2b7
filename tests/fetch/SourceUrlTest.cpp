#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "fetch/SourceUrl.h"
#include "common/Log.h"
#include "common/error.h"
#include "messages/Text.h"
#include "support/TempDir.h"

namespace {

class SourceUrlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::reset();
        Log::stderr_level = -1;
        ASSERT_NE(::getcwd(oldCwd, sizeof oldCwd), nullptr);
        ::mkdir((dir / "mirror").c_str(), 0755);
        dir.write("file.txt", "x");
        ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    }
    void TearDown() override
    {
        if (::chdir(oldCwd) != 0) {
        }
        Log::reset();
    }
    TempDir dir;
    char oldCwd[4096];
};

TEST_F(SourceUrlTest, Normalisation)
{
    const std::string d = dir.path();
    struct Case {
        std::string given, expected;
    } cases[] = {
        {"", ""},
        {"file://" + d + "/mirror", d + "/mirror/"},
        {"file://mirror", d + "/mirror/"},
        {d + "/mirror/", d + "/mirror/"},
        {d + "/mirror", d + "/mirror/"},
        {d + "/file.txt", d + "/file.txt"},
        {"/nonexistent/dir", "/nonexistent/dir"},
        {"mirror", d + "/mirror/"},
        {"updates.example.test", "http://updates.example.test/"},
        {"http://host", "http://host/"},
        {"http://host/pub/products.inf3", "http://host/pub/products.inf3"},
        {"http://host/pub", "http://host/pub/"},
        {"http://host.inf3", "http://host.inf3/"},
        {"http://", ""},
        {"ftp://", ""},
        {"ftp://host/dir/", "ftp://host/dir/"},
        {"https://host/x", "https://host/x/"},
        {"https://host/x/products.inf3", "https://host/x/products.inf3"},
        {"D:\\dist", "D:\\dist"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SourceUrl(c.given).str(), c.expected) << c.given;
}

TEST_F(SourceUrlTest, RelativeFileLocationThatStaysRelativeIsAUserError)
{
    for (const char* given : {"file://var/tmp/src", "file://missing", "file://"}) {
        try {
            SourceUrl url(given);
            ADD_FAILURE() << given << " gave " << url.str();
        } catch (const error& e) {
            EXPECT_EQ(ERR_USER, e.e_class) << given;
            EXPECT_EQ(formatText("err_src_not_absolute", {given}) + "\n",
                      e.getText());
        }
    }
}

TEST_F(SourceUrlTest, EmptyTextLogsOnlyTheFirstLine)
{
    SourceUrl empty("");
    std::string log = Log::pending.str();
    EXPECT_NE(log.find("SourceUrl: original source url is ~empty"), std::string::npos) << log;
    EXPECT_EQ(log.find("fixed url"), std::string::npos);
}

TEST_F(SourceUrlTest, PasswordsStayOutOfTheLog)
{
    SourceUrl url("http://bob:s3cret@host/dir");
    EXPECT_EQ(url.str(), "http://bob:s3cret@host/dir/");
    EXPECT_EQ(Log::pending.str().find("s3cret"), std::string::npos) << Log::pending.str();
    EXPECT_EQ(maskUrlPassword("ftp://u:p@h/x"), "ftp://u:***@h/x");
    EXPECT_EQ(maskUrlPassword("http://u@h/x"), "http://u@h/x");
    EXPECT_EQ(maskUrlPassword("http://h/a:b@c"), "http://h/a:b@c");
}

// A child may print a password the run was given (its command line, say):
// no record shows it, whichever way the record is written.
TEST_F(SourceUrlTest, AGivenPasswordIsMaskedInEveryLaterRecord)
{
    const struct {
        const char* given;
        const char* printed;
        const char* logged;
    } cases[] = {
        {"http://bob:Pw-s3cret@host/products.inf3", "--source http://bob:Pw-s3cret@host/ Pw-s3cret",
         "--source http://bob:***@host/ ***"},
        {"https://bob:p%40ss-w@host", "p@ss-w p%40ss-w", "*** ***"},
        {"--source=ftp://u:long-one@h/x http://h/a:b@c", "long-one a:b", "*** a:b"},
        {"http://bob:abc@host/", "abc", "abc"},
        {"http://bob@host/ http://host/", "bob host", "bob host"},
    };
    for (const auto& c : cases) {
        Log::reset();
        Log::stderr_level = -1;
        Log::open(dir / "test.log", true);
        Log::ConsoleMessages console;
        keepPasswordsOutOfLog(c.given);
        Log::stream(0, true) << "output: " << c.printed;
        {
            Log::stream raw(0, true);
            raw.write_raw(c.printed, std::strlen(c.printed));
        }
        std::string logged = std::string("output: ") + c.logged + "\n" + c.logged + "\n";
        EXPECT_EQ(logged, Log::summary.str()) << c.given;
        EXPECT_EQ(logged, console.get_text()) << c.given;
        std::string file = readFile(dir / "test.log");
        EXPECT_NE(std::string::npos, file.find("output: " + std::string(c.logged) + "\n")) << c.given << file;
        EXPECT_NE(std::string::npos, file.find("] " + std::string(c.logged) + "\n")) << c.given << file;
    }
}

TEST(SourceUrlSplit, DirAndBaseNames)
{
    struct Case {
        const char* location;
        const char* dir;
        const char* base;
    } cases[] = {
        {"http://h/dir/products.inf3", "http://h/dir/", "products.inf3"},
        {"/srv/dist/products.inf3", "/srv/dist/", "products.inf3"},
        {"products.inf3", "/", "products.inf3"},
        {"/srv/dist/", "/srv/dist/", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(getDirName(c.location), c.dir) << c.location;
        EXPECT_EQ(getBaseName(c.location), c.base) << c.location;
    }
    EXPECT_FALSE(isAbsolutePath(""));
    EXPECT_TRUE(isAbsolutePath("/x"));
    EXPECT_FALSE(isAbsolutePath("http://x/"));
}

} // namespace
