// Installing micro-updates end to end: these write the summary under /var
// and run only inside the sandbox.
#include <gtest/gtest.h>

#include "MicroUpdateFixture.h"
#include "fetch/tinybind.h"
#include "common/LogCapture.h"
#include "common/error.h"
#include "install/Bootstrapper.h"
#include "messages/Messages.h"
#include "updates/MicroUpdateManager.h"

namespace {

using mu::patch;
using mu::product;

// Each test publishes a patch list on the local update server, runs the manager against a scratch
// home, then checks the files, the log, the saved database and the summary. Commands leave their
// traces in files under the home, so a step that ran twice or not at all shows up there.
class MicroUpdateInstallSandboxedTest : public ::testing::Test {
protected:
    TestHome home;
    LogCapture log;
    UpdateServer server;
    // The fixture owns the actions, while run() puts raw pointers to them into the build. They
    // must stay in this vector for as long as a build that lists them is used.
    std::vector<std::unique_ptr<Bootstrapper::Action> > actions;
    // This and the service script path are built from home when the members are initialised, so
    // home has to stay declared above them.
    std::string target = home.dir / "etc/app.conf";
    std::string serviceScript = home.dir / "vdx";

    void SetUp() override
    {
        // A fatal failure here leaves SetUp before the summary under /var is removed, and gtest
        // then skips the test body as well.
        ASSERT_EQ(1, inSandbox()) << "runs only inside the sandbox";
        // The summary lives outside the scratch home, so one left by an earlier test would
        // otherwise still be there.
        fileops::remove(MU_INSTALLED_SUMMARY);
        fileops::create_directory(home.dir / "etc");
        home.dir.write("etc/app.conf", "old\n");
        // The script appends its first argument to service.log, so one restart leaves exactly one
        // "restart" line and a second restart would add another.
        home.dir.write("vdx", "#!/bin/sh\necho \"$1\" >> '" + home.dir / "service.log" + "'\n");
        ::chmod(serviceScript.c_str(), 0755);
    }
    static int inSandbox() { return std::getenv("TARVO_IN_SANDBOX") ? 1 : 0; }

    // Only queues the command. It reaches the build in run(), and since the vector is not emptied,
    // a test that calls this repeatedly hands a longer list to each later run.
    void postPatch(const std::string& cmd)
    {
        std::unique_ptr<Bootstrapper::Action_ExecCmd> a(new Bootstrapper::Action_ExecCmd);
        a->sequence = SEQUENCE_POST_PATCH;
        a->stage = STAGE_EXECUTE;
        a->operation = OPERATION_INSTALL;
        a->exec_cmd = cmd;
        actions.push_back(std::move(a));
    }

    // One run of the command-line flow after the packages: marks, cleans the
    // database, installs the patches and ends the manager. A run that
    // installed packages asks for the recorded patches again, as the flow
    // does.
    bool run(bool packagesInstalled = false)
    {
        server.load();
        for (const auto& a : actions)
            server.build->actions.push_back(a.get());
        // The installed and the offered version are the same, so the product counts as up to date
        // and the patches are not held back.
        BaseComponent tree(server.build, "11.5.30", "11.5.30");
        MicroUpdateManager manager(server.fetcher.get(), &tree.manager, home.dir.path(), serviceScript);
        manager.parseBuildUrls(server.build);
        // With false, the recorded patch is selected again if it is in the list, but patches older
        // than the recorded one stay out.
        if (packagesInstalled)
            manager.setForceReinstall(false);
        manager.markComponentsWithMicroUpdates();
        manager.cleanInstalledMUDB(server.catalog.get());
        return manager.installPatches(nullptr, nullptr);
    }

    // Patches recorded in the saved database, as "product-version:patch ...".
    std::string saved()
    {
        // A database that was never written is told apart from one that holds a product without
        // patches, which gives "tarvo-11.5.30:" with nothing after the colon.
        if (!fileops::exists(home.dbFile()))
            return "(no file)";
        tinybind::Document doc(home.dbFile());
        std::string out;
        for (TiXmlElement* p = doc.root("patches")->FirstChildElement("product"); p;
             p = p->NextSiblingElement("product")) {
            out += std::string(out.empty() ? "" : " ") + p->Attribute("id") + "-" + p->Attribute("version") + ":";
            for (TiXmlElement* e = p->FirstChildElement("patch"); e; e = e->NextSiblingElement("patch"))
                out += std::string("[") + e->Attribute("version") + "]";
        }
        return out;
    }
};

TEST_F(MicroUpdateInstallSandboxedTest, PatchIsAppliedRecordedAndNotAppliedAgain)
{
    std::string md5 = server.content("app.conf", "patched\n");
    // The file item comes before the shell item. The command appends instead of overwriting, so a
    // second execution would leave two lines in shell.log.
    server.patchList(mu::list(product(
        "tarvo", "11.5.30",
        patch("24",
              mu::file("app.conf", target, md5, "",
                       "<permissions><user exec=\"true\"/><others read=\"false\"/></permissions>") +
                  mu::shell("echo ran >> '" + home.dir / "shell.log" + "'")))));
    postPatch("echo $MICROUPDATE_VERSION > '" + home.dir / "post.txt" + "'");

    EXPECT_TRUE(run());
    EXPECT_EQ("patched\n", readFile(target));
    // The user's exec="true" adds 0100 and the others' read="false" takes away 04, so a file that
    // had mode 0644 ends as 0740.
    EXPECT_EQ(0740, modeOf(target));
    EXPECT_EQ("ran\n", readFile(home.dir / "shell.log"));
    // The post-patch command sees the version of the patch just installed in MICROUPDATE_VERSION.
    EXPECT_EQ("24\n", readFile(home.dir / "post.txt"));
    EXPECT_EQ("restart\n", readFile(home.dir / "service.log"));
    EXPECT_EQ("tarvo-11.5.30:[24]", saved());
    EXPECT_EQ("tarvo-11.5.30-24", readFile(MU_INSTALLED_SUMMARY));
    EXPECT_TRUE(log.has("Patch for tarvo 11.5.30 will be installed."));
    EXPECT_TRUE(log.has(Messages().getMessage("process_install_patches")));
    EXPECT_TRUE(log.has(Messages().getMessage("process_patches_installed")));

    log.clear();
    // Without dropping the instance held in memory, the second run would not show that the saved
    // database alone is enough to recognise the patch.
    MUInstalledDB::discardInstance();
    // False means that no patch was installed. The unchanged shell.log and service.log below
    // confirm that neither the patch command nor the restart ran again.
    EXPECT_FALSE(run());
    EXPECT_TRUE(log.has("DEBUG: patch tarvo-11.5.30~patch24 is already installed, skip it."));
    EXPECT_TRUE(log.has("Patch for tarvo 11.5.30 will not be installed since it is already applied."));
    EXPECT_EQ("ran\n", readFile(home.dir / "shell.log"));
    EXPECT_EQ("restart\n", readFile(home.dir / "service.log"));
    EXPECT_EQ("tarvo-11.5.30:[24]", saved());
}

// Covers two kinds of failure. A patch that fails while it is prepared raises an error, while a
// list that is refused on reading is only logged and the run returns false. In both, the target,
// the summary and the service are left alone.
TEST_F(MicroUpdateInstallSandboxedTest, FailedPatchIsReportedAndNotRecorded)
{
    std::string md5 = server.content("app.conf", "patched\n");
    struct Case {
        const char* name;
        std::string patches;
        const char* failure;  // text of the error installPatches raises; null: the list is refused
        const char* logged;
    } cases[] = {
        {"wrong digest", patch("24", mu::file("app.conf", target, "0123456789abcdef0123456789abcdef")),
         "error during prepare patch tarvo-11.5.30~patch24", "MD5 mismatch"},
        {"target outside the tree", patch("24", mu::file("app.conf", "/etc/app.conf", md5)), nullptr,
         "The patch names the target file /etc/app.conf"},
        {"invalid patch version", patch("24'$(touch /tmp/owned)'", mu::shell("true")), nullptr,
         "holds characters other than letters, digits"},
    };
    for (const Case& c : cases) {
        log.clear();
        MUInstalledDB::discardInstance();
        // Removing the database file along with the instance starts each case without a record, so
        // the release entry checked below comes from this run.
        fileops::remove(home.dbFile());
        server.patchList(mu::list(product("tarvo", "11.5.30", c.patches)));
        postPatch("touch '" + home.dir / "post.txt" + "'");
        // The wrong digest is found only when the patch is prepared, hence the exception. The
        // other two cases are caught while the list is read, so no patch is left to install.
        if (c.failure) {
            try {
                run();
                ADD_FAILURE() << c.name << ": reported as installed";
            } catch (const error& e) {
                EXPECT_NE(std::string::npos, e.getText().find(c.failure)) << c.name << ": " << e.getText();
            }
        } else {
            EXPECT_FALSE(run()) << c.name;
            EXPECT_TRUE(log.has("Unable to process patch config: mu/patches.xml: ")) << c.name;
        }
        EXPECT_TRUE(log.has(c.logged)) << c.name << "\n" << log.text();
        EXPECT_FALSE(log.has(Messages().getMessage("process_patches_installed"))) << c.name;
        EXPECT_EQ("tarvo-11.5.30:", saved()) << c.name << ": the release is recorded, no patch";
        EXPECT_EQ("", readFile(MU_INSTALLED_SUMMARY)) << c.name;
        EXPECT_FALSE(fileops::exists(home.dir / "post.txt")) << c.name;
        EXPECT_FALSE(fileops::exists(home.dir / "service.log")) << c.name;
        // The quote in the version would close a quoted shell string and let the substitution run.
        // The file would appear if the version reached a shell in that form.
        EXPECT_FALSE(fileops::exists("/tmp/owned")) << c.name;
        EXPECT_EQ("old\n", readFile(target)) << c.name;
        // Puts the old content back, so a case that did change the target cannot make the next one
        // fail too.
        home.dir.write("etc/app.conf", "old\n");
    }
}

TEST_F(MicroUpdateInstallSandboxedTest, FailedCommandIsNamedRecordedAndNotRepeated)
{
    std::string md5 = server.content("app.conf", "patched\n");
    // The command writes its line before it exits with 1, so shell.log counts the attempts
    // although each of them fails.
    server.patchList(mu::list(product(
        "tarvo", "11.5.30",
        patch("24", mu::file("app.conf", target, md5) + mu::shell("echo ran >> '" + home.dir / "shell.log" + "'; exit 1")))));
    try {
        run();
        ADD_FAILURE() << "a failed patch reported as installed";
    } catch (const error& e) {
        EXPECT_EQ("The micro-update tarvo-11.5.30~patch24 failed; see the log for the items that failed.\n",
                  e.getText());
        // The report must not carry the message that the system is unchanged, because at this
        // point the packages are already in place.
        EXPECT_EQ(std::string::npos, e.getReport().find(Messages().getMessage("error_sys_stable")))
            << "the packages were installed";
    }
    EXPECT_TRUE(log.has("Warning: the micro-update tarvo-11.5.30~patch24 failed: 1 item failed"));
    // The file item succeeded and the command failed, which gives one applied and one failed. The
    // applied file is not rolled back, as the target's content shows below.
    EXPECT_TRUE(log.has("1 items applied, 0 items skipped, 1 items failed."));
    EXPECT_FALSE(log.has(Messages().getMessage("process_patches_installed")));
    EXPECT_EQ("patched\n", readFile(target));
    // A patch that failed while being applied is recorded all the same, unlike one that failed in
    // preparation. This record is what keeps later runs from repeating it.
    EXPECT_EQ("tarvo-11.5.30:[24]", saved());

    // A later run leaves it alone, also one that installed packages (which
    // applies a recorded patch again); --reinstall-patch runs it again.
    for (bool packagesInstalled : {false, true}) {
        log.clear();
        MUInstalledDB::discardInstance();
        // Starts as true so that a run that throws also fails the check for false, instead of
        // passing on a leftover value.
        bool patched = true;
        EXPECT_NO_THROW(patched = run(packagesInstalled)) << packagesInstalled;
        EXPECT_FALSE(patched) << packagesInstalled;
        EXPECT_EQ("ran\n", readFile(home.dir / "shell.log")) << packagesInstalled;
    }
    // The option is a static member shared by all managers, so it is set back after the run to
    // keep it out of later tests.
    MicroUpdateManager::reinstallPatch = true;
    MUInstalledDB::discardInstance();
    EXPECT_THROW(run(), error);
    MicroUpdateManager::reinstallPatch = false;
    EXPECT_EQ("ran\nran\n", readFile(home.dir / "shell.log"));
}

TEST_F(MicroUpdateInstallSandboxedTest, SkipPatchOptionChangesNothing)
{
    server.patchList(mu::list(product("tarvo", "11.5.30", patch("24", mu::shell("touch '" + home.dir / "ran" + "'")))));
    MicroUpdateManager::skipPatch = true;
    // Starts as true, so the check for false below proves that installPatches returned it.
    bool installed = true;
    {
        // This block repeats the start of run() without the marking and cleaning steps. It ends
        // before the checks, so whatever the manager does on destruction has happened by then.
        server.load();
        BaseComponent tree(server.build, "11.5.30", "11.5.30");
        MicroUpdateManager manager(server.fetcher.get(), &tree.manager, home.dir.path(), serviceScript);
        manager.parseBuildUrls(server.build);
        installed = manager.installPatches(nullptr, nullptr);
    }
    MicroUpdateManager::skipPatch = false;
    EXPECT_FALSE(installed);
    EXPECT_TRUE(log.has("Patches will not be installed since --skip-patch option was specified."));
    EXPECT_FALSE(fileops::exists(home.dir / "ran"));
    EXPECT_FALSE(fileops::exists(home.dir / ".quillomat"));
    EXPECT_FALSE(fileops::exists(MU_INSTALLED_SUMMARY));
}

TEST_F(MicroUpdateInstallSandboxedTest, ProductNotUpToDateIsNotPatched)
{
    server.patchList(mu::list(product("tarvo", "11.5.30", patch("24", mu::shell("touch '" + home.dir / "ran" + "'")))));
    // Being upgraded in this run makes up for an outdated component, as the third case shows, but
    // not for a product that is not installed, as the first one shows. An outdated component that
    // was not upgraded holds the patch back.
    struct Case {
        const char* installedRelease;  // "" not installed
        const char* installedComponent;
        bool upgraded;
        bool patched;
        const char* logged;
    } cases[] = {
        {"", "", true, false, "will not be installed since the product is not installed."},
        {"11.5.30", "11.5.29", false, false, "will not be installed since the product is not up-to-date."},
        {"11.5.30", "11.5.29", true, true, "will be installed."},
    };
    for (const Case& c : cases) {
        log.clear();
        MUInstalledDB::discardInstance();
        fileops::remove(home.dbFile());
        // The marker and the database are cleared per case, otherwise the result of one case could
        // be mistaken for that of the next.
        fileops::remove(home.dir / "ran");
        server.load(c.installedRelease);
        BaseComponent tree(server.build, c.installedComponent, "11.5.30", c.upgraded);
        MicroUpdateManager manager(server.fetcher.get(), &tree.manager, home.dir.path(), serviceScript);
        manager.parseBuildUrls(server.build);
        EXPECT_EQ(c.patched, manager.installPatches(nullptr, nullptr)) << c.logged;
        EXPECT_EQ(c.patched, fileops::exists(home.dir / "ran")) << c.logged;
        EXPECT_TRUE(log.has(std::string("Patch for tarvo 11.5.30 ") + c.logged)) << log.text();
    }
}

}  // namespace
