// The console input helpers every text dialog reads with.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <csignal>

#include "ConsoleFixture.h"
#include "messages/Text.h"
#include "support/TempDir.h"
#include "textui/TextConsole.h"
#include "textui/TextDialog.h"

namespace {

class TextDialogTest : public ConsoleTest {
protected:
    TextDialog dialog;
};

TEST_F(TextDialogTest, ChoiceReadsALetterOrANumber)
{
    // A choice is either a number or a letter, and the field not in use stays 0. Letters come back
    // in upper case, and a word such as "no" is refused. A number may have a blank before it or
    // text after it: "3x" reads as 3. The limits are those of a 32-bit int, so the two values just
    // outside them and one too big for 64 bits give three complaints before x is taken.
    const struct Case {
        const char* typed;
        bool isNumber;
        int number;
        char letter;
        size_t complaints;
    } cases[] = {
        {"n\n", false, 0, 'N', 0},
        {"no\nq\n", false, 0, 'Q', 1},
        {"\n", false, 0, 'P', 0},  // the default letter
        {"12\n", true, 12, 0, 0},
        {" 7\n", true, 7, 0, 0},
        {"3x\n", true, 3, 0, 0},
        {"-1\n", true, -1, 0, 0},
        {"2147483647\n", true, 2147483647, 0, 0},
        {"2147483648\n-2147483649\n99999999999999999999\nx\n", false, 0, 'X', 3},
        {"?\n", true, 0, 0, 0},  // no digits read as 0
    };
    for (const Case& c : cases) {
        type(c.typed);
        TextDialog::Choice choice = dialog.askChoice('P');
        EXPECT_EQ(c.isNumber, choice.isNumber) << c.typed;
        EXPECT_EQ(c.number, choice.number) << c.typed;
        EXPECT_EQ(c.letter, choice.letter) << c.typed;
        EXPECT_EQ(c.complaints, count(screen(), text("wizard_invalid_input"))) << c.typed;
    }
}

TEST_F(TextDialogTest, EndOfInputAndSignalsEndEveryRead)
{
    const std::string lost = text("err_user_lost");
    const std::string canceled = text("user_canceled");
    // Several of these reads have a default. The end of input must not pass for an empty line and
    // quietly return it.
    const struct Case {
        const char* what;
        std::function<void(TextDialog&)> read;
    } cases[] = {
        {"choice", [](TextDialog& d) { d.askChoice('N'); }},
        {"string", [](TextDialog& d) { d.askString("Name", "x"); }},
        {"integer", [](TextDialog& d) { d.askInteger("Port", 3128); }},
        {"password", [](TextDialog& d) { d.askPassword("Password", "secret"); }},
        {"path", [](TextDialog& d) { d.askPath("Path", "/", false); }},
        {"host", [](TextDialog& d) { d.askHostName("Host", ""); }},
        {"message", [](TextDialog& d) { d.showMessage("Note"); }},
    };
    for (const Case& c : cases) {
        type("");  // Ctrl+D: the input ends
        // Passwords come from their own queue, which has to be empty as well for the password read
        // to meet its end.
        passwords.clear();
        EXPECT_EQ(lost, failure([&] { c.read(dialog); })) << c.what;
        // failure() yields just the text, so the read is repeated to look at the error's class and
        // rep. That something is thrown at all is already required by the check above.
        try {
            type("");
            c.read(dialog);
        } catch (const error& e) {
            EXPECT_EQ(ERR_SYSTEM, e.e_class) << c.what;
            EXPECT_EQ(2, e.rep) << c.what;
        }
        // Ctrl+C during the read: an interruption, not lost input.
        type("");
        recordTerminationSignal(SIGINT);
        EXPECT_EQ(canceled, failure([&] { c.read(dialog); })) << c.what;
        // A recorded signal stays in force until it is reset, and would turn the reads that follow
        // into cancellations.
        resetTermination();
        // The terminal closed before its SIGHUP came: an interruption too.
        type("");
        // Emptied so that the signal number found below comes from this read. Number 1 is SIGHUP,
        // reported here although no such signal was recorded.
        Log::pending.str("");
        console.hungUp = [] { return true; };
        EXPECT_EQ(canceled, failure([&] { c.read(dialog); })) << c.what;
        EXPECT_NE(std::string::npos, Log::pending.str().find("(signal number 1)")) << c.what;
        console.hungUp = nullptr;
        resetTermination();
    }
    // A signal that came while a line was typed still ends the run.
    type("n\n");
    recordTerminationSignal(SIGINT);
    EXPECT_EQ(canceled, failure([&] { dialog.askChoice('N'); }));
}

// Uses a real pudo-terminal pair, with the master side in the part of the terminal window.
TEST(TerminalHangUp, IsToldFromAnEndedInput)
{
    // O_NOCTTY keeps the terminal from becoming the controlling one of the test process, which
    // could otherwise be sent SIGHUP when the master side is closed.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // Access must be granted and the pair unlocked before the other side can be opened.
    ASSERT_EQ(0, ::grantpt(master));
    ASSERT_EQ(0, ::unlockpt(master));
    int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    int pipeEnds[2];
    ASSERT_EQ(0, ::pipe(pipeEnds));
    EXPECT_FALSE(terminalHungUp(terminal));
    ::close(pipeEnds[1]);
    // With its writing end closed the pipe has ended too, yet that is lost input and not a
    // hang-up.
    EXPECT_FALSE(terminalHungUp(pipeEnds[0])) << "an input that is no terminal";
    // Closing the other side is what closing a terminal window does.
    ::close(master);
    EXPECT_TRUE(terminalHungUp(terminal));
    ::close(terminal);
    ::close(pipeEnds[0]);
}

TEST_F(TextDialogTest, LineAnswersAndTheirDefaults)
{
    TempDir dir;
    const std::string file = dir.write("products.inf3", "<vendors/>");
    type("\n");
    EXPECT_EQ("x", dialog.askString("Name", "x"));
    EXPECT_EQ("Name [x]: ", screen());
    type("\n");
    EXPECT_EQ(3128, dialog.askInteger("Port", 3128));
    EXPECT_EQ("Port [3128]: ", screen());
    type("\n");
    // Without a default the prompt shows no brackets, and an empty line gives 0.
    EXPECT_EQ(0, dialog.askInteger("Count", TextDialog::NO_DEFAULT));
    EXPECT_EQ("Count: ", screen());
    // Stricter than a menu choice: " 8" is refused here, while askChoice takes " 7". A leading
    // plus sign is accepted.
    type("abc\n 8\n+8080\n");
    EXPECT_EQ(8080, dialog.askInteger("Port", 3128));
    EXPECT_EQ(2u, count(screen(), text("wizard_invalid_input")));

    // With the check on, a web address is refused just like a missing file, because the path must
    // exist locally.
    type("/no/such/file\nhttp://example.com/x\n" + file + "\n");
    EXPECT_EQ(file, dialog.askPath("Path", "/", true));
    EXPECT_EQ(2u, count(screen(), text("wizard_no_such_file")));
    type("/no/such/file\n");
    EXPECT_EQ("/no/such/file", dialog.askPath("Path", "/", false));
    // An empty line returns the default without checking it, even when typed paths are checked.
    type("\n");
    EXPECT_EQ("/unchecked", dialog.askPath("Path", "/unchecked", true));

    // "localhost" has no dot and ".x" has nothing before its dot, so both are asked again.
    type("localhost\n.x\nproxy.example.com\n");
    EXPECT_EQ("proxy.example.com", dialog.askHostName("Host", ""));
    EXPECT_EQ(2u, count(screen(), text("err_not_hostname")));
    type("192.0.2.10\n");
    EXPECT_EQ("192.0.2.10", dialog.askHostName("Host", ""));
    type("\n");
    EXPECT_EQ("old.example", dialog.askHostName("Host", "old.example"));
}

TEST_F(TextDialogTest, PasswordsAreTypedTwiceAndNeverShown)
{
    // The first entry is empty and there is no default, so the question starts over. Then "s3cret"
    // and "other" differ, and it starts over again. The last two agree, which uses up the queue
    // after three rounds.
    passwords = {"", "s3cret", "other", "s3cret", "s3cret"};
    type("");
    EXPECT_EQ("s3cret", dialog.askPassword("Password", ""));
    // The empty entry and the mismatch start again; the default would be stars.
    EXPECT_EQ(3u, count(screen(), "Password: "));
    EXPECT_EQ(1u, count(screen(), text("err_passwds_missmatch")));
    EXPECT_EQ(std::string::npos, screen().find("s3cret"));
    EXPECT_TRUE(passwords.empty());

    // One empty entry is enough to keep the default; no repetition is asked. The prompt shows
    // stars in place of the value.
    passwords = {""};
    type("");
    EXPECT_EQ("default", dialog.askPassword("Password", "default"));
    EXPECT_EQ("Password [*******]: ", screen());
    EXPECT_EQ(std::string::npos, Log::pending.str().find("s3cret"));
}

TEST_F(TextDialogTest, HeaderAndMessage)
{
    type("");
    dialog.showHeader("Title");
    EXPECT_EQ("\n\n\n\n\nTitle\n" + std::string(79, '=') + "\n\n", screen());

    type("\nrest\n");
    // Returns the character that ended the wait, here the newline, and reads no further.
    EXPECT_EQ('\n', dialog.showMessage("Look here"));
    EXPECT_EQ("\n\nLook here\n" + text("message_press_enter") + " ", screen());
    EXPECT_NE(std::string::npos, Log::pending.str().find("Look here"));
    // What was typed after Enter waits for the next read.
    EXPECT_EQ("rest", dialog.askString("Next", ""));
}

TEST(DomainNameTest, NeedsADotWithTextOnBothSides)
{
    EXPECT_TRUE(TextDialog::isDomainName("proxy.example"));
    // The rule looks at dots and not at letters, so a numeric address passes as well.
    EXPECT_TRUE(TextDialog::isDomainName("10.0.0.1"));
    EXPECT_FALSE(TextDialog::isDomainName("proxy"));
    EXPECT_FALSE(TextDialog::isDomainName("proxy."));
    EXPECT_FALSE(TextDialog::isDomainName(".example"));
}

}  // namespace
