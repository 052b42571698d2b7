#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <vector>

#include "fetch/Downloader.h"
#include "fetch/FileFetcher.h"
#include "fetch/http_error.h"
#include "common/Log.h"
#include "common/error.h"
#include "common/md5rep.h"
#include "messages/Messages.h"
#include "messages/Text.h"
#include "support/ErrorText.h"
#include "support/HttpServer.h"
#include "support/TempDir.h"

namespace {

void noPause(int) {}

bool fileExists(const std::string& p)
{
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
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
    FileFetcher f(SourceUrl(server.url("/dist/products.inf3")), cache.path());
    std::string p = f.getFile("products.inf3", "");
    EXPECT_EQ(p, cache / "products.inf3");
    EXPECT_EQ(readFile(p), "<vendors/>");
    EXPECT_FALSE(fileExists(p + ".tmp"));

    FileFetcher sub(f);
    sub.pushSubdir("a/b");
    EXPECT_EQ(sub.getFile("x.xml", ""), cache / "a/b/x.xml");
    EXPECT_EQ(readFile(cache / "a/b/x.xml"), "deep");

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
    EXPECT_EQ(readFile(f.getFile("products.inf3", good)), "<vendors/>");
    EXPECT_EQ(server.requests().size(), 1u);

    // A transfer that does not match keeps the old copy and leaves nothing beside it.
    cache.write("products.inf3", "old copy");
    std::string text = errorText([&] { f.getFile("products.inf3", std::string(32, '0')); });
    EXPECT_NE(text.find(cache / "products.inf3"), std::string::npos) << text;
    EXPECT_EQ(readFile(cache / "products.inf3"), "old copy");
    EXPECT_FALSE(fileExists(cache / "products.inf3.tmp"));
}

TEST_F(FileFetcherTest, FailedTransferLeavesNoPartialFile)
{
    HttpServer server([&](const HttpServer::Request& q) { return serve(q); });
    FileFetcher f(SourceUrl(server.url("/dist/")), cache.path());
    // A partial file of an earlier run goes too.
    cache.write("missing.xml.tmp", "partial");
    EXPECT_NE(errorText([&] { f.getFile("missing.xml", ""); }), "(no error)");
    EXPECT_FALSE(fileExists(cache / "missing.xml.tmp"));
    EXPECT_FALSE(fileExists(cache / "missing.xml"));
}

TEST_F(FileFetcherTest, PlantedLinksDoNotCarryDownloadsOutOfTheTarget)
{
    HttpServer server([&](const HttpServer::Request& q) { return serve(q); });
    TempDir outside;
    FileFetcher f(SourceUrl(server.url("/dist/")), cache.path());
    const struct {
        const char* link;    // planted in the target directory
        std::string points;  // outside it
        const char* name;    // what the source names
        std::string victim;  // what must not appear outside
    } cases[] = {
        {"a", outside.path(), "a/b/x.xml", outside / "b/x.xml"},
        {"products.inf3", outside / "victim", "products.inf3", outside / "victim"},
        {"products.inf3.tmp", outside / "victim", "products.inf3", outside / "victim"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(::symlink(c.points.c_str(), (cache / c.link).c_str()), 0) << c.link;
        try {
            f.getFile(c.name, "");
        } catch (error& e) {
            EXPECT_NE(e.getText().find("symbolic link"), std::string::npos) << e.getText();
        }
        EXPECT_FALSE(fileExists(c.victim)) << c.link;
        ::unlink((cache / c.link).c_str());
    }
}

TEST_F(FileFetcherTest, UnauthenticatedSourceIsNamedOnceAndStillUsed)
{
    struct Case {
        const char* source;
        const char* mirror;  // another address of the source, or null
        bool authenticated;
    } cases[] = {
        {"/srv/updates/", nullptr, true},
        {"https://updates.example.com/tarvo/", nullptr, true},
        {"HTTPS://updates.example.com/tarvo/", nullptr, true},
        {"https://updates.example.com/tarvo/", "https://mirror.example.com/", true},
        {"https://updates.example.com/tarvo/", "http://mirror.example.com/", false},
        {"http://updates.example.com/tarvo/", nullptr, false},
        {"ftp://updates.example.com/tarvo/", nullptr, false},
    };
    for (const Case& c : cases) {
        FileFetcher fetcher{SourceUrl(c.source), cache.path()};
        if (c.mirror)
            fetcher.urls.push_back(c.mirror);
        EXPECT_EQ(fetcher.isAuthenticated(), c.authenticated) << c.source << " " << (c.mirror ? c.mirror : "");
    }

    HttpServer server([&](const HttpServer::Request& q) { return serve(q); });
    FileFetcher::unauthenticatedSourceWarned = false;
    FileFetcher f(SourceUrl(server.url("/dist/")), cache.path());
    EXPECT_EQ(readFile(f.getFile("products.inf3", "")), "<vendors/>");
    EXPECT_EQ(readFile(FileFetcher(f).getFile("a/b/x.xml", "")), "deep");
    const std::string log = Log::summary.str();
    const std::string warning = "is not authenticated";
    ASSERT_NE(log.find(warning), std::string::npos) << log;
    EXPECT_EQ(log.find(warning, log.find(warning) + 1), std::string::npos) << log;
    EXPECT_NE(log.find("Use an HTTPS source."), std::string::npos) << log;
}

// The warning speaks the operator's language and names the source.
TEST_F(FileFetcherTest, PlainHttpWarningInFrench)
{
    HttpServer server([&](const HttpServer::Request& q) { return serve(q); });
    Messages().setLocale("fr_FR.UTF-8");
    FileFetcher::unauthenticatedSourceWarned = false;
    FileFetcher f(SourceUrl(server.url("/dist/")), cache.path());
    f.getFile("products.inf3", "");
    Messages().setLocale("en_US");
    const std::string log = Log::summary.str();
    EXPECT_NE(log.find("Attention : la source des mises à jour " + server.url("/dist/") + " n'est pas authentifiée"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Utilisez une source HTTPS."), std::string::npos) << log;
    EXPECT_EQ(log.find("not authenticated"), std::string::npos) << log;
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
    EXPECT_EQ(f.getFile("products.inf3", md5FileHex(inf)), inf);
    EXPECT_FALSE(fileExists(cache / "products.inf3"));
    std::string text = errorText([&] { f.getFile("missing.inf3", ""); });
    EXPECT_NE(text.find(source / "dist/missing.inf3"), std::string::npos) << text;

    // A local path that did not exist when normalised reads from its parent.
    FileFetcher parent(SourceUrl(source / "dist/products.inf3"), cache.path());
    EXPECT_EQ(parent.getFile("products.inf3", ""), inf);
}

// A pipe or a device in a local source is refused at once, by its name: a
// reader would wait on it for good. A fetch still held after a few seconds is
// let go by opening the pipe's other end, and fails the case.
TEST_F(FileFetcherTest, ALocalFileThatIsNotRegularIsRefusedAtOnce)
{
    TempDir source;
    ASSERT_EQ(::mkfifo((source / "pipe").c_str(), 0644), 0);
    for (const char* name : {"patches.xml", "versions.inf3", "foo.deb"})
        ASSERT_EQ(::mkfifo((source / name).c_str(), 0644), 0) << name;
    ASSERT_EQ(::symlink((source / "pipe").c_str(), (source / "check.sh").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/null", (source / "null.xml").c_str()), 0);
    const struct {
        const char* name;
        bool optional;
        const char* md5;
    } cases[] = {
        {"patches.xml", true, ""},
        {"versions.inf3", false, ""},
        {"foo.deb", false, "0123456789abcdef0123456789abcdef"},
        {"check.sh", false, ""},  // a link to a pipe
        {"null.xml", false, ""},  // a link to a device
    };
    FileFetcher f(SourceUrl(source.path() + "/"), cache.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fetched = std::async(std::launch::async, [&] {
            return errorText([&] {
                if (c.optional)
                    f.getOptionalFile(c.name, c.md5, SourceFile::patchList);
                else
                    f.getFile(c.name, c.md5);
            });
        });
        if (fetched.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "still reading";
            const int fd = ::open((source / c.name).c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        EXPECT_EQ(fetched.get(), formatText("err_not_regular_file", {source / c.name}) + "\n");
    }
}

TEST_F(FileFetcherTest, ServerNamesCannotLeaveTheirDirectory)
{
    HttpServer server([&](const HttpServer::Request& q) { return serve(q); });
    FileFetcher f(SourceUrl(server.url("/dist/")), cache.path());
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
    sub.pushSubdir("../../etc");
    EXPECT_EQ(errorText([&] { sub.getFile("x", ""); }).find("(no error)"), std::string::npos);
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
        ProductInf3FileGuard calm(f, ".build.inf3");
        files["/dist/b/.build.inf3"] = "build v2";
    }
    EXPECT_FALSE(newBuildAvailable) << "no error was propagating";

    try {
        ProductInf3FileGuard guard(f, ".build.inf3");
        EXPECT_EQ(guard.local_path, cache / "b/.build.inf3");
        files["/dist/b/.build.inf3"] = "build v3";
        throw error(6, 1, 3, 3) << "install failed";
    } catch (error& e) {
        EXPECT_EQ(e.getText(), "install failed\n");
    }
    EXPECT_TRUE(newBuildAvailable);
    EXPECT_NE(Log::summary.str().find(Messages().getMessage("new_build_avail")), std::string::npos);

    newBuildAvailable = false;
    try {
        ProductInf3FileGuard guard(f, ".build.inf3");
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
    ProductInf3FileGuard::orderlyExit = false;
    EXPECT_FALSE(newBuildAvailable);
}

// The download error names the file for what it is; only a package is
// called a package.
TEST_F(FileFetcherTest, DownloadErrorsNameWhatTheFileIs)
{
    HttpServer server([&](const HttpServer::Request& q) { return serve(q); });
    FileFetcher f(SourceUrl(server.url("/dist/")), cache.path());
    const std::string url = server.url("/dist/missing.xml");
    struct Case {
        SourceFile kind;
        const char* id;
    } cases[] = {
        {SourceFile::file, "err_file_dwnld"},         {SourceFile::package, "err_pkg_dwnld"},
        {SourceFile::catalog, "err_catalog_dwnld"},   {SourceFile::buildFile, "err_build_file_dwnld"},
        {SourceFile::patchList, "err_patch_list_dwnld"},
    };
    for (const Case& c : cases) {
        std::string text = errorText([&] { f.getFile("missing.xml", "", c.kind); });
        EXPECT_EQ(text.find(formatText(c.id, {url, ""})), 0u) << c.id << ": " << text;
    }
    std::string guarded = errorText([&] { ProductInf3FileGuard guard(f, "missing.xml"); });
    EXPECT_EQ(guarded.find(formatText("err_build_file_dwnld", {url, ""})), 0u) << guarded;
}

// A server that sends its headers and the first bytes and then stops is
// given up as a whole, like one that sends nothing: one more attempt, then
// its further files fail at once, and the error names the update source
// and says that it stopped in the middle of a file.
TEST_F(FileFetcherTest, AServerThatStallsAfterItsFirstBytesIsGivenUpAsAWhole)
{
    HttpServer server([](const HttpServer::Request&) {
        HttpServer::Response r;
        r.body = std::string(1000, 'x');
        r.chunk_size = 500;
        r.stall = true;
        return r;
    });
    Downloader::retryCount = 3;
    FileFetcher f(SourceUrl(server.url("/dist/")), cache.path());
    f.stallSeconds = 1;
    const std::string silent = formatText("err_source_stalled_body", {server.url("/dist/"), "1"}) + "\n";
    EXPECT_EQ(errorText([&] { f.getFile("products.inf3", ""); }), silent);
    EXPECT_EQ(countRequests(server, "/dist/products.inf3"), 2);
    EXPECT_FALSE(fileExists(cache / "products.inf3.tmp"));

    FileFetcher copy(f);
    copy.pushSubdir("a/b");
    EXPECT_EQ(errorText([&] { copy.getFile("x.xml", ""); }), silent);
    EXPECT_EQ(countRequests(server, "/dist/a/b/x.xml"), 0);
}

// One source through a run's files, a case a row. A file the run can do
// without (a patch list, a mirror's optional index) gets one attempt, and its
// stall costs no other file anything; every other file, the check script
// among them, keeps its one more try after a stall. The source is given up on
// two stalls in a row of such files, on one file or on two (without retries),
// and then its further files fail at once, for the fetcher and its copies: a
// silent source costs two waits. An answer after a stall is that answer.
TEST_F(FileFetcherTest, AStallGivesTheSourceUpOnlyWhenTheNextAttemptStallsToo)
{
    // What a request gets: the file, a 404, the headers and then nothing,
    // the headers and some bytes and then nothing.
    enum Reply { answer, missing, stall, cut };
    enum Outcome { got, notFound, stalledHeaders, stalledBody };
    struct Step {
        const char* file;
        bool optional;
        bool onCopy;  // through a copy made from the fetcher now
        std::vector<Reply> replies;  // in turn; none: the file is never asked for
        Outcome outcome;
        size_t requests;
        bool givenUp;  // afterwards
    };
    struct Case {
        const char* what;
        int retries;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"the patch list stalls, then the check script stalls once and answers",
         3,
         {{"patches.xml", true, true, {stall}, stalledHeaders, 1, false},
          {"check.sh", false, false, {stall, answer}, got, 2, false}}},
        {"a 404 after a stall is the server's answer",
         3,
         {{"gone.xml", false, false, {stall, missing}, notFound, 2, false}}},
        {"a silent source: the first file's two stalls, then nothing is asked",
         3,
         {{"products.inf3", false, false, {cut}, stalledBody, 2, true},
          {"patches2.xml", true, false, {}, stalledBody, 0, true},
          {"late.xml", false, true, {}, stalledBody, 0, true}}},
        {"without retries two required files in a row give it up, an optional one between does not count",
         0,
         {{"a.xml", false, false, {stall}, stalledHeaders, 1, false},
          {"patches2.xml", true, false, {stall}, stalledHeaders, 1, false},
          {"b.xml", false, true, {stall}, stalledHeaders, 1, true},
          {"c.xml", false, false, {}, stalledHeaders, 0, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::vector<Reply> > replies;
        for (const Step& s : c.steps)
            replies["/dist/" + std::string(s.file)] = s.replies;
        std::map<std::string, size_t> asked;
        HttpServer server([&](const HttpServer::Request& q) {
            HttpServer::Response r;
            const std::vector<Reply>& turns = replies[q.target];
            const Reply reply = turns.empty() ? missing : turns[std::min(asked[q.target]++, turns.size() - 1)];
            if (reply == missing) {
                r.status = 404;
            } else if (reply == stall) {
                r.content_length = 100;
                r.stall = true;
            } else if (reply == cut) {
                r.body = std::string(100, 'x');
                r.content_length = 1000;
                r.stall = true;
            } else {
                r.body = "ok";
            }
            return r;
        });
        Downloader::retryCount = c.retries;
        FileFetcher f(SourceUrl(server.url("/dist/")), cache.path());
        f.stallSeconds = 1;
        const std::string base = server.url("/dist/");
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.file);
            FileFetcher copy(f);
            FileFetcher& through = s.onCopy ? copy : f;
            std::string text;
            int status = -1;
            try {
                const std::string local = s.optional ? through.getOptionalFile(s.file, "", SourceFile::patchList)
                                                     : through.getFile(s.file, "");
                text = readFile(local);
            } catch (http_error& e) {
                text = e.getText();
                status = e.status;
            }
            switch (s.outcome) {
            case got:
                EXPECT_EQ(text, "ok");
                break;
            case notFound:
                EXPECT_EQ(status, 404);
                EXPECT_EQ(text.find(formatText("err_file_dwnld", {base + s.file, ""})), 0u) << text;
                break;
            case stalledHeaders:
                EXPECT_EQ(text, formatText("err_source_stalled_headers", {base, "1"}) + "\n");
                break;
            case stalledBody:
                EXPECT_EQ(text, formatText("err_source_stalled_body", {base, "1"}) + "\n");
                break;
            }
            EXPECT_EQ(static_cast<size_t>(countRequests(server, "/dist/" + std::string(s.file))), s.requests);
            EXPECT_EQ(f.sourceGivenUp(), s.givenUp);
            EXPECT_EQ(FileFetcher(f).sourceGivenUp(), s.givenUp);
        }
    }
}

// The console line a download begins ends with it, whatever the outcome:
// the next download's line is a line of its own.
TEST_F(FileFetcherTest, AFailedDownloadEndsItsConsoleLine)
{
    HttpServer server([&](const HttpServer::Request& q) { return serve(q); });
    FileFetcher f(SourceUrl(server.url("/dist/")), cache.path());
    const std::string line = Messages().getMessage("download_file");
    EXPECT_THROW(f.getFile("missing.xml", ""), error);
    EXPECT_THROW(f.getFile("absent.xml", ""), error);
    f.getFile("products.inf3", "");
    const std::string log = Log::summary.str();
    for (const char* name : {"absent.xml", "products.inf3"})
        EXPECT_NE(log.find("\n" + line + name + ": "), std::string::npos) << name << " in\n" << log;
    EXPECT_EQ(log.find("\n\n"), std::string::npos) << log;
}

} // namespace
