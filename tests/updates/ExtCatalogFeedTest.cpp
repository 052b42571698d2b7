#include <gtest/gtest.h>

#include <functional>

#include "common/Log.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "support/HttpServer.h"
#include "support/TempDir.h"
#include "updates/ExtCatalogCurlFeedDownloader.h"
#include "updates/ExtCatalogFeed.h"

namespace {

class ExtCatalogFeedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::reset();
        Log::stderr_level = -1;
    }
    void TearDown() override { Log::reset(); }
};

struct Served {
    int status;
    std::string body;
};

TEST_F(ExtCatalogFeedTest, FeedBodies)
{
    Served served{200, ""};
    HttpServer server([&](const HttpServer::Request&) {
        HttpServer::Response r;
        r.status = served.status;
        r.body = served.body;
        return r;
    });
    auto downloader = ExtCatalog::createFeedDownloader(server.url("/feed"));

    struct Case {
        Served served;
        std::string codes; // codes in map order, or "ERROR"
        int skipped;
    } cases[] = {
        {{200, "[]"}, "", 0},
        {{200, "{}"}, "", 0},
        {{200, R"([{"code":"b","name":"B1","version":"1","release":"1","download_url":"u"},
                   {"code":"B","name":"x","version":"1","release":"1","download_url":"u"},
                   {"code":"a","name":"x","version":"1","release":"1","download_url":"u"}])"},
         "B a b ", 0},
        {{200, R"({"one":{"code":"x","name":"n","version":"1","release":"1","download_url":"u"},
                   "two":{"name":"no code","version":"1","release":"1","download_url":"u"}})"},
         "x ", 1},
        {{200, ""}, "ERROR", 0},
        {{200, "42"}, "ERROR", 0},
        // Deep enough to run the parser's recursion out of stack.
        {{200, std::string(100000, '[')}, "ERROR", 0},
        {{404, "<html><body>Not found</body></html>"}, "ERROR", 0},
    };
    for (const Case& c : cases) {
        served = c.served;
        Log::reset();
        Log::stderr_level = -1;
        std::string codes;
        try {
            ExtCatalog::Feed feed = ExtCatalog::loadFeed(downloader, "unix", "12.0.18");
            for (auto& e : feed)
                codes += e.first + " ";
        } catch (error& e) {
            codes = "ERROR";
            std::string parse = Messages().getMessage("err_ext_catalog_feed_parse");
            EXPECT_NE(e.getText().find(parse.substr(0, parse.find('%'))), std::string::npos) << e.getText();
        }
        EXPECT_EQ(codes, c.codes) << c.served.body;
        std::string item = Messages().getMessage("err_ext_catalog_feed_parse_item");
        std::string log = Log::pending.str();
        int n = 0;
        for (size_t p = log.find(item.substr(0, item.find('%'))); p != std::string::npos;
             p = log.find(item.substr(0, item.find('%')), p + 1))
            ++n;
        EXPECT_EQ(n, c.skipped) << c.served.body;
    }
}

TEST_F(ExtCatalogFeedTest, ItemValuesAndTheLastDuplicateWin)
{
    HttpServer server([&](const HttpServer::Request&) {
        HttpServer::Response r;
        r.body = R"([{"code":"c","name":"first","version":"1","release":"1","download_url":"u1"},
                     {"code":"c","name":{"nested":1},"version":2.5,"release":true,"download_url":"u2"}])";
        return r;
    });
    ExtCatalog::Feed feed = ExtCatalog::loadFeed(ExtCatalog::createFeedDownloader(server.url("/f")), "unix", "1");
    ASSERT_EQ(feed.size(), 1u);
    const ExtCatalog::FeedItem& item = feed["c"];
    EXPECT_EQ(item.name, "");
    EXPECT_EQ(item.version, "2.5");
    EXPECT_EQ(item.release, "true");
    EXPECT_EQ(item.download_url, "u2");
}

TEST_F(ExtCatalogFeedTest, RequestCarriesEncodedQuery)
{
    HttpServer server([&](const HttpServer::Request&) {
        HttpServer::Response r;
        r.body = "[]";
        return r;
    });
    ExtCatalog::loadFeed(ExtCatalog::createFeedDownloader(server.url("/feed?x=1")), "unix", "12 & 3");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "/feed?x=1?platform=unix&version=12%20%26%203&qm-compatible");
}

TEST_F(ExtCatalogFeedTest, ProgrammingErrorsAndFailedTransfers)
{
    HttpServer server([&](const HttpServer::Request&) { return HttpServer::Response{}; });
    auto d = ExtCatalog::createFeedDownloader(server.url("/f"));
    auto internal = [](const std::function<void()>& f) {
        try {
            f();
        } catch (error& e) {
            return e.e_class == 3;
        }
        return false;
    };
    EXPECT_TRUE(internal([&] { d->download("", "1"); }));
    EXPECT_TRUE(internal([&] { d->download("unix", ""); }));
    EXPECT_TRUE(internal([&] { ExtCatalog::createFeedDownloader(""); }));
    EXPECT_TRUE(internal([&] { ExtCatalog::loadFeed(nullptr, "unix", "1"); }));
    EXPECT_TRUE(server.requests().empty());

    int port = server.port();
    std::string text;
    {
        HttpServer gone([&](const HttpServer::Request&) { return HttpServer::Response{}; });
        port = gone.port();
    }
    try {
        ExtCatalog::createFeedDownloader("http://127.0.0.1:" + std::to_string(port) + "/f")->download("unix", "1");
    } catch (error& e) {
        text = e.getText();
        EXPECT_EQ(e.e_class, 4);
    }
    EXPECT_NE(text.find("/f?platform=unix&version=1&qm-compatible"), std::string::npos) << text;
}

TEST_F(ExtCatalogFeedTest, OnlyWebSchemesAreFetched)
{
    TempDir dir;
    std::string local = dir.write("feed", "local file");
    HttpServer server([&](const HttpServer::Request&) {
        HttpServer::Response r;
        r.status = 302;
        r.headers.push_back({"Location", "file://" + local});
        return r;
    });
    for (const std::string& url : {"file://" + local, server.url("/moved")}) {
        SCOPED_TRACE(url);
        try {
            std::string body = ExtCatalog::createFeedDownloader(url)->download("unix", "1");
            EXPECT_EQ(std::string::npos, body.find("local file"));
        } catch (error& e) {
            EXPECT_EQ(4, e.e_class);
        }
    }
}

TEST_F(ExtCatalogFeedTest, PasswordOfTheAddressStaysOutOfLogAndError)
{
    Log::file_level = 3;
    std::string text;
    try {
        ExtCatalog::createFeedDownloader("http://joe:s3cr3t@127.0.0.1:1/f")->download("unix", "1");
    } catch (error& e) {
        text = e.getText();
    }
    EXPECT_NE(std::string::npos, text.find("joe:")) << text;
    EXPECT_EQ(std::string::npos, text.find("s3cr3t")) << text;
    EXPECT_NE(std::string::npos, Log::pending.str().find("extension catalog feed"));
    EXPECT_EQ(std::string::npos, Log::pending.str().find("s3cr3t")) << Log::pending.str();
}

} // namespace
