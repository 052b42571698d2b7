#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fetch/Downloader.h"
#include "driver/ProxyEnvironment.h"

namespace {

const char* const VARS[] = {"FTP_PROXY", "HTTP_PROXY", "HTTP_PROXY_AUTH"};

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "(unset)";
}

class ProxyEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        for (const char* name : VARS)
            ::unsetenv(name);
        Downloader::proxy = Downloader::Proxy{"", 3128, "", ""};
    }
    static Options::ProxySettings proxy(const std::string& host, int port,
                                        const std::string& user = "",
                                        const std::string& password = "")
    {
        Options::ProxySettings p;
        p.host = host;
        p.port = port;
        p.user = user;
        p.password = password;
        return p;
    }
    void expectEnvironment(const std::string& ftp, const std::string& http,
                           const std::string& auth, const char* step)
    {
        EXPECT_EQ(ftp, env("FTP_PROXY")) << step;
        EXPECT_EQ(http, env("HTTP_PROXY")) << step;
        EXPECT_EQ(auth, env("HTTP_PROXY_AUTH")) << step;
    }
    void expectDownloader(const Downloader::Proxy& expected, const char* step)
    {
        EXPECT_TRUE(expected == Downloader::proxy)
            << step << ": " << Downloader::proxy.host << ":" << Downloader::proxy.port << " "
            << Downloader::proxy.user;
    }

    driver::ProxyEnvironment environment;
};

TEST_F(ProxyEnvironmentTest, OwnVariablesFollowEveryChange)
{
    environment.apply(proxy("", 3128));
    expectEnvironment("(unset)", "(unset)", "(unset)", "nothing set");
    expectDownloader({"", 3128, "", ""}, "nothing set");

    environment.apply(proxy("proxy.lan", 8080));
    expectEnvironment("proxy.lan:8080", "proxy.lan:8080", "(unset)", "host");
    expectDownloader({"proxy.lan", 8080, "", ""}, "host");

    environment.apply(proxy("proxy.lan", 8080, "joe", "pw"));
    expectEnvironment("proxy.lan:8080", "proxy.lan:8080", "joe:pw", "user");
    expectDownloader({"proxy.lan", 8080, "joe", "pw"}, "user");

    environment.apply(proxy("other", 3128));
    expectEnvironment("other:3128", "other:3128", "(unset)", "user dropped");
    expectDownloader({"other", 3128, "", ""}, "user dropped");

    environment.apply(proxy("other", 3128, "ann", "x"));
    environment.apply(proxy("", 3128));
    expectEnvironment("(unset)", "(unset)", "(unset)", "host dropped");
    expectDownloader({"", 0, "", ""}, "host dropped");
}

TEST_F(ProxyEnvironmentTest, OperatorsOwnProxyVariablesAreLeftAlone)
{
    ::setenv("HTTP_PROXY", "corp:3128", 1);
    environment.apply(proxy("proxy.lan", 8080, "joe", "pw"));
    expectEnvironment("(unset)", "corp:3128", "(unset)", "operator's variable");
    // The program's own downloads still use the configured proxy.
    expectDownloader({"proxy.lan", 8080, "joe", "pw"}, "operator's variable");

    environment.apply(proxy("", 3128));
    expectEnvironment("(unset)", "corp:3128", "(unset)", "host dropped");
    expectDownloader({"", 0, "", ""}, "host dropped");
}

}  // namespace
