/*
 * Runs Up2dateConfigurator and InstallUp2date inside a temporary directory, with shell scripts
 * that note their arguments in place of python and up2date. The configurator adds product sources
 * to the sources file and takes them out again on restore. If no restore took place, the next
 * configurator repairs the file while it is being constructed, from the backup or from the note
 * that a run created the file. Several tests therefore build a second configurator just to see
 * that repair. The last tests cover the command line, the Red Hat test and the order in which
 * packages are installed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/SourceManager.h"
#include "common/error.h"
#include "common/Log.h"
#include "common/fileops.h"
#include "components/ComponentTreeFixture.h"
#include "install/InstallSettings.h"
#include "install/InstallUp2date.h"
#include "install/Up2dateConfigurator.h"
#include "install/auto_configurator.h"
#include "messages/Text.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "support/ErrorText.h"
#include "support/TempDir.h"

namespace {

YumProductSource source(const std::string& id, char kind, const std::string& url, const std::string& subdir)
{
    YumProductSource s;
    s.id = id;
    s.kind = kind;
    s.url = url;
    s.subdir = subdir;
    return s;
}

// An up2date configurator over a temporary sources file, whose python is
// a stand-in noting its arguments and the mode of the script file.
struct Up2dateSetup {
    // Members are built in this order and destroyed in reverse: the paths need the directory, and
    // the source manager takes the address of the repository.
    TempDir dir;
    Repository repository;
    SourceManager sources{&repository};
    Up2datePaths paths;
    // Only the 'b' and 't' sources show up in the expected files, as R1-dist-rpms and
    // R1-thirdparty-rpms; the 'u' source gives no line.
    std::vector<YumProductSource> productSources = {source("R1", 'b', "http://u.example/", "18.0/dist/"),
                                                     source("R1", 'u', "http://u.example/", "18.0/upd/"),
                                                     source("R1", 't', "http://u.example/", "18.0/tp/")};

    Up2dateSetup()
    {
        paths.sourcesFile = dir / "sources";
        paths.sourcesBackup = dir / "sources.qmback";
        paths.createdNote = dir / "state/sources-created";
        paths.scriptTemplate = dir / "configure.XXXXXX";
        // The script notes one line for each call: the mode of the file it is given, that file's
        // first 20 bytes and all arguments. It exits with the number in the file rc, or with 0 if
        // there is none, so a test makes it fail by writing 1 there.
        paths.python = "sh " + dir.write("python", "echo \"$(stat -c %a \"$1\") $(head -c 20 \"$1\") $*\" >> '" +
                                                       (dir / "asked") + "'\nexit $(cat '" + (dir / "rc") +
                                                       "' 2>/dev/null || echo 0)\n");
    }
    // The configurator gets pointers to members of this object, and the source reader captures it,
    // so the setup must outlive what is returned. Construction alone already repairs what an
    // earlier configurator left.
    std::unique_ptr<Up2dateConfigurator> make(const std::string& location = "http://u.example/products.inf3")
    {
        std::unique_ptr<Up2dateConfigurator> c(new Up2dateConfigurator(location, &sources, &repository, paths));
        c->setSourceReader([this] { return productSources; });
        c->setSystem(Opsys("Linux", "RedHat", "el4", "i386", ""));
        return c;
    }
    std::string sourcesText() const { return readFile(dir / "sources"); }
};

const char* const BLOCK_HEAD = "\n## This is temporary appended by Quillomat in order to \n"
                               "## specify source of product's packages for up2date.\n";

}  // namespace

TEST(Up2dateConfiguratorTest, SourcesFileBeforeAndAfterConfigureAndRestore)
{
    const std::string original = "up2date default\n  yum R1-dist-rpms http://u.example/18.0/dist/  \n";
    // In the first case the dist line is present with blanks around it, so only the thirdparty
    // line is appended. In the second there is no file and the location is a local path, so both
    // lines are added and start with dir where the first case has yum.
    const struct {
        bool exists;
        const char* location;
        std::string after;
    } cases[] = {
        // A line there already, apart from blanks, is not added again.
        {true, "http://u.example/products.inf3",
         original + BLOCK_HEAD + "yum R1-thirdparty-rpms http://u.example/18.0/tp/\n"},
        {false, "/mnt/mirror/products.inf3",
         std::string(BLOCK_HEAD) + "dir R1-dist-rpms http://u.example/18.0/dist/\n"
                                   "dir R1-thirdparty-rpms http://u.example/18.0/tp/\n"},
    };
    for (const auto& tc : cases) {
        Up2dateSetup s;
        if (tc.exists)
            s.dir.write("sources", original);
        std::unique_ptr<Up2dateConfigurator> c = s.make(tc.location);
        c->configureSystem();
        EXPECT_EQ(s.sourcesText(), tc.after);
        // The configure script ran from a private file that is gone again.
        std::string asked = readFile(s.dir / "asked");
        // Four characters for the mode and its blank, 20 for the start of the script and one more
        // blank make 25. Mode 600 shows that nobody but the owner could read or change the script
        // while it ran.
        EXPECT_EQ(asked.compare(0, 25, "600 #!/usr/bin/python -u "), 0) << asked;
        // Takes the last word without the line feed. It is the script's path only because this
        // system adds no further argument to the command and debug is off.
        std::string script = asked.substr(asked.rfind(' ') + 1, asked.size() - asked.rfind(' ') - 2);
        EXPECT_EQ(script.compare(0, (s.dir / "configure.").size(), s.dir / "configure."), 0) << script;
        // permissionsOf gives -1 for a file that does not exist.
        EXPECT_EQ(permissionsOf(script), -1);
        c->restoreSystem();
        // Put back as it was; a file the run made is gone.
        EXPECT_EQ(permissionsOf(s.dir / "sources") != -1, tc.exists);
        if (tc.exists) {
            // Byte for byte, with the blanks around the old line, which a rewrite of the single
            // lines could lose.
            EXPECT_EQ(s.sourcesText(), original);
        }
        EXPECT_EQ(permissionsOf(s.dir / "sources.qmback"), -1);
    }
}

TEST(Up2dateConfiguratorTest, NothingNewLeavesTheFileAloneAndACopyLeftBehindComesBack)
{
    Up2dateSetup s;
    // Both lines are there already, so not even the heading may be added.
    const std::string all = "yum R1-dist-rpms http://u.example/18.0/dist/\nyum R1-thirdparty-rpms http://u.example/18.0/tp/\n";
    s.dir.write("sources", all);
    {
        std::unique_ptr<Up2dateConfigurator> c = s.make();
        c->configureSystem();
        EXPECT_EQ(s.sourcesText(), all);
    }
    // An interrupted run left its copy and a changed file: the next
    // configurator puts the copy back first.
    s.dir.write("sources.qmback", "original\n");
    s.dir.write("sources", "changed\n");
    std::unique_ptr<Up2dateConfigurator> c = s.make();
    EXPECT_EQ(s.sourcesText(), "original\n");
    EXPECT_EQ(permissionsOf(s.dir / "sources.qmback"), -1);
}

// A run killed after it made the sources file: the next configurator
// removes the file as the killed run's restore would have.
TEST(Up2dateConfiguratorTest, AFileMadeByAKilledRunIsRemovedByTheNext)
{
    Up2dateSetup s;
    {
        std::unique_ptr<Up2dateConfigurator> c = s.make();
        c->configureSystem();
        ASSERT_NE(permissionsOf(s.dir / "sources"), -1);
        // No restore: the process ends here.
    }
    std::unique_ptr<Up2dateConfigurator> next = s.make();
    EXPECT_EQ(permissionsOf(s.dir / "sources"), -1);
    // The note has to go together with the file; left behind, it would mark a file written there
    // later as one made by a run.
    EXPECT_EQ(permissionsOf(s.paths.createdNote), -1);

    // The operator's own file is never taken for one a run made.
    s.dir.write("sources", "up2date default\n");
    // This time a file exists, so the run keeps a backup of it. Dropping the configurator without
    // a restore plays another killed run, and the next one must bring the operator's text back.
    next->configureSystem();
    next.reset();
    std::unique_ptr<Up2dateConfigurator> after = s.make();
    EXPECT_EQ(s.sourcesText(), "up2date default\n");
}

// The restore at the end cannot undo the run: the operator's warning names
// each file with its step. The system's own sources file is never to be
// removed: its backup goes back over it. The step is there to take again
// once the file is free.
TEST(Up2dateConfiguratorTest, AFailedRestoreNamesTheFileAndItsStep)
{
    // Each case breaks the restore in its own way. A directory with something in it stands where
    // the file should be, so a move cannot replace it and a plain removal fails; or the parent
    // directory is gone, so the backup has nowhere to go.
    const struct {
        const char* name;
        bool existed;  // the system had a sources file
        // Makes the restore fail; the sources file's path is given.
        std::function<void(const std::string&)> hold;
        const char* step;  // the step's command, the files following it
    } cases[] = {
        {"the system's file cannot go", true,
         [](const std::string& file) {
             fileops::remove(file);
             fileops::create_directory(file);
             writeFile(file + "/held", "x");
         },
         "mv"},
        {"the backup cannot be moved back", true,
         [](const std::string& file) {
             fileops::remove(file);
             // The file has to go first so that the directory is empty.
             fileops::remove(fileops::dirname(file));
         },
         "mv"},
        {"the file the run made cannot go", false,
         [](const std::string& file) {
             fileops::remove(file);
             fileops::create_directory(file);
             writeFile(file + "/held", "x");
         },
         "rm -r"},
    };
    for (const auto& c : cases) {
        Up2dateSetup s;
        fileops::create_directory(s.dir / "rhn");
        // The sources file gets a directory of its own while the backup stays outside it, so the
        // second case can remove that directory without losing the backup. The path must change
        // before make, which hands the paths over.
        s.paths.sourcesFile = s.dir / "rhn/sources";
        if (c.existed)
            writeFile(s.paths.sourcesFile, "up2date default\n");
        std::unique_ptr<Up2dateConfigurator> configurator = s.make();
        configurator->configureSystem();
        c.hold(s.paths.sourcesFile);
        // The level is global, so it is kept here and put back after the capture for the tests
        // that follow.
        int level = Log::stderr_level;
        Log::stderr_level = 0;
        testing::internal::CaptureStderr();
        try {
            // The holder takes over the released pointer and ends with the try block, so the
            // failing restore happens while stderr is captured.
            auto_configurator holder(configurator.release(), true);
        } catch (...) {
            ADD_FAILURE() << c.name << ": the holder let an exception out";
        }
        std::string screen = testing::internal::GetCapturedStderr();
        Log::stderr_level = level;
        // The step stands on a line of its own, indented by two blanks: mv with the backup and the
        // sources file, or rm -r with the sources file alone, each path in quotes.
        std::string step = "\n  " + std::string(c.step) + " ";
        if (c.existed)
            step += "'" + s.paths.sourcesBackup + "' ";
        step += "'" + s.paths.sourcesFile + "'\n";
        EXPECT_NE(std::string::npos, screen.find(step)) << c.name << "\n" << screen;
        // Only the first line of the message is compared; the step was looked for above.
        std::string what = text(c.existed ? "warn_sysconf_put_back" : "warn_sysconf_remove_added");
        EXPECT_NE(std::string::npos, screen.find(what.substr(0, what.find('\n')))) << c.name << "\n" << screen;
        if (c.existed) {
            // Following a removal step here would cost the operator the system's own file, so the
            // warning may not contain one at all.
            EXPECT_EQ(std::string::npos, screen.find("  rm ")) << c.name << "\n" << screen;
        }

        // Freed again, the next run's configurator takes the step.
        fileops::remove(s.paths.sourcesFile + "/held");
        fileops::create_directory(s.dir / "rhn");
        std::unique_ptr<Up2dateConfigurator> next = s.make();
        // The two kinds end differently: the system's file is back with its old text, while the
        // file made by the run is gone.
        EXPECT_EQ(c.existed, fileops::exists(s.paths.sourcesFile)) << c.name;
        if (c.existed) {
            EXPECT_EQ("up2date default\n", readFile(s.paths.sourcesFile)) << c.name;
        }
        EXPECT_FALSE(fileops::exists(s.paths.sourcesBackup)) << c.name;
    }
}

TEST(Up2dateConfiguratorTest, FailuresOfTheConfigurationAreErrors)
{
    {
        Up2dateSetup s;
        s.dir.write("rc", "1");
        std::unique_ptr<Up2dateConfigurator> c = s.make();
        EXPECT_NE(errorText([&] { c->configureSystem(); }).find("Failed to configure the up2date utility."),
                  std::string::npos);
        // The test calls no restore, so a failed configuration must not leave a sources file of
        // its own behind.
        EXPECT_EQ(permissionsOf(s.dir / "sources"), -1);
    }
    {
        Up2dateSetup s;
        // Written as it is, the line feed would turn one source into two lines, the second naming
        // another server. The address has to be refused before the file is made.
        s.productSources[0].url = "http://u.example/\nyum evil http://evil.example/";
        std::unique_ptr<Up2dateConfigurator> c = s.make();
        EXPECT_NE(errorText([&] { c->configureSystem(); }).find("control character"), std::string::npos);
        EXPECT_EQ(permissionsOf(s.dir / "sources"), -1);
    }
}

TEST(Up2dateConfiguratorTest, ConfigureCommandAndTheRedHatTest)
{
    Up2dateSetup s;
    std::unique_ptr<Up2dateConfigurator> c = s.make();
    // The last argument of Opsys is filled here and empty below, and that alone decides whether
    // skip-dummy-selinux is passed.
    c->setSystem(Opsys("Linux", "RedHat", "el4", "i386", "korvane"));
    EXPECT_EQ(c->configureCommand("/tmp/f"), s.paths.python + " '/tmp/f' skip-dummy-selinux");
    // A global setting, put back below; left on, it would add a word to the command in other
    // tests, such as the one that takes the script's path from the last word.
    InstallSettings::debug = true;
    c->setSystem(Opsys("Linux", "RedHat", "el4", "i386", ""));
    EXPECT_EQ(c->configureCommand("/tmp/f"), s.paths.python + " '/tmp/f' debug");
    InstallSettings::debug = false;

    // The vendor must be RedHat and the version el followed by 3 or 4, with a minor number allowed
    // as in el4.8. Neither el10 nor a bare el passes.
    const struct {
        const char* vendor;
        const char* version;
        bool redHat;
    } cases[] = {
        {"RedHat", "el3", true}, {"RedHat", "el4", true}, {"RedHat", "el4.8", true}, {"RedHat", "el5", false},
        {"RedHat", "el10", false}, {"RedHat", "es4", false}, {"RedHat", "el", false}, {"CentOS", "el4", false},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(isRedHat(Opsys("Linux", tc.vendor, tc.version, "i386", "")), tc.redHat) << tc.version;
}

TEST(Up2dateConfiguratorTest, BackEndPasses)
{
    TempDir dir;
    // Notes the arguments of each call on a line of its own and fails if one of them contains
    // "fail".
    std::string program = "sh " + dir.write("up2date", "echo \"$@\" >> '" + (dir / "asked") + "'\n"
                                                       "case \"$*\" in *fail*) exit 1;; esac\n");
    // Owns the packages while the lists hold plain pointers. Growth of the vector moves only the
    // owning pointers, so the packages stay where they are.
    std::vector<std::unique_ptr<Package> > kept;
    auto pkg = [&](const std::string& name) {
        kept.emplace_back(new Package(name, "1.0-1"));
        return kept.back().get();
    };
    // Names that start with vdx are installed in a second call, after all others, even when they
    // come first in the list. In tarvo-vdx-hotfix the word stands further in, so it belongs to the
    // first call. A pass without packages makes no call, and an empty list makes none at all.
    const struct {
        std::vector<std::string> names;
        const char* asked;
        bool fails;
    } cases[] = {
        {{"vdx-updates-18", "tarvo-core", "tarvo-vdx-hotfix"},
         "--nosig tarvo-core tarvo-vdx-hotfix\n--nosig vdx-updates-18\n", false},
        {{"vdx-hotfix-1"}, "--nosig vdx-hotfix-1\n", false},
        {{"tarvo-core"}, "--nosig tarvo-core\n", false},
        // A failed first pass leaves the update packages alone.
        {{"vdx-updates-18", "fail"}, "--nosig fail\n", true},
        {{}, "", false},
    };
    for (const auto& tc : cases) {
        // The script appends, so the file is emptied for each case; this also lets it be read when
        // no call was made.
        writeFile(dir / "asked", "");
        TreeFixture tree;
        Repository repository;
        InstallUp2date installer(&repository, &tree.manager, nullptr, program);
        cpkgs_t list;
        for (const std::string& name : tc.names)
            list.push_back(pkg(name));
        std::string text = errorText([&] { installer.installPackages(list, true); });
        EXPECT_EQ(readFile(dir / "asked"), tc.asked);
        EXPECT_EQ(text.find("The up2date utility failed to install the required packages.") != std::string::npos,
                  tc.fails)
            << text;
    }
    TreeFixture tree;
    tree.top("base", TreeFixture::I);
    Repository repository;
    InstallUp2date installer(&repository, &tree.manager, nullptr, program);
    installer.resolve();
    // A second resolve passes while the list of needed packages is still empty; it is the filled
    // list, not the earlier call, that brings the error below.
    EXPECT_EQ(errorText([&] { installer.resolve(); }), "(no error)");
    // A list already filled: resolve ran before on this back-end.
    installer.getNeededPackages().push_back(pkg("tarvo-core"));
    EXPECT_NE(errorText([&] { installer.resolve(); }).find("InstallUp2date, line 30"), std::string::npos);
}

TEST(Up2dateConfiguratorTest, PackageNamesAreQuotedWords)
{
    Package odd("it's; rm -rf", "1.0-1");
    // A quote inside the name closes the quoted word, is added escaped, and opens the word again,
    // so the shell sees one argument and the semicolon ends no command. A blank follows the name
    // to part it from the next.
    EXPECT_EQ(InstallUp2date::selectPackageNames({&odd}, false), "'it'\\''s; rm -rf' ");
    // With true only the packages of the second pass are chosen, and this name is not one of them.
    EXPECT_EQ(InstallUp2date::selectPackageNames({&odd}, true), "");
}
