/*
 * Runs the items of a micro-update, shell commands and file replacements, first on their own and
 * then inside a whole patch. Most tests build an item, call prepare() and then apply(), and judge
 * the result by the item's status, the captured log and the files left in a temporary tree.
 * Replaced files collect in the static MUEntityFile::patchedFiles, which outlives a test, so the
 * fixture empties it first. The patch tests add a home directory of their own, so that the
 * installed-patches database they read and write is not the real one.
 */
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "MicroUpdateFixture.h"
#include "common/LogCapture.h"
#include "common/error.h"
#include "updates/MUEntityCmd.h"
#include "updates/MUEntityFile.h"
#include "updates/MUInstalledDB.h"
#include "updates/MicroUpdatePatch.h"

namespace {

// The exit status alone decides between APPLIED and FAILED. Output on stderr adds a warning but
// does not fail the item, and an empty command counts as applied.
TEST(MUEntityCmd, JudgedByExitStatus)
{
    struct Case {
        const char* cmd;
        int status;
        // Expected when the command fails or writes to stderr: "echo careful >&2" exits with 0 and
        // still warns.
        bool warned;
    } cases[] = {
        {"true", MUEntity::APPLIED, false},
        {"", MUEntity::APPLIED, false},
        {"exit 1", MUEntity::FAILED, true},
        {"echo careful >&2", MUEntity::APPLIED, true},
        {"echo broken >&2; exit 3", MUEntity::FAILED, true},
        {"kill -TERM $$", MUEntity::FAILED, true},
    };
    for (const Case& c : cases) {
        // A fresh capture for each row. With a shared one, the warning of "exit 1" would satisfy
        // the check for the rows after it.
        LogCapture log;
        MUEntityCmd item(c.cmd);
        item.prepare();
        EXPECT_EQ(MUEntity::PREPARED, item.status);
        item.apply();
        EXPECT_EQ(c.status, item.status) << c.cmd;
        EXPECT_EQ(c.warned, log.has("Warning: command of patch")) << c.cmd << "\n" << log.text();
        EXPECT_TRUE(log.has(std::string("Executing     ") + c.cmd));
    }
}

// An item does not remember that it ran: a second apply() executes the command again. It also
// works without prepare().
TEST(MUEntityCmd, RunsAgainWhenAppliedAgain)
{
    TempDir dir;
    // The / binds tighter than the +, so the path is complete before the quotes are put around it.
    MUEntityCmd item("echo x >> '" + dir / "count" + "'");
    item.apply();
    item.apply();
    EXPECT_EQ("x\nx\n", readFile(dir / "count"));
}

// A local update source with new contents, and a tree the patch writes in.
class MUEntityFileTest : public ::testing::Test {
protected:
    TempDir source;
    TempDir downloads;
    TempDir tree;
    LogCapture log;
    // Built from the paths of source and downloads, so it has to stay declared after both.
    FileFetcher fetcher{SourceUrl(source.path()), downloads.path()};

    void SetUp() override { MUEntityFile::patchedFiles.clear(); }

    // Puts a file in the source and returns its digest. The digest matches until a test writes the
    // same name again.
    std::string content(const std::string& name, const std::string& text)
    {
        return md5FileHex(source.write(name, text));
    }
    // Each call writes new.conf anew with the same text, so several items can share it. The tree
    // is passed as the root that targets must stay under.
    std::unique_ptr<MUEntityFile> item(const std::string& target, bool createNew = false)
    {
        std::string md5 = content("new.conf", "new content\n");
        return std::unique_ptr<MUEntityFile>(
            new MUEntityFile(&fetcher, "new.conf", target, md5, createNew, tree.path()));
    }
    // The mode is set with chmod because the mode of a newly created file depends on the umask. A
    // failed assertion here ends this helper, not the calling test.
    void existing(const std::string& name, int mode)
    {
        tree.write(name, "old content\n");
        ASSERT_EQ(0, ::chmod((tree / name).c_str(), mode));
    }
};

// The replacement starts from the mode of the file it replaces, or from 0644 for a new one; then
// bits are set and cleared. So 0755 with 04000 set gives 04755, 0666 with 022 cleared gives 0644,
// and a new file with 0111 set gives 0755.
TEST_F(MUEntityFileTest, ModeAndStatusOfTheNewFile)
{
    struct Case {
        int existingMode;  // -1: the target does not exist
        // Permits a missing target. It changes nothing for a target that exists: the 0600 row
        // keeps its mode.
        bool createNew;
        int setBits;
        int clearBits;
        int status;
        int mode;  // of the target afterwards
    } cases[] = {
        {0755, false, 04000, 0, MUEntity::APPLIED, 04755},
        {0666, false, 0, 022, MUEntity::APPLIED, 0644},
        {0640, false, 0, 0, MUEntity::APPLIED, 0640},
        {0600, true, 0, 0, MUEntity::APPLIED, 0600},
        {-1, true, 0, 0, MUEntity::APPLIED, 0644},
        {-1, true, 0111, 0, MUEntity::APPLIED, 0755},
        {-1, false, 0, 0, MUEntity::SKIPPED, -1},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string name = "file" + std::to_string(n++);
        if (c.existingMode >= 0)
            existing(name, c.existingMode);
        auto file = item(tree / name, c.createNew);
        // Has to come before prepare(), which is where owner and group names are looked up.
        file->setPermissions("", "", c.setBits, c.clearBits);
        file->prepare();
        file->apply();
        EXPECT_EQ(c.status, file->status) << name;
        // modeOf() returns -1 for a missing path, so this also proves that the skipped row created
        // nothing.
        EXPECT_EQ(c.mode, modeOf(tree / name)) << name;
        if (c.status == MUEntity::APPLIED) {
            EXPECT_EQ("new content\n", readFile(tree / name));
            EXPECT_TRUE(log.has("Patching file " + tree / name));
        }
    }
    // Six of the seven rows replace or create a file; the skipped one must not be listed.
    EXPECT_EQ(6u, MUEntityFile::patchedFiles.size());
}

// prepare() makes the decision to skip, and apply() keeps that status and merely logs it. Skipping
// is no error, so neither call throws.
TEST_F(MUEntityFileTest, SkippedWhereThereIsNothingToReplace)
{
    // The link itself exists but leads nowhere, which counts as a missing target.
    ASSERT_EQ(0, ::symlink((tree / "nowhere").c_str(), (tree / "dangling").c_str()));
    struct Case {
        std::string target;
        bool createNew;
        const char* logged;
    } cases[] = {
        {tree / "missing", false, "' replacement, it does not exist"},
        {tree / "dangling", false, "' replacement, it does not exist"},
        {tree / "nodir/file", true, "' creation, directory does not exist"},
    };
    for (const Case& c : cases) {
        auto file = item(c.target, c.createNew);
        file->prepare();
        EXPECT_EQ(MUEntity::SKIPPED, file->status) << c.target;
        EXPECT_TRUE(file->localPath.empty());
        // The logged texts begin with the quote that closes the target's name.
        EXPECT_TRUE(log.has("Skip '" + c.target + c.logged)) << c.target;
        file->apply();
        EXPECT_EQ(MUEntity::SKIPPED, file->status);
        EXPECT_TRUE(log.has("Skipping file " + c.target));
    }
    EXPECT_TRUE(MUEntityFile::patchedFiles.empty());
}

// The link's own name receives the new file, and the file it pointed to keeps its content.
TEST_F(MUEntityFileTest, SymbolicLinkIsReplacedByTheFile)
{
    existing("real", 0750);
    ASSERT_EQ(0, ::symlink((tree / "real").c_str(), (tree / "link").c_str()));
    auto file = item(tree / "link");
    file->prepare();
    file->apply();
    // modeOf() uses lstat, so it would report the mode of the link itself if that were still
    // there.
    EXPECT_EQ(0750, modeOf(tree / "link")) << "seeded from the file the link points to";
    EXPECT_EQ("new content\n", readFile(tree / "link"));
    EXPECT_EQ("old content\n", readFile(tree / "real"));
}

TEST_F(MUEntityFileTest, AFailedReplacementLeavesNoCopyBehind)
{
    // A directory in the target's place makes the final rename fail.
    ASSERT_EQ(0, ::mkdir((tree / "busy").c_str(), 0755));
    tree.write("busy/inside", "x");
    auto file = item(tree / "busy");
    // Preparation accepts the directory; the error appears in apply(), when the new copy may
    // already exist.
    file->prepare();
    EXPECT_THROW(file->apply(), error);
    // Lists the directory of the target, where a leftover copy would show up as a second name.
    DIR* dir = ::opendir(tree.path().c_str());
    ASSERT_NE(nullptr, dir);
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            names.push_back(entry->d_name);
    ::closedir(dir);
    EXPECT_EQ(std::vector<std::string>{"busy"}, names);
}

TEST_F(MUEntityFileTest, UnknownOwnerIsAnError)
{
    existing("f", 0644);
    auto file = item(tree / "f");
    file->setPermissions("no-such-user-tarvo", "", 0, 0);
    try {
        file->prepare();
        FAIL() << "prepared";
    } catch (const error& e) {
        EXPECT_EQ("User named 'no-such-user-tarvo' does not exist on this system.\n", e.getText());
    }
    // The same item is prepared again after the failure, now with a group that can't be found.
    file->setPermissions("", "no-such-group-tarvo", 0, 0);
    EXPECT_THROW(file->prepare(), error);
    file->setPermissions("root", "root", 0, 0);
    file->prepare();
    EXPECT_EQ(0, file->uid);
    EXPECT_EQ(0, file->gid);
}

// The constructor refuses a target by its text alone: relative, empty, outside the root, with "."
// or ".." parts, with a trailing slash or with a line break.
TEST_F(MUEntityFileTest, TargetsOutsideTheTreeAreRefused)
{
    std::string md5 = content("new.conf", "x");
    const std::string targets[] = {
        "relative/file",
        tree / "../escape",
        tree / "a/./b",
        tree / "dir/",
        tree / "bad\nname",
        "/etc/passwd",
        "",
    };
    for (const std::string& target : targets) {
        try {
            MUEntityFile file(&fetcher, "new.conf", target, md5, true, tree.path());
            // Does not end the test, unlike FAIL(), so the remaining targets are still tried.
            ADD_FAILURE() << "accepted " << target;
        } catch (const error& e) {
            EXPECT_EQ(ERR_REPOSITORY, e.e_class) << target;
            EXPECT_NE(std::string::npos, e.getText().find("The patch names the target file")) << target;
        }
    }
    // Nor may a symbolic link on the way lead out of it.
    TempDir outside;
    ASSERT_EQ(0, ::symlink(outside.path().c_str(), (tree / "out").c_str()));
    outside.write("victim", "mine\n");
    // The text of this path lies under the tree, so construction succeeds. The link is noticed in
    // prepare().
    auto file = item(tree / "out/victim");
    EXPECT_THROW(file->prepare(), error);
    EXPECT_EQ("mine\n", readFile(outside / "victim"));
}

// A digest that matched in prepare() does not count for apply(), since the content can change in
// between. The target must stay as it was.
TEST_F(MUEntityFileTest, ContentIsCheckedAgainBeforeItIsCopied)
{
    existing("f", 0644);
    auto file = item(tree / "f");
    file->prepare();
    EXPECT_EQ(MUEntity::PREPARED, file->status);
    // Another patch changed the content under the same name meanwhile.
    source.write("new.conf", "something else\n");
    EXPECT_THROW(file->apply(), error);
    // An error in apply() leaves FAILED, whereas one in prepare() leaves NOT_PREPARED.
    EXPECT_EQ(MUEntity::FAILED, file->status);
    EXPECT_EQ("old content\n", readFile(tree / "f"));
    EXPECT_TRUE(MUEntityFile::patchedFiles.empty());
}

TEST_F(MUEntityFileTest, WrongDigestFailsThePreparation)
{
    existing("f", 0644);
    // The real digest is dropped on purpose; the item gets a well-formed one that does not match.
    content("new.conf", "new content\n");
    MUEntityFile file(&fetcher, "new.conf", tree / "f", "0123456789abcdef0123456789abcdef", false, tree.path());
    EXPECT_THROW(file.prepare(), error);
    EXPECT_EQ(MUEntity::NOT_PREPARED, file.status);
}

TEST_F(MUEntityFileTest, SecurityContextsRestoredOnceForEveryReplacedFile)
{
    std::string fake = tree / "restorecon";
    tree.write("restorecon", "#!/bin/sh\necho \"$@\" >> '" + tree / "calls" + "'\ncat >> '" + tree / "calls" + "'\n");
    ASSERT_EQ(0, ::chmod(fake.c_str(), 0755));
    MUEntityFile::restoreSecurityContexts(fake, fake);
    EXPECT_FALSE(fileops::exists(tree / "calls")) << "nothing replaced, nothing run";

    MUEntityFile::patchedFiles = {"/a", "/b", "/a"};
    // The first program does not exist, so the second is used. The names go to its standard input
    // one per line, and the repeated /a is passed on twice.
    MUEntityFile::restoreSecurityContexts(tree / "none", fake);
    EXPECT_EQ("-i -f -\n/a\n/b\n/a\n", readFile(tree / "calls"));
    EXPECT_TRUE(MUEntityFile::patchedFiles.empty());

    MUEntityFile::patchedFiles = {"/c"};
    MUEntityFile::restoreSecurityContexts(tree / "none", tree / "none2");
    EXPECT_TRUE(MUEntityFile::patchedFiles.empty()) << "forgotten without a program too";
}

// A patch over the items above, recorded in a database of the test's own.
class MUPatchTest : public MUEntityFileTest {
protected:
    // Also discards the shared database instance, so that the next use reads from this empty home.
    TestHome home;
    std::shared_ptr<MUPatch> patch = std::make_shared<MUPatch>("tarvo", "11.5.30", "24", "ts", false, false, "");
};

// A command that fails sets a status and throws nothing. The patch therefore goes on to the next
// item, and is recorded as installed despite the failure.
TEST_F(MUPatchTest, FailedItemIsCountedWarnedAndRecorded)
{
    existing("f", 0644);
    patch->addItem(item(tree / "f"));
    patch->addItem(std::make_shared<MUEntityCmd>("exit 1"));
    patch->addItem(std::make_shared<MUEntityCmd>("echo after > '" + tree / "after" + "'"));
    patch->prepare();
    patch->apply();
    EXPECT_EQ(1, patch->failedItems);
    EXPECT_TRUE(log.has("Patch tarvo-11.5.30~patch24 installation summary: 2 items applied, 0 items skipped, "
                        "1 items failed."));
    EXPECT_TRUE(log.has("Warning: the micro-update tarvo-11.5.30~patch24 failed: 1 item failed"));
    EXPECT_TRUE(fileops::exists(tree / "after")) << "later items still run";
    EXPECT_TRUE(MUInstalledDB::instance().isInstalledExactly(patch));
}

// An item that throws stops the patch, unlike one that just ends as FAILED. Items already applied
// are not undone, later ones do not run, and the patch is not recorded.
TEST_F(MUPatchTest, ItemErrorStopsThePatchWithItsName)
{
    existing("f", 0644);
    existing("g", 0644);
    patch->addItem(item(tree / "f"));
    // Uses a name of its own, because changing new.conf would break the first item too.
    patch->addItem(std::make_shared<MUEntityFile>(&fetcher, "other.conf", tree / "g",
                                                  content("other.conf", "other\n"), false, tree.path()));
    patch->addItem(std::make_shared<MUEntityCmd>("touch '" + tree / "after" + "'"));
    patch->prepare();
    // Changed after prepare() has accepted it, so the digest check in apply() throws.
    source.write("other.conf", "changed\n");
    try {
        patch->apply();
        FAIL() << "applied";
    } catch (const error& e) {
        EXPECT_NE(std::string::npos, e.getText().find("can't apply patch tarvo-11.5.30~patch24\n"));
    }
    EXPECT_EQ("new content\n", readFile(tree / "f"));
    EXPECT_EQ("old content\n", readFile(tree / "g"));
    EXPECT_FALSE(fileops::exists(tree / "after"));
    // The first file was listed when it was replaced; an empty list shows that the final step ran
    // despite the error.
    EXPECT_TRUE(MUEntityFile::patchedFiles.empty()) << "finalized for the file already replaced";
    EXPECT_FALSE(log.has("installation summary"));
    EXPECT_FALSE(MUInstalledDB::instance().isInstalled(patch));
}

TEST_F(MUPatchTest, SkippedAndEmptyPatchesAreRecorded)
{
    patch->addItem(item(tree / "missing"));
    patch->prepare();
    patch->apply();
    EXPECT_TRUE(log.has("installation summary: 0 items applied, 1 items skipped, 0 items failed."));
    EXPECT_TRUE(MUInstalledDB::instance().isInstalledExactly(patch));

    // Epoch 2, version 25, release 1. The log shows all of it, while the database keeps "2:25"
    // without the release part.
    auto empty = std::make_shared<MUPatch>("tarvo", "11.5.30", "2:25-1", "", false, false, "");
    empty->apply();
    EXPECT_TRUE(log.has("Patch tarvo-11.5.30~patch2:25-1 installation summary: 0 items applied"));
    EXPECT_EQ("2:25", MUInstalledDB::instance().lastInstalled("tarvo", "11.5.30")->version.getVersionString());
}

TEST_F(MUPatchTest, PreparationErrorNamesThePatch)
{
    existing("f", 0644);
    // absent.conf is never written to the source, so fetching it fails.
    patch->addItem(std::make_shared<MUEntityFile>(&fetcher, "absent.conf", tree / "f",
                                                  "0123456789abcdef0123456789abcdef", false, tree.path()));
    try {
        patch->prepare();
        FAIL() << "prepared";
    } catch (const error& e) {
        // Position 0 means that the line naming the patch opens the text.
        EXPECT_EQ(0u, e.getText().find("error during prepare patch tarvo-11.5.30~patch24\n")) << e.getText();
    }
}

}  // namespace

