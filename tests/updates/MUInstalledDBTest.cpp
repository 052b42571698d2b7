/*
 * Checks how the database of installed micro-updates is loaded, changed and saved. setInstalled()
 * and addProduct() change the records in memory, flush() writes them to an XML file and a one-line
 * summary, and a newly constructed object reads the XML back. The tests pass explicit paths inside
 * a temporary directory instead of using the shared instance, and open the database again to see
 * what really reached the disk. Further tests cover damaged files, failed saves and the parsing of
 * installation times.
 */
#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "MicroUpdateFixture.h"
#include "common/LogCapture.h"
#include "common/error.h"
#include "common/fileops.h"
#include "support/TempDir.h"
#include "updates/MUInstalledDB.h"
#include "updates/MicroUpdatePatch.h"

namespace pt = boost::posix_time;

namespace {

class MUInstalledDBTest : public ::testing::Test {
protected:
    TempDir home;
    LogCapture log;
    std::string dbFile = home / ".quillomat/microupdates.xml";
    std::string summary = home / "var/quintarel/installed-patches";

    // Each call loads from the disk again, so a second call sees what was flushed and not what
    // another object still holds in memory.
    std::unique_ptr<MUInstalledDB> open() { return std::unique_ptr<MUInstalledDB>(new MUInstalledDB(dbFile, summary)); }
    // Called repeatedly by the test of broken files, so the directory may exist already.
    void storedFile(const std::string& xml)
    {
        fileops::create_directory(home / ".quillomat");
        home.write(".quillomat/microupdates.xml", xml);
    }
};

// The timestamp follows from the version, 24 giving "ts24", so a test can work out the value to
// expect.
MUPatch patch(const std::string& version, const std::string& productVersion = "11.5.30")
{
    return MUPatch("tarvo", productVersion, version, "ts" + version, false, false, "");
}

TEST_F(MUInstalledDBTest, FirstPatchCreatesBothFiles)
{
    auto db = open();
    // Without a change flush() must not even create the directory.
    db->flush();
    EXPECT_FALSE(fileops::exists(home / ".quillomat")) << "nothing changed, nothing written";

    MUPatch p = patch("24");
    db->setInstalled(p);
    db->flush();
    EXPECT_FALSE(db->isChanged());
    std::string xml = readFile(dbFile);
    // The comparison stops before the installation time, which differs from run to run.
    EXPECT_EQ(0u, xml.find("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<patches>\n"
                           "    <product id=\"tarvo\" version=\"11.5.30\" installed-at=\""))
        << xml;
    EXPECT_NE(std::string::npos, xml.find("\">\n        <patch version=\"24\" timestamp=\"ts24\" installed-at=\""));
    EXPECT_EQ(0600, modeOf(dbFile));
    // The summary has no line break at its end.
    EXPECT_EQ("tarvo-11.5.30-24", readFile(summary));

    // What was saved reads back.
    auto again = open();
    ASSERT_NE(nullptr, again->lastInstalled("tarvo", "11.5.30"));
    EXPECT_EQ("24", again->lastInstalled("tarvo", "11.5.30")->version.toString());
    EXPECT_EQ("ts24", again->lastInstalled("tarvo", "11.5.30")->timestamp);
    // The time was set by setInstalled() and survived the round trip as a real time.
    EXPECT_FALSE(again->lastInstalled("tarvo", "11.5.30")->installedAt.is_special());
}

// A run killed while it saved the database left a temporary copy beside
// it: the next run's database removes it.
TEST_F(MUInstalledDBTest, TemporaryLeftByAKilledSaveIsRemoved)
{
    storedFile("<patches/>\n");
    // The name is that of the database plus a dot and six characters. The constructor removes the
    // file, with no flush() needed.
    std::string left = home.write(".quillomat/microupdates.xml.Q1w2E3", "<patches>");
    auto db = open();
    EXPECT_FALSE(fileops::exists(left));
    EXPECT_TRUE(fileops::exists(dbFile));
}

// Patches loaded from the file are kept and saved again until setInstalled() is called for their
// product version; from then on the new patch stands alone.
TEST_F(MUInstalledDBTest, LoadedPatchesStayUntilTheNextSetInstalled)
{
    // Holds the awkward cases: a version with a release part, a missing and an unreadable time,
    // and the same product version in two elements.
    storedFile("<patches><product id=\"tarvo\" version=\"11.5.30\" installed-at=\"20260101T101010\">"
               "<patch version=\"1\" timestamp=\"a\" installed-at=\"20260102T000000\"/>"
               "<patch version=\"2-3\" timestamp=\"b\"/>"
               "<patch version=\"3\" timestamp=\"c\" installed-at=\"bogus\"/></product>"
               "<product id=\"tarvo\" version=\"11.5.30\" installed-at=\"20990101T000000\">"
               "<patch version=\"4\"/></product>"
               "<product id=\"other\" version=\"1.0\"/></patches>");
    auto db = open();
    ASSERT_EQ(2u, db->records().size()) << "two elements of one product version make one record";
    // The merged record keeps the time of its first element, not the 2099 of the second.
    EXPECT_EQ(pt::from_iso_string("20260101T101010"), db->productInstalledAt("tarvo", "11.5.30"));
    EXPECT_EQ("4", db->lastInstalled("tarvo", "11.5.30")->version.toString());
    // The product version is known but has no patches, which gives null just as an unknown one
    // does.
    EXPECT_EQ(nullptr, db->lastInstalled("other", "1.0"));

    // Also serves as the change without which flush() would write nothing.
    db->addProduct("tarvo", "0.9");  // an older version: left out of the files
    db->flush();
    std::string xml = readFile(dbFile);
    EXPECT_NE(std::string::npos, xml.find("<patch version=\"2\" timestamp=\"b\" installed-at=\"not-a-date-time\" />"))
        << "release part dropped, missing time written back: " << xml;
    EXPECT_NE(std::string::npos, xml.find("<product id=\"other\" version=\"1.0\" installed-at=\"not-a-date-time\" />"));
    EXPECT_EQ(std::string::npos, xml.find("0.9"));
    // Patches of both merged elements are listed, separated by spaces and without release parts.
    EXPECT_EQ("tarvo-11.5.30-1 tarvo-11.5.30-2 tarvo-11.5.30-3 tarvo-11.5.30-4", readFile(summary));

    MUPatch p = patch("5");
    db->setInstalled(p);
    db->flush();
    // Patches 1 to 4 are gone from the summary, and the next line checks the same for the
    // database.
    EXPECT_EQ("tarvo-11.5.30-5", readFile(summary));
    EXPECT_EQ(1u, open()->records().front().patches.size());
}

// The newer product version wins whichever was recorded first. Versions are compared as versions
// and not as text, so 12.0 and 12.00 are equal.
TEST_F(MUInstalledDBTest, OnlyTheNewestProductVersionIsSaved)
{
    struct Case {
        const char* first;
        const char* second;
        const char* saved;
    } cases[] = {
        {"11.5.30", "12.0.1", "12.0.1"},
        {"12.0.1", "11.5.30", "12.0.1"},
        {"12.0", "12.00", "12.0"},  // equal versions: the first record
    };
    for (const Case& c : cases) {
        auto db = open();
        MUPatch a = patch("1", c.first);
        MUPatch b = patch("2", c.second);
        db->setInstalled(a);
        db->setInstalled(b);
        db->flush();
        std::string saved = readFile(summary);
        // The first record holds patch 1 and the second patch 2, so the number tells which one was
        // saved. Comparing through std::string compares the text rather than two pointers.
        EXPECT_EQ(std::string("tarvo-") + c.saved + "-" + (c.saved == std::string(c.first) ? "1" : "2"), saved)
            << c.first << " then " << c.second;
        // Otherwise the next row would load the products of this one.
        fileops::remove(dbFile);
    }
}

// With patch 5 recorded, patch 3 counts as installed but not exactly, and patch 7 does not. A
// record says nothing about another product version, so 5 for 11.5.31 is not installed.
TEST_F(MUInstalledDBTest, InstalledMeansThisOrANewerVersion)
{
    storedFile("<patches><product id=\"tarvo\" version=\"11.5.30\"><patch version=\"5\"/></product></patches>");
    auto db = open();
    struct Case {
        const char* version;
        const char* productVersion;
        bool installed;
        bool exactly;
    } cases[] = {
        {"3", "11.5.30", true, false},
        {"5", "11.5.30", true, true},
        {"7", "11.5.30", false, false},
        {"5", "11.5.31", false, false},
    };
    for (const Case& c : cases) {
        auto p = std::make_shared<MUPatch>("tarvo", c.productVersion, c.version, "", false, false, "");
        EXPECT_EQ(c.installed, db->isInstalled(p)) << c.version << " of " << c.productVersion;
        EXPECT_EQ(c.exactly, db->isInstalledExactly(p)) << c.version << " of " << c.productVersion;
    }
}

TEST_F(MUInstalledDBTest, ReleaseWithAnEpochHasOneRecord)
{
    // The manager records the release by its version part, a patch list
    // may name it with its epoch, and the listings ask with the epoch.
    auto db = open();
    // True means that a record was added. The same call with the epoch returns false below,
    // because it finds this record.
    EXPECT_TRUE(db->addProduct("tarvo", "18.0"));
    MUPatch p = patch("3", "1:18.0");
    db->setInstalled(p);
    EXPECT_FALSE(db->addProduct("tarvo", "1:18.0"));
    for (const char* asked : {"18.0", "1:18.0"}) {
        ASSERT_NE(nullptr, db->lastInstalled("tarvo", asked)) << asked;
        EXPECT_EQ("3", db->lastInstalled("tarvo", asked)->version.toString()) << asked;
    }
    EXPECT_EQ(1u, db->records().size());
    // Another version, which must not match the record of 18.0.
    EXPECT_EQ(nullptr, db->lastInstalled("tarvo", "2:18.1"));
    db->flush();
    EXPECT_EQ("tarvo-18.0-3", readFile(summary));
    // The match with the epoch also has to hold for a record loaded from the file.
    EXPECT_TRUE(open()->isInstalledExactly(std::make_shared<MUPatch>("tarvo", "1:18.0", "3", "", false, false, "")));
}

TEST_F(MUInstalledDBTest, BrokenFileRaisesFromTheConstructor)
{
    // Well-formed XML, refused because a patch needs a version.
    storedFile("<patches><product id=\"tarvo\" version=\"1\"><patch/></product></patches>");
    EXPECT_THROW(open(), error) << "a patch without a version";
    // A wrong root element, an empty file and XML that breaks off.
    for (const char* broken : {"<other/>", "", "<patches><product id=\"tarvo\""}) {
        storedFile(broken);
        try {
            open();
            ADD_FAILURE() << "loaded: " << broken;
        } catch (const error& e) {
            // The message has to contain the path, so that the user knows which file to repair.
            EXPECT_NE(std::string::npos, e.getText().find(dbFile)) << "the file is not named: " << e.getText();
        }
    }
}

// Patch versions are bytes from a patch list: whatever they hold, the saved
// file loads again with the same values.
TEST_F(MUInstalledDBTest, EveryVersionReadsBackAsSaved)
{
    // The bytes \xe9 and \xff are not valid UTF-8 here, while \xc3\xa9 is. XML 1.0 does not allow
    // the character \x01, and the last version also holds characters that need escaping.
    for (const std::string& version : {std::string("24"), std::string("1.0\xe9"), std::string("2\xff"),
                                      std::string("3\xc3\xa9"), std::string("4\x01<&\"")}) {
        {
            auto db = open();
            MUPatch p = patch(version);
            db->setInstalled(p);
            db->flush();
        }
        // Opened after the first object is gone, so the values can come from the file alone.
        // Patches of earlier rounds are still in that file when each new one is recorded.
        auto db = open();
        const MUInstalledDB::InstalledPatch* last = db->lastInstalled("tarvo", "11.5.30");
        ASSERT_NE(nullptr, last) << version;
        EXPECT_EQ(version, last->version.getVersionString());
        EXPECT_EQ("ts" + version, last->timestamp);
    }
}

// A failed save loses nothing: the changes stay in memory, and the same object can save them once
// the cause is gone.
TEST_F(MUInstalledDBTest, DirectoryThatIsAFileKeepsTheChangesPending)
{
    home.write(".quillomat", "not a directory");
    auto db = open();
    MUPatch p = patch("24");
    // Succeeds despite the blocked directory, because the disk is not written until flush().
    db->setInstalled(p);
    try {
        db->flush();
        FAIL() << "the save reported success";
    } catch (const error& e) {
        EXPECT_EQ(ERR_SYSTEM, e.e_class);
        EXPECT_NE(std::string::npos, e.getText().find(" exists, but it is not directory"));
    }
    EXPECT_TRUE(log.has("ERROR: path " + home / ".quillomat" + " exists, but it is not directory"));
    EXPECT_TRUE(db->isChanged());

    fileops::remove(home / ".quillomat");
    // No second setInstalled() is needed; the pending change is written now.
    db->flush();
    EXPECT_FALSE(db->isChanged());
    EXPECT_NE(std::string::npos, readFile(dbFile).find("<patch version=\"24\""));
}

TEST_F(MUInstalledDBTest, SummaryIsReplacedNotRewritten)
{
    fileops::create_directory(home / "var/quintarel");
    home.write("var/quintarel/installed-patches", "old");
    // A reader holding the old file keeps seeing a whole old line.
    ASSERT_EQ(0, ::link(summary.c_str(), (home / "reader").c_str()));
    auto db = open();
    MUPatch p = patch("24");
    db->setInstalled(p);
    db->flush();
    EXPECT_EQ("tarvo-11.5.30-24", readFile(summary));
    EXPECT_EQ("old", readFile(home / "reader"));
    // Requires at least read and write for the owner and read for the others; further bits are
    // ignored. A mode of 0600 would fail.
    EXPECT_EQ(0644, modeOf(summary) & 0644);
}

// The summary is secondary: failing to write it is logged and not thrown, and does not leave the
// database marked as changed.
TEST_F(MUInstalledDBTest, FailedSummaryIsReportedAndTheDatabaseStillSaved)
{
    fileops::create_directory(summary);  // cannot be replaced by a file
    auto db = open();
    MUPatch p = patch("24");
    db->setInstalled(p);
    db->flush();
    EXPECT_TRUE(log.has("Unable to save installed patches summary: ")) << log.text();
    EXPECT_TRUE(fileops::exists(dbFile));
    EXPECT_FALSE(db->isChanged());
}

// A full file system: the save is an error, and the database that was
// there stays whole, with no temporary file beside it.
TEST(MUInstalledDBSandboxedTest, FullDiskKeepsTheOldDatabase)
{
    TempDir home;
    // A file system this small can be filled without touching the real disk. Mounting needs the
    // privileges of root.
    ASSERT_EQ(0, std::system(("mount -t tmpfs -o size=64k tarvo-full " + home.path()).c_str()));
    std::string dbFile = home / "microupdates.xml";
    {
        // The first save has to succeed, as it provides the old database that must survive.
        MUInstalledDB db(dbFile, home / "installed-patches");
        MUPatch p = patch("24");
        db.setInstalled(p);
        db.flush();
    }
    std::string before = readFile(dbFile);
    // Asks for far more than fits, so it stops when the space runs out. Its failure is expected
    // and the result is ignored.
    std::system(("head -c 1M /dev/zero >" + home / "filler" + " 2>/dev/null").c_str());
    {
        MUInstalledDB db(dbFile, home / "installed-patches");
        MUPatch p = patch("25");
        db.setInstalled(p);
        EXPECT_THROW(db.flush(), error);
        EXPECT_TRUE(db.isChanged());
    }
    EXPECT_EQ(before, readFile(dbFile));
    // The three names are the database, the summary and the filler.
    EXPECT_EQ(0, std::system(("test $(ls " + home.path() + " | wc -l) -eq 3").c_str()))
        << "a temporary file was left";
    // Has to happen before home goes out of scope, since the file system is mounted on that
    // directory.
    std::system(("umount " + home.path()).c_str());
}

// Date and time are both required, with an optional fraction of up to six digits after a point or
// a comma: ".5" becomes 500000 microseconds, and seven digits are refused. Bad input, such as 30
// February, gives not-a-date-time and no exception.
TEST(ParseInstalledAt, ReadsTheIsoBasicForm)
{
    struct Case {
        const char* text;
        const char* expected;  // ISO text, or empty for not-a-date-time
    } cases[] = {
        {"20260316T101112", "20260316T101112"},
        {"20260316T101112.5", "20260316T101112.500000"},
        {"20260316T101112,123456", "20260316T101112.123456"},
        {"20260316", ""},
        {"20260316T", ""},
        {"2026031xT101112", ""},
        {"20260230T101112", ""},
        {"20260316T10111", ""},
        {"20260316T101112.1234567", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        pt::ptime t = parseInstalledAt(c.text);
        // True for a non-empty expected text.
        if (*c.expected)
            EXPECT_EQ(c.expected, pt::to_iso_string(t)) << c.text;
        else
            EXPECT_TRUE(t.is_not_a_date_time()) << c.text;
    }
}

}  // namespace
