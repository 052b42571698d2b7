#include "driver/OptionsFixture.h"

#include <cstdlib>

#include "driver/CommandLine.h"

namespace {

using SelfUpgradeHandOverTest = OptionsTest;

TEST_F(SelfUpgradeHandOverTest, RestartArgumentsDropEveryProxyPasswordSpelling)
{
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> kept;
    } cases[] = {
        {{"p", "--proxy-password", "pw", "-v"}, {"p", "-v"}},
        {{"p", "--proxy-password=pw"}, {"p"}},
        {{"p", "--proxy-pass", "pw", "--proxy-pa=pw2"}, {"p"}},
        {{"p", "--proxy-pa", "--no-daemon"}, {"p"}},
        // Not an option: the value of another option, or after "--".
        {{"p", "--proxy-user", "--proxy-password"}, {"p", "--proxy-user", "--proxy-password"}},
        {{"p", "--", "--proxy-password", "pw"}, {"p", "--", "--proxy-password", "pw"}},
        // Ambiguous: --proxy- could be any proxy option, the parser refuses it.
        {{"p", "--proxy-", "x"}, {"p", "--proxy-", "x"}},
        {{"p", "--source", "/srv", "--proxy-host", "h"}, {"p", "--source", "/srv", "--proxy-host", "h"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.kept, withoutProxyPassword(c.args)) << maskedCommandLine(c.args);
}

TEST_F(SelfUpgradeHandOverTest, StartReadsThePasswordOnceAndTheCommandLineWins)
{
    ::setenv("QM_PROXY_PASSWORD", "from-env", 1);
    EXPECT_EQ("from-env", build({"--proxy-user", "op"}).proxy.password);
    EXPECT_EQ(nullptr, std::getenv("QM_PROXY_PASSWORD")) << "children would inherit it";

    ::setenv("QM_PROXY_PASSWORD", "from-env", 1);
    EXPECT_EQ("given", build({"--proxy-password", "given"}).proxy.password);
    EXPECT_EQ(nullptr, std::getenv("QM_PROXY_PASSWORD"));
}

}  // namespace
