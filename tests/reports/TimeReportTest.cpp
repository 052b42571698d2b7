/*
 * Runs TimeReport against temporary directories and compares the qm_action_time.xml it writes.
 * record() fills the public record fields by hand, so write() can be tested without a run, and
 * actions() reads the file back with its timestamps blanked. The tests rely on write() adding one
 * action to a file that is already there. The last test goes the other way: it lets report()
 * derive the component records from a component tree and checks those.
 */
#include <gtest/gtest.h>

#include <string>

#include <boost/regex.hpp>

#include "common/Log.h"
#include "common/fileops.h"
#include "reports/TimeReport.h"
#include "support/DeepXml.h"
#include "support/TempDir.h"

namespace {

class TimeReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::reset();
        Log::stderr_level = -1;
        Log::open(logs.path() + "/test.log", true);
    }
    // TearDown() runs before the members are destroyed, so the log is reset while its directory
    // still exists.
    void TearDown() override { Log::reset(); }

    TimeReport record(std::vector<TimeReport::ReleaseRecord> releases,
                      std::vector<TimeReport::ComponentRecord> components,
                      const std::string& status = "success")
    {
        TimeReport report(dir.path());
        report.releaseRecords = releases;
        report.componentRecords = components;
        report.status = status;
        return report;
    }
    std::string statistics() { return readFile(dir.path() + "/qm_action_time.xml"); }
    // The action elements with their variable timestamp blanked.
    std::string actions()
    {
        // Only a timestamp of eight digits, T and six digits is blanked; one of another shape
        // stays and fails the comparison.
        return boost::regex_replace(statistics(), boost::regex("timestamp=\"\\d{8}T\\d{6}\""),
                                    "timestamp=\"T\"");
    }

    TempDir dir;
    TempDir logs;
};

const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n";

TEST_F(TimeReportTest, RecordsOfEachKindOfRun)
{
    // A single install record gives an empty version, a single up2date record the mode update. Of
    // two upgrade records, 17.9 becomes version and 18.0.10 new_version; when one of the two is an
    // install, only that release is written, as mu_install. Empty from and to values leave their
    // attributes out.
    struct Case {
        const char* what;
        std::vector<TimeReport::ReleaseRecord> releases;
        std::vector<TimeReport::ComponentRecord> components;
        std::string release;
        std::string components_xml;
    } cases[] = {
        {"fresh installation", {{"18.0.2", "install", 1}}, {{"tarvo/web", "I", "", ""}},
         "<release version=\"\" new_version=\"18.0.2\" mode=\"install\" />",
         "        <components>\n            <component name=\"tarvo/web\" mode=\"I\" />\n        </components>\n"},
        {"upgrade", {{"17.9", "upgrade", 3}, {"18.0.10", "upgrade", 3}},
         {{"tarvo/web", "U", "17.9-1", "18.0-2"}, {"tarvo/old", "R", "", ""}},
         "<release version=\"17.9\" new_version=\"18.0.10\" mode=\"upgrade\" />",
         "        <components>\n"
         "            <component name=\"tarvo/web\" mode=\"U\" from=\"17.9-1\" to=\"18.0-2\" />\n"
         "            <component name=\"tarvo/old\" mode=\"R\" />\n        </components>\n"},
        {"components added", {{"18.0", "up2date", 4}}, {{"tarvo/mail", "I", "", ""}},
         "<release version=\"18.0\" mode=\"update\" />",
         "        <components>\n            <component name=\"tarvo/mail\" mode=\"I\" />\n        </components>\n"},
        {"micro-update", {{"17.9", "upgrade", 3}, {"18.0", "install", 1}}, {},
         "<release version=\"18.0\" mode=\"mu_install\" />", "        <components />\n"},
    };
    for (const Case& c : cases) {
        // write() appends, so a file left by the previous case would put a second action into the
        // compared text.
        fileops::remove(dir.path() + "/qm_action_time.xml");
        record(c.releases, c.components).write();
        EXPECT_EQ(declaration + "<reports>\n    <action version=\"1.0.0\" timestamp=\"T\" duration=\"0\" "
                                "status=\"success\">\n        " +
                      c.release + "\n" + c.components_xml + "    </action>\n</reports>\n",
                  actions())
            << c.what;
    }
}

TEST_F(TimeReportTest, RunsAppendAndOddRecordCountsWriteNothing)
{
    record({{"18.0", "install", 1}}, {{"web", "I", "", ""}}).write();
    record({{"18.0", "install", 1}}, {{"web", "I", "", ""}}, "failed").write();
    std::string two = actions();
    EXPECT_NE(std::string::npos, two.find("status=\"success\""));
    EXPECT_NE(std::string::npos, two.find("status=\"failed\""));
    // The first and the last match are the same one, so both actions sit under a single root.
    EXPECT_EQ(two.find("<reports>"), two.rfind("<reports>"));

    // Three releases or none: the file stays as it was.
    EXPECT_THROW(record({{"1", "install", 1}, {"2", "install", 1}, {"3", "install", 1}},
                        {{"web", "I", "", ""}})
                     .write(),
                 std::runtime_error);
    EXPECT_THROW(record({}, {}).write(), std::out_of_range);
    // write() lets its exceptions out, while report() turns the failure into a log line. The file
    // is compared after both.
    TimeReport viaReport = record({}, {});
    viaReport.report(nullptr, nullptr, true);  // logged, never thrown
    EXPECT_EQ(two, actions());
    EXPECT_NE(std::string::npos, readFile(logs.path() + "/test.log")
                                     .find("Unable to save time statistics to file - "));
}

TEST_F(TimeReportTest, UnreadableFileIsMovedAsideNotLost)
{
    std::vector<std::string> unreadables = {"<reports><action"};
    for (const auto& deep : deepXmlTexts("<reports>", "<action>"))
        unreadables.push_back(deep.text);
    for (const std::string& unreadable : unreadables) {
        // Removed in each round, so the .bad file compared below can only come from this round's
        // text.
        fileops::remove(dir.path() + "/qm_action_time.xml.bad");
        writeFile(dir.path() + "/qm_action_time.xml", unreadable);
        record({{"18.0", "install", 1}}, {{"web", "I", "", ""}}).write();
        EXPECT_EQ(unreadable, readFile(dir.path() + "/qm_action_time.xml.bad")) << unreadable.substr(0, 20);
        std::string now = actions();
        // The new file starts over with a readable root and puts this run's action first under it.
        EXPECT_EQ(0u, now.find(declaration + "<reports>\n    <action version=\"1.0.0\"")) << unreadable.substr(0, 20);
    }

    // A missing log directory is no error and creates nothing.
    TimeReport elsewhere(dir.path() + "/missing");
    elsewhere.releaseRecords = {{"18.0", "install", 1}};
    elsewhere.componentRecords = {{"web", "I", "", ""}};
    elsewhere.write();
    EXPECT_FALSE(fileops::exists(dir.path() + "/missing"));
}

}  // namespace

#include "components/ComponentTreeFixture.h"

namespace {

TEST_F(TimeReportTest, ComponentsAreRecordedByWhatTheRunDoesToThem)
{
    TreeFixture tree;
    QmComponent* fresh = tree.top("web", TreeFixture::I);
    fresh->request = REQ_INSTALL;
    QmComponent* upgraded = tree.top("mail", TreeFixture::U);
    upgraded->request = REQ_INSTALL;
    upgraded->installedVersion = "17.9-1";
    upgraded->availableVersion = "18.0-2";
    QmComponent* removed = tree.top("old", TreeFixture::S);
    removed->request = REQ_REMOVE;
    tree.top("kept", TreeFixture::S)->request = REQ_LEAVE;
    tree.releases[0]->selected = true;

    TimeReport report(dir.path());
    report.report(nullptr, &tree.manager, true);
    ASSERT_EQ(3u, report.componentRecords.size()) << readFile(logs.path() + "/test.log");
    EXPECT_EQ("p/web I", report.componentRecords[0].name + " " + report.componentRecords[0].mode);
    EXPECT_EQ("p/mail U 17.9-1 18.0-2", report.componentRecords[1].name + " " + report.componentRecords[1].mode +
                                             " " + report.componentRecords[1].from + " " +
                                             report.componentRecords[1].to);
    EXPECT_EQ("p/old R", report.componentRecords[2].name + " " + report.componentRecords[2].mode);
}

}  // namespace
