/*
 * Checks when a fetcher of a build file looks again for a changed version on the server. The file
 * is changed while a fetcher is alive, an exception then ends its scope, and the test reads the
 * global newBuildAvailable and the request count afterwards.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <map>

#include "catalog/BuildFileFetcher.h"
#include "fetch/Downloader.h"
#include "common/Interruption.h"
#include "common/Log.h"
#include "common/error.h"
#include "common/md5rep.h"
#include "support/HttpServer.h"
#include "support/TempDir.h"

namespace {

void noPause(int) {}

TEST(BuildFileFetcherTest, LooksForAChangedBuildOnlyWhenAFailureIsNotTheUsers)
{
    Log::reset();
    Log::stderr_level = -1;
    // Keeps the 404 at the end from being retried or waited for.
    Downloader::retryPause = &noPause;
    Downloader::retryCount = 0;
    std::map<std::string, std::string> files{{"/dist/p/build.inf3", "v1"}};
    int fetches = 0;
    // The handler reads the map by reference, so later edits change what the next request gets.
    HttpServer server([&](const HttpServer::Request& q) {
        HttpServer::Response r;
        ++fetches;
        auto it = files.find(q.target);
        if (it == files.end())
            r.status = 404;
        else
            r.body = it->second;
        return r;
    });
    TempDir cache;
    FileFetcher parent(SourceUrl(server.url("/dist/")), cache.path());
    newBuildAvailable = false;
    {
        BuildFileFetcher f(parent, "p/build.inf3");
        EXPECT_EQ("p/build.inf3", f.getBuildFilePath());
        EXPECT_EQ(cache / "p/build.inf3", f.getLocalPath());
        EXPECT_EQ(md5FileHex(f.getLocalPath()), f.getMd5AtStart());
        EXPECT_EQ(readFile(f.getFile("p/build.inf3", "")), "v1") << "it fetches like its parent";
    }
    int before = fetches;
    try {
        BuildFileFetcher f(parent, "p/build.inf3");
        files["/dist/p/build.inf3"] = "v2";
        // Records the signal without raising it; checkInterruption() then throws. The single extra
        // request is the constructor's own.
        recordTerminationSignal(SIGINT);
        checkInterruption();
    } catch (error&) {
    }
    // Without this the next failure would still count as an interruption.
    resetTermination();
    EXPECT_EQ(before + 1, fetches) << "an interrupted run fetches nothing more";
    EXPECT_FALSE(newBuildAvailable);
    try {
        BuildFileFetcher f(parent, "p/build.inf3");
        files["/dist/p/build.inf3"] = "v3";
        throw error(6, 1, 3, 3) << "install failed";
    } catch (error&) {
    }
    EXPECT_TRUE(newBuildAvailable);
    newBuildAvailable = false;
    // With nothing to serve, the constructor itself has to throw.
    files.clear();
    try {
        BuildFileFetcher f(parent, "p/build.inf3");
        FAIL();
    } catch (error&) {
    }
    Downloader::retryCount = 3;
    Log::reset();
}

} // namespace
