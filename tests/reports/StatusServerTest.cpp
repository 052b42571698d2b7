/*
 * Starts a real StatusServer for the fixture's tests and talks to it over loopback TCP as a
 * monitor would. Lock 1 at settings.lock_path tells whether a server is running, and the shared
 * memory segment at settings.shm_key carries the record it reports. A test usually calls
 * startServer(), writes the record through ProgressShm or Progress, then reads the answer with
 * ask(). TearDown() stops the server and removes the segment, because the next test listens on the
 * same port.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <cstring>
#include <string>
#include <thread>

#include "common/Lock.h"
#include "common/Progress.h"
#include "messages/Messages.h"
#include "reports/StatusReporter.h"
#include "reports/StatusServer.h"
#include "support/DeepXml.h"
#include "support/TempDir.h"

namespace {

// The caller closes the returned socket; -1 means no connection. Unlike ask() it sends nothing, so
// the server is left waiting.
int connectTo(const char* address = "127.0.0.1")
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in to;
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(STATUS_SERVER_PORT);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A monitor's side of one exchange: "" when the connection is refused.
std::string ask(const std::string& request, const char* address = "127.0.0.1",
                bool* refused = nullptr)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in to;
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(STATUS_SERVER_PORT);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        if (refused)
            *refused = true;
        return "";
    }
    if (refused)
        *refused = false;
    // send() may take only part of a long request. MSG_NOSIGNAL turns a server that has already
    // hung up into a failed send instead of a SIGPIPE that kills the test.
    size_t done = 0;
    while (done < request.size()) {
        ssize_t n = ::send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // The shutdown above marks the end of the request, even of an empty one. A request dropped
    // without an answer also returns "", but with refused set to false.
    std::string answer;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        answer.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return answer;
}

// Checks pred every 20 ms, 250 times by default, and once more after the last sleep. Time spent
// inside pred isn't counted.
template <typename Pred>
bool waitFor(Pred pred, int ms = 5000)
{
    for (int waited = 0; waited < ms; waited += 20) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

class StatusServerSandboxed : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings.cgroup_root = cgroups.path();
        settings.request_deadline_ms = 500;
    }
    // Waits for lock 1 to go free, since the next start() would find a server still running and
    // start nothing. shmget() with size 0 and no flags only looks the segment up, and fails if the
    // server has removed it.
    void TearDown() override
    {
        StatusServer::stop(settings.lock_path);
        waitFor([&] { return Lock::is_locked(1, settings.lock_path) == 0; });
        int id = ::shmget(settings.shm_key, 0, 0);
        if (id >= 0)
            ::shmctl(id, IPC_RMID, nullptr);
    }
    // Returns once a connection is accepted. With a cookie the probe gets an error answer, but
    // only refused counts here.
    void startServer(const std::string& cookie)
    {
        StatusServer::start(cookie, settings);
        ASSERT_TRUE(waitFor([&] { return Lock::is_locked(1, settings.lock_path) > 0; }));
        // Lock 1 is taken just before the socket is bound.
        ASSERT_TRUE(waitFor([&] { bool refused = true; ask("<q/>", "127.0.0.1", &refused); return !refused; }));
    }

    TempDir cgroups;
    StatusServer::Settings settings;
};

const char* startedProgress =
    "<progress><stage stage=\"2\" stage_n=\"5\" id=\"install\" title=\"Installing &amp; more\" />"
    "<step step=\"1\" step_n=\"3\" id=\"pkgs\" title=\"Packages\" /></progress>";

TEST_F(StatusServerSandboxed, AnswersProgressAndLiteralErrors)
{
    startServer("");
    // Lock 0 is the run's own. Without it, a record at stage 2 would be reported as a run that
    // ended in failure, as ARunThatIsGoneEndedWithoutSuccess shows.
    Lock run(0, false, settings.lock_path);
    {
        ProgressShm shm(settings.shm_key, settings.lock_path);
        shm.data()->stage = 2;
        shm.data()->stage_n = 5;
        std::strcpy(shm.data()->step_id, "pkgs");
        std::strcpy(shm.data()->step_title, "Packages");
        std::strcpy(shm.data()->stage_id, "install");
        std::strcpy(shm.data()->stage_title, "Installing & more");
        shm.data()->step = 1;
        shm.data()->step_n = 3;
    }
    EXPECT_EQ(startedProgress, ask("<anything at=\"all\"/>"));
    EXPECT_EQ("<error text=\"error parse request\" />", ask(""));
    EXPECT_EQ("<error text=\"error parse request\" />", ask("<open>"));

    // A second start finds the running server and starts nothing.
    int pid = Lock::is_locked(1, settings.lock_path);
    StatusServer::start("", settings);
    EXPECT_EQ(pid, Lock::is_locked(1, settings.lock_path));
}

TEST_F(StatusServerSandboxed, WithoutCookieOnlyLocalMonitorsAreServed)
{
    startServer("");
    bool refused = false;
    ask("<q/>", "127.0.0.2", &refused);
    EXPECT_TRUE(refused) << "listening beyond 127.0.0.1 without a cookie";
}

TEST_F(StatusServerSandboxed, CookieIsChecked)
{
    startServer("s3cret");
    // Only the start of each answer is compared, so the last case can leave out the rest. Neither
    // a prefix of the cookie nor another letter case passes, and a request without a root element
    // counts as one without a cookie.
    struct Case {
        const char* request;
        std::string answer;
    } cases[] = {
        {"<q/>", "<error text=\"not specified secure cookie in request\" />"},
        {"<?xml version=\"1.0\"?>", "<error text=\"not specified secure cookie in request\" />"},
        {"<q cookie=\"s3cre\"/>", "<error text=\"secure cookie don't match\" />"},
        {"<q cookie=\"S3CRET\"/>", "<error text=\"secure cookie don't match\" />"},
        {"<q cookie=\"s3cret\"/>", "<progress><stage stage=\"0\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(0u, ask(c.request).find(c.answer)) << c.request;
    // With a cookie the server serves every address.
    bool refused = true;
    EXPECT_EQ(0u, ask("<q cookie=\"s3cret\"/>", "127.0.0.2", &refused).find("<progress>"));
    EXPECT_FALSE(refused);
}

// In the oversized request the attribute value alone fills maxRequestBytes; the nine characters
// around it exceed the limit.
TEST_F(StatusServerSandboxed, MisbehavingClientsDoNotStopTheServer)
{
    startServer("");
    // A client that resets its connection.
    for (int i = 0; i < 3; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in to;
        std::memset(&to, 0, sizeof to);
        to.sin_family = AF_INET;
        to.sin_port = htons(STATUS_SERVER_PORT);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        ASSERT_EQ(0, ::connect(fd, reinterpret_cast<struct sockaddr*>(&to), sizeof to));
        ::send(fd, "<q/>", 4, MSG_NOSIGNAL);
        // Lingering switched on with a time of 0 makes close() send a reset instead of ending the
        // connection normally.
        struct linger reset = {1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
    }
    // An oversized request is dropped unanswered.
    EXPECT_EQ("", ask("<q a=\"" + std::string(StatusServer::maxRequestBytes, 'x') + "\"/>"));
    // A client that never finishes its request is dropped after the deadline.
    int slow = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in to;
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(STATUS_SERVER_PORT);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_EQ(0, ::connect(slow, reinterpret_cast<struct sockaddr*>(&to), sizeof to));
    EXPECT_EQ(0u, ask("<q/>").find("<progress>"));
    ::close(slow);
    EXPECT_GT(Lock::is_locked(1, settings.lock_path), 0);
}

// Once a monitor has been told that the run is finished, the server exits. The segment is looked
// up as soon as lock 1 is free, so it has to be removed before that.
TEST_F(StatusServerSandboxed, EndsAfterReportingAFinishedRunAndRemovesTheRecord)
{
    startServer("");
    Progress progress(settings.shm_key, settings.lock_path);
    progress.fail("disk full");
    std::string answer = ask("<q/>");
    EXPECT_EQ(0u, answer.find("<progress finished=\"true\" failed=\"true\"><error>disk full</error><stage "))
        << answer;
    EXPECT_TRUE(waitFor([&] { return Lock::is_locked(1, settings.lock_path) == 0; }));
    EXPECT_LT(::shmget(settings.shm_key, 0, 0), 0) << "the progress segment outlived the server";
}

// The run was killed: its lock went with it, its record says it was busy.
TEST_F(StatusServerSandboxed, ARunThatIsGoneEndedWithoutSuccess)
{
    startServer("");
    {
        // Nobody holds lock 0 here, so stage 4 belongs to a run that is gone. A fresh record at
        // stage 0 is still plain progress, which is why the probe in startServer() doesn't end the
        // server.
        ProgressShm shm(settings.shm_key, settings.lock_path);
        shm.data()->stage = 4;
        std::strcpy(shm.data()->stage_title, "Installing packages");
    }
    std::string answer = ask("<q/>");
    EXPECT_EQ(0u, answer.find("<progress finished=\"true\" failed=\"true\"><error>" +
                              Messages().getMessage("status_run_ended_unfinished") + "</error>"))
        << answer;
    EXPECT_TRUE(waitFor([&] { return Lock::is_locked(1, settings.lock_path) == 0; }));
}

TEST_F(StatusServerSandboxed, StopsOnTerm)
{
    startServer("");
    StatusServer::stop(settings.lock_path);
    EXPECT_TRUE(waitFor([&] { return Lock::is_locked(1, settings.lock_path) == 0; }));
    bool refused = false;
    ask("<q/>", "127.0.0.1", &refused);
    EXPECT_TRUE(refused);
}

TEST_F(StatusServerSandboxed, ALaterRunKeepsTheCookie)
{
    startServer("s3cret");
    StatusServer::start("", settings);
    {
        ProgressShm shm(settings.shm_key, settings.lock_path);
        EXPECT_STREQ("s3cret", shm.data()->cookie) << "a run without a cookie lowered it";
        // Whatever else writes the record, the server keeps what it started with.
        shm.data()->cookie[0] = '\0';
    }
    EXPECT_EQ("<error text=\"not specified secure cookie in request\" />", ask("<q/>", "127.0.0.2"));
    EXPECT_EQ(0u, ask("<q cookie=\"s3cret\"/>", "127.0.0.2").find("<progress>"));
}

TEST_F(StatusServerSandboxed, AFailedBindIsReportedByTheStatusQuery)
{
    // Another program listens on the port first.
    int squatter = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in at;
    std::memset(&at, 0, sizeof at);
    at.sin_family = AF_INET;
    at.sin_port = htons(STATUS_SERVER_PORT);
    ::inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
    // Connections of the earlier tests may still wait on the port.
    int reuse = 1;
    ::setsockopt(squatter, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    ASSERT_EQ(0, ::bind(squatter, reinterpret_cast<struct sockaddr*>(&at), sizeof at));
    ASSERT_EQ(0, ::listen(squatter, 1));
    StatusServer::start("", settings);
    bool failed = waitFor([&] {
        ProgressShm shm(settings.shm_key, settings.lock_path);
        return shm.data()->server_error != 0;
    });
    ::close(squatter);
    // Checked only after the squatter is closed: a failed assert leaves the test at once, and a
    // port still held would break the tests that follow.
    ASSERT_TRUE(failed);
    {
        ProgressShm shm(settings.shm_key, settings.lock_path);
        EXPECT_EQ(EADDRINUSE, shm.data()->server_error);
    }
    std::ostringstream out;
    StatusReporter(0, "", "", settings.shm_key, settings.lock_path).put(out);
    EXPECT_NE(std::string::npos, out.str().find("the status server can't listen on port 10108: "
                                                 + std::string(std::strerror(EADDRINUSE))))
        << out.str();
    // The next start clears the report once it can listen.
    EXPECT_TRUE(waitFor([&] { return Lock::is_locked(1, settings.lock_path) == 0; }));
    // The failed server has to let go of lock 1 first, or this start would take it for a running
    // one and start nothing.
    startServer("");
    ProgressShm shm(settings.shm_key, settings.lock_path);
    EXPECT_EQ(0, shm.data()->server_error);
}

TEST_F(StatusServerSandboxed, RequestsBeyondTheirShapeAreRefusedUnparsed)
{
    startServer("");
    std::string open, close;
    for (size_t i = 0; i < StatusServer::maxRequestDepth; ++i) {
        open += "<a>";
        close += "</a>";
    }
    // Each substr() cuts one a element, so q and the rest make exactly maxRequestDepth levels.
    // With a limit of 3, q around two nested a elements passes and q around three is refused.
    EXPECT_EQ(0u, ask("<q>" + open.substr(3) + close.substr(4) + "</q>").find("<progress>"));
    EXPECT_EQ("<error text=\"error parse request\" />", ask("<q>" + open + close + "</q>"));
}

TEST_F(StatusServerSandboxed, ASilentClientIsDroppedLongBeforeTheDeadline)
{
    // Set before startServer(), which hands the settings over. The deadline is 60 s and the client
    // waits 10 s, so only the 100 ms silence limit can end the connection in time.
    settings.request_deadline_ms = 60 * 1000;
    settings.silence_ms = 100;
    startServer("");
    int silent = connectTo();
    ASSERT_GE(silent, 0);
    // The server closes its side; a wait for the deadline would outlast this.
    struct timeval patience = {10, 0};
    ::setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    char byte;
    // 0 means that the server closed the connection; a receive timeout would give -1.
    EXPECT_EQ(0, ::read(silent, &byte, 1)) << "not dropped: " << std::strerror(errno);
    ::close(silent);
    EXPECT_EQ(0u, ask("<q/>").find("<progress>"));
}

// Refused before the parser or the progress record is touched.
TEST(StatusServerAnswerTest, DeepRequestsAreRefusedUnparsed)
{
    for (const auto& deep : deepXmlTexts("<q>"))
        EXPECT_EQ("<error text=\"error parse request\" />", StatusServer::answer(deep.text, "", StatusServer::Settings()))
            << deep.name;
}

}  // namespace
