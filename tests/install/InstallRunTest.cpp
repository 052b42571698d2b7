/*
 * Drives whole installer runs with the package work replaced by notes, and checks which phases
 * happen, in what order and what a failure leaves behind. Bootstrap actions, the extension
 * installer and the package step append words to one trail file, so a run becomes a single string
 * to compare. The fixture sets up a product with one requested component and a basic set of
 * actions; tests that need other actions build a tree of their own. Some tests also begin a
 * RunRecord before calling install and read its file during or after the run.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "common/Interruption.h"
#include "common/LogCapture.h"
#include "common/error.h"
#include "install/InstallUp2date.h"
#include "install/InstallerFixture.h"
#include "install/RunRecord.h"
#include "messages/Messages.h"
#include "packages/Repository.h"

namespace {

// The package step only notes what it was asked to install.
class RecordingInstaller : public GivenInstaller {
public:
    // The trail is kept by reference, so it must outlive the installer. The fixture's member does,
    // since installers here are locals of the tests.
    RecordingInstaller(Repository* repository, ComponentManager* components, const Trail& trail)
        : GivenInstaller(repository, components), trail(trail)
    {
    }
    using Installer::installPackages;
    void installPackages(const cpkgs_t& packages, bool skipBuildPackages) override
    {
        // The bootstrapper set is told apart by the address of the member and not by its contents,
        // so an empty or equal list passed for the main step is not mistaken for it.
        std::string word = &packages == &bootstrapperPackages ? "pkgs-bootstrap"
                                                               : skipBuildPackages ? "pkgs-no-build" : "pkgs-all";
        trail.add(word);
        // The bootstrapper step ends here, so the two failure switches below act on the main
        // package step only.
        if (word == "pkgs-bootstrap")
            return;
        if (signalPackages) {
            // As Ctrl-C during dpkg: the package step raises "user_canceled".
            recordTerminationSignal(SIGINT);
            // The raised error leaves the method here, so failPackages is not looked at when a
            // signal was simulated.
            checkInterruption();
        }
        // The first number is the error class. AFailedPackageStepRollsBackPkgsAndSkipsPost reads
        // the same 6 back to see that the error came through the run unchanged.
        if (failPackages)
            throw error(6, 1, 3, 3) << "the package step failed";
    }
    void downloadPackages() override { trail.add("download"); }
    bool failPackages = false;
    bool signalPackages = false;

private:
    const Trail& trail;
};

// One product with a component requested for installation, the phases'
// actions split between the build and the component.
class InstallRunSandboxed : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so nothing is installed or
        // recorded outside the sandbox.
        ASSERT_TRUE(std::getenv("TARVO_IN_SANDBOX")) << "writes the shared-memory progress record";
        base = tree.top("base", TreeFixture::I);
        // Without this request the component's own actions would have no install to belong to.
        base->request = REQ_INSTALL;
        auto& build = tree.build()->actions;
        trail.action(build, "prep", "prep", "execute");
        trail.action(base->actions, "prep-commit", "prep", "commit");
        trail.action(build, "prep-rollback", "prep", "rollback");
        trail.action(build, "pkgs-rollback", "pkgs", "rollback");
        trail.action(base->actions, "post", "post", "execute");
        trail.action(build, "post-commit", "post", "commit");
        // This sets a static factory, which stays in force until the Trail is destroyed.
        trail.recordExtensions();
    }

    LogCapture log;
    TreeFixture tree;
    QmComponent* base = nullptr;
    Trail trail;
    Repository repository;
    // Owns actions that a test creates by hand. The action lists hold plain pointers, and as a
    // fixture member this vector outlives a tree local to the test.
    std::vector<std::unique_ptr<Bootstrapper::Action> > ownedActions;
};

TEST_F(InstallRunSandboxed, ModesOfTheRun)
{
    // A system-only run drops the prep and post phases and asks for packages without the build's
    // own. With ignoreSystemOnly as well, the phases and "pkgs-all" come back, but "ext-install"
    // still does not, which is the one difference between the first and the last row.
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
        // The trail is only ever appended to, so without this each row would also see the words of
        // the rows before it.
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
    // The main set is empty on purpose: the trail still shows "pkgs-all", since that step is
    // called with an empty set too. The bootstrapper step differs, as its word is missing from
    // runs where no such package is given.
    installer.give(cpkgs_t(), cpkgs_t{&bootstrap});
    installer.install(false);
    EXPECT_EQ("download pkgs-bootstrap prep prep-commit ext-remove pkgs-all post post-commit ext-install ext-report ",
              trail.text());
}

TEST_F(InstallRunSandboxed, AFailedPackageStepRollsBackPkgsAndSkipsPost)
{
    RecordingInstaller installer(&repository, &tree.manager, trail);
    installer.failPackages = true;
    // Caught by hand and not with EXPECT_THROW, because the class and the text have to be
    // examined.
    try {
        installer.install(false);
        ADD_FAILURE() << "the failure was lost";
    } catch (const error& e) {
        EXPECT_EQ(6, e.e_class);
        // getText ends the message with a newline that the throwing code did not write.
        EXPECT_EQ("the package step failed\n", e.getText());
    }
    // The trail stops at the packages' rollback: there is no "prep-rollback", although such an
    // action is registered, and neither extension installs nor the report follow.
    EXPECT_EQ("download prep prep-commit ext-remove pkgs-all pkgs-rollback ", trail.text());
    EXPECT_TRUE(log.has("DEBUG: Bootstrapper::performPkgsFailureActions"));
    EXPECT_FALSE(log.has("Install command successfully completed"));
}

// The packages' rollback undoes the packages, not prep: a run killed during
// it leaves prep's marks, and the next run does not do prep again.
TEST_F(InstallRunSandboxed, TheRecordKeepsPrepDoneWhileThePackagesRollbackRuns)
{
    std::string recordPath = trail.dir / "record";
    std::string seen = trail.dir / "record-during-rollback";
    // The record is not handed to the installer. The run finds the live one itself, which is why
    // declaring and beginning it here is enough.
    RunRecord record(recordPath);
    record.begin({{"tarvo", "18.0"}}, {{"tarvo", "base"}});
    // A rollback action that copies the record file, which gives a view of its contents from the
    // middle of the run.
    auto* snapshot = new Bootstrapper::Action_ExecCmd;
    snapshot->sequence = "pkgs";
    snapshot->stage = "rollback";
    snapshot->operation = "install";
    // Order 1 places the copy after the fixture's own "pkgs-rollback" action, which has order 0.
    snapshot->sequence_order = 1;
    snapshot->exec_cmd = "cp '" + recordPath + "' '" + seen + "'";
    std::unique_ptr<Bootstrapper::Action> owned(snapshot);
    tree.build()->actions.push_back(snapshot);

    RecordingInstaller installer(&repository, &tree.manager, trail);
    installer.failPackages = true;
    EXPECT_THROW(installer.install(false), error);
    // The tree holds a plain pointer to the snapshot action, so it is taken off the list before
    // the owner frees it at the end of the test.
    tree.build()->actions.pop_back();
    std::string during = readFile(seen);
    EXPECT_NE(std::string::npos, during.find("phase=pkgs\n")) << during;
    size_t marks = 0;
    // Counts the lines that begin with "done=". The leading newline in the pattern keeps it from
    // matching inside a line, and ++at steps past the match so that the same one is not found
    // again.
    for (size_t at = 0; (at = during.find("\ndone=", at)) != std::string::npos; ++at)
        ++marks;
    EXPECT_EQ(2u, marks) << "prep and prep-commit\n" << during;
}

// A failed package step, by a failing postinst or by a signal, with or
// without a rollback of the packages, never has prep done again: the next
// run goes on after what prep finished.
TEST_F(InstallRunSandboxed, AFailedPackageStepLeavesPrepDone)
{
    struct Case {
        bool pkgsRollback;
        bool bySignal;
        const char* firstRun;
    } cases[] = {
        {true, false, "download prep prep-commit ext-remove pkgs-all pkgs-rollback "},
        {false, false, "download prep prep-commit ext-remove pkgs-all "},
        {true, true, "download prep prep-commit ext-remove pkgs-all pkgs-rollback "},
        {false, true, "download prep prep-commit ext-remove pkgs-all "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pkgsRollback ? "with" : "without") + " a packages rollback, " +
                     (c.bySignal ? "by a signal" : "by a failing postinst"));
        std::remove(trail.path.c_str());
        // A fresh tree for each row, because whether a packages rollback exists is decided by the
        // actions registered in it.
        TreeFixture local;
        QmComponent* component = local.top("base", TreeFixture::I);
        component->request = REQ_INSTALL;
        auto& build = local.build()->actions;
        trail.action(build, "prep", "prep", "execute");
        trail.action(component->actions, "prep-commit", "prep", "commit");
        trail.action(build, "prep-rollback", "prep", "rollback");
        if (c.pkgsRollback)
            trail.action(build, "pkgs-rollback", "pkgs", "rollback");
        trail.action(build, "post", "post", "execute");
        trail.action(build, "post-commit", "post", "commit");
        std::string recordPath = trail.dir / "record";
        // A record left by the row before would make prep look finished already, and the first run
        // would then skip it.
        std::remove(recordPath.c_str());
        {
            // The block ends the first record and its installer before the second run starts, so
            // only the file on disk carries knowledge from one run to the next.
            RunRecord first(recordPath);
            first.begin({{"tarvo", "18.0"}}, {{"tarvo", "base"}});
            RecordingInstaller installer(&repository, &local.manager, trail);
            // Exactly one of the two switches is on, so each row fails in one known way.
            installer.failPackages = !c.bySignal;
            installer.signalPackages = c.bySignal;
            EXPECT_THROW(installer.install(false), error);
            // The recorded signal is process-wide state. It is cleared so that it does not
            // interrupt the second run or a later row.
            resetTermination();
        }
        EXPECT_EQ(c.firstRun, trail.text());
        // Clears the words of the first run, so that the last check sees the second run alone.
        std::remove(trail.path.c_str());
        RunRecord next(recordPath);
        ASSERT_TRUE(next.load());
        // Beginning with empty lists after load keeps the loaded marks: the second run still knows
        // that prep is done.
        next.begin({}, {});
        RecordingInstaller installer(&repository, &local.manager, trail);
        installer.install(false);
        // Only the prep words are missing. Downloading and removing extensions happen again, as
        // the resumed run does not skip them.
        EXPECT_EQ("download ext-remove pkgs-all post post-commit ext-install ext-report ", trail.text());
    }
}

// up2date does its own dependency work but the run's phases are the same:
// a run cut short in rpm's scriptlets or a post action resumes from there.
TEST_F(InstallRunSandboxed, TheUp2dateRoadRecordsEachPhase)
{
    struct GivenUp2date : InstallUp2date {
        using InstallUp2date::InstallUp2date;
        // Fills the protected package set directly, so the test does not depend on up2date's way
        // of finding packages.
        void give(const cpkgs_t& packages) { neededPackages = packages; }
    };
    std::string recordPath = trail.dir / "record";
    RunRecord record(recordPath);
    record.begin({{"tarvo", "18.0"}}, {{"tarvo", "base"}});
    // A shell substitution that is evaluated when a command runs, not when the string is built.
    // With "phase=pkgs" in the record it yields "pkgs", so each word tells which phase was on disk
    // at that moment.
    std::string phaseWord = "$(sed -n 's/^phase=//p' '" + recordPath + "')";
    std::string program = trail.dir / "up2date";
    // A script takes the place of the up2date program. It ignores its arguments and only notes the
    // current phase.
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
        // The word joins the action's own phase to the recorded one, so "prep-prep" means that the
        // record had already moved to prep when the action ran.
        action->exec_cmd = "echo " + std::string(phase) + "-" + phaseWord + " >> '" + trail.path + "'";
        local.build()->actions.push_back(action);
        ownedActions.emplace_back(action);
    }
    Package package("tarvo-web", "18.0");
    GivenUp2date installer(&repository, &local.manager, nullptr, program);
    installer.give(cpkgs_t{&package});
    installer.install(false);
    // SetUp's extension recorder is still in place, so the lack of "ext-" words also shows that
    // this run made no extension calls.
    EXPECT_EQ("prep-prep up2date-pkgs post-post ", trail.text());
}

// The error says what became of the failed phase: rolled back, the
// rollback failed, or there was nothing to roll back.
TEST_F(InstallRunSandboxed, FailedPhasesStopTheRun)
{
    // NO_UNDO registers no rollback action, UNDONE one that succeeds, and UNDO_FAILS one that
    // notes its word and then exits with 1. The last two therefore leave the same trail and differ
    // only in the message.
    enum Undo { NO_UNDO, UNDONE, UNDO_FAILS };
    struct Case {
        const char* phase;
        Undo undo;
        const char* message;
        const char* ran;
    } cases[] = {
        {"prep", UNDONE, "err_prep_actions_failed", "download prep-fail prep-rollback "},
        {"prep", UNDO_FAILS, "err_prep_actions_rollback_failed", "download prep-fail prep-rollback "},
        {"prep", NO_UNDO, "err_prep_actions_not_rolled_back", "download prep-fail "},
        {"post", UNDONE, "err_post_actions_rolled_back",
         "download prep prep-commit ext-remove pkgs-all post post-soft-fail post-fail post-rollback "},
        {"post", UNDO_FAILS, "err_post_actions_rollback_failed",
         "download prep prep-commit ext-remove pkgs-all post post-soft-fail post-fail post-rollback "},
        {"post", NO_UNDO, "err_post_actions_failed",
         "download prep prep-commit ext-remove pkgs-all post post-soft-fail post-fail "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::remove(trail.path.c_str());
        TreeFixture local;
        QmComponent* component = local.top("base", TreeFixture::I);
        component->request = REQ_INSTALL;
        auto& build = local.build()->actions;
        if (std::string(c.phase) == "prep") {
            trail.action(build, "prep-fail", "prep", "execute", 0, true);
            // Comes after the failing action by its order, so its word would show up if the phase
            // went on past a critical failure.
            trail.action(build, "prep-never", "prep", "execute", 1);
        } else {
            trail.action(build, "prep", "prep", "execute");
            trail.action(build, "prep-commit", "prep", "commit");
            trail.action(build, "post", "post", "execute", 0);
            // Fails but is not critical, so the phase goes on. That is why "post-soft-fail" is
            // followed by "post-fail", which is critical and ends the run.
            trail.action(build, "post-soft-fail", "post", "execute", 1, true, false);
            trail.action(build, "post-fail", "post", "execute", 2, true);
        }
        // The stage's word and sequence come from the row's phase, for example "post-rollback" in
        // the post sequence.
        if (c.undo != NO_UNDO)
            trail.action(build, std::string(c.phase) + "-rollback", c.phase, "rollback", 0, c.undo == UNDO_FAILS);
        RecordingInstaller installer(&repository, &local.manager, trail);
        try {
            installer.install(false);
            ADD_FAILURE() << "no error";
        } catch (const error& e) {
            // The four numbers are the same for all six rows, so the message is what tells the
            // outcomes apart.
            EXPECT_EQ(4, e.e_class);
            EXPECT_EQ(0, e.rep);
            EXPECT_EQ(2, e.sys);
            EXPECT_EQ(2, e.supp);
            // Compared with the message catalog and not with literal text, so rewording a message
            // does not break the test.
            EXPECT_EQ(Messages().getMessage(c.message) + "\n", e.getText());
        }
        EXPECT_EQ(c.ran, trail.text());
    }
}

// Needs no sandbox: installPost is called directly and stops at the missing manager.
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
