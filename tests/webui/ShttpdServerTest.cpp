// The embedded server on a real port (inside the sandbox's network):
// what reaches a handler, what it sends back, and clients that misbehave.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_purge_allocator();
#endif

#include "support/TempDir.h"
#include "webui/SelfSignedCertificate.h"
#include "webui/Shttpd.h"

namespace {

constexpr int PORT = 8447;

// Tells the client what the handler saw.
void echoHandler(shttpd_arg* arg)
{
    const char* query = shttpd_get_env(arg, "QUERY_STRING");
    const char* cookie = shttpd_get_header(arg, "Cookie");
    const char* https = shttpd_get_env(arg, "HTTPS");
    shttpd_printf(arg, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n");
    shttpd_printf(arg, "%s %s q=%s c=%s https=%s body=%.*s", shttpd_get_env(arg, "REQUEST_METHOD"),
                  shttpd_get_env(arg, "REQUEST_URI"), query ? query : "(none)", cookie ? cookie : "(none)",
                  https ? "yes" : "no", arg->in.len, arg->in.buf ? arg->in.buf : "");
    arg->flags |= SHTTPD_END_OF_OUTPUT;
}

// The largest reply a page may give, in one piece.
void bigHandler(shttpd_arg* arg)
{
    shttpd_printf(arg, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
    std::memset(arg->out.buf + arg->out.num_bytes, 'x', 1000000);
    arg->out.num_bytes += 1000000;
    arg->flags |= SHTTPD_END_OF_OUTPUT;
}

// A reply in three parts: the handler is called again after each.
void partsHandler(shttpd_arg* arg)
{
    long part = reinterpret_cast<long>(arg->state);
    if (part == 0)
        shttpd_printf(arg, "HTTP/1.1 200 OK\r\n\r\n");
    shttpd_printf(arg, "part%ld;", part);
    arg->state = reinterpret_cast<void*>(part + 1);
    if (part == 2)
        arg->flags |= SHTTPD_END_OF_OUTPUT;
}

// Slow work handed to the server's worker, then the reply.
void slowHandler(shttpd_arg* arg)
{
    ShttpdRequest& request = *static_cast<ShttpdRequest*>(arg->priv);
    if (!request.handlerState) {
        request.handlerState = std::make_shared<int>(0);
        request.offThread = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };
        return;
    }
    shttpd_printf(arg, "HTTP/1.1 200 OK\r\n\r\nslow");
    arg->flags |= SHTTPD_END_OF_OUTPUT;
}

// Work that holds the worker until the test lets it go, and work that must
// not wait behind it.
std::mutex heldMutex;
std::condition_variable heldWake;
bool heldStarted = false;
bool heldReleased = false;

void heldHandler(shttpd_arg* arg)
{
    ShttpdRequest& request = *static_cast<ShttpdRequest*>(arg->priv);
    if (!request.handlerState) {
        request.handlerState = std::make_shared<int>(0);
        request.offThread = [] {
            std::unique_lock<std::mutex> lock(heldMutex);
            heldStarted = true;
            heldWake.notify_all();
            heldWake.wait_for(lock, std::chrono::seconds(20), [] { return heldReleased; });
        };
        return;
    }
    shttpd_printf(arg, "HTTP/1.1 200 OK\r\n\r\nheld");
    arg->flags |= SHTTPD_END_OF_OUTPUT;
}

void apartHandler(shttpd_arg* arg)
{
    ShttpdRequest& request = *static_cast<ShttpdRequest*>(arg->priv);
    if (!request.handlerState) {
        request.handlerState = std::make_shared<int>(0);
        request.offThread = [] {};
        request.offThreadApart = true;
        return;
    }
    shttpd_printf(arg, "HTTP/1.1 200 OK\r\n\r\napart");
    arg->flags |= SHTTPD_END_OF_OUTPUT;
}

// Takes a form and answers without repeating any of it.
void formHandler(shttpd_arg* arg)
{
    shttpd_printf(arg, "HTTP/1.1 200 OK\r\n\r\ntaken %d", arg->in.len);
    arg->flags |= SHTTPD_END_OF_OUTPUT;
}

// Whether the process's writable memory holds the text anywhere but in
// the needle itself (given with each byte flipped).
bool memoryHolds(const std::vector<unsigned char>& flipped)
{
    std::vector<char> needle(flipped.size());
    for (size_t i = 0; i < flipped.size(); ++i)
        needle[i] = static_cast<char>(flipped[i] ^ 0xff);
    int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    std::ifstream maps("/proc/self/maps");
    std::vector<char> chunk(1 << 22);
    unsigned long own = reinterpret_cast<unsigned long>(needle.data());
    unsigned long chunkStart = reinterpret_cast<unsigned long>(chunk.data());
    bool found = false;
    for (std::string line; !found && std::getline(maps, line);) {
        unsigned long start = 0, end = 0;
        char perms[5] = {0};
        // Beyond a gigabyte: the sanitizers' shadow, which holds no data.
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3 || perms[0] != 'r' ||
            perms[1] != 'w' || end - start > (1ul << 30))
            continue;
        // Only the pages in memory: the others hold nothing yet.
        size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        std::vector<unsigned char> resident((end - start) / page);
        if (::mincore(reinterpret_cast<void*>(start), end - start, resident.data()) != 0)
            continue;
        for (size_t first = 0; !found && first < resident.size();) {
            if (!(resident[first] & 1)) {
                ++first;
                continue;
            }
            size_t last = first;
            while (last < resident.size() && (resident[last] & 1) &&
                   (last - first + 1) * page + needle.size() <= chunk.size())
                ++last;
            unsigned long at = start + first * page;
            size_t size = (last - first) * page;
            // A run is read with the page before it, so that a text across
            // the edge of two reads is seen.
            unsigned long from = first > 0 && (resident[first - 1] & 1) ? at - needle.size() : at;
            size += at - from;
            first = last;
            ssize_t got = ::pread(mem, chunk.data(), size, static_cast<off_t>(from));
            if (got < static_cast<ssize_t>(needle.size()))
                continue;
            const char* next = chunk.data();
            const char* stop = chunk.data() + got;
            while (const char* hit = static_cast<const char*>(
                       memmem(next, static_cast<size_t>(stop - next), needle.data(), needle.size()))) {
                unsigned long where = from + static_cast<unsigned long>(hit - chunk.data());
                if (where != own && (where < chunkStart || where >= chunkStart + chunk.size())) {
                    found = true;
                    break;
                }
                next = hit + 1;
            }
        }
    }
    explicit_bzero(chunk.data(), chunk.size());
    explicit_bzero(needle.data(), needle.size());
    ::close(mem);
    return found;
}

// A reply held for a while without any thread.
void pausedHandler(shttpd_arg* arg)
{
    ShttpdRequest& request = *static_cast<ShttpdRequest*>(arg->priv);
    if (!request.handlerState) {
        request.handlerState = std::make_shared<int>(0);
        request.resumeAfter = std::chrono::milliseconds(1500);
        return;
    }
    shttpd_printf(arg, "HTTP/1.1 200 OK\r\n\r\npaused");
    arg->flags |= SHTTPD_END_OF_OUTPUT;
}

// What the calls in turn saw: the order they came in, and whether two ran
// at once.
std::mutex turnsMutex;
std::vector<std::string> turnsTaken;
std::atomic<int> turnsRunning{0};
std::atomic<bool> turnsOverlapped{false};

// Called again in turn, which takes a while, then the reply.
void turnHandler(shttpd_arg* arg)
{
    ShttpdRequest& request = *static_cast<ShttpdRequest*>(arg->priv);
    if (!request.handlerState) {
        request.handlerState = std::make_shared<int>(0);
        request.inTurn = true;
        return;
    }
    if (++turnsRunning > 1)
        turnsOverlapped = true;
    {
        std::lock_guard<std::mutex> lock(turnsMutex);
        turnsTaken.push_back(request.queryString);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    --turnsRunning;
    shttpd_printf(arg, "HTTP/1.1 200 OK\r\n\r\nturn %s", request.queryString.c_str());
    arg->flags |= SHTTPD_END_OF_OUTPUT;
}

// The kit in a thread of its own, as the child's poll loop.
class Server {
public:
    explicit Server(std::vector<std::string> options, size_t connections = 0)
    {
        options.insert(options.begin(), "quillomat");
        std::vector<char*> argv;
        for (std::string& o : options)
            argv.push_back(&o[0]);
        argv.push_back(nullptr);
        ctx = shttpd_init(static_cast<int>(options.size()), argv.data());
        shttpd_register_uri(ctx, "/echo", echoHandler, nullptr);
        shttpd_register_uri(ctx, "/big", bigHandler, nullptr);
        shttpd_register_uri(ctx, "/parts", partsHandler, nullptr);
        shttpd_register_uri(ctx, "/slow", slowHandler, nullptr);
        shttpd_register_uri(ctx, "/paused", pausedHandler, nullptr);
        shttpd_register_uri(ctx, "/turn", turnHandler, nullptr);
        shttpd_register_uri(ctx, "/held", heldHandler, nullptr);
        shttpd_register_uri(ctx, "/apart", apartHandler, nullptr);
        shttpd_register_uri(ctx, "/form", formHandler, nullptr);
        if (connections)
            shttpd_set_connection_limit(ctx, connections, std::chrono::milliseconds(500));
        loop = std::thread([this] {
            while (!stop)
                shttpd_poll(ctx, 50);
        });
    }
    ~Server()
    {
        stop = true;
        loop.join();
        shttpd_fini(ctx);
    }

private:
    shttpd_ctx* ctx;
    std::atomic<bool> stop{false};
    std::thread loop;
};

int connectTo(int port = PORT)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the server closes (or seconds pass).
std::string readAll(int fd, int seconds = 5)
{
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buf[65536];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

std::string exchange(const std::string& request)
{
    int fd = connectTo();
    if (fd < 0)
        return "(no connection)";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
    }
    std::string reply = readAll(fd);
    ::close(fd);
    return reply;
}

std::string get(const std::string& target)
{
    return exchange("GET " + target + " HTTP/1.1\r\nHost: localhost\r\nCookie: sessionID=abc\r\n\r\n");
}

std::string run(const std::string& command)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (p)
        ::pclose(p);
    return out;
}

// What the server adds after every handler's status line: that it closes
// the connection, the security headers, and that the reply is not stored.
const std::string ADDED =
    "Connection: close\r\n"
    "Content-Security-Policy: default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' "
    "'unsafe-inline'; img-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; "
    "form-action 'self'; frame-ancestors 'none'\r\n"
    "X-Frame-Options: DENY\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n"
    "Cache-Control: no-store\r\n";

bool startsWith(const std::string& text, const std::string& head)
{
    return text.compare(0, head.size(), head) == 0;
}

}  // namespace

TEST(ShttpdServerSandboxed, HandsTheRequestToItsHandlerAndRefusesOtherPaths)
{
    Server server({"-ports", std::to_string(PORT)});
    std::string reply = get("/echo?secret=a%20b");
    // The server says it closes the connection after the reply.
    EXPECT_EQ("HTTP/1.1 200 OK\r\n" + ADDED + "Content-Type: text/plain\r\n\r\n"
              "GET /echo q=secret=a%20b c=sessionID=abc https=no body=",
              reply);
    reply = exchange("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\nlogin=admin");
    EXPECT_NE(std::string::npos, reply.find("POST /echo q=(none) c=(none) https=no body=login=admin")) << reply;
    // Nothing but the table: no directory, no file of the server's disk.
    for (const char* path : {"/nothere", "/css/", "/echo/", "/../../etc/passwd", "/etc/passwd"}) {
        EXPECT_TRUE(startsWith(get(path), "HTTP/1.1 404 Not Found\r\n")) << path;
        EXPECT_NE(std::string::npos, get(path).find(ADDED.substr(19))) << path;
    }
    EXPECT_EQ("HTTP/1.1 200 OK\r\n" + ADDED + "\r\npart0;part1;part2;", get("/parts"));
}

// A handler waiting for slow work or for a pause holds up no other request.
TEST(ShttpdServerSandboxed, OtherRequestsAreServedWhileAHandlerWaits)
{
    Server server({"-ports", std::to_string(PORT)});
    std::string slow[3], paused;
    std::thread slowClients[3];
    for (int i = 0; i < 3; ++i)
        slowClients[i] = std::thread([&slow, i] { slow[i] = exchange("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"); });
    std::thread pausedClient([&paused] { paused = exchange("GET /paused HTTP/1.1\r\nHost: x\r\n\r\n"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 5; ++i) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(startsWith(get("/parts"), "HTTP/1.1 200 OK\r\n"));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "request " << i;
    }
    for (std::thread& t : slowClients)
        t.join();
    pausedClient.join();
    for (const std::string& reply : slow)
        EXPECT_EQ("HTTP/1.1 200 OK\r\n" + ADDED + "\r\nslow", reply);
    EXPECT_EQ("HTTP/1.1 200 OK\r\n" + ADDED + "\r\npaused", paused);
}

// Calls in turn run one at a time in the order asked, on their own thread:
// neither behind the worker's slow work nor in the serving thread's way.
TEST(ShttpdServerSandboxed, CallsInTurnComeOneAtATimeInOrderBesideTheWorker)
{
    Server server({"-ports", std::to_string(PORT)});
    std::string slow[3], turns[3];
    std::thread slowClients[3], turnClients[3];
    for (int i = 0; i < 3; ++i)
        slowClients[i] = std::thread([&slow, i] { slow[i] = exchange("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        turnClients[i] = std::thread([&turns, i] {
            turns[i] = exchange("GET /turn?" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n");
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto served = std::chrono::steady_clock::now();
    EXPECT_TRUE(startsWith(get("/parts"), "HTTP/1.1 200 OK\r\n"));
    EXPECT_LT(std::chrono::steady_clock::now() - served, std::chrono::seconds(1)) << "the serving thread waited";
    for (std::thread& t : turnClients)
        t.join();
    // Behind the worker's three seconds of slow work they would take longer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    for (std::thread& t : slowClients)
        t.join();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ("HTTP/1.1 200 OK\r\n" + ADDED + "\r\nturn " + std::to_string(i), turns[i]);
    EXPECT_EQ((std::vector<std::string>{"0", "1", "2"}), turnsTaken);
    EXPECT_FALSE(turnsOverlapped);
    for (const std::string& reply : slow)
        EXPECT_EQ("HTTP/1.1 200 OK\r\n" + ADDED + "\r\nslow", reply);
}

// Work marked apart has a worker of its own: it is done while the worker
// is held by other work.
TEST(ShttpdServerSandboxed, WorkApartDoesNotWaitBehindTheWorker)
{
    Server server({"-ports", std::to_string(PORT)});
    std::string held;
    std::thread heldClient([&held] { held = exchange("GET /held HTTP/1.1\r\nHost: x\r\n\r\n"); });
    {
        std::unique_lock<std::mutex> lock(heldMutex);
        ASSERT_TRUE(heldWake.wait_for(lock, std::chrono::seconds(10), [] { return heldStarted; }));
    }
    EXPECT_EQ("HTTP/1.1 200 OK\r\n" + ADDED + "\r\napart", get("/apart"));
    {
        std::lock_guard<std::mutex> lock(heldMutex);
        EXPECT_TRUE(held.empty()) << "the held work ended first";
        heldReleased = true;
        heldWake.notify_all();
    }
    heldClient.join();
    EXPECT_EQ("HTTP/1.1 200 OK\r\n" + ADDED + "\r\nheld", held);
}

// A posted password leaves no copy in the server's memory once its request
// is done, whatever buffers it went through.
TEST(ShttpdServerSandboxed, APostedPasswordIsWipedFromMemoryAfterItsRequest)
{
    Server server({"-ports", std::to_string(PORT)});
    std::vector<unsigned char> flipped(40);
    std::random_device random;
    for (unsigned char& c : flipped)
        c = static_cast<unsigned char>('a' + random() % 26) ^ 0xff;
    // Bodies that fit the first buffer and one that makes it grow.
    for (size_t padding : {size_t(0), size_t(200000)}) {
        // Made in place, so that the test leaves no copy of its own.
        std::string pad = "&pad=" + std::string(padding, 'p');
        size_t length = std::strlen("login=root&password=") + flipped.size() + pad.size();
        std::string head = "POST /form HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
        std::string request;
        request.reserve(head.size() + length);
        request += head;
        request += "login=root&password=";
        for (unsigned char c : flipped)
            request += static_cast<char>(c ^ 0xff);
        request += pad;
        int fd = connectTo();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(static_cast<ssize_t>(request.size()), ::send(fd, request.data(), request.size(), MSG_NOSIGNAL));
        explicit_bzero(&request[0], request.size());
        EXPECT_NE(std::string::npos, readAll(fd).find("taken ")) << padding;
        ::close(fd);
        bool held = true;
        for (int i = 0; i < 100 && held; ++i) {
            held = memoryHolds(flipped);
            if (held)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_FALSE(held) << "a copy of the password is left, padding " << padding;
    }
}

TEST(ShttpdServerSandboxed, WritesTheLargestReplyWhole)
{
    Server server({"-ports", std::to_string(PORT)});
    std::string reply = get("/big");
    std::string head = "HTTP/1.1 200 OK\r\n" + ADDED + "Content-Length: 1000000\r\n\r\n";
    ASSERT_EQ(head.size() + 1000000, reply.size());
    EXPECT_EQ(std::string(1000000, 'x'), reply.substr(head.size()));
}

TEST(ShttpdServerSandboxed, ServesHttpsWithTheCertificateAndIpv6)
{
    TempDir home;
    std::string certificate = SelfSignedCertificate(home.path()).getPath();
    Server server({"-ports", std::to_string(PORT) + "s", "-ssl_cert", certificate});
    std::string url = "https://127.0.0.1:" + std::to_string(PORT) + "/echo?x=1";
    EXPECT_EQ("GET /echo q=x=1 c=(none) https=yes body=", run("curl -sk --max-time 10 '" + url + "'"));
    EXPECT_EQ("GET /echo q=(none) c=(none) https=yes body=",
              run("curl -sk -g --max-time 10 'https://[::1]:" + std::to_string(PORT) + "/echo'"));
    // Plain HTTP to the TLS port gets nothing served.
    EXPECT_EQ(std::string::npos, get("/echo").find("200 OK"));
}

TEST(ShttpdServerSandboxed, MisbehavingClientsLeaveItServing)
{
    Server server({"-ports", std::to_string(PORT)}, 64);
    // More idle connections than it keeps open, half a request, and a
    // client that sends a byte now and then.
    std::vector<int> idle;
    for (int i = 0; i < 80; ++i)
        idle.push_back(connectTo());
    int half = connectTo();
    std::string partial = "GET /echo HTTP/1.1\r\nHost: x\r\n";
    ASSERT_GT(::send(half, partial.data(), partial.size(), MSG_NOSIGNAL), 0);
    std::atomic<bool> done{false};
    std::thread slow([&done] {
        int fd = connectTo();
        std::string request = "GET /echo HTTP/1.1\r\nHost: x\r\nX-Padding: ";
        for (size_t i = 0; !done && fd >= 0; ++i) {
            if (::send(fd, &request[i % request.size()], 1, MSG_NOSIGNAL) < 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (fd >= 0)
            ::close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(startsWith(get("/echo"), "HTTP/1.1 200 OK\r\n"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    // Requests beyond the limits are refused, not read on and on.
    std::string bigHead = "GET /echo HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n";
    EXPECT_TRUE(startsWith(exchange(bigHead), "HTTP/1.1 431 ")) << exchange(bigHead).substr(0, 40);
    EXPECT_TRUE(startsWith(exchange("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n"),
                           "HTTP/1.1 413 "));
    EXPECT_TRUE(startsWith(exchange("\x16\x03\x01 not http\r\n\r\n"), "HTTP/1.1 400 "));
    // Fifty clients at once each get their answer.
    std::vector<std::thread> clients;
    std::atomic<int> answered{0};
    for (int i = 0; i < 50; ++i)
        clients.emplace_back([&answered] {
            if (startsWith(get("/echo"), "HTTP/1.1 200 OK\r\n"))
                ++answered;
        });
    for (auto& c : clients)
        c.join();
    EXPECT_EQ(50, answered.load());
    EXPECT_TRUE(startsWith(get("/echo"), "HTTP/1.1 200 OK\r\n"));

    done = true;
    slow.join();
    ::close(half);
    for (int fd : idle)
        if (fd >= 0)
            ::close(fd);
}

// Methods no page serves are refused, not handed to a page as a GET.
TEST(ShttpdServerSandboxed, RefusesMethodsItDoesNotServe)
{
    Server server({"-ports", std::to_string(PORT)});
    for (const char* method : {"TRACE", "HEAD", "OPTIONS", "PUT", "DELETE", "PATCH", "get"}) {
        std::string reply = exchange(std::string(method) + " /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
        EXPECT_TRUE(startsWith(reply, "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, POST\r\n")) << method << "\n"
                                                                                                << reply;
        EXPECT_EQ(std::string::npos, reply.find("/echo q=")) << method;
    }
}

// A connection from 127.0.0.(2 + address); one that is not blocking may
// still be under way.
int connectFrom(int address, bool blocking)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + address);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(PORT));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Clients that only open connections, from a few addresses, and open
// another each time one is dropped.
class Churn {
public:
    Churn(int addresses, int each) : thread_([this, addresses, each] { run(addresses, each); }) {}
    ~Churn()
    {
        stop_ = true;
        thread_.join();
    }
    long reconnects() const { return reconnects_; }

private:
    static int open(int address) { return connectFrom(address, false); }

    void run(int addresses, int each)
    {
        std::vector<pollfd> fds;
        std::vector<int> owner;
        for (int a = 0; a < addresses; ++a)
            for (int i = 0; i < each; ++i) {
                fds.push_back({open(a), POLLIN, 0});
                owner.push_back(a);
            }
        // Bounded however the test goes.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!stop_ && std::chrono::steady_clock::now() < end) {
            if (::poll(fds.data(), fds.size(), 20) < 0)
                break;
            for (size_t i = 0; i < fds.size(); ++i) {
                char byte;
                if (fds[i].fd >= 0 && !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                if (fds[i].fd >= 0 && ::recv(fds[i].fd, &byte, 1, MSG_DONTWAIT) > 0)
                    continue;
                if (fds[i].fd >= 0)
                    ::close(fds[i].fd);
                fds[i].fd = open(owner[i]);
                ++reconnects_;
            }
        }
        for (pollfd& p : fds)
            if (p.fd >= 0)
                ::close(p.fd);
    }

    std::atomic<bool> stop_{false};
    std::atomic<long> reconnects_{0};
    std::thread thread_;
};

// Two hundred clients that hold connections and come back at once when
// dropped take neither the operator's place nor the time its request
// needs to arrive over a slow link.
TEST(ShttpdServerSandboxed, ClientsThatOnlyConnectLeaveTheOperatorServed)
{
    Server server({"-ports", std::to_string(PORT)});
    Churn churn(4, 50);
    for (int i = 0; i < 200 && churn.reconnects() < 200; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int served = 0;
    for (int i = 0; i < 8; ++i) {
        int fd = connectTo();
        // The request's way over the operator's network.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::string request = "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n";
        if (fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0 &&
            startsWith(readAll(fd), "HTTP/1.1 200 OK\r\n"))
            ++served;
        if (fd >= 0)
            ::close(fd);
    }
    EXPECT_EQ(8, served) << churn.reconnects() << " reconnects";
}

// The same when the connections are all taken, each by a client that
// comes back at once, from many addresses that hold one or two each or
// from one, the operator's among them or not: a newcomer waits for a
// place rather than being closed, and keeps its place (half a second
// here) while its request arrives.
TEST(ShttpdServerSandboxed, ClientsThatFillEveryPlaceLeaveTheOperatorServed)
{
    struct Case {
        int addresses, each;
        int operatorAddress;  // -1: 127.0.0.1, else one of the clients'
    } cases[] = {{72, 1, -1}, {36, 2, 0}, {1, 72, -1}, {1, 56, 0}};
    Server server({"-ports", std::to_string(PORT)}, 64);
    for (const Case& c : cases) {
        Churn churn(c.addresses, c.each);
        int clients = c.addresses * c.each;
        for (int i = 0; i < 200 && churn.reconnects() < clients; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        int served = 0;
        for (int i = 0; i < 3; ++i) {
            int fd = c.operatorAddress < 0 ? connectTo() : connectFrom(c.operatorAddress, true);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            std::string request = "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n";
            if (fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0 &&
                startsWith(readAll(fd), "HTTP/1.1 200 OK\r\n"))
                ++served;
            if (fd >= 0)
                ::close(fd);
        }
        EXPECT_EQ(3, served) << c.addresses << " addresses of " << c.each << ", " << churn.reconnects()
                             << " reconnects";
    }
}

// Clients that each send a request over TLS and then take nothing of the
// reply nor close, or leave their body unfinished, from a few addresses,
// each coming back when dropped: PORT CLIENTS get|post SECONDS.
const char HOLDERS[] = R"(import select, socket, ssl, sys, time
port, clients, kind, seconds = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
request = (b"GET /echo HTTP/1.1\r\nHost: x\r\n\r\n" if kind == "get" else
           b"POST /form HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n" + b"b" * 700000)
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
def open_one(i):
    try:
        raw = socket.socket()
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        raw.settimeout(1)
        raw.bind(("127.0.0.%d" % (2 + i % 8), 0))
        raw.connect(("127.0.0.1", port))
        s = context.wrap_socket(raw)
        s.sendall(request)
        return s
    except (OSError, ssl.SSLError):
        return None
held = [None] * clients
end = time.monotonic() + seconds
while time.monotonic() < end:
    for i in range(clients):
        if held[i] is None:
            held[i] = open_one(i)
    watch = select.poll()
    for i, s in enumerate(held):
        if s is not None:
            watch.register(s.fileno(), select.POLLRDHUP)
    gone = set(fd for fd, _ in watch.poll(20))
    for i, s in enumerate(held):
        if s is not None and s.fileno() in gone:
            s.close()
            held[i] = None
)";

// The process's resident memory in KiB, what the sanitizer keeps of freed
// memory given back first.
long residentKiB()
{
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_purge_allocator();
#endif
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// Clients that fill every place with requests whose replies they never
// read, or with bodies they never finish, over TLS as browsers come, leave
// the operator served, and the server holds little of what they sent or
// were sent: not a reply buffer or a body each.
TEST(ShttpdServerSandboxed, ClientsThatHoldRepliesOrBodiesLeaveTheOperatorServedInLittleMemory)
{
    constexpr int PLACES = 64;
    // More clients than places, each served at once; or bodies that fit
    // the places, none of them needed by a newcomer.
    const struct Case {
        const char* what;
        const char* kind;
        int clients;
    } cases[] = {{"replies never read", "get", PLACES * 3 / 2}, {"bodies never finished", "post", PLACES - 8}};
    TempDir home;
    std::string certificate = SelfSignedCertificate(home.path()).getPath();
    std::string holders = home.write("holders.py", HOLDERS);
    Server server({"-ports", std::to_string(PORT) + "s", "-ssl_cert", certificate}, PLACES);
    long before = residentKiB();
    for (const Case& c : cases) {
        long peak = before;
        std::atomic<bool> sampling{true};
        std::thread sampler([&] {
            while (sampling) {
                peak = std::max(peak, residentKiB());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        std::thread attack([&] {
            run("/usr/bin/python3 " + holders + " " + std::to_string(PORT) + " " + std::to_string(c.clients) + " " +
                c.kind + " 2.5");
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        int served = 0;
        for (int i = 0; i < 3; ++i)
            if (run("curl -sk --max-time 10 https://127.0.0.1:" + std::to_string(PORT) + "/echo") ==
                "GET /echo q=(none) c=(none) https=yes body=")
                ++served;
        attack.join();
        sampling = false;
        sampler.join();
        EXPECT_EQ(3, served) << c.what;
        // Half a megabyte a place, the TLS state and the sanitizer's own
        // among it: well below a reply buffer or a body each.
        EXPECT_LT(peak - before, PLACES * 512L) << c.what << ": " << (peak - before) / 1024 << " MiB more";
    }
}

TEST(ShttpdServerSandboxed, EndsTheProcessWhenItCannotServe)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    TempDir dir;
    std::string broken = dir.write("broken.pem", "-----BEGIN CERTIFICATE-----\nnonsense\n");
    auto start = [](std::vector<std::string> options) {
        options.insert(options.begin(), "quillomat");
        std::vector<char*> argv;
        for (std::string& o : options)
            argv.push_back(&o[0]);
        argv.push_back(nullptr);
        shttpd_init(static_cast<int>(options.size()), argv.data());
        std::exit(0);
    };
    EXPECT_EXIT(start({"-ports", "8447s", "-ssl_cert", broken}), ::testing::ExitedWithCode(1), "certificate");
    EXPECT_EXIT(start({"-ports", "8447s", "-ssl_cert", dir / "missing.pem"}), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(start({"-ports", "80x"}), ::testing::ExitedWithCode(1), "bad port");
    Server taken({"-ports", std::to_string(PORT)});
    EXPECT_EXIT(start({"-ports", std::to_string(PORT)}), ::testing::ExitedWithCode(1), "can't listen");
}
