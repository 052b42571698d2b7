/*
 * Runs real shell commands through the output readers and the background starter, and checks the
 * returned lines, the errors and the detaching from cgroups. The cgroup tests hand a root
 * directory to the code, so CgroupTree can stand in for the system's tree under the fixture's
 * temporary directory. Commands that outlive the call report back through files, for which the
 * tests poll.
 */
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "RunnerTestSupport.h"
#include "common/CommandOutput.h"
#include "messages/Text.h"

namespace {

class CommandOutputTest : public RunnerTest {};

TEST_F(CommandOutputTest, LinesAreTrimmedAndKept)
{
    // The shell splits the unquoted arguments, so echo itself prints one space between the words.
    // A bare echo gives one empty line, while true gives no line at all. Empty lines in the middle
    // are kept, and a last line without a line end still counts.
    struct Case {
        const char* cmd;
        const char* args;
        std::vector<std::string> lines;
    } const cases[] = {
        {"echo", "", {""}},
        {"echo", "one  two", {"one two"}},
        {"printf", "'  word  \\n\\nlast'", {"word", "", "last"}},
        {"true", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getCommandOutput(c.cmd, c.args), c.lines) << c.cmd << " " << c.args;
}

TEST_F(CommandOutputTest, LongLineComesInPieces)
{
    std::vector<std::string> lines = getCommandOutput("head -c 5000 /dev/zero | tr '\\0' a");
    // A line longer than 4095 characters is split, not cut off: 5000 = 4095 + 905.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(4095, 'a'));
    EXPECT_EQ(lines[1], std::string(905, 'a'));
}

// Commands run through ChildProcess see LANG as C; here the caller's value must reach the command
// unchanged.
TEST_F(CommandOutputTest, KeepsTheInstallersEnvironment)
{
    ScopedEnv lang("LANG", "de_DE.UTF-8");
    EXPECT_EQ(getCommandOutput("echo $LANG"), std::vector<std::string>{"de_DE.UTF-8"});
}

TEST_F(CommandOutputTest, InterruptedReadsAreRetried)
{
    std::vector<std::string> lines;
    {
        // The storm lasts only for this block, and the sleep keeps the reader waiting while the
        // signals arrive.
        AlarmStorm storm;
        lines = getCommandOutput("sleep 0.2; seq 1 3");
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"1", "2", "3"}));
}

// The name in the message is the program, without a leading env and its assignments, and without
// arguments: "env LANG=C false" gives 'false'. A command that printed something before it failed
// raises the error too, so its partial output is not returned.
TEST_F(CommandOutputTest, FailuresNameTheCommand)
{
    const struct {
        const char* cmd;
        std::string text;
    } cases[] = {
        {"env LANG=C false", "Error in execution of 'false'\n"},
        {"echo partial; exit 4", "Error in execution of 'echo'\n"},
    };
    for (const auto& c : cases) {
        try {
            getCommandOutput(c.cmd, "");
            ADD_FAILURE() << c.cmd;
        } catch (const error& e) {
            EXPECT_EQ(e.getText(), c.text);
            EXPECT_EQ(e.e_class, 4);
            EXPECT_EQ(e.rep, 2);
            EXPECT_EQ(e.sys, 2);
            EXPECT_EQ(e.supp, 2);
        }
    }
}

TEST_F(CommandOutputTest, NonEmptyOutput)
{
    // Only the first line is returned, here a single space trimmed to nothing. An empty result is
    // therefore possible without an error; the error is for a command that prints no line at all.
    EXPECT_EQ(getNonEmptyCommandOutput("printf", "' \\nsecond\\n'"), "");
    EXPECT_EQ(getNonEmptyCommandOutput("echo", "1.2.3"), "1.2.3");
    try {
        getNonEmptyCommandOutput("env LANG=C true", "--ignored");
        ADD_FAILURE() << "no error";
    } catch (const error& e) {
        EXPECT_EQ(e.getText(), formatText("err_empty_output", {"true"}) + "\n");
        EXPECT_EQ(e.e_class, 0);
    }
}

// A fake version-1 tree: the real one would move this process.
class CgroupTree {
public:
    // Makes directories only; a tasks file exists once a test puts it there. Without systemd the
    // tree holds just the cpu directory.
    explicit CgroupTree(const TempDir& dir, bool withSystemd = true) : root(dir / "cgroup")
    {
        std::string dirs = "mkdir -p '" + root + "/systemd/user/root' '" + root + "/cpu' '" + root +
                           "/cpuacct'";
        if (!withSystemd)
            dirs = "mkdir -p '" + root + "/cpu'";
        EXPECT_EQ(std::system(dirs.c_str()), 0);
    }
    std::string file(const std::string& name) const { return root + "/" + name; }
    void put(const std::string& name, const std::string& text) const
    {
        // The temporary stream is closed at the end of the statement, so the text is in the file
        // before the tested code opens it.
        std::ofstream(file(name)) << text;
    }
    std::string root;
};

TEST_F(CommandOutputTest, DetachWritesTheTasksFiles)
{
    CgroupTree tree(dir);
    // system.slice is missing: one warning, the others are written.
    tree.put("systemd/user/root/tasks", "1234\n5678\n");
    tree.put("cpu/tasks", "1\n");
    // An empty tasks file is enough to be written to; it only has to exist.
    tree.put("cpuacct/tasks", "");
    detachFromCgroups(tree.root);
    // In a version-1 tree, writing 0 to a tasks file moves the writing process into that group.
    // These are plain files, so the 0 stays readable, and the old ids must be gone.
    EXPECT_EQ(readFile(tree.file("systemd/user/root/tasks")), "0\n");
    EXPECT_EQ(readFile(tree.file("cpu/tasks")), "0\n");
    EXPECT_EQ(readFile(tree.file("cpuacct/tasks")), "0\n");
    EXPECT_NE(::access(tree.file("systemd/system.slice/tasks").c_str(), F_OK), 0)
        << "a tasks file is never created";
    std::string log = logText();
    EXPECT_EQ(count(log, "DEBUG: detaching from current cgroups (systemd, cpu, cpuacct)"), 1u);
    EXPECT_EQ(count(log, "Warning: Failed to attach to cgroup "), 1u) << log;
    EXPECT_NE(log.find("Warning: Failed to attach to cgroup " +
                       tree.file("systemd/system.slice/tasks") +
                       ", installer might be unexpectedly killed later by the system"),
              std::string::npos)
        << log;
}

// The cpu group alone does not start the detaching: its file keeps the old text and the log says
// nothing of cgroups.
TEST_F(CommandOutputTest, DetachWithoutSystemdDoesNothing)
{
    CgroupTree tree(dir, false);
    tree.put("cpu/tasks", "1\n");
    detachFromCgroups(tree.root);
    EXPECT_EQ(readFile(tree.file("cpu/tasks")), "1\n");
    EXPECT_EQ(logText().find("cgroup"), std::string::npos);
}

TEST_F(CommandOutputTest, BackgroundCommandIsDetachedAndFed)
{
    CgroupTree tree(dir);
    tree.put("cpu/tasks", "1\n");
    std::string input = "report line 1\nreport line 2\n";
    std::string out = dir / "out";
    // The command collects its results in a .tmp file and renames it last, so once the final name
    // exists the content is complete. It holds the input first, then the parent id with the
    // inherited variable, then the target of the command's stderr.
    std::string cmd = "cat > '" + out + ".tmp'; echo \"$PPID $TARVO_TEST_VALUE\" >> '" + out +
                      ".tmp'; readlink /proc/self/fd/2 >> '" + out + ".tmp'; mv '" + out +
                      ".tmp' '" + out + "'";
    ScopedEnv value("TARVO_TEST_VALUE", "inherited");
    // The command waits (at most 20 s) for a file that the test makes only
    // after the call returned: a caller that waited for the end would sit out
    // the whole wait.
    std::string go = dir / "go";
    auto start = std::chrono::steady_clock::now();
    executeInBackground("i=0; while [ ! -e '" + go + "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done; " +
                            cmd,
                        &input, tree.root);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 15)
        << "the caller waits only for the start";
    // Releases the waiting command.
    std::ofstream(go.c_str()).close();
    ASSERT_TRUE(eventually([&]() { return ::access(out.c_str(), F_OK) == 0; }));
    std::string text = readFile(out);
    // A prefix test: the whole input must come first and unchanged.
    EXPECT_EQ(text.rfind(input, 0), 0u) << text;
    EXPECT_EQ(text.find(" " + std::to_string(::getpid()) + " "), std::string::npos);
    EXPECT_NE(text.find(" inherited\n/dev/null\n"), std::string::npos) << text;
    // The command left the (fake) groups before it started.
    EXPECT_EQ(readFile(tree.file("cpu/tasks")), "0\n");
    // The tree has a cpuacct directory but no tasks file in it, which costs a warning and does not
    // stop the command.
    EXPECT_NE(logText().find("Warning: Failed to attach to cgroup " + tree.file("cpuacct/tasks")),
              std::string::npos)
        << logText();
}

// Neither a null input nor a cgroup root that does not exist keeps the command from running.
TEST_F(CommandOutputTest, BackgroundCommandWithoutInput)
{
    std::string out = dir / "out";
    executeInBackground("echo started > '" + out + ".tmp' && mv '" + out + ".tmp' '" + out + "'",
                        nullptr, dir / "no-cgroups");
    ASSERT_TRUE(eventually([&]() { return ::access(out.c_str(), F_OK) == 0; }));
    EXPECT_EQ(readFile(out), "started\n");
}

} // namespace
