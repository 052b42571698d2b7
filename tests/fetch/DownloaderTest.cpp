/*
 * Runs downloads against local HTTP, FTP, TLS and silent servers and checks what lands in the
 * target file, how many attempts were made and what error came out. The retry count, pause hook,
 * proxy and log are static and shared by the whole process, so the main fixture sets them before a
 * test and cleans up after it. A counting function replaces the pause between attempts, which lets
 * tests compare pauses, logged retry lines and requests seen by the server without waiting.
 * Further tests cover the progress display, the source and proxy records, the stall setting and
 * DownloadUrl, which keeps its result in memory.
 */
#include <gtest/gtest.h>

#include <functional>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fetch/CurlDownloader.h"
#include "fetch/DownloadUrl.h"
#include "fetch/http_error.h"
#include "common/Environment.h"
#include "common/Interruption.h"
#include "common/Log.h"
#include "messages/Messages.h"
#include "messages/Text.h"
#include "support/BackgroundServer.h"
#include "support/HttpServer.h"
#include "support/SilentServer.h"
#include "support/TempDir.h"

namespace {

int pauses = 0;
// Installed as Downloader::retryPause, this returns at once, so a test with three retries does not
// spend 45 seconds waiting. A pause of another length fails the running test.
void countPause(int seconds)
{
    EXPECT_EQ(seconds, 15);
    ++pauses;
}

class DownloaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::reset();
        Log::stderr_level = -1;
        Downloader::retryCount = 3;
        Downloader::retryPause = &countPause;
        Downloader::proxy = Downloader::Proxy{"", 3128, "", ""};
        pauses = 0;
        // The fixture makes neither sub nor sub/dir, so a download to this path also relies on the
        // downloader to create missing parent directories.
        target = dir / "sub/dir/file.tmp";
    }
    void TearDown() override
    {
        Downloader::retryCount = 3;
        Downloader::proxy = Downloader::Proxy{"", 3128, "", ""};
        // Tests here record a SIGINT. Left in place, it would still count as a pending
        // interruption when the next test starts its download.
        resetTermination();
        Log::reset();
    }

    // Runs one download of path from base; returns the error thrown, if any.
    bool fetch(const std::string& base, const std::string& path, http_error* failure = nullptr,
               std::string* errText = nullptr, const std::string& user = "",
               const std::string& password = "")
    {
        // The result is true on success and false on an error. A new downloader is built for each
        // call because one object downloads only once.
        CurlDownloader d(target, path);
        d.addSource(base);
        if (!user.empty())
            d.setAuth(user, password);
        try {
            d.download();
            return true;
        } catch (http_error& e) {
            // Only an http_error is copied to failure. Another error fills in the text alone, so
            // failure then still holds what the caller put there.
            if (failure)
                *failure = e;
            if (errText)
                *errText = e.getText();
        } catch (error& e) {
            if (errText)
                *errText = e.getText();
        }
        return false;
    }
    // Counts the English wording, so the result is meaningful only while the catalog speaks
    // English; after a Russian run it has to be 0.
    int retryLines() const
    {
        std::string log = Log::summary.str();
        int n = 0;
        for (size_t p = log.find(", retry..."); p != std::string::npos; p = log.find(", retry...", p + 1))
            ++n;
        return n;
    }

    TempDir dir;
    std::string target;
};

TEST_F(DownloaderTest, ServerStatusDecidesRetries)
{
    // retryCount is the number of repeats after the first attempt. {500, 3, 4} therefore means one
    // request plus three retries, with three pauses and three retry lines, while the 4xx rows stop
    // after one request whatever retryCount allows.
    struct Case {
        int status;
        int retryCount;
        int attempts;
        bool ok;
    } cases[] = {
        {200, 3, 1, true}, {404, 3, 1, false}, {401, 3, 1, false}, {402, 3, 1, false},
        {403, 3, 1, false}, {418, 3, 1, false}, {500, 3, 4, false}, {500, 0, 1, false},
        {503, 1, 2, false},
    };
    for (const Case& c : cases) {
        // The log and the pause counter add up over downloads, so both start afresh for each row;
        // the server, and with it the request list, is new in each round anyway.
        Log::summary.str("");
        pauses = 0;
        Downloader::retryCount = c.retryCount;
        HttpServer server([&](const HttpServer::Request&) {
            HttpServer::Response r;
            r.status = c.status;
            r.body = c.status == 200 ? "payload" : "error page";
            return r;
        });
        http_error failure(0, 0, 0, 0, "", -1);
        bool ok = fetch(server.url("/base"), "file.rpm", &failure);
        EXPECT_EQ(ok, c.ok) << c.status;
        EXPECT_EQ(static_cast<int>(server.requests().size()), c.attempts) << c.status;
        EXPECT_EQ(retryLines(), c.attempts - 1) << c.status;
        EXPECT_EQ(pauses, c.attempts - 1) << c.status;
        if (ok) {
            EXPECT_EQ(readFile(target), "payload");
            EXPECT_EQ(server.requests()[0].target, "/base/file.rpm");
        } else {
            EXPECT_EQ(failure.status, c.status);
            EXPECT_EQ(failure.url, server.url("/base/file.rpm"));
            EXPECT_EQ(failure.e_class, 1);
            EXPECT_EQ(failure.rep, 2);
        }
    }
}

// The retry line is one the operator reads, in the language of the run.
TEST_F(DownloaderTest, RetryLineSpeaksTheRunsLanguage)
{
    Downloader::retryCount = 1;
    HttpServer server([&](const HttpServer::Request&) {
        HttpServer::Response r;
        r.status = 500;
        return r;
    });
    Messages().setLocale("ru_RU.UTF-8");
    bool ok = fetch(server.url("/base"), "file.rpm");
    // The locale goes back before the first check, because a failing ASSERT leaves the test at
    // once and would let later tests run with Russian texts.
    Messages().setLocale("en_US");
    EXPECT_FALSE(ok);
    const std::string log = Log::summary.str();
    size_t line = log.find("Ошибка: ");
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_NE(log.find(", повторная попытка...", line), std::string::npos) << log;
    EXPECT_EQ(retryLines(), 0) << log;
}

TEST_F(DownloaderTest, FtpFailuresAreRetriedAndCarryNoStatus)
{
    http_error failure(0, 0, 0, 0, "", -1);
    std::string text;
    // Nothing is started on this port, so the attempts fail while connecting. Three pauses show
    // that all the retries of the fixture were used.
    EXPECT_FALSE(fetch("ftp://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/pub", "x.rpm", &failure, &text));
    EXPECT_EQ(failure.status, 0);
    EXPECT_EQ(pauses, 3);
    EXPECT_NE(text.find("ftp://127.0.0.1"), std::string::npos) << text;
}

// Acts once the given time has passed unless destroyed before: it ends a
// wait that, unmended, would last for good.
class Watchdog {
public:
    Watchdog(std::chrono::seconds limit, std::function<void()> act)
        : thread([this, limit, act] {
              std::unique_lock<std::mutex> hold(lock);
              // The predicate is tested before sleeping, so a finish set before this thread gets
              // here is not lost. The wait yields false only if the limit passes with finished
              // still unset; act then runs on this thread with the lock held.
              if (!done.wait_for(hold, limit, [this] { return finished; }))
                  act();
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            finished = true;
        }
        done.notify_one();
        // If act has already begun, the join waits for it to end. Whatever act refers to must
        // therefore outlive the watchdog, which is why the tests declare the server first and the
        // watchdog in an inner block.
        thread.join();
    }

private:
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    // Declared last because members are initialized in this order: the thread uses the lock, the
    // condition and the flag as soon as it starts.
    std::thread thread;
};

// A silent server fails like a lost connection, but is tried once more
// only, and the error names it as the update source it is.
TEST_F(DownloaderTest, ASilentServerIsRetriedOnceAndNamedAsTheSource)
{
    SilentServer server;
    http_error failure(0, 0, 0, 0, "", -1);
    std::string text;
    bool ok;
    {
        // Without a stall limit the transfer waits for good: the watchdog
        // then interrupts it, which the test tells from the stall's own
        // failure.
        Watchdog watchdog(std::chrono::seconds(30), [] { recordTerminationSignal(SIGINT); });
        // The 2 is the stall limit in seconds, far below the watchdog's 30. The fixture still
        // allows three retries, so the single pause expected below comes from the rule for stalls
        // and not from retryCount.
        CurlDownloader d(target, "products.inf3", 2);
        d.addSource(server.url());
        try {
            d.download();
            ok = true;
        } catch (http_error& e) {
            failure = e;
            text = e.getText();
            ok = false;
        } catch (error& e) {
            text = e.getText();
            ok = false;
        }
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(text.find(Messages().getMessage("user_canceled")), std::string::npos) << text;
    EXPECT_EQ(failure.status, 0);
    EXPECT_EQ(failure.e_class, 1);
    EXPECT_EQ(failure.url, server.url() + "/products.inf3");
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(retryLines(), 1);
    // The text names the source as addSource keeps it, with a slash at the end, whereas
    // failure.url holds the full address of the file.
    EXPECT_EQ(text, Downloader::silentSourceText(server.url() + "/", 2) + "\n");
    EXPECT_EQ(text.find("package"), std::string::npos) << text;
}

TEST_F(DownloaderTest, RetryWithShorterBodyLeavesNoStaleTail)
{
    // The first answer promises 10000 bytes and breaks off after 5000, which counts as a failed
    // attempt. The second delivers 5 bytes. If the retry overwrote the file without emptying it,
    // "short" would be followed by 4995 leftover L's.
    int n = 0;
    HttpServer server([&](const HttpServer::Request&) {
        HttpServer::Response r;
        if (n++ == 0) {
            r.body = std::string(5000, 'L');
            r.content_length = 10000; // the connection ends early
        } else {
            r.body = "short";
        }
        return r;
    });
    EXPECT_TRUE(fetch(server.url("/"), "f"));
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(readFile(target), "short");
}

TEST_F(DownloaderTest, OneRedirectIsFollowedTwoAreNot)
{
    HttpServer server([&](const HttpServer::Request& q) {
        HttpServer::Response r;
        if (q.target == "/one") {
            r.status = 302;
            r.headers.push_back({"Location", "/final"});
        } else if (q.target == "/two") {
            r.status = 302;
            r.headers.push_back({"Location", "/one"});
        } else {
            r.body = "final";
        }
        return r;
    });
    EXPECT_TRUE(fetch(server.url("/"), "one"));
    EXPECT_EQ(readFile(target), "final");
    Downloader::retryCount = 1;
    // /two leads to /one and that to /final, which makes two hops where one is allowed. With
    // retryCount at 1, the failure costs one pause.
    EXPECT_FALSE(fetch(server.url("/"), "two"));
    EXPECT_EQ(pauses, 1) << "a too long redirect chain fails like any transfer";
}

TEST_F(DownloaderTest, ServerAndProxyCredentialsGoToTheirOwnHeaders)
{
    HttpServer server([&](const HttpServer::Request& q) {
        HttpServer::Response r;
        // Answering 401 with a challenge lets the client send its credentials either at once or
        // only when asked. That is why the check below looks at the last request and not at the
        // number of requests.
        if (!q.headers.count("authorization")) {
            r.status = 401;
            r.headers.push_back({"WWW-Authenticate", "Basic realm=\"t\""});
        } else {
            r.body = "secret file";
        }
        return r;
    });
    EXPECT_TRUE(fetch(server.url("/"), "f", nullptr, nullptr, "bob", "pw:1"));
    auto reqs = server.requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().headers["authorization"], "Basic Ym9iOnB3OjE="); // bob:pw:1
    EXPECT_EQ(Log::pending.str().find("pw:1"), std::string::npos);

    HttpServer proxyServer([&](const HttpServer::Request&) {
        HttpServer::Response r;
        r.body = "via proxy";
        return r;
    });
    Downloader::setProxy("127.0.0.1", proxyServer.port());
    // Names under .test are reserved and do not resolve publicly, so success means the proxy
    // answered. A proxy receives the full address as the request target, not just the path.
    EXPECT_TRUE(fetch("http://updates.example.test/dist", "f"));
    Downloader::setProxyAuth("pu", "pp");
    EXPECT_TRUE(fetch("http://updates.example.test/dist", "f"));
    auto viaProxy = proxyServer.requests();
    ASSERT_EQ(viaProxy.size(), 2u);
    EXPECT_EQ(viaProxy[0].target, "http://updates.example.test/dist/f");
    EXPECT_EQ(viaProxy[0].headers.count("proxy-authorization"), 0u);
    EXPECT_EQ(viaProxy[1].headers["proxy-authorization"], "Basic cHU6cHA="); // pu:pp
    EXPECT_EQ(viaProxy[1].headers.count("authorization"), 0u);
    EXPECT_EQ(readFile(target), "via proxy");
}

TEST_F(DownloaderTest, InterruptionStopsASlowTransfer)
{
    HttpServer server([&](const HttpServer::Request&) {
        HttpServer::Response r;
        r.body = std::string(100000, 'x');
        // 100000 bytes in chunks of 1000 make 100 chunks, and 100 delays of 50 ms give the five
        // seconds.
        r.chunk_size = 1000;
        r.chunk_delay_ms = 50;
        return r;
    });
    // Interrupt once the transfer is under way; uninterrupted it would take
    // five seconds and succeed.
    std::thread interrupter([&] {
        // Waits for the request to arrive, for at most 1000 times 10 ms. Without that bound, a
        // download that never reached the server would leave this thread looping and the join
        // below would hang.
        for (int i = 0; i < 1000 && server.requests().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        recordTerminationSignal(SIGINT);
    });
    std::string text;
    EXPECT_FALSE(fetch(server.url("/"), "slow", nullptr, &text));
    interrupter.join();
    EXPECT_NE(text.find(Messages().getMessage("user_canceled")), std::string::npos) << text;
    // One request and no pause: an interruption ends the download for good and is not treated as a
    // failed attempt to repeat.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(pauses, 0);
}

TEST_F(DownloaderTest, DownloadsOnlyOnceAndNeedsASource)
{
    HttpServer server([&](const HttpServer::Request&) { return HttpServer::Response{}; });
    CurlDownloader d(target, "f");
    d.addSource(server.url("/"));
    d.download();
    // The second call returns without error and without contacting the server, as the request
    // count shows. The empty body of the first call is a valid download.
    d.download();
    EXPECT_EQ(server.requests().size(), 1u);

    std::string other = dir / "none/f";
    CurlDownloader empty(other, "f");
    try {
        empty.download();
        FAIL();
    } catch (error& e) {
        EXPECT_EQ(e.e_class, 3);
        EXPECT_NE(e.getText().find(Messages().getMessage("err_srcs_empty")), std::string::npos);
    }
    EXPECT_FALSE(std::ifstream(other.c_str()).good()) << "no file before the check";
}

TEST_F(DownloaderTest, WriteFailureIsNotRetried)
{
    HttpServer server([&](const HttpServer::Request&) {
        HttpServer::Response r;
        r.body = std::string(200000, 'x');
        return r;
    });
    // /dev/full can be opened, but writes to it fail as on a full disk. The fixture allows three
    // retries, so a single request proves that a local write failure ends the download at once.
    CurlDownloader d("/dev/full", "f");
    d.addSource(server.url("/"));
    try {
        d.download();
        FAIL();
    } catch (error& e) {
        EXPECT_NE(e.getText().find(Messages().getMessage("err_no_space2")), std::string::npos);
    }
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(DownloaderTest, SelfSignedHttpsIsRefused)
{
    TempDir tls;
    // The file f is created beside the key and the certificate, and -WWW serves files from that
    // directory. A client that accepted the certificate would thus get the file, and the fetch
    // would succeed.
    std::string gen = "cd '" + tls.path() +
                      "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem "
                      "-days 1 -subj /CN=127.0.0.1 >/dev/null 2>&1 && echo body > f";
    ASSERT_EQ(std::system(gen.c_str()), 0);
    int port = freeLoopbackPort();
    BackgroundServer server(tls.path(),
                            "openssl s_server -quiet -WWW -accept 127.0.0.1:" + std::to_string(port) +
                                " -cert c.pem -key k.pem",
                            port);
    ASSERT_TRUE(server.ready);
    Downloader::retryCount = 0;
    http_error failure(0, 0, 0, 0, "", -1);
    std::string text;
    EXPECT_FALSE(fetch("https://127.0.0.1:" + std::to_string(port) + "/", "f", &failure, &text));
    // The handshake fails before an HTTP answer arrives, so there is no status to report.
    EXPECT_EQ(failure.status, 0);
    EXPECT_NE(text.find("https://127.0.0.1"), std::string::npos) << text;
}

TEST_F(DownloaderTest, FtpSourceDeliversAndMissingFilesAreRetried)
{
    TempDir ftp;
    ASSERT_EQ(std::system(("mkdir -p '" + ftp.path() + "/pub' && printf 'ftp body' > '" + ftp.path() +
                           "/pub/x.rpm'").c_str()),
              0);
    int port = freeLoopbackPort();
    BackgroundServer server(ftp.path(),
                            "/usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p " + std::to_string(port) + " -d .",
                            port);
    ASSERT_TRUE(server.ready);
    const std::string base = "ftp://127.0.0.1:" + std::to_string(port) + "/pub";
    EXPECT_TRUE(fetch(base, "x.rpm"));
    EXPECT_EQ(readFile(target), "ftp body");
    Downloader::retryCount = 1;
    http_error failure(0, 0, 0, 0, "", -1);
    // A file missing on an FTP server is tried again, unlike an HTTP 404, which is final after one
    // request.
    EXPECT_FALSE(fetch(base, "missing.rpm", &failure));
    EXPECT_EQ(failure.status, 0);
    EXPECT_EQ(pauses, 1);
}

TEST(DownloaderProgress, DisplayMovesWithTheTensDigit)
{
    // A report is the total followed by the bytes received, and output appears when the tens part
    // of the percentage changes. 3 and 9 print nothing, 10 prints "10%..", 15 stays in the same
    // ten, 27 prints "27%..". After 105 the value 100 has the same tens part, so neither it nor
    // DONE appears. A total of 0 prints nothing.
    struct Case {
        std::vector<std::pair<uint64_t, uint64_t> > reports;
        std::string shown;
    } cases[] = {
        {{{100, 3}, {100, 9}, {100, 10}, {100, 15}, {100, 27}, {100, 100}}, "10%..27%..100% DONE\n"},
        {{{100, 100}}, "100% DONE\n"},
        {{{0, 50}, {100, 0}}, ""},
        {{{100, 105}, {100, 100}}, "105%.."},
        // byte counts beyond 4 GiB
        {{{10000000000ull, 5000000000ull}}, "50%.."},
    };
    const std::string done = Messages().getMessage("download_done");
    for (const Case& c : cases) {
        Log::reset();
        Log::stderr_level = -1;
        CurlDownloader d("", "f");
        d.enableProgress();
        for (auto& r : c.reports)
            d.progress(r.first, r.second);
        std::string shown = Log::summary.str();
        size_t p = shown.find(done);
        // Puts a fixed word in place of the catalog's text, so the table does not depend on its
        // wording.
        if (p != std::string::npos)
            shown.replace(p, done.size(), "DONE");
        EXPECT_EQ(shown, c.shown);
    }
    Log::reset();
}

TEST(DownloaderBase, SourcesAndProxyRecord)
{
    CurlDownloader d("", "f");
    d.addSource("http://h/a");
    d.addSource("http://h/a/");
    // A missing slash is added and an existing one kept, and the same source given twice stays in
    // the list twice.
    EXPECT_EQ(d.sources, (std::vector<std::string>{"http://h/a/", "http://h/a/"}));
    Downloader::Proxy fresh{"", 3128, "", ""};
    // This test has no fixture, so it counts on earlier tests having put the proxy back. The last
    // line does the same for those that follow.
    EXPECT_TRUE(Downloader::proxy == fresh);
    Downloader::setProxy("", 0);
    EXPECT_EQ(Downloader::proxy.port, 0);
    EXPECT_FALSE(Downloader::proxy == fresh);
    Downloader::proxy = fresh;
}

// Download times from the test setting are never taken without a word: the
// first use says so on the console and in the log, once a run.
TEST(DownloaderBase, TestTimesInUseAreAnnounced)
{
    // A setting is a list of name=value pairs. A stall of 0 and unknown names leave the built-in
    // limit and say nothing, while a pause of 0 is accepted. The notice names only the parts in
    // use: "stall=3,other=1" is announced as "stall=3".
    struct Case {
        const char* setting;
        int stallSeconds;
        const char* shown; // empty: nothing said
    } cases[] = {
        {"", DOWNLOAD_STALL_SECONDS, ""},
        {"stall=0,later=5", DOWNLOAD_STALL_SECONDS, ""},
        {"pause=0,stall=2", 2, "TARVO_DOWNLOAD_TEST_TIMES=pause=0,stall=2"},
        {"stall=3,other=1", 3, "TARVO_DOWNLOAD_TEST_TIMES=stall=3"},
    };
    const std::string before = getEnv("TARVO_DOWNLOAD_TEST_TIMES");
    // The catalog's own first words (a locale warning) come before.
    const std::string notice = text("warn_download_test_times");
    for (const Case& c : cases) {
        Log::reset();
        Log::stderr_level = -1;
        Downloader::testTimesNoted = false;
        setEnv("TARVO_DOWNLOAD_TEST_TIMES", c.setting);
        EXPECT_EQ(Downloader::defaultStallSeconds(), c.stallSeconds) << c.setting;
        // The repeated call must give the same value but add no second notice, or the comparison
        // of the log below fails. The flag reset above makes each row count as a new run.
        EXPECT_EQ(Downloader::defaultStallSeconds(), c.stallSeconds) << c.setting;
        const std::string said = *c.shown ? formatMessage(notice, {c.shown}) + "\n" : "";
        EXPECT_EQ(Log::summary.str(), said) << c.setting;
    }
    setEnv("TARVO_DOWNLOAD_TEST_TIMES", before);
    // An empty saved value is turned back into no variable at all, not into a variable set to
    // nothing.
    if (before.empty())
        unsetEnv("TARVO_DOWNLOAD_TEST_TIMES");
    Log::reset();
}

TEST(DownloaderBase, MissingTargetDirectoryCannotBeMade)
{
    TempDir dir;
    dir.write("plain", "x");
    try {
        // plain is a regular file, so no directory can be made beneath it, whatever rights the
        // user running the test has. The error already comes from the constructor; no download is
        // started.
        CurlDownloader d(dir / "plain/sub/f.tmp", "f");
        FAIL();
    } catch (error& e) {
        EXPECT_EQ(e.e_class, 4);
        EXPECT_NE(e.getText().find(dir / "plain/sub"), std::string::npos) << e.getText();
    }
}

class DownloadUrlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::reset();
        Log::stderr_level = -1;
    }
    std::string failure(const std::string& url, int stallSeconds = DOWNLOAD_STALL_SECONDS)
    {
        try {
            // Constructing the object performs the whole transfer, so there is nothing more to
            // call. A success returns "no error", which contains no address and so fails the tests
            // that search for one.
            DownloadUrl d(url, stallSeconds);
        } catch (error& e) {
            return e.getText();
        }
        return "no error";
    }
};

TEST_F(DownloadUrlTest, SizesAndStatuses)
{
    // The handler refers to these two variables, so changing them between downloads changes the
    // next answer of the same server.
    std::string body;
    int status = 200;
    HttpServer server([&](const HttpServer::Request&) {
        HttpServer::Response r;
        r.status = status;
        r.body = body;
        return r;
    });
    EXPECT_TRUE(DownloadUrl(server.url("/icon")).data.empty());
    // The limit is inclusive: a body of exactly max_size bytes is accepted, and one 200000 bytes
    // longer is reported as lack of space.
    body = std::string(DownloadUrl::max_size, 'i');
    EXPECT_EQ(DownloadUrl(server.url("/icon")).data.size(), DownloadUrl::max_size);
    body = std::string(DownloadUrl::max_size + 200000, 'i');
    EXPECT_NE(failure(server.url("/icon")).find(Messages().getMessage("err_no_space2")), std::string::npos);
    body = "<html>not found</html>";
    status = 404;
    std::string text = failure(server.url("/icon"));
    EXPECT_NE(text.find(server.url("/icon")), std::string::npos) << "an error page is no icon: " << text;
}

TEST_F(DownloadUrlTest, ASilentServerFails)
{
    SilentServer server;
    std::string text;
    {
        // Without a stall limit the transfer waits for good: the watchdog
        // then resets the connection, which libcurl tells from a transfer
        // too slow.
        Watchdog watchdog(std::chrono::seconds(30), [&server] { server.close(); });
        text = failure(server.url() + "/icon.png", 2);
    }
    EXPECT_NE(text.find(server.url() + "/icon.png"), std::string::npos) << text;
    EXPECT_NE(text.find("too slow"), std::string::npos) << text;
}

TEST_F(DownloadUrlTest, RefusesOtherSchemesAndReportsUnreachableHosts)
{
    TempDir dir;
    // The file really exists, so the failure has to come from refusing the scheme and not from a
    // missing file.
    std::string file = dir.write("secret", "root:x:0:0");
    EXPECT_NE(failure("file://" + file).find("file://"), std::string::npos);
    std::string url = "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/icon.png";
    EXPECT_NE(failure(url).find(url), std::string::npos);
    std::string empty = failure("");
    EXPECT_NE(empty.find("An internal error occurred"), std::string::npos) << empty;
    // An empty address is reported as an internal error with its place in the source. Moving that
    // check within DownloadUrl.cpp means changing this expectation too.
    EXPECT_NE(empty.find(" DownloadUrl.cpp, line 14."), std::string::npos) << empty;
}

} // namespace
