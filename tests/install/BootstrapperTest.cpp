/*
 * Checks how bootstrapper actions are read from XML and then run phase by phase, with their
 * commit, rollback and resume rules. The run tests build a small in-memory tree whose actions are
 * real shell commands, each appending its label to one trail file; comparing that file with an
 * expected string proves what ran, what was skipped and in which order. The later tests add a
 * RunRecord, which remembers finished actions between runs, and termination signals that cut a
 * rollback short. A record has to be begun before the actions it should remember, and a later run
 * loads the same path before it goes on.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml.h>

#include "fetch/tinybind.h"
#include "common/Interruption.h"
#include "common/error.h"
#include "install/Bootstrapper.h"
#include "install/RunRecord.h"
#include "support/TempDir.h"
#include "common/LogCapture.h"
#include "messages/Messages.h"

using namespace Bootstrapper;

namespace {

// A component tree reduced to what collecting actions asks of it. Actions
// append their name to one file, so a test reads what ran and in which order.
class Tree : public ActionTree {
public:
    // The file itself appears only when the first action writes to it.
    explicit Tree(const TempDir& dir) : trail(dir / "trail") {}

    // "a component NAME of PRODUCT, requested / installed / being removed"
    Tree& component(const std::string& name, const std::string& product, bool requested, bool stays,
                    bool removed = false)
    {
        // The entry points into the map, whose elements do not move when others are added, so
        // actions attached later are seen through it. A requested component counts as installed
        // too, whatever the caller passed for stays.
        entries.push_back({name, &componentActions[name], requested, stays || requested, removed, product});
        return *this;
    }
    // An action of the last component, or of a product's build with build().
    Tree& action(const std::string& label, const std::string& sequence, const std::string& stage,
                 int order, const std::string& operation = "install", bool critical = true, bool fails = false)
    {
        // Attaches to the component added last, so component() has to be called first; back() on
        // an empty vector is undefined.
        componentActions[entries.back().name].push_back(make(label, sequence, stage, order, operation, critical, fails));
        return *this;
    }
    Tree& buildAction(const std::string& product, const std::string& label, const std::string& sequence,
                      const std::string& stage, int order, const std::string& operation = "install",
                      bool critical = true, bool fails = false)
    {
        builds[product].push_back(make(label, sequence, stage, order, operation, critical, fails));
        return *this;
    }

    // The last action made also runs `shell` after its own command.
    Tree& then(const std::string& shell)
    {
        // Applies to whichever of action() and buildAction() ran last. The parts are joined with a
        // semicolon, so the last one decides the exit status, and after an action made with fails
        // set the added part is never reached.
        static_cast<Action_ExecCmd*>(owned.back().get())->exec_cmd += "; " + shell;
        return *this;
    }
    // The last action made fails the first time it runs, and only then.
    Tree& failingOnce()
    {
        // The number of actions made so far keeps the names apart: the third action gets the
        // trail's path plus ".3". The first run finds the file, deletes it and exits with 1; later
        // runs find none, and the if then yields status 0.
        std::string flag = trail + "." + std::to_string(owned.size());
        std::ofstream(flag.c_str());
        return then("if [ -e '" + flag + "' ]; then rm '" + flag + "'; exit 1; fi");
    }

    const std::list<const Action*>& componentList(const std::string& name) { return componentActions[name]; }
    const std::string& trailPath() const { return trail; }

    std::string ran() const
    {
        std::ifstream in(trail.c_str());
        std::stringstream text;
        text << in.rdbuf();
        std::string s = text.str();
        // Each label ends in a newline, so "one" and "two" read back as "one two " with a trailing
        // space, which is why the expected strings end in one. If nothing ran, the result is
        // empty.
        for (char& c : s)
            if (c == '\n')
                c = ' ';
        return s;
    }

    void forEachComponent(const std::function<void(const ComponentEntry&)>& visit) const override
    {
        for (const ComponentEntry& entry : entries)
            visit(entry);
    }
    const std::vector<const Action*>* buildActions(const std::string& product) const override
    {
        auto found = builds.find(product);
        // A product without build actions gives null rather than an empty list.
        return found == builds.end() ? nullptr : &found->second;
    }

private:
    const Action* make(const std::string& label, const std::string& sequence, const std::string& stage,
                       int order, const std::string& operation, bool critical, bool fails)
    {
        auto* action = new Action_ExecCmd;
        action->sequence = sequence;
        action->stage = stage;
        action->sequence_order = order;
        action->operation = operation;
        action->critical = critical;
        // The label is written before the exit, so a failing action still shows in the trail. For
        // "rb" with fails set the command is the echo of rb into the trail, then exit 1.
        action->exec_cmd = "echo " + label + " >> '" + trail + "'" + (fails ? "; exit 1" : "");
        // The tree keeps ownership; the lists hold plain pointers, so the tree must outlive any
        // run that uses them.
        owned.emplace_back(action);
        return action;
    }

    std::string trail;
    std::vector<ComponentEntry> entries;
    std::map<std::string, std::list<const Action*> > componentActions;
    std::map<std::string, std::vector<const Action*> > builds;
    std::vector<std::unique_ptr<Action> > owned;
};

struct ReadCase {
    const char* xml;
    const char* sequence;
    const char* stage;
    int order;
    const char* operation;
    bool critical;
    const char* arch;
};

TEST(BootstrapperRead, AttributesAndDefaults)
{
    // Pins the defaults (stage execute, order 0, operation install, critical) and how loosely
    // values are read. Only the exact text false makes an action non-critical; FALSE, no and an
    // empty value leave it critical. An order of +7 is read as 7 and an empty one as 0, while an
    // unusual sequence or stage is kept as written.
    const ReadCase cases[] = {
        {"<action sequence='prep' exec-cmd='true'/>", "prep", "execute", 0, "install", true, ""},
        {"<action sequence='post' stage='commit' sequence-order='-5' operation='remove' critical='false' "
         "exec-cmd='x' arch='x86_64'/>",
         "post", "commit", -5, "remove", false, "x86_64"},
        {"<action sequence='Post' stage='weird' sequence-order='+7' exec-cmd='x'/>", "Post", "weird", 7, "install",
         true, ""},
        {"<action sequence='prep' critical='FALSE' exec-cmd='x'/>", "prep", "execute", 0, "install", true, ""},
        {"<action sequence='prep' critical='no' exec-cmd='x'/>", "prep", "execute", 0, "install", true, ""},
        {"<action sequence='prep' critical='' exec-cmd='x'/>", "prep", "execute", 0, "install", true, ""},
        {"<action sequence='prep' sequence-order='' exec-cmd='x'/>", "prep", "execute", 0, "install", true, ""},
    };
    for (const ReadCase& c : cases) {
        TiXmlDocument doc;
        doc.Parse(c.xml);
        // The caller owns the action returned, and the second argument ends up as its parent_name.
        std::unique_ptr<Action> action(readAction(doc.RootElement(), "comp"));
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(c.sequence, action->sequence);
        EXPECT_EQ(c.stage, action->stage);
        EXPECT_EQ(c.order, action->sequence_order);
        EXPECT_EQ(c.operation, action->operation);
        EXPECT_EQ(c.critical, action->critical);
        EXPECT_EQ("comp", action->parent_name);
        EXPECT_EQ(c.arch, static_cast<Action_ExecCmd*>(action.get())->arch);
    }
}

TEST(BootstrapperRead, ListInDocumentOrderAndErrors)
{
    LogCapture log;
    TiXmlDocument doc;
    doc.Parse("<bootstrapper><package name='p'/><action sequence='prep' exec-cmd='one'/>"
              "<action sequence='post' exec-cmd='two'/></bootstrapper>");
    std::list<const Action*> list;
    readActions(list, doc.RootElement(), "base");
    // Two entries out of three child elements: the package element is passed over. ASSERT is
    // needed because front() and back() on an empty list are undefined.
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ("one", static_cast<const Action_ExecCmd*>(list.front())->exec_cmd);
    EXPECT_EQ("two", static_cast<const Action_ExecCmd*>(list.back())->exec_cmd);
    EXPECT_TRUE(log.has(" add action sequence: prep, sequence_order:0, operation:install, stage:execute, exec_cmd: one"));
    // readActions leaves the actions it made to the caller, and the list holds plain pointers.
    for (const Action* a : list)
        delete a;

    struct Bad {
        const char* xml;
        const char* text;
    } bad[] = {
        {"<action exec-cmd='x'/>", "There is no attribute 'sequence' in element action (row:1 col:1)"},
        {"<action sequence='prep'/>", "There is no attribute 'exec-cmd' in element action (row:1 col:1)"},
    };
    for (const Bad& b : bad) {
        TiXmlDocument d;
        d.Parse(b.xml);
        try {
            // If no exception comes, the action is freed and the next statement reports the
            // missing error.
            delete readAction(d.RootElement(), "c");
            ADD_FAILURE() << b.xml;
        } catch (const tinybind::err& e) {
            EXPECT_EQ(1, e.code);
            EXPECT_EQ(b.text, e.message);
        }
    }
    TiXmlDocument d;
    // An empty order counts as 0, but a number followed by other characters is refused, here with
    // error and not tinybind::err.
    d.Parse("<action sequence='prep' sequence-order='1x' exec-cmd='x'/>");
    EXPECT_THROW(delete readAction(d.RootElement(), "c"), error);
}

TEST(BootstrapperRun, OrderCommitAndRollbackOfAPhase)
{
    LogCapture log;
    TempDir dir;
    Tree tree(dir);
    // Actions are added out of order on purpose. Sorting gives early at -5, the two ties at 0 with
    // the component's before the build's, then late at 10, and the commit action after all of
    // them. The remove actions stay out because the component is being installed, and the rollback
    // because nothing failed.
    tree.component("web", "tarvo", true, false)
        .action("late", "prep", "execute", 10)
        .action("early", "prep", "execute", -5)
        .action("tie-component", "prep", "execute", 0)
        .action("other-phase", "post", "execute", 0)
        .action("remove-op", "prep", "execute", 0, "remove")
        .action("committed", "prep", "commit", 0)
        .action("rolled-back", "prep", "rollback", 0);
    tree.buildAction("tarvo", "tie-build", "prep", "execute", 0);
    tree.buildAction("tarvo", "build-remove", "prep", "execute", 0, "remove");
    EXPECT_TRUE(performSequenceActions(tree, "prep"));
    EXPECT_EQ("early tie-component tie-build late committed ", tree.ran());
    EXPECT_TRUE(log.has("tarvo: get build specific actions for prep/execute/install"));
    EXPECT_TRUE(log.has("web: get component specific actions for prep/commit/install"));
}

TEST(BootstrapperRun, CriticalAndNonCriticalFailures)
{
    TempDir dir;
    Tree tree(dir);
    // soft-fail is not critical, so the phase goes on to hard-fail, which ends it: "never" and the
    // commit are skipped and the rollback starts. There rb-fail is critical as well and stops the
    // rollback before rb-never.
    tree.component("web", "tarvo", true, false)
        .action("soft-fail", "post", "execute", 1, "install", false, true)
        .action("goes-on", "post", "execute", 2)
        .action("hard-fail", "post", "execute", 3, "install", true, true)
        .action("never", "post", "execute", 4)
        .action("committed", "post", "commit", 0)
        .action("rb-fail", "post", "rollback", 1, "install", true, true)
        .action("rb-never", "post", "rollback", 2);
    EXPECT_FALSE(performSequenceActions(tree, "post"));
    EXPECT_EQ("soft-fail goes-on hard-fail rb-fail ", tree.ran());
}

TEST(BootstrapperRun, EmptyPhaseSucceedsAndCommits)
{
    TempDir dir;
    Tree tree(dir);
    // The component is installed but not requested, so its own action is left out and the execute
    // stage is empty. Its product stays, so the build's commit action still runs.
    tree.component("web", "tarvo", false, true).action("own-not-requested", "prep", "execute", 0);
    tree.buildAction("tarvo", "committed", "prep", "commit", 0);
    EXPECT_TRUE(performSequenceActions(tree, "prep"));
    EXPECT_EQ("committed ", tree.ran());
}

TEST(BootstrapperRun, BuildActionsFollowWhatHappensToTheProduct)
{
    TempDir dir;
    Tree tree(dir);
    // "gone" loses its only component; "kept" loses one and keeps another;
    // "absent" has a component that is neither there nor wanted.
    tree.component("a", "gone", false, false, true)
        .component("b", "kept", false, false, true)
        .component("c", "kept", false, true)
        .component("d", "absent", false, false);
    for (const char* product : {"gone", "kept", "absent"}) {
        // Each product gets both an install and a remove action, so the trail shows which one its
        // state selected. They sit in the rollback stage of pkgs because that is what
        // performPkgsFailureActions runs.
        tree.buildAction(product, std::string(product) + "-install", "pkgs", "rollback", 0, "install");
        tree.buildAction(product, std::string(product) + "-remove", "pkgs", "rollback", 0, "remove");
    }
    EXPECT_TRUE(performPkgsFailureActions(tree));
    // A product that loses every component gets its remove action. One that keeps a component gets
    // install, even though another is removed, and the absent product gets neither.
    EXPECT_EQ("gone-remove kept-install ", tree.ran());
}

TEST(BootstrapperRun, PkgsRollbackReportsACriticalFailure)
{
    TempDir dir;
    Tree tree(dir);
    tree.component("web", "tarvo", true, false)
        .action("exec-never", "pkgs", "execute", 0)
        .action("rb", "pkgs", "rollback", 0, "install", true, true)
        .action("rb-after", "pkgs", "rollback", 1);
    // The execute action of pkgs plays no part here, and the critical failure of rb keeps rb-after
    // from running.
    EXPECT_FALSE(performPkgsFailureActions(tree));
    EXPECT_EQ("rb ", tree.ran());
}

// The first signal cut the packages short and its rollback runs: a second
// one stops the running action's group and ends the run there.
TEST(BootstrapperRun, AFurtherSignalEndsTheRollback)
{
    TempDir dir;
    Tree tree(dir);
    std::string started = dir / "started";
    tree.component("web", "tarvo", true, false)
        .action("rb-first", "pkgs", "rollback", 0)
        .action("rb-slow", "pkgs", "rollback", 1, "install", true, false)
        .action("rb-after", "pkgs", "rollback", 2);
    // The second action in the list is rb-slow. Casting away const below is allowed because make()
    // created the object as non-const.
    const Action* slow = *std::next(tree.componentList("web").begin());
    // The flag file tells the other thread that the command is running. The label is written only
    // after the sleep, so it reaches the trail only if the signal failed to stop the action.
    const_cast<Action_ExecCmd*>(static_cast<const Action_ExecCmd*>(slow))->exec_cmd =
        "touch '" + started + "'; sleep 30; echo rb-slow >> '" + tree.trailPath() + "'";
    for (int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        // A flag left from the first round would let the thread signal before the action has
        // started.
        std::remove(started.c_str());
        // Sets up the state after a first signal: checkInterruption reports it by throwing, and
        // the rollback that follows must still be able to run.
        recordTerminationSignal(SIGTERM);
        EXPECT_THROW(checkInterruption(), error);
        // Polls for the flag for at most 3000 times 10 ms, about 30 seconds, so a rollback that
        // never reaches the slow action cannot hang the test for good.
        std::thread second([&] {
            for (int i = 0; i < 3000 && !std::ifstream(started.c_str()); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            recordTerminationSignal(number);
        });
        try {
            performPkgsFailureActions(tree);
            ADD_FAILURE() << "the rollback went on to its end";
        } catch (const error& e) {
            EXPECT_EQ(e.getText(), Messages().getMessage("user_canceled") + "\n");
        }
        // Joined before the signal state is cleared; otherwise a late signal could leak into the
        // next round.
        second.join();
        resetTermination();
    }
    // Each of the two rounds ran rb-first to its end and then cut rb-slow, so neither rb-slow nor
    // rb-after appears.
    EXPECT_EQ("rb-first rb-first ", tree.ran());
}

// A run cut short finished some actions: the next run does only the rest,
// and a failed critical action stays to be done.
TEST(BootstrapperRun, ActionsDoneByACutRunAreNotRunAgain)
{
    TempDir dir;
    Tree tree(dir);
    tree.component("web", "tarvo", true, false)
        .action("first", "post", "execute", 1)
        .action("second", "post", "execute", 2)
        .action("third", "post", "execute", 3);
    std::string path = dir / "record";
    {
        // The record is not handed to performActions, yet the actions finished below are skipped
        // later, so it has to be alive and begun while they run. Its scope ends before the same
        // path is loaded again.
        RunRecord cut(path);
        cut.begin({{"tarvo", "18.0"}}, {{"tarvo", "web"}});
        actions_t list;
        getActionsSequence(tree, SequenceMatch("post", "execute", ""), list);
        // Only the first two of the three collected actions run, as if the run had been stopped
        // there.
        performActions(actions_t(list.begin(), list.begin() + 2));
    }
    RunRecord next(path);
    ASSERT_TRUE(next.load());
    // Beginning with empty lists after a load keeps what the earlier run had marked as done.
    next.begin({}, {});
    EXPECT_TRUE(performSequenceActions(tree, "post"));
    // The trail covers both runs: first and second come from the cut one, third from this one.
    EXPECT_EQ("first second third ", tree.ran());

    actions_t phase;
    getActionsSequence(tree, SequenceMatch("post", "execute", ""), phase);
    // Clears the marks of just the actions given, so the whole phase runs once more.
    next.forgetDone(phase);
    EXPECT_TRUE(performSequenceActions(tree, "post"));
    EXPECT_EQ("first second third first second third ", tree.ran()) << "after a rollback all run again";
}

// A phase that failed and was rolled back is done again, whole, by the next
// run, also when the run was killed during the undo; what the phases before
// it did stays done. Where nothing was undone (no rollback, or a rollback
// that failed) the next run goes on after the actions the phase finished,
// which may not be done twice (each phase's first action makes a directory
// and fails when it is there, as adding a user would; the undo takes it
// away). The package step's rollback undoes the packages, never prep.
TEST(BootstrapperRun, AFailedPhaseIsDoneAgainWhereItsRollbackUndidIt)
{
    // The order matters, as the values index undoNames further down.
    enum Undo { NO_UNDO, UNDONE, UNDO_FAILS, UNDO_KILLED };
    // firstRun and nextRun are the trail each run adds. For prep with NO_UNDO the first run leaves
    // "prep1 prep2 ", with prep2 failing; the next starts at prep2, because prep1 is marked done.
    // With UNDONE it starts at prep1 again. The outcome is empty where the rollback was killed,
    // since the call throws before reporting one, and for pkgs, which reports none.
    struct Case {
        const char* failing;  // "pkgs": the package step fails and its rollback runs
        Undo undo;
        const char* firstRun;
        const char* nextRun;
        const char* outcome;  // of the failed prep or post phase
    } cases[] = {
        {"prep", UNDONE, "prep1 prep2 prep-undo ", "prep1 prep2 prep-commit post1 post2 post-commit ", "rolled back"},
        {"prep", UNDO_KILLED, "prep1 prep2 prep-undo ", "prep1 prep2 prep-commit post1 post2 post-commit ", ""},
        {"post", UNDONE, "prep1 prep2 prep-commit post1 post2 post-undo ", "post1 post2 post-commit ", "rolled back"},
        {"post", UNDO_KILLED, "prep1 prep2 prep-commit post1 post2 post-undo ", "post1 post2 post-commit ", ""},
        {"prep", NO_UNDO, "prep1 prep2 ", "prep2 prep-commit post1 post2 post-commit ", "nothing to roll back"},
        {"post", NO_UNDO, "prep1 prep2 prep-commit post1 post2 ", "post2 post-commit ", "nothing to roll back"},
        {"prep", UNDO_FAILS, "prep1 prep2 prep-undo ", "prep2 prep-commit post1 post2 post-commit ", "rollback failed"},
        {"post", UNDO_FAILS, "prep1 prep2 prep-commit post1 post2 post-undo ", "post2 post-commit ", "rollback failed"},
        {"pkgs", UNDONE, "prep1 prep2 prep-commit pkgs-undo ", "post1 post2 post-commit ", ""},
        {"pkgs", UNDO_FAILS, "prep1 prep2 prep-commit pkgs-undo ", "post1 post2 post-commit ", ""},
        {"pkgs", UNDO_KILLED, "prep1 prep2 prep-commit pkgs-undo ", "post1 post2 post-commit ", ""},
        {"pkgs", NO_UNDO, "prep1 prep2 prep-commit ", "post1 post2 post-commit ", ""},
    };
    const char* const undoNames[] = {", no rollback", "", ", undo fails", ", undo killed"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.failing) + undoNames[c.undo]);
        TempDir dir;
        Tree tree(dir);
        tree.component("web", "tarvo", true, false);
        for (const std::string phase : {"prep", "pkgs", "post"}) {
            bool failing = phase == c.failing;
            std::string made = dir / ("made-" + phase);
            if (phase != "pkgs") {
                // Makes a second run of this action fail unless the undo has removed the
                // directory. A wrong resume therefore fails the phase as well as showing in the
                // trail.
                tree.action(phase + "1", phase, "execute", 1).then("mkdir '" + made + "'");
                tree.action(phase + "2", phase, "execute", 2);
                if (failing)
                    tree.failingOnce();
                tree.action(phase + "-commit", phase, "commit", 0);
            }
            // Leaves the rollback action out of every phase, not only the failing one.
            if (c.undo == NO_UNDO)
                continue;
            tree.action(phase + "-undo", phase, "rollback", 0);
            // Placed before the rmdir, so the shell leaves first and the directory stays. The next
            // run can then succeed only by skipping the phase's first action.
            if (failing && c.undo == UNDO_FAILS)
                tree.then("exit 1");
            // The package step has no first action and so made no directory to take away.
            if (phase != "pkgs")
                tree.then("rmdir '" + made + "'");
            // The shell kills itself after the rmdir: the undo's work is done but it never reports
            // success. The next run must repeat the phase from its start all the same.
            if (failing && c.undo == UNDO_KILLED)
                tree.then("kill -KILL $$");
        }
        // Each run does the phases in order and stops at the first failure.
        std::string outcome;
        auto run = [&](bool packagesFail) {
            // Indexed by the numeric value of Rollback, so the texts must keep the order of that
            // enum.
            const char* const outcomes[] = {"nothing to roll back", "rolled back", "rollback failed"};
            Rollback rollback;
            if (!performSequenceActions(tree, "prep", &rollback)) {
                outcome = outcomes[static_cast<int>(rollback)];
                return false;
            }
            if (packagesFail) {
                // The result is not needed, because a failed package step ends the run whether or
                // not its rollback worked.
                performPkgsFailureActions(tree);
                return false;
            }
            if (!performSequenceActions(tree, "post", &rollback)) {
                outcome = outcomes[static_cast<int>(rollback)];
                return false;
            }
            return true;
        };
        std::string path = dir / "record";
        {
            // Scoped so that this record is gone before the next one opens the same path.
            RunRecord first(path);
            first.begin({{"tarvo", "18.0"}}, {{"tarvo", "web"}});
            bool packagesFail = std::string(c.failing) == "pkgs";
            // A rollback action killed by a signal surfaces as an exception, while a rollback that
            // merely fails makes the run return false.
            if (c.undo == UNDO_KILLED)
                EXPECT_THROW(run(packagesFail), error);
            else
                EXPECT_FALSE(run(packagesFail));
        }
        EXPECT_EQ(c.firstRun, tree.ran());
        EXPECT_EQ(c.outcome, outcome);
        RunRecord next(path);
        ASSERT_TRUE(next.load());
        next.begin({}, {});
        // The packages succeed this time, and the action that failed once has used up its flag
        // file, so the run must reach its end.
        EXPECT_TRUE(run(false));
        EXPECT_EQ(std::string(c.firstRun) + c.nextRun, tree.ran());
    }
}

TEST(BootstrapperAction, CloneReplaceAndTheFinishedLine)
{
    LogCapture log;
    Action_ExecCmd action;
    action.sequence = "post-patch";
    action.exec_cmd = "echo $MICROUPDATE_VERSION-$MICROUPDATE_VERSION >&2";
    std::unique_ptr<Action> copy(action.clone());
    // The replacement contains the searched text, so searching again from the start of the result
    // would never finish. Both occurrences gain exactly one 7.
    copy->replace("$MICROUPDATE_VERSION", "$MICROUPDATE_VERSION7");
    // An empty search text matches everywhere, so it has to leave the command alone.
    copy->replace("", "never");
    auto* exec = static_cast<Action_ExecCmd*>(copy.get());
    EXPECT_EQ("echo $MICROUPDATE_VERSION7-$MICROUPDATE_VERSION7 >&2", exec->exec_cmd);
    // The original keeps its text, which shows that the clone shares nothing with it here.
    EXPECT_EQ("echo $MICROUPDATE_VERSION-$MICROUPDATE_VERSION >&2", action.exec_cmd);
    EXPECT_EQ("post-patch", copy->sequence);

    // What goes to stderr reaches the log on its own, while the output field of the finished line
    // stays empty.
    exec->exec_cmd = "echo to-stderr >&2";
    EXPECT_TRUE(copy->execute());
    EXPECT_TRUE(log.has("to-stderr"));
    EXPECT_TRUE(log.has("exec_cmd='echo to-stderr >&2', m_arch='', output: \n"));
    exec->exec_cmd = "exit 3";
    EXPECT_FALSE(copy->execute());

    // C0 controls, ESC and its CSI, DEL, NUL and a C1 CSI, as the streamed
    // copy drops them.
    exec->exec_cmd = "printf 'a\\001b\\033[31mc\\177d\\000e\\302\\233f\\r\\n'";
    // The loop below looks at every byte of the log, so lines from the earlier commands are
    // removed first.
    log.clear();
    EXPECT_TRUE(copy->execute());
    EXPECT_TRUE(log.has("m_arch='', output: ab[31mcdef\n")) << log.text();
    for (char c : log.text())
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << static_cast<int>(c);
}

}  // namespace
