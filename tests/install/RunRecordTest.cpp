/*
 * Checks the record an installation run keeps on disk, and the reading of dpkg's audit output. A
 * cut run is played by a RunRecord that goes out of scope without complete; a second object on the
 * same path then loads what was left and plays the next run. The parameters file tests use the
 * list returned by removeParameterFiles to see both what the record named and what was really
 * deleted. The dpkg tests feed fixed text to unfinishedPackagesIn and compare the names or the
 * error.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/error.h"
#include "common/fileops.h"
#include "install/DpkgRepair.h"
#include "install/RunRecord.h"
#include "support/TempDir.h"

namespace {

// What one run leaves is what the next run reads; only a complete run
// removes the record, and only then.
TEST(RunRecordTest, ACutRunIsFoundByTheNextOne)
{
    TempDir dir;
    // The directory in this path does not exist yet, so the run has to make it before it can write
    // the record.
    std::string path = dir / "quintarel/installer-run";
    std::string params = dir / "params";
    dir.write("params", "mail_port=\"2525\"\n");
    {
        // Leaving this scope without complete is the cut. The object stops being the current
        // record, while the file on disk must stay.
        RunRecord cut(path);
        // With no record on disk load gives false, which is how a first run is told from one that
        // follows a cut run.
        EXPECT_FALSE(cut.load());
        cut.begin({{"tarvo", "18.0"}}, {{"tarvo", "mail"}, {"tarvo", "base"}});
        EXPECT_EQ(&cut, RunRecord::current());
        cut.setParameterFiles({params});
        cut.setPhase("post");
    }
    EXPECT_EQ(nullptr, RunRecord::current());
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    // The mask drops the file type bits from st_mode and leaves the permissions, which must be
    // exactly 0600.
    EXPECT_EQ(0600u, st.st_mode & 0777) << "root only";

    RunRecord next(path);
    ASSERT_TRUE(next.load());
    EXPECT_EQ("post", next.getPhase());
    EXPECT_EQ(1u, next.getProducts().count({"tarvo", "18.0"}));
    EXPECT_EQ(2u, next.getComponents().size());
    // The returned list holds the files that were removed, not merely those the record named.
    EXPECT_EQ(std::vector<std::string>{params}, next.removeParameterFiles());
    EXPECT_FALSE(fileops::exists(params));
    // begin adds to what load brought in: mail and base from the cut run plus imap make three.
    next.begin({{"tarvo", "18.0"}}, {{"tarvo", "imap"}});
    EXPECT_EQ(3u, next.getComponents().size()) << "the cut run's components stay to be finished";
    next.complete();
    {
        RunRecord failed(path);
        // The record was taken away by complete above, so there is nothing to load here, and begin
        // has to write a new one even for empty sets.
        failed.load();
        failed.begin({}, {});
    }
    EXPECT_TRUE(fileops::exists(path)) << "a run that did not complete keeps the record";
    {
        RunRecord done(path);
        done.load();
        done.begin({}, {});
        done.complete();
    }
    EXPECT_FALSE(fileops::exists(path));
}

// The record names the parameters files the run has now: setting the list
// replaces it, so a file the run removed is not named any more.
TEST(RunRecordTest, ParameterFilesSetLastAreTheOnesNamed)
{
    typedef std::vector<std::string> names_t;
    // Each inner list is one call of setParameterFiles. In the first case the calls name a and b,
    // then b alone, so the next run may remove only b; in the second an empty list clears the
    // names.
    struct Case {
        std::vector<names_t> set;
        names_t named;
    } cases[] = {
        {{{"a", "b"}, {"b"}}, {"b"}},
        {{{"a"}, {}}, {}},
        {{{"a"}, {"a", "b"}}, {"a", "b"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string path = dir / "record";
        // Both files exist in every case, so whatever the record names can be removed and comes
        // back in the list. That makes the list a true copy of the names, order included.
        dir.write("a", "x=\"1\"\n");
        dir.write("b", "y=\"2\"\n");
        {
            RunRecord cut(path);
            cut.begin({{"tarvo", "18.0"}}, {});
            for (const names_t& files : c.set) {
                names_t paths;
                for (const std::string& name : files)
                    paths.push_back(dir / name);
                cut.setParameterFiles(paths);
            }
        }
        names_t expected;
        for (const std::string& name : c.named)
            expected.push_back(dir / name);
        RunRecord next(path);
        ASSERT_TRUE(next.load());
        EXPECT_EQ(expected, next.removeParameterFiles());
    }
}

// A parameters file swapped for a link or a directory is not removed.
TEST(RunRecordTest, OnlyRegularParameterFilesAreRemoved)
{
    TempDir dir;
    std::string path = dir / "record";
    dir.write("target", "kept");
    // The link leads to an existing regular file, so a test of the file type that follows links
    // would be fooled by it.
    ASSERT_EQ(0, ::symlink((dir / "target").c_str(), (dir / "link").c_str()));
    fileops::create_directory(dir / "directory");
    {
        RunRecord cut(path);
        cut.begin({}, {});
        // The missing file belongs here too: it is passed over without an error and not reported
        // as removed.
        cut.setParameterFiles({dir / "link", dir / "directory", dir / "missing"});
    }
    RunRecord next(path);
    ASSERT_TRUE(next.load());
    EXPECT_TRUE(next.removeParameterFiles().empty());
    EXPECT_TRUE(fileops::exists(dir / "target"));
    EXPECT_TRUE(fileops::exists(dir / "directory"));
}

// Root never removes through a link, wherever on the path it stands.
TEST(RunRecordTest, ParameterFilesAreNeverRemovedThroughALink)
{
    TempDir dir;
    for (const char* sub : {"elsewhere", "elsewhere/sub", "real", "real/sub"})
        fileops::create_directory(dir / sub);
    dir.write("elsewhere/sub/params", "kept");
    dir.write("real/sub/params", "gone");
    // The links stand at three depths: a directory near the top of the path, the direct parent,
    // and the file itself. The last one is relative, so it leads to sub/params below elsewhere.
    ASSERT_EQ(0, ::symlink((dir / "elsewhere").c_str(), (dir / "linked-top").c_str()));
    ASSERT_EQ(0, ::symlink((dir / "elsewhere/sub").c_str(), (dir / "real/linked-parent").c_str()));
    ASSERT_EQ(0, ::symlink("sub/params", (dir / "elsewhere/linked-file").c_str()));
    // The fourth path treats a regular file as a directory and must fail without harm to that
    // file. The last path has no link in it and shows that refusing the others does not stop the
    // removal of a proper file.
    const struct {
        std::string listed;
        bool removed;
    } cases[] = {
        {dir / "real/linked-parent/params", false},
        {dir / "linked-top/sub/params", false},
        {dir / "elsewhere/linked-file", false},
        {dir / "real/sub/params/under-a-file", false},
        {dir / "real/sub/params", true},
    };
    std::string path = dir / "record";
    {
        RunRecord cut(path);
        cut.begin({}, {});
        std::vector<std::string> files;
        for (const auto& c : cases)
            files.push_back(c.listed);
        cut.setParameterFiles(files);
    }
    RunRecord next(path);
    ASSERT_TRUE(next.load());
    std::vector<std::string> removed = next.removeParameterFiles();
    // Each path is searched for in the result, so this test does not depend on the order of the
    // list.
    for (const auto& c : cases)
        EXPECT_EQ(c.removed, std::find(removed.begin(), removed.end(), c.listed) != removed.end()) << c.listed;
    // The first three paths all lead to this one file, so its survival shows that none of the
    // links was followed.
    EXPECT_TRUE(fileops::exists(dir / "elsewhere/sub/params"));
    EXPECT_FALSE(fileops::exists(dir / "real/sub/params"));
}

// What is read is what is written back: a record with CR LF line ends
// keeps every line.
TEST(RunRecordTest, LinesEndingInCarriageReturnAreKept)
{
    TempDir dir;
    // The line ends are mixed on purpose: the third line ends in LF alone. A carriage return kept
    // in a value would give "post\r" or "base\r", and the lookups below would miss.
    std::string path = dir.write("record", "product=tarvo 18.0\r\ncomponent=tarvo base\r\ncomponent=tarvo mail\n"
                                           "phase=post\r\nfile=" + dir / "params" + "\r\n");
    dir.write("params", "");
    {
        RunRecord next(path);
        ASSERT_TRUE(next.load());
        EXPECT_EQ("post", next.getPhase());
        EXPECT_EQ(1u, next.getProducts().count({"tarvo", "18.0"}));
        EXPECT_EQ(1u, next.getComponents().count({"tarvo", "base"}));
        EXPECT_EQ(std::vector<std::string>{dir / "params"}, next.removeParameterFiles());
        // Empty sets add nothing, so this writes back just what was loaded; the object below then
        // reads the result, with both components and the one product.
        next.begin({}, {});
    }
    RunRecord again(path);
    ASSERT_TRUE(again.load());
    EXPECT_EQ(2u, again.getComponents().size()) << readFile(path);
    EXPECT_EQ(1u, again.getProducts().size());
}

TEST(RunRecordTest, BeginFailsBeforeAnythingChanges)
{
    TempDir dir;
    dir.write("file", "");
    // The parent of the record's path is a regular file, so no directory can be made there. begin
    // must throw then, and not let the run go on without a record.
    RunRecord record(dir / "file/installer-run");
    EXPECT_ANY_THROW(record.begin({{"tarvo", "18.0"}}, {}));
}

TEST(DpkgAuditTest, NamesThePackagesDpkgLeftUnfinished)
{
    // Package lines start with a blank and the name ends at the next one; the explaining lines
    // start in the first column. In the last case tarvo-core is listed in both sections and
    // reported once, while tarvo-core:amd64 counts as a name of its own.
    const struct {
        const char* output;
        std::vector<std::string> names;
    } cases[] = {
        {"", {}},
        {"The following packages are only half configured, probably due to problems\n"
         "configuring them the first time.  The configuration should be retried using\n"
         "dpkg --configure <package> or the configure menu option in dselect:\n"
         " tarvo-core           Tarvo core\n"
         " tarvo-mail           (no description available)\n",
         {"tarvo-core", "tarvo-mail"}},
        {"The following packages are in a mess due to serious problems during\n"
         "installation.  They must be reinstalled for them (and any packages\n"
         "that depend on them) to function properly:\n"
         " tarvo-core           Tarvo core\n\n"
         "The following packages have been unpacked but not yet configured.\n"
         " tarvo-core:amd64     Tarvo core\n"
         " tarvo-core           again\n",
         {"tarvo-core", "tarvo-core:amd64"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.names, unfinishedPackagesIn(c.output)) << c.output;
}

TEST(DpkgAuditTest, RefusesWhatCannotBeAPackageName)
{
    // The control character stays part of the name and makes it invalid. The error shows it in
    // readable form: a carriage return as backslash r, a tab as backslash x09.
    const struct {
        const char* output;
        const char* shown;
    } cases[] = {
        {"The following packages are in a mess:\r\n tarvo-core\r\n", "tarvo-core\\r"},
        {" \ttarvo-core   Tarvo core\n", "\\x09tarvo-core"},
    };
    for (const auto& c : cases) {
        // Stays empty when nothing is thrown, so the comparison below also fails if a bad name is
        // accepted.
        std::string text;
        try {
            unfinishedPackagesIn(c.output);
        } catch (error& e) {
            text = e.getText();
        }
        EXPECT_EQ(std::string("The output of dpkg --audit names the package '") + c.shown +
                      "', which cannot be a package name.\n",
                  text)
            << c.output;
    }
}

}  // namespace
