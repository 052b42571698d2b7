#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "common/LogCapture.h"
#include "common/error.h"
#include "install/InstallUp2date.h"
#include "install/InstallerFixture.h"
#include "install/RunRecord.h"
#include "packages/Repository.h"

namespace {

// The package step only notes what it was asked to install.
class RecordingInstaller : public GivenInstaller {
public:
    RecordingInstaller(Repository* repository, ComponentManager* components, const Trail& trail)
        : GivenInstaller(repository, components), trail(trail)
    {
    }
    using Installer::installPackages;
    void installPackages(const cpkgs_t& packages, bool skipBuildPackages) override
    {
        std::string word = &packages == &bootstrapperPackages ? "pkgs-bootstrap"
                                                               : skipBuildPackages ? "pkgs-no-build" : "pkgs-all";
        trail.add(word);
        if (failPackages && word != "pkgs-bootstrap")
            throw error(6, 1, 3, 3) << "the package step failed";
    }
    void downloadPackages() override { trail.add("download"); }
    bool failPackages = false;

private:
    const Trail& trail;
};

// One product with a component requested for installation, the phases'
// actions split between the build and the component.
class InstallRunSandboxed : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::getenv("TARVO_IN_SANDBOX")) << "writes the shared-memory progress record";
        base = tree.top("base", TreeFixture::I);
        base->request = REQ_INSTALL;
        auto& build = tree.build()->actions;
        trail.action(build, "prep", "prep", "execute");
        trail.action(base->actions, "prep-commit", "prep", "commit");
        trail.action(build, "prep-rollback", "prep", "rollback");
        trail.action(build, "pkgs-rollback", "pkgs", "rollback");
        trail.action(base->actions, "post", "post", "execute");
        trail.action(build, "post-commit", "post", "commit");
        trail.recordExtensions();
    }

    LogCapture log;
    TreeFixture tree;
    QmComponent* base = nullptr;
    Trail trail;
    Repository repository;
    std::vector<std::unique_ptr<Bootstrapper::Action> > ownedActions;
};

TEST_F(InstallRunSandboxed, ModesOfTheRun)
{
    struct Case {
        bool systemOnly;
        bool ignoreSystemOnly;
        const char* ran;
    } cases[] = {
        {false, false, "download prep prep-commit ext-remove pkgs-all post post-commit ext-install ext-report "},
        {true, false, "download ext-remove pkgs-no-build ext-report "},
        {true, true, "download prep prep-commit ext-remove pkgs-all post post-commit ext-report "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ran);
        std::remove(trail.path.c_str());
        RecordingInstaller installer(&repository, &tree.manager, trail);
        installer.setIgnoreSystemOnly(c.ignoreSystemOnly);
        installer.install(c.systemOnly);
        EXPECT_EQ(c.ran, trail.text());
    }
    EXPECT_TRUE(log.has("Install command successfully completed"));
}

TEST_F(InstallRunSandboxed, BootstrapperPackagesGoInBeforeThePrepActions)
{
    RecordingInstaller installer(&repository, &tree.manager, trail);
    Package bootstrap("tarvo-bootstrap", "1.0");
    installer.give(cpkgs_t(), cpkgs_t{&bootstrap});
    installer.install(false);
    EXPECT_EQ("download pkgs-bootstrap prep prep-commit ext-remove pkgs-all post post-commit ext-install ext-report ",
              trail.text());
}

TEST_F(InstallRunSandboxed, AFailedPackageStepRollsBackPkgsAndSkipsPost)
{
    RecordingInstaller installer(&repository, &tree.manager, trail);
    installer.failPackages = true;
    try {
        installer.install(false);
        ADD_FAILURE() << "the failure was lost";
    } catch (const error& e) {
        EXPECT_EQ(6, e.e_class);
        EXPECT_EQ("the package step failed\n", e.getText());
    }
    EXPECT_EQ("download prep prep-commit ext-remove pkgs-all pkgs-rollback ", trail.text());
    EXPECT_TRUE(log.has("DEBUG: Bootstrapper::performPkgsFailureActions"));
    EXPECT_FALSE(log.has("Install command successfully completed"));
}

// A run killed during the rollback must leave a record that makes the next
// run do prep again: the done marks are gone before the undo starts.
TEST_F(InstallRunSandboxed, TheRecordForgetsFinishedActionsBeforeTheRollbackStarts)
{
    std::string recordPath = trail.dir / "record";
    std::string seen = trail.dir / "record-during-rollback";
    RunRecord record(recordPath);
    record.begin({{"tarvo", "18.0"}}, {{"tarvo", "base"}});
    auto* snapshot = new Bootstrapper::Action_ExecCmd;
    snapshot->sequence = "pkgs";
    snapshot->stage = "rollback";
    snapshot->operation = "install";
    snapshot->sequence_order = 1;
    snapshot->exec_cmd = "cp '" + recordPath + "' '" + seen + "'";
    std::unique_ptr<Bootstrapper::Action> owned(snapshot);
    tree.build()->actions.push_back(snapshot);

    RecordingInstaller installer(&repository, &tree.manager, trail);
    installer.failPackages = true;
    EXPECT_THROW(installer.install(false), error);
    tree.build()->actions.pop_back();
    std::string during = readFile(seen);
    EXPECT_NE(std::string::npos, during.find("phase=pkgs\n")) << during;
    EXPECT_EQ(std::string::npos, during.find("done=")) << during;
}

// A failed package step whose rollback undid things leaves the next run to
// do prep again; without a rollback of the packages nothing was undone, and
// the next run goes on after what prep finished.
TEST_F(InstallRunSandboxed, TheNextRunRedoesPrepOnlyWhenThePackagesRollbackRan)
{
    struct Case {
        bool pkgsRollback;
        const char* firstRun;
        const char* nextRun;
    } cases[] = {
        {true, "download prep prep-commit ext-remove pkgs-all pkgs-rollback ",
         "download prep prep-commit ext-remove pkgs-all post post-commit ext-install ext-report "},
        {false, "download prep prep-commit ext-remove pkgs-all ",
         "download ext-remove pkgs-all post post-commit ext-install ext-report "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pkgsRollback ? "with a packages rollback" : "without a packages rollback");
        std::remove(trail.path.c_str());
        TreeFixture local;
        QmComponent* component = local.top("base", TreeFixture::I);
        component->request = REQ_INSTALL;
        auto& build = local.build()->actions;
        trail.action(build, "prep", "prep", "execute");
        trail.action(component->actions, "prep-commit", "prep", "commit");
        if (c.pkgsRollback)
            trail.action(build, "pkgs-rollback", "pkgs", "rollback");
        trail.action(build, "post", "post", "execute");
        trail.action(build, "post-commit", "post", "commit");
        std::string recordPath = trail.dir / "record";
        std::remove(recordPath.c_str());
        {
            RunRecord first(recordPath);
            first.begin({{"tarvo", "18.0"}}, {{"tarvo", "base"}});
            RecordingInstaller installer(&repository, &local.manager, trail);
            installer.failPackages = true;
            EXPECT_THROW(installer.install(false), error);
        }
        EXPECT_EQ(c.firstRun, trail.text());
        std::remove(trail.path.c_str());
        RunRecord next(recordPath);
        ASSERT_TRUE(next.load());
        next.begin({}, {});
        RecordingInstaller installer(&repository, &local.manager, trail);
        installer.install(false);
        EXPECT_EQ(c.nextRun, trail.text());
    }
}

// up2date does its own dependency work but the run's phases are the same:
// a run cut short in rpm's scriptlets or a post action resumes from there.
TEST_F(InstallRunSandboxed, TheUp2dateRoadRecordsEachPhase)
{
    struct GivenUp2date : InstallUp2date {
        using InstallUp2date::InstallUp2date;
        void give(const cpkgs_t& packages) { neededPackages = packages; }
    };
    std::string recordPath = trail.dir / "record";
    RunRecord record(recordPath);
    record.begin({{"tarvo", "18.0"}}, {{"tarvo", "base"}});
    std::string phaseWord = "$(sed -n 's/^phase=//p' '" + recordPath + "')";
    std::string program = trail.dir / "up2date";
    writeFile(program, "#!/bin/sh\necho up2date-" + phaseWord + " >> '" + trail.path + "'\n");
    ASSERT_EQ(0, ::chmod(program.c_str(), 0755));

    TreeFixture local;
    QmComponent* component = local.top("base", TreeFixture::I);
    component->request = REQ_INSTALL;
    for (const char* phase : {"prep", "post"}) {
        auto* action = new Bootstrapper::Action_ExecCmd;
        action->sequence = phase;
        action->stage = "execute";
        action->operation = "install";
        action->exec_cmd = "echo " + std::string(phase) + "-" + phaseWord + " >> '" + trail.path + "'";
        local.build()->actions.push_back(action);
        ownedActions.emplace_back(action);
    }
    Package package("tarvo-web", "18.0");
    GivenUp2date installer(&repository, &local.manager, nullptr, program);
    installer.give(cpkgs_t{&package});
    installer.install(false);
    EXPECT_EQ("prep-prep up2date-pkgs post-post ", trail.text());
}

TEST_F(InstallRunSandboxed, FailedPhasesStopTheRun)
{
    struct Case {
        const char* phase;
        const char* message;
        const char* ran;
    } cases[] = {
        {"prep", "PREP actions", "download prep-fail prep-rollback "},
        {"post", "POST actions",
         "download prep prep-commit ext-remove pkgs-all post post-soft-fail post-fail post-rollback "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        std::remove(trail.path.c_str());
        TreeFixture local;
        QmComponent* component = local.top("base", TreeFixture::I);
        component->request = REQ_INSTALL;
        auto& build = local.build()->actions;
        if (std::string(c.phase) == "prep") {
            trail.action(build, "prep-fail", "prep", "execute", 0, true);
            trail.action(build, "prep-never", "prep", "execute", 1);
        } else {
            trail.action(build, "prep", "prep", "execute");
            trail.action(build, "prep-commit", "prep", "commit");
            trail.action(build, "post", "post", "execute", 0);
            trail.action(build, "post-soft-fail", "post", "execute", 1, true, false);
            trail.action(build, "post-fail", "post", "execute", 2, true);
        }
        trail.action(build, std::string(c.phase) + "-rollback", c.phase, "rollback");
        RecordingInstaller installer(&repository, &local.manager, trail);
        try {
            installer.install(false);
            ADD_FAILURE() << "no error";
        } catch (const error& e) {
            EXPECT_EQ(4, e.e_class);
            EXPECT_EQ(0, e.rep);
            EXPECT_EQ(2, e.sys);
            EXPECT_EQ(2, e.supp);
            EXPECT_NE(std::string::npos, e.getText().find(c.message));
        }
        EXPECT_EQ(c.ran, trail.text());
    }
}

TEST(InstallRun, NoComponentManagerIsTheNullPointerError)
{
    Repository repository;
    GivenInstaller installer(&repository, nullptr);
    try {
        installer.installPost();
        ADD_FAILURE();
    } catch (const error& e) {
        EXPECT_EQ(3, e.e_class);
        EXPECT_NE(std::string::npos, e.getText().find("Try of use NULL pointer: "));
    }
}

}  // namespace
