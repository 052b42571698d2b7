#include <gtest/gtest.h>

#include "fetch/Downloader.h"

namespace {

TEST(ProxyTest, EqualOnlyWhenAllFourFieldsAre)
{
    const Downloader::Proxy base{"proxy.example", 3128, "joe", "secret"};
    const struct {
        const char* what;
        Downloader::Proxy other;
        bool equal;
    } cases[] = {
        {"same", {"proxy.example", 3128, "joe", "secret"}, true},
        {"port", {"proxy.example", 8080, "joe", "secret"}, false},
        {"host", {"proxy.example2", 3128, "joe", "secret"}, false},
        {"user", {"proxy.example", 3128, "Joe", "secret"}, false},
        {"password prefix", {"proxy.example", 3128, "joe", "secre"}, false},
        {"embedded NUL", {"proxy.example", 3128, "joe", std::string("secret\0x", 8)}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.equal, base == c.other) << c.what;
        EXPECT_EQ(c.equal, c.other == base) << c.what;
    }
    EXPECT_TRUE((Downloader::Proxy{"", 3128, "", ""} == Downloader::Proxy{"", 3128, "", ""}));
}

} // namespace
