/*
 * Runs real shell commands through SystemCmd and checks what reaches the reader, the log,
 * exitStatus() and the destructor, then tests the command name parser and the Pipe ends. Each
 * command's output is read from cmd.file, and with true as the third constructor argument a failed
 * command makes the destructor throw. Tests that look at the log or at such an error therefore let
 * the SystemCmd go out of scope first.
 */
#include <unistd.h>

#include <cstring>

#include "RunnerTestSupport.h"
#include "common/Pipe.h"
#include "common/SystemCmd.h"
#include "support/ForkedChild.h"

namespace {

class SystemCmdTest : public RunnerTest {};

// Reads in blocks until fread() returns 0, which it does at end of file and on a read error alike.
// Draining the pipe this way lets the command write all its output and end by itself.
std::string readAll(FILE* file)
{
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0)
        text.append(buf, n);
    return text;
}

TEST_F(SystemCmdTest, OutputStreamAndStderrIntoTheLog)
{
    // The caller gets a German locale, so "C C" in the first line can only come from SystemCmd
    // setting both variables for the command.
    ScopedEnv lang("LANG", "de_DE.UTF-8");
    {
        // The numbers alone make 168894 bytes, more than a Linux pipe holds by default, so the
        // command cannot finish until the reader has drained most of them.
        SystemCmd cmd("echo \"$LC_ALL $LANG\"; seq 1 30000; printf 'no-newline-warning' >&2",
                      SystemCmd::READ, true);
        char line[256];
        ASSERT_TRUE(std::fgets(line, sizeof line, cmd.file));
        EXPECT_STREQ(line, "C C\n");
        std::string rest = readAll(cmd.file);
        EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 30000);
        EXPECT_EQ(cmd.exitStatus(), 0);
    }
    std::string log = logText();
    EXPECT_NE(log.find("quillomat: read output of echo"), std::string::npos);
    // The error output's reader may log before or after the destructor's
    // first line, and is done before its last.
    EXPECT_NE(log.find("no-newline-warningSystemCmd::~SystemCmd() "), std::string::npos)
        << "the command's text comes as it is, no newline added:\n"
        << log;
    // The error text must open a log entry of its own, right after the "] " of the prefix, and be
    // there before the destructor's closing line. If it were missing, find() would give npos and
    // the comparison would fail too.
    EXPECT_LT(log.find("] no-newline-warning"), log.find("SystemCmd::~SystemCmd() out")) << log;
}

TEST_F(SystemCmdTest, ExitStatusTable)
{
    // The shell itself returns 127 for a program it cannot find. In the last row $$ is the shell's
    // own process number, so it dies of a signal without an exit code, and SystemCmd reports 127
    // for that as well.
    struct Case {
        const char* cmd;
        int status;
    } const cases[] = {
        {"true", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"no-such-program-tarvo 2>/dev/null", 127},
        {"kill -KILL $$", 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        SystemCmd cmd(c.cmd, SystemCmd::READ, false);
        readAll(cmd.file);
        EXPECT_EQ(cmd.exitStatus(), c.status);
        // A child process can be waited for only once, so a repeated call has to answer from what
        // the first one kept.
        EXPECT_EQ(cmd.exitStatus(), c.status) << "second call";
    }
}

TEST_F(SystemCmdTest, CheckedFailureRaisedByTheDestructor)
{
    try {
        // The leading "env LANG=C" does not show up in the error text below: the command is named
        // by commandName()'s rule, as "false".
        SystemCmd cmd("env LANG=C false", SystemCmd::READ, true);
        readAll(cmd.file);
    } catch (const error& e) {
        EXPECT_EQ(e.getText(), "quillomat: Error in execution of false\n");
        EXPECT_EQ(e.e_class, 4);
        EXPECT_EQ(e.sys, 2);
        EXPECT_EQ(e.supp, 2);
        return;
    }
    ADD_FAILURE() << "no error";
}

// The caller's own error about the command wins over the destructor's.
TEST_F(SystemCmdTest, FailureInFlightIsNotReplaced)
{
    try {
        SystemCmd cmd("false", SystemCmd::READ, true);
        readAll(cmd.file);
        // The status is asked for while cmd is still alive, so the throw unwinds through its
        // destructor. A second exception leaving it at that moment would end the process through
        // std::terminate().
        if (cmd.exitStatus() != 0)
            throw error(2, 1, 1, 1) << "caller's own";
    } catch (const error& e) {
        EXPECT_EQ(e.getText(), "caller's own\n");
    }
}

// A reader that stops early: the command dies of a broken pipe.
TEST_F(SystemCmdTest, EarlyCloseBreaksTheCommand)
{
    try {
        SystemCmd cmd("yes", SystemCmd::READ, true);
        char line[16];
        ASSERT_TRUE(std::fgets(line, sizeof line, cmd.file));
    } catch (const error& e) {
        EXPECT_EQ(e.getText(), "quillomat: Error in execution of yes\n");
        return;
    }
    ADD_FAILURE() << "no error";
}

// The same reader asks for the status (a signal cut its read short): the
// command must not wait for ever to write to a pipe nobody reads. In a
// child, so that the old wait shows as a failure, not a hung test.
TEST_F(SystemCmdTest, StatusAfterAnEarlyStopEndsTheCommand)
{
    ForkedChild child([](ForkedChild&) {
        Log::stderr_level = -1;
        SystemCmd cmd("yes", SystemCmd::READ, false);
        char line[16];
        if (!std::fgets(line, sizeof line, cmd.file))
            return 1;
        return cmd.exitStatus() != 0 ? 0 : 2;
    });
    EXPECT_EQ(0, child.wait(10000));
}

TEST_F(SystemCmdTest, LogOutputCopiesTheRest)
{
    {
        // The doubled backslashes leave the line breaks to the shell's printf. "one" has already
        // been taken by fgets(), so logOutput() finds only "two" and "three" and must not log the
        // first line again.
        SystemCmd cmd("printf 'one\\ntwo\\nthree'", SystemCmd::READ, false);
        char line[64];
        ASSERT_TRUE(std::fgets(line, sizeof line, cmd.file));
        EXPECT_STREQ(line, "one\n");
        cmd.logOutput(true);
    }
    std::string log = logText();
    EXPECT_NE(log.find("] two\nthreeSystemCmd::~SystemCmd() entry"), std::string::npos) << log;
    EXPECT_EQ(count(log, "one"), 1u) << log;
}

TEST_F(SystemCmdTest, CommandNameTable)
{
    // A leading "env " with its assignments is passed over, and so is "sh", which makes "-c" the
    // name. Only spaces separate words, so a tab stays part of the name, and text with no command
    // left after the skipping comes back whole.
    struct Case {
        const char* cmd;
        const char* name;
    } const cases[] = {
        {"env LANG=C LC_ALL=C yum info ", "yum"},
        {"apt-cache policy", "apt-cache"},
        {"   rpm -qa", "rpm"},
        {"sh -c 'exit 1'", "-c"},
        {"LANG=C", "LANG=C"},
        {"", ""},
        {"env ", "env "},
        {"\tdpkg -l", "\tdpkg"},
        {"env\tdpkg", "env\tdpkg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(commandName(c.cmd), c.name) << "'" << c.cmd << "'";
}

TEST_F(SystemCmdTest, PipeEndsAndTheClosedMarker)
{
    // Without standard input a new pipe can get descriptor 0: still valid.
    int saved = ::dup(0);
    ASSERT_GE(saved, 0);
    ::close(0);
    {
        // POSIX hands out the lowest free descriptor, so with 0 closed the read end becomes 0. The
        // inner scope ends this Pipe before dup2() puts standard input back on that number.
        Pipe pipe;
        EXPECT_EQ(pipe.out(), 0);
        EXPECT_TRUE(pipe.outOpen());
        ASSERT_EQ(::write(pipe.in(), "x", 1), 1);
        char c = 0;
        EXPECT_EQ(::read(pipe.out(), &c, 1), 1);
    }
    ::dup2(saved, 0);
    ::close(saved);

    Pipe pipe;
    pipe.closeIn();
    pipe.closeIn();  // a closed end stays closed quietly
    pipe.closeOut();
    // Pointers to the two accessors let one loop check both ends, which differ only in the name
    // inside the message.
    const struct {
        int (Pipe::*end)() const;
        const char* text;
    } ends[] = {{&Pipe::in, "Pipe: in() end is already closed\n"},
                {&Pipe::out, "Pipe: out() end is already closed\n"}};
    for (const auto& end : ends) {
        try {
            (pipe.*end.end)();
            ADD_FAILURE() << end.text;
        } catch (const error& e) {
            EXPECT_EQ(e.getText(), end.text);
            EXPECT_EQ(e.e_class, 3);
            EXPECT_EQ(e.rep, 2);
            EXPECT_EQ(e.sys, 1);
            EXPECT_EQ(e.supp, 3);
        }
    }
}

} // namespace
