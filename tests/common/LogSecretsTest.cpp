#include <gtest/gtest.h>

#include <functional>
#include <sstream>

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
        EXPECT_EQ(log.find("Secret4714"), std::string::npos) << c.name << ":\n" << log;
        EXPECT_NE(log.find(c.shown), std::string::npos) << c.name << ":\n" << log;
    }
}

// Putting "***" in place of one password must not leave another behind.
TEST_F(LogSecretsTest, PasswordsOfTheMasksOwnCharactersAreMasked)
{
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
        Log::stream(1, true) << std::string(c.text, 2) << std::string(c.text + 2);
        std::string log = Log::pending.str();
        EXPECT_EQ(log.find(c.secret), std::string::npos) << c.secret << " in " << c.text << ": " << log;
    }
}

}  // namespace
