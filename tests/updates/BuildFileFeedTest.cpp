/*
 * Reads build files whose ext_catalog section points at a local HTTP server, and checks how the
 * feed turns into packages and component descriptions. The reader fetches the feed through a
 * static hook, BuildInfFile::feedLoader, which is set before a test and cleared after it, so files
 * have to be read in between. file() writes the XML into a temporary directory and read() parses
 * it; the test then compares the result, the request the server received and the pending log.
 */
#include <gtest/gtest.h>

#include "common/Log.h"
#include "components/BuildInfFile.h"
#include "messages/Messages.h"
#include "packages/Package.h"
#include "support/HttpServer.h"
#include "support/TempDir.h"
#include "updates/ExtCatalogFeed.h"

namespace {

const Opsys debian("Linux", "Debian", "12", "x86_64", "");

// A build file's ext_catalog section read with the feed reader the driver
// hands the build-file reader.
class BuildFileFeedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::reset();
        Log::stderr_level = -1;
        BuildInfFile::feedLoader = &ExtCatalog::loadFeedFrom;
    }
    void TearDown() override
    {
        // The hook is static, so leaving it set would give other tests in the same program a feed
        // reader too.
        BuildInfFile::feedLoader = nullptr;
        Log::reset();
    }

    // The system attributes repeat those of debian, the default system of read().
    std::string file(const std::string& attrs, const std::string& body)
    {
        return dir.write("b.build.inf3",
                         R"(<build os_name="Linux" os_vendor="Debian" os_version="12" os_arch="x86_64" environment="" )" +
                             attrs + ">" + body + "</build>");
    }
    // A non-empty ext takes the place of the address in the build file: the second read below
    // fails on it although the file still names the working server.
    std::unique_ptr<BuildInfFile> read(const std::string& path, const Opsys& os = debian,
                                       const std::string& ext = "")
    {
        return std::unique_ptr<BuildInfFile>(new BuildInfFile(path, "dist/b.build.inf3", os, ext));
    }

    TempDir dir;
};

TEST_F(BuildFileFeedTest, ExtensionCatalogNamesUndescribedComponents)
{
    // The codes are out of order on purpose. The packages are expected sorted, so ext-aa comes
    // first although zz leads the feed.
    std::string body = R"([
        {"code":"zz","name":"Zed","version":"1","release":"2","download_url":"http://dl/zz"},
        {"code":"aa","name":"Alpha","version":"1","release":"1","download_url":"http://dl/aa"},
        {"code":"bb","name":"Beta","version":"1","release":"1","download_url":"http://dl/bb"}])";
    HttpServer server([&](const HttpServer::Request&) {
        HttpServer::Response r;
        r.body = body;
        return r;
    });
    // "ext" has no description and gets one from the feed, while "own" keeps its own although
    // ext-zz is in the feed. Package x inside the section is not counted among the three packages.
    const std::string xml = R"(
        <product id="p"><release id="r" version="12.0"/></product>
        <component name="ext" description=""><keypackages><keypackage name="ext-aa"/><keypackage name="ext-bb"/></keypackages></component>
        <component name="own" description="Own"><keypackages><keypackage name="ext-zz"/></keypackages></component>
        <ext_catalog url=")" + server.url("/feed") + R"("><package name="x" file="" version="0" release="0" arch="x"/></ext_catalog>)";
    auto f = read(file(R"(build_dir="d")", xml));
    ASSERT_EQ(f->ext_catalog_packages.size(), 3u);
    EXPECT_EQ(f->ext_catalog_packages[0]->getType(), Package::EXTCATALOG);
    EXPECT_STREQ(f->ext_catalog_packages[0]->name, "ext-aa");
    EXPECT_EQ(f->components[0]->description, "Alpha") << "the smaller code names it";
    EXPECT_EQ(f->components[1]->description, "Own");
    ASSERT_EQ(server.requests().size(), 1u);
    // The version in the query is that of the release in the build file.
    EXPECT_EQ(server.requests()[0].target, "/feed?platform=unix&version=12.0&qm-compatible");

    // A failing feed leaves no extension packages and the build still reads.
    auto again = read(file(R"(build_dir="d")", xml), debian, "http://127.0.0.1:1/none");
    EXPECT_TRUE(again->ext_catalog_packages.empty());
    EXPECT_EQ(again->components[0]->description, "ext (description empty)");
    std::string collect = Messages().getMessage("err_ext_catalog_collect_packages");
    // The message is compared up to its first placeholder, because the logged text has values
    // filled in after that.
    EXPECT_NE(Log::pending.str().find(collect.substr(0, collect.find('%'))), std::string::npos);
}

} // namespace
