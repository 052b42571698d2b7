/*
 * Checks how a source and a file name become a local path: files from an HTTP source are
 * downloaded into a cache directory, while a local source is read where it lies. The served
 * contents sit in a map that the server's handler looks up at request time, so a test can change a
 * file between two fetches. Request counts and cache contents together tell a cached answer from a
 * transfer. Log, Downloader and newBuildAvailable hold process-wide state, so SetUp gives each
 * test the same starting values.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>

#include "catalog/Downloader.h"
#include "catalog/FileFetcher.h"
#include "common/Log.h"
#include "common/error.h"
#include "common/md5rep.h"
#include "messages/Messages.h"
#include "support/HttpServer.h"
#include "support/TempDir.h"

namespace {

void noPause(int) {}

bool fileExists(const std::string& p)
{
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// The marker "no error" stands for a normal return, so a test can look for it to prove that a
// failure was raised. An exception of another type passes through and fails the test.
std::string errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (error& e) {
        return e.getText();
    }
    return "no error";
}

class FileFetcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::reset();
        Log::stderr_level = -1;
        Downloader::retryPause = &noPause;
        Downloader::retryCount = 0;
        newBuildAvailable = false;
        files["/dist/products.inf3"] = "<vendors/>";
        files["/dist/a/b/x.xml"] = "deep";
        files["/dist/odd:name?.txt"] = "odd";
    }
    void TearDown() override
    {
        // The count is static; without this line the zero from SetUp would carry over into other
        // suites of the same process.
        Downloader::retryCount = 3;
        Log::reset();
    }
    HttpServer::Response serve(const HttpServer::Request& q)
    {
        HttpServer::Response r;
        auto it = files.find(q.target);
        if (it == files.end())
            r.status = 404;
        else
            r.body = it->second;
        return r;
    }
    int countRequests(HttpServer& s, const std::string& target)
    {
        int n = 0;
        // The comparison adds 1 for a match and 0 otherwise, so repeated requests for one target
        // are counted too.
        for (auto& r : s.requests())
            n += r.target == target;
        return n;
    }

    std::map<std::string, std::string> files;
    TempDir cache;
};

TEST_F(FileFetcherTest, SubdirectoriesAccumulate)
{
    FileFetcher f(SourceUrl("http://h/dist/"), cache.path());
    // The empty part adds nothing and logs nothing. "a" gains a slash and "b/" keeps its own,
    // which gives "a/b/", while target_dir stays at the cache root.
    f.pushSubdir("");
    EXPECT_EQ(f.subdirs_offset, "");
    EXPECT_EQ(Log::pending.str().find("subdirs offset"), std::string::npos);
    f.pushSubdir("a");
    f.pushSubdir("b/");
    EXPECT_EQ(f.subdirs_offset, "a/b/");
    EXPECT_EQ(f.target_dir, cache.path() + "/");
}

TEST_F(FileFetcherTest, NetworkSourceDownloadsIntoTheTargetDirectory)
{
    HttpServer server([&](const HttpServer::Request& q) { return serve(q); });
    // The last part of the URL path is dropped as a file name: fetching products.inf3 asks for
    // /dist/products.inf3, as the request count below confirms.
    FileFetcher f(SourceUrl(server.url("/dist/products.inf3")), cache.path());
    std::string p = f.getFile("products.inf3", "");
    EXPECT_EQ(p, cache / "products.inf3");
    EXPECT_EQ(readFile(p), "<vendors/>");
    EXPECT_FALSE(fileExists(p + ".tmp"));

    // The copy has its own offset. Pushing a/b onto it leaves f at /dist/, so the next fetch
    // through f still finds its file there.
    FileFetcher sub(f);
    sub.pushSubdir("a/b");
    EXPECT_EQ(sub.getFile("x.xml", ""), cache / "a/b/x.xml");
    EXPECT_EQ(readFile(cache / "a/b/x.xml"), "deep");

    // ':' and '?' become '_' in the local name, while the request keeps them, so the server still
    // gets the name it knows.
    EXPECT_EQ(f.getFile("odd:name?.txt", ""), cache / "odd_name_.txt");
    EXPECT_EQ(countRequests(server, "/dist/odd:name?.txt"), 1);

    // Without a digest every call transfers again.
    f.getFile("products.inf3", "");
    EXPECT_EQ(countRequests(server, "/dist/products.inf3"), 2);
    EXPECT_NE(Log::summary.str().find(Messages().getMessage("download_file") + "products.inf3: "),
              std::string::npos);
}

TEST_F(FileFetcherTest, DigestDecidesBetweenCacheTransferAndRefusal)
{
    HttpServer server([&](const HttpServer::Request& q) { return serve(q); });
    FileFetcher f(SourceUrl(server.url("/dist/")), cache.path());
    const std::string good = md5FileHex(cache.write("expected", "<vendors/>"));

    // A matching local copy is used without a transfer.
    cache.write("products.inf3", "<vendors/>");
    EXPECT_EQ(f.getFile("products.inf3", good), cache / "products.inf3");
    EXPECT_EQ(server.requests().size(), 0u);
    EXPECT_NE(Log::summary.str().find(Messages().getMessage("download_completed")), std::string::npos);

    // A stale copy is replaced after a transfer that matches.
    cache.write("products.inf3", "stale");
    // The request count moves from 0 to 1 because the digest of the stale copy differs from the
    // expected one.
    EXPECT_EQ(readFile(f.getFile("products.inf3", good)), "<vendors/>");
    EXPECT_EQ(server.requests().size(), 1u);

    // A transfer that does not match keeps the old copy and the bytes in .tmp.
    cache.write("products.inf3", "old copy");
    std::string text = errorOf([&] { f.getFile("products.inf3", std::string(32, '0')); });
    EXPECT_NE(text.find(cache / "products.inf3.tmp"), std::string::npos) << text;
    EXPECT_EQ(readFile(cache / "products.inf3"), "old copy");
    EXPECT_EQ(readFile(cache / "products.inf3.tmp"), "<vendors/>");
}

TEST_F(FileFetcherTest, QuietFetcherShowsNoDownloadLine)
{
    HttpServer server([&](const HttpServer::Request& q) { return serve(q); });
    FileFetcher f(SourceUrl(server.url("/dist/")), cache.path());
    f.quiet = true;
    f.getFile("products.inf3", "");
    EXPECT_EQ(Log::summary.str().find(Messages().getMessage("download_file")), std::string::npos);
}

TEST_F(FileFetcherTest, LocalSourceIsReadInPlace)
{
    TempDir source;
    ::mkdir((source / "dist").c_str(), 0755);
    std::string inf = source.write("dist/products.inf3", "<vendors/>");
    FileFetcher f(SourceUrl(source / "dist"), cache.path());
    // The source path itself comes back, so the caller holds the original file and not a private
    // copy.
    EXPECT_EQ(f.getFile("products.inf3", md5FileHex(inf)), inf);
    EXPECT_FALSE(fileExists(cache / "products.inf3"));
    std::string text = errorOf([&] { f.getFile("missing.inf3", ""); });
    EXPECT_NE(text.find(source / "dist/missing.inf3"), std::string::npos) << text;

    // A local path that did not exist when normalised reads from its parent.
    FileFetcher parent(SourceUrl(source / "dist/products.inf3"), cache.path());
    EXPECT_EQ(parent.getFile("products.inf3", ""), inf);
}

TEST_F(FileFetcherTest, ServerNamesCannotLeaveTheirDirectory)
{
    HttpServer server([&](const HttpServer::Request& q) { return serve(q); });
    FileFetcher f(SourceUrl(server.url("/dist/")), cache.path());
    // "a/.." is refused although it would resolve to the directory itself, so the rule looks at
    // the parts of the name and not at the resolved path.
    const char* bad[] = {"../x", "a/../../x", "/etc/passwd", "..", "a/..", "a\nb", "a\x01b"};
    for (const char* name : bad) {
        try {
            f.getFile(name, "");
            ADD_FAILURE() << name;
        } catch (error& e) {
            EXPECT_EQ(e.e_class, 1) << name;
        }
    }
    FileFetcher sub(f);
    // pushSubdir takes this offset without an exception; the refusal comes from getFile, which
    // looks at the offset as well as the name.
    sub.pushSubdir("../../etc");
    EXPECT_EQ(errorOf([&] { sub.getFile("x", ""); }).find("no error"), std::string::npos);
    EXPECT_EQ(server.requests().size(), 0u);
    // Dots inside names are fine.
    files["/dist/a..b/c.d"] = "ok";
    EXPECT_EQ(readFile(f.getFile("a..b/c.d", "")), "ok");
}

TEST_F(FileFetcherTest, GuardWarnsWhenTheBuildChangedDuringAFailure)
{
    files["/dist/b/.build.inf3"] = "build v1";
    HttpServer server([&](const HttpServer::Request& q) { return serve(q); });
    FileFetcher f(SourceUrl(server.url("/dist/")), cache.path());
    f.pushSubdir("b");
    {
        // The guard fetches the build file when constructed and compares it with a second fetch in
        // its destructor if an exception is unwinding the stack. This scope ends normally, so the
        // change from v1 to v2 goes unreported.
        ProductInf3FileGuard calm(f, ".build.inf3");
        files["/dist/b/.build.inf3"] = "build v2";
    }
    EXPECT_FALSE(newBuildAvailable) << "no error was propagating";

    try {
        ProductInf3FileGuard guard(f, ".build.inf3");
        EXPECT_EQ(guard.local_path, cache / "b/.build.inf3");
        files["/dist/b/.build.inf3"] = "build v3";
        // Unwinding runs the guard's destructor before the handler is entered. It holds v2 from
        // its construction and finds v3, which sets newBuildAvailable; the original error must
        // still arrive unchanged.
        throw error(6, 1, 3, 3) << "install failed";
    } catch (error& e) {
        EXPECT_EQ(e.getText(), "install failed\n");
    }
    EXPECT_TRUE(newBuildAvailable);
    EXPECT_NE(Log::summary.str().find(Messages().getMessage("new_build_avail")), std::string::npos);

    newBuildAvailable = false;
    try {
        ProductInf3FileGuard guard(f, ".build.inf3");
        // The server now answers 404 inside the destructor. An exception leaving a destructor
        // during unwinding would end the process through std::terminate, so the guard has to
        // swallow it and leave the flag alone.
        files.erase("/dist/b/.build.inf3"); // the re-fetch fails
        throw error(6, 1, 3, 3) << "second failure";
    } catch (error& e) {
        EXPECT_EQ(e.getText(), "second failure\n");
    }
    EXPECT_FALSE(newBuildAvailable);

    // An orderly end of the run (a listing printed) is no failure.
    files["/dist/b/.build.inf3"] = "build v4";
    ProductInf3FileGuard::orderlyExit = true;
    try {
        ProductInf3FileGuard guard(f, ".build.inf3");
        files["/dist/b/.build.inf3"] = "build v5";
        throw 0;
    } catch (int) {
    }
    // The setting is static and would silence later guards if it stayed on.
    ProductInf3FileGuard::orderlyExit = false;
    EXPECT_FALSE(newBuildAvailable);
}

} // namespace
