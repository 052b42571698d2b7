/*
 * Drives ParamManager against a scratch home directory and compares what it leaves on disk, byte
 * for byte. Two outputs are covered: options.ini, merged from declared settings and earlier saved
 * values, and the parameters files that components name. Where a manager sits in an inner block,
 * the closing brace is part of the test: the options.ini and removal checks after it need the
 * destructor to have run. Values enter through loadFromOptions, since a manager that loaded
 * nothing must not rewrite options.ini.
 */
#include "components/SettingsFixture.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "common/StringUtils.h"

namespace {

class ParamFilesTest : public SettingsTest {
protected:
    std::string ini() const { return home / ".quillomat/options.ini"; }

    // The directory comes first because the file is written inside it. Tests call this to have an
    // earlier options.ini that can be kept, emptied or replaced.
    void writeIni(const std::string& content)
    {
        fileops::create_directory(home / ".quillomat");
        home.write(".quillomat/options.ini", content);
    }

    // Uses lstat, so a symbolic link reports its own mode and not its target's. The mask drops the
    // file type bits; a failed call gives 0, which makes a comparison with 0600 fail.
    static mode_t modeOf(const std::string& path)
    {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
};

// Mixes settings that belong in options.ini with ones that must stay out of it: a password, a
// secure string, a detectable value and a static text. The enum adds a branch that is not chosen.
const char* const PRODUCT_P =
    "<setting id='9lives' type='string'/>"
    "<setting id='db-host' type='string'/>"
    "<setting id='db' type='enum'>"
    "  <choice id='pgsql'><setting id='pghost' type='string'/></choice>"
    "  <choice id='mysql'><setting id='myhost' type='string'/></choice>"
    "</setting>"
    "<setting id='pw' type='password'/>"
    "<setting id='token' type='string' behaviour='secure'/>"
    "<setting id='probe' type='string' behaviour='detectable'><read-setting-value/></setting>"
    "<setting id='note' type='static-text'/>";

TEST_F(ParamFilesTest, SavingMergesOverWhatOptionsIniHeld)
{
    // Each leftover has its own fate: [Q] has no component here and stays, myhost sits in the
    // unchosen branch and stays, zz is no longer declared and stays, but pw is a password and is
    // dropped.
    ComponentOptionValues saved = {
        {"Q", {{"other", "from another product"}}},
        {"p", {{"9lives", "old"}, {"myhost", "unchosen branch"}, {"pw", "older secret"}, {"zz", "gone component"}}},
    };
    ComponentOptionValues values = saved;
    values["p"]["db"] = "pgsql";
    values["p"]["pghost"] = "pg.example.com";
    // A quote, a backslash and a two-byte UTF-8 character, each of which the file must hold
    // escaped: the last becomes the eight characters \xc3\xa4.
    values["p"]["9lives"] = "a \"quoted\" \\ \xc3\xa4";
    values["p"]["token"] = "t0ken";
    values["p"]["probe"] = "x";
    {
        ParamManager manager;
        describe(manager, component("p"), PRODUCT_P);
        manager.loadFromOptions(values, saved);
        // db-host has no loaded value, so this shows that a value set later is saved too, and that
        // an empty one is written as db-host="" and not left out.
        find(manager, "db-host")->setValue("");
    }
    // Declared settings come first, in declaration order and with pghost right after db; the saved
    // keys that the chosen branch did not cover, myhost and zz, follow.
    EXPECT_EQ("[Q]\nother=\"from another product\"\n\n\n\n"
              "[p]\n9lives=\"a \\\"quoted\\\" \\\\ \\xc3\\xa4\"\ndb-host=\"\"\ndb=\"pgsql\"\npghost=\"pg.example.com\"\n"
              "myhost=\"unchosen branch\"\nzz=\"gone component\"\n\n\n\n",
              readFile(ini()));
    EXPECT_EQ(0600u, modeOf(ini()));
    EXPECT_EQ(0700u, modeOf(home / ".quillomat"));
}

TEST_F(ParamFilesTest, NothingLoadedLeavesTheFileAlone)
{
    writeIni("[p]\n9lives=\"kept\"\n");
    {
        ParamManager manager;
        describe(manager, component("p"), PRODUCT_P);
        // Setting a value directly does not count as loading, so it must not trigger a save.
        find(manager, "db-host")->setValue("set, but never loaded");
    }
    // The text lacks the three blank lines that a saved section ends with, so even a rewrite with
    // the same value would show here.
    EXPECT_EQ("[p]\n9lives=\"kept\"\n", readFile(ini()));
    EXPECT_NE(std::string::npos, logText().find("no settings were loaded, options.ini is left as it is"));
}

TEST_F(ParamFilesTest, TheRunsOptionValuesAreLoadedWhenRegistered)
{
    writeIni("[q]\nx=\"kept\"\n");
    // No component of product q is described, so its section can reach the new file only through
    // the option values; 9lives is the new entry.
    ComponentOptionValues values = {{"p", {{"9lives", "new"}}}, {"q", {{"x", "kept"}}}};
    ComponentOptionValues saved = {{"q", {{"x", "kept"}}}};
    {
        ParamManager manager;
        describe(manager, component("p"), PRODUCT_P);
        manager.loadFromOptions();  // nothing registered: nothing loaded, nothing saved
        EXPECT_FALSE(find(manager, "9lives")->holdsValue());
    }
    EXPECT_EQ("[q]\nx=\"kept\"\n", readFile(ini()));
    ParamManager::useOptionValues(&values, &saved);
    {
        ParamManager manager;
        describe(manager, component("p"), PRODUCT_P);
        manager.loadFromOptions();
        EXPECT_EQ("new", find(manager, "9lives")->getValue());
    }
    // The registered maps are locals of this test. They are unregistered after the manager is gone
    // and before they go out of scope, so no later manager can reach them.
    ParamManager::useOptionValues(nullptr, nullptr);
    EXPECT_EQ("[p]\n9lives=\"new\"\n\n\n\n[q]\nx=\"kept\"\n\n\n\n", readFile(ini()));
}

TEST_F(ParamFilesTest, NothingToSaveGivesAnEmptyFile)
{
    writeIni("[p]\npw=\"older secret\"\n");
    {
        ParamManager manager;
        describe(manager, component("p"), PRODUCT_P);
        // Loading empty values still counts as loading, so the file is rewritten. Its one saved
        // entry is a password, which leaves nothing to write: the file is emptied, not deleted.
        manager.loadFromOptions(ComponentOptionValues(), {{"p", {{"pw", "older secret"}}}});
    }
    EXPECT_EQ("", readFile(ini()));
    EXPECT_NE(std::string::npos, logText().find("ParamManager::ParamFileSaver::~ParamFileSaver: nothing to dump"));
}

TEST_F(ParamFilesTest, ARunKilledBeforeTheRenameLeavesTheOldFileWhole)
{
    writeIni("[p]\nk=\"old\"\n");
    // The write happens in a child process because SIGKILL cannot be caught: no destructor or
    // handler tidies up, as in a real crash. Should the child survive, _exit keeps it from running
    // the remaining tests, and WIFSIGNALED then fails.
    pid_t pid = ::fork();
    if (pid == 0) {
        writeComponentSettingsFile("[p]\nk=\"new\"\n", [] { ::raise(SIGKILL); });
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ("[p]\nk=\"old\"\n", readFile(ini()));
    writeComponentSettingsFile("[p]\nk=\"new\"\n");
    EXPECT_EQ("[p]\nk=\"new\"\n", readFile(ini()));
    // The killed run's copy, settings and all, went with the next write.
    std::string left;
    // The 12 characters compared are "options.ini." with the final dot, so options.ini itself, 11
    // characters long, is not counted as a leftover.
    for (const auto& entry : boost::filesystem::directory_iterator(fileops::dirname(ini())))
        if (entry.path().filename().string().compare(0, 12, "options.ini.") == 0)
            left += entry.path().string() + " ";
    EXPECT_EQ("", left);
}

TEST_F(ParamFilesTest, ParametersFilesAreWrittenPrivatelyAndRemoved)
{
    std::string pfile = home / "p.params", qfile = home / "q.params";
    // This file exists beforehand and is readable by others. The export must replace its content
    // and tighten its mode to 0600, yet not delete it at the end.
    std::string existing = home.write("r.params", "the product's own\n");
    ::chmod(existing.c_str(), 0644);
    {
        ParamManager manager;
        QmComponent* a = component("p", "a", QmComponent::MODE_INSTALL, REQ_INSTALL, pfile);
        QmComponent* b = component("p", "b");
        QmComponent* q = component("q", "q", QmComponent::MODE_INSTALL, REQ_INSTALL, qfile);
        describe(manager, a, "<setting id='pw' type='password'/><setting id='x' type='string'/>");
        // One setting shared by three components: a and b are of the same product, so x appears
        // once in p.params, and q.params gets it as well although the values hold no section for
        // q.
        find(manager, "x")->addComponent(b);
        find(manager, "x")->addComponent(q);
        describe(manager, component("r", "r", QmComponent::MODE_INSTALL, REQ_INSTALL, existing),
                 "<setting id='y' type='string'/>");
        describe(manager, component("s"), "<setting id='z' type='string'/>");  // no parameters file
        manager.loadFromOptions({{"p", {{"pw", "pa\"ss"}, {"x", "1"}}}, {"r", {{"y", "2"}}}, {"s", {{"z", "3"}}}},
                                ComponentOptionValues());
        manager.exportToFiles();
        EXPECT_EQ("pw=\"pa\\\"ss\"\nx=\"1\"\n", readFile(pfile));
        EXPECT_EQ("x=\"1\"\n", readFile(qfile));
        EXPECT_EQ("y=\"2\"\n", readFile(existing));
        EXPECT_EQ(0600u, modeOf(pfile));
        EXPECT_EQ(0600u, modeOf(existing));
        // By now the files exist, so a plain existence test would take them for foreign ones; they
        // must still be listed and later removed.
        manager.exportToFiles();  // again: the files stay this run's own
        EXPECT_EQ((std::vector<std::string>{pfile, qfile}), manager.getExportedFiles());
    }
    EXPECT_FALSE(fileops::exists(pfile));
    EXPECT_FALSE(fileops::exists(qfile));
    EXPECT_EQ("y=\"2\"\n", readFile(existing)) << "a file the run did not create stays";
    // The search is for the first two letters only, which catches the password whether or not its
    // quote was escaped.
    EXPECT_EQ(std::string::npos, readFile(ini()).find("pa")) << "a password stays out of options.ini";
    EXPECT_EQ(std::string::npos, logText().find("pa\\\"ss"));
}

TEST_F(ParamFilesTest, ParametersFilesThatAreNoRegularFilesAreRefused)
{
    std::string target = home.write("target", "untouched");
    std::string link = home / "link", fifo = home / "fifo", dir = home / "dir";
    ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str()));
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    ASSERT_EQ(0, ::mkdir(dir.c_str(), 0700));
    std::string dangling = home / "dangling";
    ASSERT_EQ(0, ::symlink((home / "nowhere").c_str(), dangling.c_str()));
    // Each path tempts a plain open to do harm: the links lead to another file or would create
    // one, and opening a fifo for writing can block until a reader comes.
    for (const std::string& path : {link, fifo, dir, dangling, home / "missing-dir/params"}) {
        SCOPED_TRACE(path);
        ParamManager manager;
        describe(manager, component("p", "a", QmComponent::MODE_INSTALL, REQ_INSTALL, path),
                 "<setting id='x' type='string'/>");
        manager.loadFromOptions({{"p", {{"x", "1"}}}}, ComponentOptionValues());
        EXPECT_THROW(manager.exportToFiles(), error);
        EXPECT_TRUE(manager.getExportedFiles().empty());
        builds.clear();
    }
    // The exception alone does not prove that nothing was written through a link before the
    // refusal, so both link targets are checked.
    EXPECT_EQ("untouched", readFile(target));
    EXPECT_FALSE(fileops::exists(home / "nowhere"));
    EXPECT_TRUE(fileops::is_directory(dir));
}

}  // namespace
