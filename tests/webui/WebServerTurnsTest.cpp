// The web server with its real pages on the port while the installer is
// slow to answer: what must not wait for it, and what waits its turn.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/Constants.h"
#include "common/Progress.h"
#include "webui/PageAccess.h"
#include "webui/PageFixture.h"
#include "webui/WebServer.h"
#include "webui/WebSessions.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const SECRET = "turnsecretturnsecret";

// One request over plain HTTP, read until the server closes.
std::string exchange(const std::string& request)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(WEBUI_PORT);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return "(no connection)";
    }
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
        ::close(fd);
        return "(not sent)";
    }
    std::string got;
    auto end = Clock::now() + std::chrono::seconds(20);
    char buf[65536];
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return got;
}

std::string get(const std::string& target, const std::string& cookie = std::string())
{
    return exchange("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" +
                    (cookie.empty() ? std::string() : "Cookie: " + cookie + "\r\n") + "\r\n");
}

long millisecondsSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

bool has(const std::string& text, const std::string& piece)
{
    return text.find(piece) != std::string::npos;
}

// The child's serving loop in a thread of its own, on plain HTTP.
class Child {
public:
    Child()
    {
        initSessionRandom();
        webSecret = SECRET;
        loop = std::thread([this] { runWebServer(WEBUI_PORT, std::string(), &stop); });
        for (int i = 0; i < 100 && get("/css/style.css") == "(no connection)"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~Child()
    {
        stop = 1;
        loop.join();
        sessionTable.clear();
        currentSession = nullptr;
        webSecret.clear();
    }

private:
    std::atomic<char> stop{0};
    std::thread loop;
};

}  // namespace

// The installer takes seconds over one page's request: the resources and
// the login page answer meanwhile; that page, and the one queued behind it,
// get their own answers afterwards, in the order they were asked.
TEST(WebServerChildSandboxed, AStalledInstallerHoldsUpNeitherTheResourcesNorTheLogin)
{
    RecordedBackend backend;
    backend.answer("get_current_page", "<quillomat status=\"ok\"><page id=\"installation\"/></quillomat>");
    backend.answer("get_log", "<quillomat status=\"ok\"><log>what was done</log></quillomat>");
    backend.answer("get_progress_delta",
                   "<quillomat status=\"ok\"><products><product id=\"tarvo\"><progress status=\"completed\" "
                   "percentage=\"100\"/></product></products></quillomat>");
    Child child;

    std::smatch m;
    std::string login = get(std::string("/?secret=") + SECRET);
    ASSERT_TRUE(std::regex_search(login, m, std::regex("Set-Cookie: sessionID=([a-z]{24})"))) << login;
    std::string cookie = "sessionID=" + m[1].str();
    EXPECT_TRUE(has(login, "Location: /install_progress.html")) << login;

    const auto stall = std::chrono::seconds(4);
    backend.stall("get_log", stall);
    std::string log, delta;
    std::atomic<bool> logDone{false};
    auto asked = Clock::now();
    std::thread stalled([&] {
        log = get("/log.html", cookie);
        logDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::thread queued([&] { delta = get("/percentage.html", cookie); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const struct {
        const char* target;
        const char* cookie;
        const char* reply;
    } cases[] = {
        {"/css/style.css", "", "Content-Type: text/css"},
        {"/images/expand.gif", "", "Content-Type: image/gif"},
        {"/", "", "name=\"password\""},
        {"/summary.html", "", "name=\"password\""},
        {"/summary.html", "sessionID=aaaaaaaaaaaaaaaaaaaaaaaa", "name=\"password\""},
    };
    for (const auto& c : cases) {
        auto start = Clock::now();
        std::string reply = get(c.target, c.cookie);
        EXPECT_LT(millisecondsSince(start), 1000) << c.target;
        EXPECT_EQ(0u, reply.find("HTTP/1.1 200 OK\r\n")) << c.target << ": " << reply.substr(0, 200);
        EXPECT_TRUE(has(reply, c.reply)) << c.target;
    }
    EXPECT_FALSE(logDone) << "the installer answered before the other requests were made";

    stalled.join();
    queued.join();
    EXPECT_GE(millisecondsSince(asked), 4000);
    EXPECT_TRUE(has(log, "Content-Disposition: attachment")) << log.substr(0, 300);
    EXPECT_TRUE(has(log, "\r\n\r\nwhat was done")) << log.substr(0, 300);
    EXPECT_TRUE(has(delta, "[[{ \"prodId\": \"tarvo\", \"status\": \"completed\" , \"percentage\": \"100\"}]]"))
        << delta.substr(0, 400);
    std::vector<std::string> commands = backend.commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ("get_log", commands[commands.size() - 2]);
    EXPECT_EQ("get_progress_delta", commands.back());
}

namespace {

// A request sent and left at once: the browser went away.
void sendAndLeave(const std::string& request)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(WEBUI_PORT);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
    }
    ::close(fd);
}

struct TestTimes {
    explicit TestTimes(const char* setting) { ::setenv("TARVO_WEB_TEST_TIMES", setting, 1); }
    ~TestTimes() { ::unsetenv("TARVO_WEB_TEST_TIMES"); }
};

}  // namespace

// The installer does not answer within the deadline: the page that asked,
// and each queued behind it, gets the busy page in time, and none of the
// queued calls is made afterwards; with the queue full, the next pages get
// it at once and the resources and the login page are served as ever. A
// call whose browser has gone is not made either.
TEST(WebServerChildSandboxed, PastTheDeadlineThePagesAreBusyAndTheQueuedCallsDropped)
{
    RecordedBackend backend;
    backend.answer("get_current_page", "<quillomat status=\"ok\"><page id=\"installation\"/></quillomat>");
    backend.answer("get_progress_delta",
                   "<quillomat status=\"ok\"><products><product id=\"tarvo\"><progress status=\"completed\" "
                   "percentage=\"100\"/></product></products></quillomat>");
    backend.stall("get_current_page", std::chrono::milliseconds(4000));
    TestTimes times("call=1500");
    Child child;
    // What the installer is doing, as its progress record says.
    Progress progress;
    progress.stage(1, 2);
    progress.step("download", "Downloading tarvo-core <18.0>");

    // The secret's login waits for the current page: the busy page hands
    // over the new session all the same, and reloads the start page.
    auto asked = Clock::now();
    std::string login = get(std::string("/?secret=") + SECRET);
    long loginTook = millisecondsSince(asked);
    EXPECT_GE(loginTook, 1400);
    EXPECT_LT(loginTook, 2500) << "the login waited for the installer";
    EXPECT_EQ(0u, login.find("HTTP/1.1 503 Service Unavailable\r\n")) << login.substr(0, 300);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(login, m, std::regex("Set-Cookie: sessionID=([a-z]{24}); HttpOnly"))) << login;
    std::string cookie = "sessionID=" + m[1].str();
    EXPECT_TRUE(has(login, "<meta http-equiv=\"refresh\" content=\"5; url=/\">")) << login;
    EXPECT_TRUE(has(login, "The installer is busy and cannot answer this page now.")) << login;
    EXPECT_TRUE(has(login, "href=\"css/style.css?")) << "the house layout";
    EXPECT_TRUE(has(login, "Retry-After: 5\r\n"));
    EXPECT_TRUE(has(login, "Content-Security-Policy: ")) << "the server's own headers";
    EXPECT_FALSE(has(login, SECRET));
    EXPECT_TRUE(has(login, "<p id=\"busy_doing\">It is working on: Downloading tarvo-core &lt;18.0&gt;</p>")) << login;
    progress.finish();

    // The installer still busy: 31 pages join the login's call in the queue,
    // the rest are told at once.
    const int QUEUED = 31, MORE = 4;
    std::string pages[QUEUED + MORE];
    long took[QUEUED + MORE];
    std::vector<std::thread> clients;
    auto queuedAt = Clock::now();
    for (int i = 0; i < QUEUED + MORE; ++i) {
        clients.emplace_back([&, i] {
            auto start = Clock::now();
            pages[i] = get("/percentage.html?n=" + std::to_string(i), cookie);
            took[i] = millisecondsSince(start);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(i < QUEUED ? 5 : 50));
    }
    EXPECT_LT(millisecondsSince(queuedAt), 1000) << "too slow to fill the queue in time";
    for (const char* target : {"/css/style.css", "/images/expand.gif", "/"}) {
        auto start = Clock::now();
        std::string reply = get(target);
        EXPECT_LT(millisecondsSince(start), 1000) << target;
        EXPECT_EQ(0u, reply.find("HTTP/1.1 200 OK\r\n")) << target << ": " << reply.substr(0, 200);
    }
    for (std::thread& t : clients)
        t.join();
    int atOnce = 0, atTheDeadline = 0;
    for (int i = 0; i < QUEUED + MORE; ++i) {
        EXPECT_EQ(0u, pages[i].find("HTTP/1.1 503 Service Unavailable\r\n")) << i << ": " << pages[i].substr(0, 200);
        EXPECT_TRUE(has(pages[i], "url=/percentage.html?n=" + std::to_string(i) + "\">")) << i;
        EXPECT_FALSE(has(pages[i], "Set-Cookie")) << i;
        EXPECT_FALSE(has(pages[i], "busy_doing")) << "the progress record says the run has finished";
        if (took[i] < 1000)
            ++atOnce;
        else if (took[i] >= 1400 && took[i] < 2500)
            ++atTheDeadline;
    }
    EXPECT_EQ(MORE, atOnce);
    EXPECT_EQ(QUEUED, atTheDeadline);

    // Once the installer answers, the dropped calls stay unmade and the
    // pages are served again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    backend.stall("get_current_page", std::chrono::milliseconds(0));
    EXPECT_EQ(std::vector<std::string>{"get_current_page"}, backend.commands());
    std::string delta = get("/percentage.html", cookie);
    EXPECT_EQ(0u, delta.find("HTTP/1.1 200 OK\r\n")) << delta.substr(0, 300);

    // A page whose browser leaves while its call waits for its turn.
    backend.stall("get_progress_delta", std::chrono::milliseconds(1000));
    std::thread slow([&] { delta = get("/percentage.html", cookie); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sendAndLeave("GET /log.html HTTP/1.1\r\nHost: localhost\r\nCookie: " + cookie + "\r\n\r\n");
    slow.join();
    EXPECT_EQ(0u, delta.find("HTTP/1.1 200 OK\r\n")) << "within the deadline";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::string> commands = backend.commands();
    EXPECT_EQ("get_progress_delta", commands.back());
    EXPECT_EQ(0, std::count(commands.begin(), commands.end(), "get_log")) << "the left page's call was made";
}
