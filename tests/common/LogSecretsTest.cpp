/*
 * Checks that passwords given to Log::add_secret reach the log only as a mask, whichever way and
 * in whatever pieces the text arrives. Text goes in through command and child process output, log
 * records or Log::Output, and is read back from the log file, Log::pending or Log::summary. A
 * secret has to be registered before the text is written. The Log state is shared by the whole
 * program, so tests that change secrets from case to case reset it each time, and those without
 * the fixture also reset it at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <vector>

#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/SystemCmd.h"
#include "common/RunnerTestSupport.h"

namespace {

class LogSecretsTest : public RunnerTest {
protected:
    void SetUp() override
    {
        RunnerTest::SetUp();
        Log::add_secret("Secret4714");
    }
};

// However the text comes apart on its way into the log (pipe reads, the
// pieces of one record), the password is masked as a whole.
TEST_F(LogSecretsTest, APasswordSplitOnItsWayIsMaskedAsAWhole)
{
    const struct {
        const char* name;
        std::function<void()> write;
        const char* shown;
    } cases[] = {
        {"command output read in 4,096-byte blocks",
         [] {
             // The 4,093 filler bytes put the first 3 letters of the password at the end of the
             // first 4,096-byte block and the other 7 in the next.
             SystemCmd cmd("printf '%4093s' '' | tr ' ' x; printf 'Secret4714@host\\n'", SystemCmd::READ, false);
             cmd.logOutput(false);
         },
         "xxx***@host"},
        {"command errors in two writes",
         [] {
             SystemCmd cmd("printf 'u:Secr' >&2; sleep 0.2; printf 'et4714@h\\n' >&2", SystemCmd::READ, false);
             cmd.logOutput(false);
         },
         "u:***@h"},
        {"child output in two writes",
         [] {
             std::ostringstream out;
             runCommand("printf 'proxy http://u:Secr'; sleep 0.2; printf 'et4714@h\\n'", true, true, &out);
         },
         "u:***@h"},
        {"child output ending in the password",
         [] {
             std::ostringstream out;
             // No line end or other text follows the password, so the end of the output must bring
             // out what was held back.
             runCommand("printf 'proxy u:Secr'; sleep 0.2; printf 'et4714'", true, true, &out);
         },
         "u:***"},
        {"one record in two pieces", [] { Log::stream(1, true) << "u:Secr" << "et4714@h"; }, "u:***@h"},
        {"record pieces across a line end",
         [] { Log::stream(1, true) << "Secr\nu:Secr" << std::string("et4714@h"); },
         "Secr\nu:***@h"},
    };
    for (const auto& c : cases) {
        Log::open(dir / "test.log", true);
        c.write();
        Log::flush();
        std::string log = logText();
        // Both checks are needed: a log that lost the text altogether would pass the first.
        EXPECT_EQ(log.find("Secret4714"), std::string::npos) << c.name << ":\n" << log;
        EXPECT_NE(log.find(c.shown), std::string::npos) << c.name << ":\n" << log;
    }
}

// Putting "***" in place of one password must not leave another behind.
TEST_F(LogSecretsTest, PasswordsOfTheMasksOwnCharactersAreMasked)
{
    // Five stars with a four-star secret show the problem: masking the first four gives three, and
    // the star left over makes four again, which is the secret.
    const struct {
        const char* secret;
        const char* text;
    } cases[] = {
        {"****", "a*****b"},
        {"*****", "********"},
        {"x***", "xxx***"},
        {"ab**", "aab**b**"},
    };
    for (const auto& c : cases) {
        Log::reset();
        Log::stderr_level = -1;
        Log::add_secret(c.secret);
        std::string masked = Log::masked(c.text);
        EXPECT_EQ(masked.find(c.secret), std::string::npos) << c.secret << " in " << c.text << ": " << masked;
        // The same text goes in as a record cut after its second character, so masking by pieces
        // is tried as well as masking in one call.
        Log::stream(1, true) << std::string(c.text, 2) << std::string(c.text + 2);
        std::string log = Log::pending.str();
        EXPECT_EQ(log.find(c.secret), std::string::npos) << c.secret << " in " << c.text << ": " << log;
    }
}

// A password is masked as it was given, letters beyond ASCII and all, and
// the letters of the text around it stay as they are.
TEST_F(LogSecretsTest, PasswordsAndTextBeyondAsciiAreLoggedAsGiven)
{
    // The literals are split before the e because a hex escape takes in every hex digit that
    // follows it. The first password is in UTF-8, the second in Latin-1.
    Log::add_secret("Gr\xc3\xbc\xc3\x9f" "e-2024");
    Log::add_secret("Gr\xfc\xdf" "e-1990");
    const struct {
        const char* name;
        std::function<void()> write;
        const char* shown;
    } cases[] = {
        {"command output",
         [] {
             SystemCmd cmd("printf 'u:Gr\\303\\274\\303\\237e-2024@h\\n'", SystemCmd::READ, false);
             cmd.logOutput(false);
         },
         "u:***@h\n"},
        {"command errors",
         [] {
             SystemCmd cmd("printf 'u:Gr\\303\\274\\303\\237e-2024@h\\n' >&2", SystemCmd::READ, false);
             cmd.logOutput(false);
         },
         "u:***@h\n"},
        {"child output",
         [] {
             std::ostringstream out;
             runCommand("printf 'u:Gr\\303\\274\\303\\237e-2024@h\\n'", true, true, &out);
         },
         "u:***@h\n"},
        {"a Latin-1 password in child output",
         [] {
             // These two bytes are not valid UTF-8, so the password must be matched before invalid
             // bytes are replaced; afterwards it could no longer be recognised.
             std::ostringstream out;
             runCommand("printf 'u:Gr\\374\\337e-1990@h\\n'", true, true, &out);
         },
         "u:***@h\n"},
        {"a letter cut by a 4,096-byte read",
         [] {
             // After 4,095 filler bytes the block ends between the two bytes of the first letter,
             // which must still come out whole.
             SystemCmd cmd("printf '%4095s' '' | tr ' ' x; printf '\\303\\274ber u:Gr\\303\\274\\303\\237e-2024\\n'",
                           SystemCmd::READ, false);
             cmd.logOutput(false);
         },
         "x\xc3\xbc" "ber u:***\n"},
        {"a byte that is no UTF-8",
         [] {
             std::ostringstream out;
             runCommand("printf 'caf\\351 \\303\\251t\\303\\251\\n'", true, true, &out);
         },
         "caf\xef\xbf\xbd \xc3\xa9t\xc3\xa9\n"},
    };
    for (const auto& c : cases) {
        Log::open(dir / "test.log", true);
        c.write();
        Log::flush();
        std::string log = logText();
        // What a missed password would leave: its non-ASCII bytes dropped, the password unchanged
        // in either encoding, or its bytes replaced by U+FFFD.
        for (const char* left : {"Gre-", "Gr\xc3\xbc\xc3\x9f" "e-2024", "Gr\xfc\xdf" "e-1990", "Gr\xef\xbf\xbd"})
            EXPECT_EQ(log.find(left), std::string::npos) << c.name << ":\n" << log;
        EXPECT_NE(log.find(c.shown), std::string::npos) << c.name << ":\n" << log;
    }
}

// Where a text is cut on its way into the log makes no difference to what
// the log shows, even where a mask completes a password with what came
// before it. A mask may take in what is still held (the longest password
// less one byte); where it would complete a password with text that went
// out already, that '*' is left out.
TEST(LogMaskCutTest, TheLoggedTextDoesNotDependOnTheCut)
{
    // Of overlapping passwords the one that ends first is masked, so the shorter word wins inside
    // swordfish and leaves s and fish. If two end together, the longer wins: ***Pass9 keeps one
    // star and gains three, four in all.
    const struct {
        std::vector<std::string> secrets;
        std::string text;
        // With the secret a***, the text aa*** would become an a and three stars, the secret
        // again, so one star is dropped and a** is logged.
        std::string logged;
    } cases[] = {
        {{"a***"}, "a*** x\n", "*** x\n"},
        {{"a***"}, "aa*** x\n", "a** x\n"},
        {{"a***"}, "b aaaa*** x\n", "b aaa** x\n"},
        {{"a***"}, "b " + std::string(40, 'a') + "*** x\n", "b " + std::string(39, 'a') + "** x\n"},
        {{"****"}, "a*****b\n", "a***b\n"},
        {{"x*y*"}, "xx*y*y* z\n", "x***y* z\n"},
        {{"Secret4714"}, "u:Secret4714@h\n", "u:***@h\n"},
        {{"Secret4714"}, "SecretSecret4714Secret4714\n", "Secret******\n"},
        {{"**Pass9"}, "***Pass9 ****Pass9\n", "**** *****\n"},
        {{"**Pass9", "Pass9"}, "***Pass9 *Pass9\n", "**** ****\n"},
        {{"abcd", "cdef"}, "xabcdefx cdefab\n", "x***efx ***ab\n"},
        {{"word", "swordfish"}, "a swordfish b\n", "a s***fish b\n"},
        {{"line\nbreak"}, "a line\nbreak\n", "a ***\n"},
        {{"Gr\xc3\xbc\xc3\x9f" "e-2024"}, "\xc3\xbc u:Gr\xc3\xbc\xc3\x9f" "e-2024@h \xc3\xbc\n",
         "\xc3\xbc u:***@h \xc3\xbc\n"},
    };
    for (const auto& c : cases) {
        // The nested cuts try each split into up to three pieces; a text of 7 bytes has 8 * 9 / 2
        // = 36 of them.
        for (size_t cut = 0; cut <= c.text.size(); ++cut) {
            for (size_t second = cut; second <= c.text.size(); ++second) {
                const std::string pieces[] = {c.text.substr(0, cut), c.text.substr(cut, second - cut),
                                              c.text.substr(second)};
                // Secrets of earlier cases must be gone: with a*** still registered, the a***b
                // expected for the four-star secret would itself contain a password.
                Log::reset();
                Log::stderr_level = -1;
                for (const std::string& secret : c.secrets)
                    Log::add_secret(secret);
                {
                    // An empty piece would be logged as "~empty".
                    Log::stream record(1, false);
                    for (const std::string& piece : pieces)
                        if (!piece.empty())
                            record << piece;
                }
                // Compared only after the record is destroyed, as until then bytes may still be
                // held back.
                EXPECT_EQ(c.logged, Log::summary.str()) << c.text << " in pieces cut at " << cut << ", " << second;

                Log::summary.str("");
                {
                    Log::Output output(0);
                    for (const std::string& piece : pieces)
                        output.write(piece.data(), piece.size());
                }
                EXPECT_EQ(c.logged, Log::summary.str()) << c.text << " as child output cut at " << cut << ", "
                                                        << second;
            }
        }
    }
    Log::reset();
}

// However long a run that a password could still start in, a record holds
// back at most the longest password less one byte and writes the rest as
// it comes; child output passes two such masks, before and after the
// filter.
TEST(LogMaskCutTest, AtMostTheLongestPasswordLessOneWaits)
{
    const struct {
        std::vector<std::string> secrets;
        std::string text;
    } cases[] = {
        {{"**Pass9"}, std::string(300, '*') + "Pass9 " + std::string(300, '*')},
        {{"a***"}, "b " + std::string(200, 'a') + "*** x" + std::string(200, 'a')},
        {{"x*y*", "Secret4714"}, "x" + std::string(300, 'x') + "*y*y*Secret4714x*y"},
        {{"ab**", "****"}, std::string(200, 'a') + "ab**b**" + std::string(300, '*')},
    };
    for (const auto& c : cases) {
        Log::reset();
        Log::stderr_level = -1;
        size_t longest = 0;
        for (const std::string& secret : c.secrets) {
            Log::add_secret(secret);
            longest = std::max(longest, secret.size());
        }
        {
            Log::stream record(1, false);
            for (size_t at = 0; at < c.text.size(); at += 7) {
                record << c.text.substr(at, 7);
                // The text so far, masked in one go, less what has reached the summary is what
                // still waits. The sizes are unsigned, so a summary that ran ahead would wrap to a
                // huge number and fail too.
                const size_t whole = Log::masked(c.text.substr(0, at + 7)).size();
                ASSERT_LE(whole - Log::summary.str().size(), longest - 1) << c.text.substr(0, 20) << " at " << at;
            }
        }
        Log::summary.str("");
        {
            Log::Output output(0);
            for (size_t at = 0; at < c.text.size(); at += 7) {
                // substr stops at the end of the text by itself but a raw pointer does not, so the
                // last length is cut to what remains.
                output.write(c.text.data() + at, std::min<size_t>(7, c.text.size() - at));
                const size_t whole = Log::masked(c.text.substr(0, at + 7)).size();
                // Each of the two masks may hold back longest - 1 bytes: for the 7-byte secret
                // that is 6 per mask and 12 together.
                ASSERT_LE(whole - Log::summary.str().size(), 2 * (longest - 1))
                    << c.text.substr(0, 20) << " at " << at;
            }
        }
    }
    Log::reset();
}

}  // namespace
