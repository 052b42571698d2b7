#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <tinyxml.h>

#include "common/Lock.h"
#include "common/Log.h"
#include "common/Progress.h"
#include "reports/AddSourceTypesReporter.h"
#include "reports/AddSourcesReporter.h"
#include "reports/Reporter.h"
#include "reports/StatusReporter.h"
#include "messages/Messages.h"
#include "support/ForkedChild.h"
#include "support/TempDir.h"

namespace {

const std::string DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";

// Standard error of the code under test, as text.
class StderrCapture {
public:
    StderrCapture() : old(std::cerr.rdbuf(buffer.rdbuf())) {}
    ~StderrCapture() { std::cerr.rdbuf(old); }
    std::string text() const { return buffer.str(); }

private:
    std::ostringstream buffer;
    std::streambuf* old;
};

class ReporterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        xmlOutput = false;
        xmlStatusPrefix.clear();
    }
    void TearDown() override
    {
        xmlOutput = false;
        xmlStatusPrefix.clear();
    }

    static std::string put(const Reporter& r)
    {
        std::ostringstream out;
        r.put(out);
        return out.str();
    }
};

TEST_F(ReporterTest, TextAndXmlFormsOfEachStatus)
{
    const struct {
        int status;
        const char* message;
        const char* errorClass;
        const char* prefix;
        const char* text;
        const char* xml;
    } cases[] = {
        {0, "", "", "", "\n\n", "<quillomat status=\"ok\" />"},
        {1, "x", "internal", "", "\nERROR: x\n",
         "<quillomat status=\"error\" error_message=\"x\" error_class=\"internal\" />"},
        // The class is written only together with a message.
        {1, "", "internal", "", "\nERROR: \n", "<quillomat status=\"error\" />"},
        {2, "w", "", "", "\nBUSY: w\n", "<quillomat status=\"busy\" error_message=\"w\" />"},
        {2, "w", "", "query_", "\nBUSY: w\n",
         "<quillomat status=\"query_busy\" error_message=\"w\" />"},
        {1, "e", "user", "install_", "\nERROR: e\n",
         "<quillomat status=\"install_error\" error_message=\"e\" error_class=\"user\" />"},
        // Line breaks and markup of a report stay inside the attribute (TinyXML
        // quotes a value holding '"' with apostrophes).
        {1, "a\nb <&>\"", "", "", "\nERROR: a\nb <&>\"\n",
         "<quillomat status=\"error\" error_message='a&#x0A;b &lt;&amp;&gt;&quot;' />"},
    };
    for (const auto& c : cases) {
        Reporter r(c.status, c.message, c.errorClass);
        xmlStatusPrefix = c.prefix;
        xmlOutput = false;
        EXPECT_EQ(c.text, put(r)) << c.message;
        xmlOutput = true;
        StderrCapture err;
        EXPECT_EQ(DECL + c.xml + "\n", put(r)) << c.message;
        // An error is visible on standard error too.
        EXPECT_EQ(c.status == 1 ? std::string("ERROR: ") + c.message + "\n" : "", err.text());
    }
}

TEST_F(ReporterTest, BodyIsCopiedIntoTheDocument)
{
    std::ostringstream out;
    {
        std::unique_ptr<TiXmlElement> body(new TiXmlElement("data"));
        body->SetAttribute("secret", "abc");
        Reporter(0, "launched", "").writeXml(out, body.get());
        body->SetAttribute("secret", "changed");
    }
    EXPECT_EQ(DECL + "<quillomat status=\"ok\" error_message=\"launched\"><data secret=\"abc\" />"
                     "</quillomat>\n",
              out.str());
}

TEST_F(ReporterTest, SourceListings)
{
    std::vector<AddSourcesReporter::Source> sources = {
        {"repomd", 5, "http://mirror/"},
        {"sixteen-chars-xx", 999, "/srv/repo"},
        {"repomd", 1, "ftp://op:s3cret@host/r"},
    };
    AddSourcesReporter list(0, "", "", &sources);
    EXPECT_EQ("Type            Priority        URL             \n"
              "repomd          5               http://mirror/  \n"
              "sixteen-chars-xx999             /srv/repo       \n"
              "repomd          1               ftp://op:***@host/r\n",
              put(list));
    AddSourceTypesReporter types(0, "", "");
    std::ostringstream text;
    types.putFor(text, "CentOS");
    EXPECT_EQ("Typename        Type of URL     Authentification    \n"
              "repomd          network         possible            \n"
              "directory       local           impossible          \n",
              text.str());
    std::ostringstream debianText;
    types.putFor(debianText, "Ubuntu");
    EXPECT_EQ("Typename        Type of URL     Authentification    \n", debianText.str());

    xmlOutput = true;
    EXPECT_EQ(DECL + "<quillomat status=\"ok\"><sources><source type=\"repomd\" priority=\"5\" "
                     "url=\"http://mirror/\" /><source type=\"sixteen-chars-xx\" priority=\"999\" "
                     "url=\"/srv/repo\" /><source type=\"repomd\" priority=\"1\" "
                     "url=\"ftp://op:***@host/r\" /></sources></quillomat>\n",
              put(list));
    std::ostringstream debianXml;
    types.putFor(debianXml, "Debian");
    EXPECT_EQ(DECL + "<quillomat status=\"ok\"><sources /></quillomat>\n", debianXml.str());
    AddSourcesReporter none(0, "", "", nullptr);
    EXPECT_THROW(put(none), error);
}

// A key of this test process alone, never the installer's segment.
int freshKey()
{
    static int serial = 0;
    for (;;) {
        int key = 0x5B000000 | ((::getpid() & 0xFFFF) << 8) | (serial++ & 0xFF);
        if (::shmget(key, 0, 0) < 0)
            return key;
    }
}

class StatusReporterTest : public ReporterTest {
protected:
    void SetUp() override
    {
        ReporterTest::SetUp();
        Log::reset();
        Log::stderr_level = -1;
        key = freshKey();
        lockPath = dir / "installer.lock";
    }
    void TearDown() override
    {
        int id = ::shmget(key, 0, 0);
        if (id >= 0)
            ::shmctl(id, IPC_RMID, nullptr);
        Log::reset();
        ReporterTest::TearDown();
    }
    std::string status(int code, const std::string& text)
    {
        return put(StatusReporter(code, text, "", key, lockPath));
    }

    TempDir dir;
    int key = 0;
    std::string lockPath;
};

TEST_F(StatusReporterTest, IdleRecordShowsTheStatusAlone)
{
    EXPECT_EQ("\nTarvo Installer is not running.\n\n", status(0, "Tarvo Installer is not running."));
    xmlOutput = true;
    xmlStatusPrefix = "query_";
    EXPECT_EQ(DECL + "<quillomat status=\"query_ok\" error_message=\"idle\"><progress>"
                     "<stage stage=\"0\" stage_n=\"0\" id=\"\" title=\"\" />"
                     "<step step=\"0\" step_n=\"0\" id=\"\" title=\"\" /></progress></quillomat>\n",
              status(0, "idle"));
}

TEST_F(StatusReporterTest, RunningAndEndedRunsShowTheirProgress)
{
    // The run holds the installer lock, as a running installer does.
    std::string path = lockPath;
    std::unique_ptr<ForkedChild> run(new ForkedChild([path](ForkedChild& self) {
        Lock lock(0, false, path);
        self.send('l');
        self.expect('q', 60000);
        return 0;
    }));
    ASSERT_TRUE(run->expect('l'));
    Progress progress(key, lockPath);
    progress.stage(2, 5);
    progress.step("checking_deps", "Checking <deps>");
    {
        ProgressShm shm(key, lockPath);
        std::strcpy(shm.data()->stage_title, "Resolving");
    }
    EXPECT_EQ("\nBUSY: locked\n\n"
              "Overall progress: 2/4: - Resolving\n"
              "Current step: 1/5: - Checking <deps>\n",
              status(2, "locked"));

    progress.fail("no space\nleft");
    EXPECT_EQ("\nBUSY: locked\n\nQuillomat failed: no space\nleft\n\n"
              "Overall progress: 2/4: - Resolving\n"
              "Current step: 1/5: - Checking <deps>\n",
              status(2, "locked"));
    xmlOutput = true;
    EXPECT_EQ(DECL + "<quillomat status=\"busy\" error_message=\"locked\">"
                     "<progress finished=\"true\" failed=\"true\"><error>no space&#x0A;left</error>"
                     "<stage stage=\"2\" stage_n=\"4\" id=\"resolv\" title=\"Resolving\" />"
                     "<step step=\"1\" step_n=\"5\" id=\"checking_deps\" title=\"Checking &lt;deps&gt;\" />"
                     "</progress></quillomat>\n",
              status(2, "locked"));

    xmlOutput = false;
    progress.finish();
    std::string finished = status(0, "idle");
    EXPECT_EQ(0u, finished.find("\nidle\n\nQuillomat finished. \n\nOverall progress: "))
        << finished;

    // A run killed on its way: its lock is gone, its record never finished.
    progress.stage(4, 1);
    run->send('q');
    run->wait();
    std::string gone = status(0, "idle");
    EXPECT_EQ(0u, gone.find("\nidle\n\nQuillomat failed: " + Messages().getMessage("status_run_ended_unfinished")))
        << gone;
}

}  // namespace
