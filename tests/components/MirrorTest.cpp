/*
 * Checks the mirroring of an update server by running it against a local HTTP server and looking
 * at both ends: which files arrive in the target directory and which paths the server was asked
 * for. A site object serves a directory, can make chosen requests stall or fail, and runs the
 * mirror over it as often as a test wants. The tests cover complete and repeated runs, APT
 * indexes, retries after stalls, refused paths and include loops, unknown builds and releases, and
 * patch lists. Request counts add up over the life of a site, so tests that mirror twice expect
 * totals. Retry settings are static in the downloader, so a site sets them when built and puts the
 * count back when destroyed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/BuildManager.h"
#include "fetch/Downloader.h"
#include "fetch/FileFetcher.h"
#include "common/LogCapture.h"
#include "common/error.h"
#include "common/fileops.h"
#include "common/md5rep.h"
#include "components/Mirror.h"
#include "messages/Messages.h"
#include "messages/Text.h"
#include "support/HttpServer.h"
#include "support/TempDir.h"
#include "support/UpdateServerFixture.h"

namespace {

using namespace updateserver;

// Takes the place of the downloader's pause between tries, so that tests with retries don't wait.
void noPause(int) {}

std::string component(const std::string& name, const std::string& packages)
{
    return "<component name=\"" + name + "\" description=\"" + name + "\">" + packages + "</component>";
}

std::string include(const std::string& location)
{
    return "<include config=\"" + location + "\"/>";
}

// A Debian build of p's release r1 with the given content.
BuildFile debian(const std::string& body)
{
    // With this attribute the package index is looked for at debian/main/Packages.gz. Catalog()
    // puts one there for the main build file.
    return BuildFile("Debian", "12", "p", "r1", "1.0").attribute("apt_repository=\"main\"").with(body);
}

// An update server on 127.0.0.1 over a directory, mirrored into a target
// directory the way the mirroring mode does it.
class MirrorSite {
public:
    // The handler tries its answers in a fixed order: stall, server error, generated body, then
    // the file on disk. A path set to stall therefore stalls even if its file exists.
    MirrorSite()
        : http([this](const HttpServer::Request& q) {
              HttpServer::Response r;
              // The count goes down with each request. With 1, the first request stalls and leaves
              // 0, and the second falls through to the normal answer.
              auto once = stallTimes.find(q.target);
              if (stalling.count(q.target) || (once != stallTimes.end() && once->second-- > 0)) {
                  // The header promises 100 bytes that are not sent, so the client waits until its
                  // own stall limit ends the transfer.
                  r.content_length = 100;
                  r.stall = true;
                  return r;
              }
              if (failing.count(q.target)) {
                  r.status = 500;
                  return r;
              }
              if (generated) {
                  // A false return leaves the request to the later steps, and whatever was put in
                  // the body is dropped.
                  std::string body;
                  if (generated(q.target, body)) {
                      r.body = body;
                      return r;
                  }
              }
              return HttpServer::fileUnder(server.path(), q);
          })
    {
        // No retries by default. A test that needs them must set the count after building its
        // site, or this line would undo it.
        Downloader::retryPause = &noPause;
        Downloader::retryCount = 0;
    }
    ~MirrorSite() { Downloader::retryCount = 3; }

    // A package element whose file lies on the server at dir/<name>.deb
    // with the given content.
    std::string package(const std::string& dir, const std::string& name, const std::string& content)
    {
        // Digest and size are taken from the content really served, so a downloaded copy matches
        // its element. The element holds the bare file name. The directory comes from the build
        // file that uses it, so the caller must pass the matching one, such as p/dist for
        // p/build.inf3.
        const std::string file = name + "_1.0-1_amd64.deb";
        const std::string path = server.file(dir + "/" + file, content);
        return "<package name=\"" + name + "\" file=\"" + file + "\" version=\"1.0\" release=\"1\" md5=\"" +
               md5FileHex(path) + "\" buildtime=\"1\" size=\"" + std::to_string(content.size()) +
               "\" arch=\"amd64\"/>";
    }

    // Product p, release r1 with a Debian and a CentOS build; p/build.inf3
    // holds the Debian build.
    void catalog(const BuildFile& build, bool withAddon = false)
    {
        // This index lies at the server's root, not below p, and is there for every build made by
        // debian().
        server.file("debian/main/Packages.gz", "index");
        server.product("p", {{"r1", "1.0", {debian12("build.inf3"), centos7("centos.inf3")}}});
        server.build("p/build.inf3", build);
        if (withAddon)
            server.addon("x", false, "p", "1.0", "2.0", {debian12("xbuild.inf3")});
        server.catalog();
    }

    // Walking the catalog only collects the requested builds in the mirror. Their files are
    // fetched by the last call, so accept() has to come first. Each run has a new fetcher and
    // manager, and what carries over to the next run is the target directory.
    void mirror(const Mirror::requests_t& requests)
    {
        FileFetcher fetcher(SourceUrl(http.url("/")), target.path());
        // One second is enough for a local server and keeps the stall tests short.
        fetcher.stallSeconds = 1;
        BuildManager manager(fetcher, "");
        Mirror m(fetcher, requests);
        manager.accept(m);
        m.mirrorCollectedBuilds();
    }
    // Returns an empty string for a run that succeeds, so tests can compare with "" and see the
    // error text when it fails.
    std::string failure(const Mirror::requests_t& requests)
    {
        try {
            mirror(requests);
        } catch (const error& e) {
            return e.getText();
        }
        return "";
    }

    // Counts exact matches over all requests so far, retries included. The path is given without
    // its leading slash, as for mirrored().
    size_t asked(const std::string& path)
    {
        size_t n = 0;
        for (const HttpServer::Request& q : http.requests())
            n += q.target == "/" + path;
        return n;
    }
    bool mirrored(const std::string& path) const { return fileops::is_file(target / path); }
    // Whether the server was asked for anything whose path holds the text.
    bool askedAnything(const std::string& piece)
    {
        for (const HttpServer::Request& q : http.requests())
            if (q.target.find(piece) != std::string::npos)
                return true;
        return false;
    }

    // The server directory and the tables below are declared before http because its handler reads
    // them. They exist before it starts and outlive it on destruction.
    UpdateServer server;
    TempDir target;
    // Answers a request itself when it returns true.
    std::function<bool(const std::string& target, std::string& body)> generated;
    // Requests answered with headers and then nothing: always, or the
    // first so many times.
    std::set<std::string> stalling;
    // The handler changes these counts as it answers, so an entry serves for one run and must be
    // set again for another.
    std::map<std::string, int> stallTimes;
    // Requests answered with a server error.
    std::set<std::string> failing;
    HttpServer http;
};

class MirrorTest : public ::testing::Test {
protected:
    LogCapture log;
};

// Runs the mirror twice over one target, with one package changed on the server in between.
TEST_F(MirrorTest, MirrorsTheBuildWithItsIncludesAndAddonsAndUpdatesOnlyChangedPackages)
{
    MirrorSite site;
    UpdateServer& server = site.server;
    server.file("p/dist/headers.gz", "headers");
    // An included file's index lies below the including file's directory.
    server.file("p/debian/main/Packages.gz", "included index");
    // The update files lie under the updates_dir of their element, taken from the directory of the
    // build file: p/updates.
    server.file("p/updates/uheaders.gz", "update headers");
    const std::string foo = site.package("p/dist", "foo", "foo 1");
    site.catalog(debian(component("base", foo) + include("sub/extra.inf3") +
                   "<updates updates_dir=\"updates\" headers_file=\"uheaders.gz\">" +
                   site.package("p/updates", "fooup", "foo 1.1") + "</updates>")
                .attribute("headers_file=\"headers.gz\""),
            true);
    // Paths in an included file start from its own directory. The file is p/sub/extra.inf3, so its
    // package bar is served from p/sub/dist and not from p/dist.
    server.build("p/sub/extra.inf3", debian(component("extra", site.package("p/sub/dist", "bar", "bar 1"))));
    // The add-on's build was not requested by name. It comes along because the add-on belongs to
    // product p.
    server.build("addons/xbuild.inf3", debian(component("x", site.package("addons/dist", "xpkg", "x 1"))));

    site.mirror({{"r1", "build.inf3"}});
    for (const char* path : {"products.inf3", "p/versions.inf3", "addons/x.inf3", "p/build.inf3",
                             "debian/main/Packages.gz", "p/dist/foo_1.0-1_amd64.deb", "p/dist/headers.gz",
                             "p/updates/fooup_1.0-1_amd64.deb", "p/updates/uheaders.gz", "p/sub/extra.inf3",
                             "p/debian/main/Packages.gz", "p/sub/dist/bar_1.0-1_amd64.deb", "addons/xbuild.inf3",
                             "addons/dist/xpkg_1.0-1_amd64.deb"})
        EXPECT_TRUE(site.mirrored(path)) << path;
    EXPECT_EQ("foo 1", readFile(site.target / "p/dist/foo_1.0-1_amd64.deb"));
    EXPECT_FALSE(site.mirrored("p/centos.inf3")) << "a build not asked for stays out";
    EXPECT_TRUE(log.has("Updating the mirror for sub/extra.inf3")) << log.text();

    // The server changes bar; the next run refreshes the catalog, the build
    // files and bar, and leaves foo, whose copy has the right digest.
    server.build("p/sub/extra.inf3", debian(component("extra", site.package("p/sub/dist", "bar", "bar 2"))));
    // The same target is used again, so this run finds the files of the first one on disk.
    site.mirror({{"r1", "build.inf3"}});
    // A total of 2 means one request per run. The catalog, build file and headers are fetched
    // again, while foo stays at 1 because its copy was kept.
    EXPECT_EQ(2u, site.asked("products.inf3"));
    EXPECT_EQ(2u, site.asked("p/build.inf3"));
    EXPECT_EQ(2u, site.asked("p/dist/headers.gz"));
    EXPECT_EQ(1u, site.asked("p/dist/foo_1.0-1_amd64.deb"));
    EXPECT_EQ(2u, site.asked("p/sub/dist/bar_1.0-1_amd64.deb"));
    EXPECT_EQ("bar 2", readFile(site.target / "p/sub/dist/bar_1.0-1_amd64.deb"));
}

// APT takes a repository only with its release index: the mirror copies the
// release files the server has beside the package list.
TEST_F(MirrorTest, AptIndexComesWithTheReleaseFilesThatExist)
{
    // The APT source starts from the product's directory, as the
    // installer's APT line does.
    MirrorSite site;
    // The source line "pool stable main" gives the path p/pool/dists/stable/main/binary-amd64: the
    // base directory, the distribution below dists, and then the section.
    site.server.file("p/pool/dists/stable/main/binary-amd64/Packages.gz", "index");
    site.server.file("p/pool/dists/stable/Release", "release");
    site.server.file("p/pool/dists/stable/InRelease", "signed release");
    site.server.file("p/pool/dists/stable/main/binary-i386/Packages.gz", "i386 index");
    site.catalog(debian(component("base", site.package("p/dist", "foo", "foo 1")))
                     .attribute("apt_source=\"pool stable main\""));

    ASSERT_EQ("", site.failure({{"r1", "build.inf3"}}));
    for (const char* path : {"p/pool/dists/stable/main/binary-amd64/Packages.gz", "p/pool/dists/stable/Release",
                             "p/pool/dists/stable/InRelease", "p/pool/dists/stable/main/binary-i386/Packages.gz"})
        EXPECT_TRUE(site.mirrored(path)) << path;
    EXPECT_EQ("signed release", readFile(site.target / "p/pool/dists/stable/InRelease"));
    // Release.gpg is the one release file not served. Its absence is logged, and the run still
    // succeeds.
    EXPECT_FALSE(site.mirrored("p/pool/dists/stable/Release.gpg"));
    EXPECT_TRUE(log.has("Release.gpg not mirrored")) << log.text();
}

// An index the mirror can do without that stalls is left out after one
// attempt; the source is not given up for it, and the packages come.
TEST_F(MirrorTest, AStalledOptionalIndexLeavesTheSourceToThePackages)
{
    MirrorSite site;
    site.server.file("p/pool/dists/stable/main/binary-amd64/Packages.gz", "index");
    site.server.file("p/pool/dists/stable/Release", "release");
    // Stalls on every request, so a retry could not succeed and would show up in the count below.
    site.stalling.insert("/p/pool/dists/stable/main/binary-i386/Packages.gz");
    // Retries are allowed here, otherwise a single request would prove nothing about stalls.
    Downloader::retryCount = 3;
    site.catalog(debian(component("base", site.package("p/dist", "foo", "foo 1")))
                     .attribute("apt_source=\"pool stable main\""));

    ASSERT_EQ("", site.failure({{"r1", "build.inf3"}}));
    EXPECT_EQ(1u, site.asked("p/pool/dists/stable/main/binary-i386/Packages.gz"));
    EXPECT_FALSE(site.mirrored("p/pool/dists/stable/main/binary-i386/Packages.gz"));
    EXPECT_TRUE(site.mirrored("p/pool/dists/stable/Release"));
    EXPECT_TRUE(site.mirrored("p/dist/foo_1.0-1_amd64.deb"));
}

// A stall of a file the mirror can do without costs the others nothing; the
// signature of the release index and every required file keep their one more
// try after a stall. What is not mirrored for a failure is said on screen,
// on a line of its own.
TEST_F(MirrorTest, AStallCostsAFileTheMirrorNeedsOnlyItsFirstTry)
{
    // Each case sets up a failing file, then checks the error, the number of requests per path,
    // the files that arrived and the text on screen.
    const std::string dist = "p/pool/dists/stable/";
    const std::string foo = "p/dist/foo_1.0-1_amd64.deb";
    struct Case {
        const char* what;
        std::map<std::string, int> stalls;  // the first so many requests stall
        std::set<std::string> failing;      // answered with a server error
        const char* error;                  // the mirror's, or none
        std::map<std::string, size_t> asked;
        std::set<std::string> notMirrored;  // all others are; each is said on screen
    };
    // Retries are set to 3. A server error on the signature uses them all, which makes 4 requests.
    // A stall gets one more try, which makes 2. InRelease is optional, so its stall ends after 1
    // request, and the package that stalls later still has its own second try. A signature that
    // stalls twice ends the source, so InRelease and foo are never asked for.
    const Case cases[] = {
        {"the signature stalls once: its retry brings it",
         {{dist + "Release.gpg", 1}}, {}, "", {{dist + "Release.gpg", 2}}, {}},
        {"the signature cannot be had: the operator is told, the rest comes",
         {}, {dist + "Release.gpg"}, "", {{dist + "Release.gpg", 4}, {foo, 1}}, {dist + "Release.gpg"}},
        {"the signature stalls twice: the source is given up",
         {{dist + "Release.gpg", 9}}, {}, "err_source_stalled_headers",
         {{dist + "Release.gpg", 2}, {dist + "InRelease", 0}, {foo, 0}}, {dist + "Release.gpg", dist + "InRelease"}},
        {"InRelease stalls once, then the package stalls once",
         {{dist + "InRelease", 1}, {foo, 1}}, {}, "", {{dist + "InRelease", 1}, {foo, 2}}, {dist + "InRelease"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MirrorSite site;
        // Each file holds its own name. The content doesn't matter here, only whether the file
        // arrives.
        for (const char* name : {"main/binary-amd64/Packages.gz", "main/binary-i386/Packages.gz", "Release",
                                 "Release.gpg", "InRelease"})
            site.server.file(dist + name, name);
        site.catalog(debian(component("base", site.package("p/dist", "foo", "foo 1")))
                         .attribute("apt_source=\"pool stable main\""));
        for (const auto& [path, times] : c.stalls)
            site.stallTimes["/" + path] = times;
        for (const std::string& path : c.failing)
            site.failing.insert("/" + path);
        // Must follow the construction of the site, which sets the count to 0.
        Downloader::retryCount = 3;
        // Catches the screen output of this run only. The capture is dropped again before the
        // checks, so their output can't mix with it.
        Log::capture.reset(new std::ostringstream);
        const std::string text = site.failure({{"r1", "build.inf3"}});
        const std::string screen = Log::capture->str();
        Log::capture.reset();

        // The error text ends with a newline that the message itself lacks, hence the one added
        // for the comparison.
        if (*c.error)
            EXPECT_EQ(text, formatText(c.error, {site.http.url("/"), "1"}) + "\n");
        else
            EXPECT_EQ(text, "");
        for (const auto& [path, times] : c.asked)
            EXPECT_EQ(site.asked(path), times) << path;
        // The full list of files is compared only when the run finished. After a source is given
        // up, files later in the order are missing as well.
        if (!*c.error) {
            for (const std::string& path : {dist + "main/binary-amd64/Packages.gz",
                                            dist + "main/binary-i386/Packages.gz", dist + "Release",
                                            dist + "Release.gpg", dist + "InRelease", foo})
                EXPECT_EQ(site.mirrored(path), !c.notMirrored.count(path)) << path;
        }
        for (const std::string& path : c.notMirrored) {
            // The second argument is left empty and the text is searched for as a part, so what
            // the screen shows after it is free. The newline in front demands that the warning
            // starts a line.
            const std::string told = formatText("warn_not_mirrored", {path, ""});
            EXPECT_NE(screen.find("\n" + told), std::string::npos) << path << " in\n" << screen;
        }
        // Each download has a line of its own.
        const std::string line = Messages().getMessage("download_file");
        // The next download text must come after the end of this line. For the last one the search
        // gives npos, which is greater than a real line end. If its line had no newline, end would
        // be npos too and the check would fail.
        for (size_t at = screen.find(line); at != std::string::npos; at = screen.find(line, at + 1)) {
            const size_t end = screen.find('\n', at);
            EXPECT_EQ(screen.find(line, at + 1) > end, true) << screen.substr(at, end - at);
        }
    }
}

// Each case serves a catalog whose build file leads the mirror in circles or out of the target.
// The run must fail with the given text, and the escaping path must not be requested.
TEST_F(MirrorTest, RefusesIncludeLoopsAndNamesThatLeaveTheTarget)
{
    struct Case {
        const char* what;
        std::function<void(MirrorSite&)> serve;
        const char* error;
        const char* neverAsked;
    };
    const Case cases[] = {
        {"an include loop",
         [](MirrorSite& t) {
             // The second file names the first as ./build.inf3. The loop is found only if both
             // spellings count as one path, p/build.inf3, which is how the message shows it.
             t.catalog(debian(include("a.inf3")));
             t.server.build("p/a.inf3", debian(include("./build.inf3")));
         },
         "The build information file p/build.inf3 includes itself: p/build.inf3 -> p/a.inf3 -> p/build.inf3", ""},
        {"includes without end",
         [](MirrorSite& t) {
             // Every file includes d/deep.inf3 below itself, giving p/d/deep.inf3, p/d/d/deep.inf3
             // and so on. No path repeats, so the loop check never applies, and the limit on depth
             // has to stop it.
             t.catalog(debian(include("d/deep.inf3")));
             const std::string deep = debian(include("d/deep.inf3")).xml();
             // The text is captured by copy because the function is called after this setup has
             // returned.
             t.generated = [deep](const std::string& target, std::string& body) {
                 body = deep;
                 // "/deep.inf3" has 10 characters. The size test comes first so that the
                 // subtraction can't wrap around for shorter paths.
                 return target.size() > 10 && target.compare(target.size() - 10, 10, "/deep.inf3") == 0;
             };
         },
         "include one another more than 16 levels deep", ""},
        {"a package file with ..",
         [](MirrorSite& t) {
             // Packages of this build lie in p/dist, two levels down, so three steps up leave the
             // target directory.
             t.catalog(debian(component("base", "<package name=\"e\" file=\"../../../escape.deb\" version=\"1\" "
                                                "release=\"1\" md5=\"0123456789abcdef0123456789abcdef\" "
                                                "buildtime=\"1\" size=\"5\" arch=\"amd64\"/>")));
         },
         "escape.deb, which lies outside the source directory", "escape"},
        {"an include with ..",
         [](MirrorSite& t) { t.catalog(debian(include("../../escape.inf3"))); }, "../../escape.inf3, which lies",
         "escape"},
        {"an absolute updates directory",
         [](MirrorSite& t) {
             // The package really exists at escape/ on the server, so the failure comes from the
             // refused path and not from a missing file.
             t.catalog(debian(component("base", t.package("p/dist", "foo", "foo")) +
                              "<updates updates_dir=\"/escape\">" + t.package("escape", "bar", "bar") + "</updates>"));
         },
         "/escape, which lies", "escape"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MirrorSite site;
        c.serve(site);
        const std::string text = site.failure({{"r1", "build.inf3"}});
        EXPECT_NE(std::string::npos, text.find(c.error)) << text;
        // The loop cases have an empty text here. Every path contains it, so the check would fail
        // for them and is skipped.
        if (*c.neverAsked) {
            EXPECT_FALSE(site.askedAnything(c.neverAsked));
        }
    }
}

// Asks for builds and releases that the catalog doesn't have. The error shown is a general
// message, while the log names what was missing.
TEST_F(MirrorTest, RequestsForBuildsAndReleasesTheCatalogLacks)
{
    struct Case {
        Mirror::requests_t requests;
        bool withAddon;
        const char* logLine;
        const char* message;
    };
    // The second case asks for r9, a and r9 again. The log lists each missing ID once and in
    // sorted order: 'a' 'r9'. The first case has a known release, so only the build is reported.
    const Case cases[] = {
        {{{"r1", "nosuch.inf3"}}, true, "Unable to find build nosuch.inf3 in release r1", "err_build_notfound"},
        {{{"r9", "build.inf3"}, {"a", "build.inf3"}, {"r9", "x.inf3"}}, true,
         "Unable to find release with ID(s) 'a' 'r9'\n", "err_rel_notfound"},
        {{{"r9", "build.inf3"}}, false, "Unable to find release with ID(s) 'r9'\n", "err_rel_notfound"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logLine);
        // The log lives for the whole test. Without clearing, a line from an earlier case could
        // satisfy the check of a later one.
        log.clear();
        MirrorSite site;
        site.catalog(debian(component("base", site.package("p/dist", "foo", "foo"))), c.withAddon);
        EXPECT_EQ(Messages().getMessage(c.message) + "\n", site.failure(c.requests));
        EXPECT_TRUE(log.has(c.logLine)) << log.text();
        EXPECT_EQ(0u, site.asked("p/build.inf3")) << "nothing but the catalog is mirrored";
    }
}

} // namespace

namespace {

// Calls the patch step of a single build directly, without walking the catalog or collecting
// builds.
TEST_F(MirrorTest, PatchesWithoutItemsHaveNothingToFetch)
{
    MirrorSite site;
    site.catalog(debian(component("base", site.package("p/dist", "foo", "foo 1"))));
    site.server.file("p/mu/a.conf", "a");
    // The first patch is an empty element and the second holds only a comment. Both must be passed
    // over so that the third is reached, whose file lies beside the patch list in p/mu.
    const std::string patches =
        "<patches><product id=\"p\" version=\"1.0\">"
        "<patch version=\"1\"/>"
        "<patch version=\"2\"><!-- nothing yet --></patch>"
        "<patch version=\"3\"><package><file name=\"a.conf\" md5=\"x\" target=\"/a\"/></package></patch>"
        "</product></patches>";
    site.server.file("p/mu/patches.xml", patches);
    FileFetcher fetcher(SourceUrl(site.http.url("/")), site.target.path());
    MirroredBuild build(fetcher, "p/build.inf3");
    build.mirrorPatch("p/mu/patches.xml");
    EXPECT_TRUE(site.mirrored("p/mu/a.conf"));

    // The list is replaced on the server and mirrored again through the same object. The error
    // below can only come from the new content, so the list was fetched anew.
    site.server.file("p/mu/patches.xml", "<patches><product id=\"p\" version=\"1.0\">"
                                         "<patch version=\"1\"><other/></patch></product></patches>");
    try {
        build.mirrorPatch("p/mu/patches.xml");
        ADD_FAILURE() << "mirrored";
    } catch (const error& e) {
        EXPECT_EQ(ERR_REPOSITORY, e.e_class);
        // The position is that of the patch element: the patches tag takes 9 characters and the
        // product tag 30, so it starts at column 40.
        EXPECT_EQ("Can't parse p/mu/patches.xml: the patch has items but no package element (line 1 column 40)\n",
                  e.getText());
    }
}

}  // namespace
