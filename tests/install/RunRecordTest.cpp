#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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
    std::string path = dir / "quintarel/installer-run";
    std::string params = dir / "params";
    dir.write("params", "mail_port=\"2525\"\n");
    {
        RunRecord cut(path);
        EXPECT_FALSE(cut.load());
        cut.begin({{"tarvo", "18.0"}}, {{"tarvo", "mail"}, {"tarvo", "base"}});
        EXPECT_EQ(&cut, RunRecord::current());
        cut.setParameterFiles({params});
        cut.setPhase("post");
    }
    EXPECT_EQ(nullptr, RunRecord::current());
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777) << "root only";

    RunRecord next(path);
    ASSERT_TRUE(next.load());
    EXPECT_EQ("post", next.getPhase());
    EXPECT_EQ(1u, next.getProducts().count({"tarvo", "18.0"}));
    EXPECT_EQ(2u, next.getComponents().size());
    EXPECT_EQ(std::vector<std::string>{params}, next.removeParameterFiles());
    EXPECT_FALSE(fileops::exists(params));
    next.begin({{"tarvo", "18.0"}}, {{"tarvo", "imap"}});
    EXPECT_EQ(3u, next.getComponents().size()) << "the cut run's components stay to be finished";
    next.complete();
    {
        RunRecord failed(path);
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

// A parameters file swapped for a link or a directory is not removed.
TEST(RunRecordTest, OnlyRegularParameterFilesAreRemoved)
{
    TempDir dir;
    std::string path = dir / "record";
    dir.write("target", "kept");
    ASSERT_EQ(0, ::symlink((dir / "target").c_str(), (dir / "link").c_str()));
    fileops::create_directory(dir / "directory");
    {
        RunRecord cut(path);
        cut.begin({}, {});
        cut.setParameterFiles({dir / "link", dir / "directory", dir / "missing"});
    }
    RunRecord next(path);
    ASSERT_TRUE(next.load());
    EXPECT_TRUE(next.removeParameterFiles().empty());
    EXPECT_TRUE(fileops::exists(dir / "target"));
    EXPECT_TRUE(fileops::exists(dir / "directory"));
}

TEST(RunRecordTest, BeginFailsBeforeAnythingChanges)
{
    TempDir dir;
    dir.write("file", "");
    RunRecord record(dir / "file/installer-run");
    EXPECT_ANY_THROW(record.begin({{"tarvo", "18.0"}}, {}));
}

TEST(DpkgAuditTest, NamesThePackagesDpkgLeftUnfinished)
{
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
    const struct {
        const char* output;
        const char* shown;
    } cases[] = {
        {"The following packages are in a mess:\r\n tarvo-core\r\n", "tarvo-core\\r"},
        {" \ttarvo-core   Tarvo core\n", "\\x09tarvo-core"},
    };
    for (const auto& c : cases) {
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
