#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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
