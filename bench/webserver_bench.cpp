// The web server's cost per request, against a peer: a minimal Beast server
// that answers every request with one fixed reply of the same size.
//
//   webserver_bench ours|peer delta|components|prototype [REQUESTS]
//
// The server runs in a forked child on 127.0.0.1:8447 (plain HTTP, run it in
// the sandbox); this process sends the requests one after another, as the
// progress page polls. Prints "SERVER CASE seconds=S cpu=C rss_kb=K bytes=B":
// the wall time of all requests, the server child's CPU time (all its
// threads), its peak resident size and the size of one reply. "ours" is the kit with the real page handlers, the session gate
// and a back end on a private socket that answers with a progress of ten
// products and a console line (delta), or with a page of 500 components
// rendered through the components template (components).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "webui/BackendCalls.h"
#include "webui/EmbeddedFiles.h"
#include "webui/PageAccess.h"
#include "webui/PageReplies.h"
#include "webui/PageTemplates.h"
#include "webui/Pages.h"
#include "webui/Shttpd.h"
#include "webui/StaticResources.h"
#include "webui/WebUiTransport.h"

namespace {

constexpr int PORT = 8447;
// The back end's socket, in a directory of its own: the transport refuses a
// socket in a directory other users can write to, such as /tmp.
std::string socketPath;

std::string progressAnswer()
{
    std::string body = "<products>";
    for (int i = 0; i < 10; ++i)
        body += "<product id=\"product" + std::to_string(i) + "\" name=\"Product " + std::to_string(i) +
                "\" action=\"install\" version=\"18.0\"><progress status=\"in_progress\" percentage=\"" +
                std::to_string(i * 10) + "\"/></product>";
    body += "</products><console>\"Unpacking tarvo-mail (18.0-1) ...&lt;br&gt;\\n\"</console>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><quillomat status=\"ok\">" + body +
           "</quillomat>";
}

// The components page's script object for 500 components in groups of ten.
std::string componentsConfig()
{
    std::string items;
    for (int g = 0; g < 50; ++g) {
        std::string members;
        for (int c = 0; c < 10; ++c) {
            int n = g * 10 + c;
            members += std::string(members.empty() ? "" : ",") + "{\"type\":\"component\",\"id\":\"c" +
                       std::to_string(n) + "\",\"name\":\"Component " + std::to_string(n) +
                       "\",\"action\":\"install\",\"installed\":false,\"markedForInstall\":" +
                       (n % 3 ? "true" : "false") +
                       ",\"markedForRemove\":false,\"required\":false,\"uninstallSupport\":true}";
        }
        items += std::string(items.empty() ? "" : ",") + "{\"type\":\"group\",\"id\":\"g" + std::to_string(g) +
                 "\",\"name\":\"Group " + std::to_string(g) + "\",\"components\":[" + members + "]}";
    }
    return "{\"tarvo\":{\"name\":\"Tarvo\",\"uninstall\":true,\"components\":[" + items + "]}}";
}

// Stands in for the components page handler: the template rendered with
// the variables the page gives it.
void componentsPage(shttpd_arg* arg)
{
    if (!checkPageAccess(arg))
        return;
    static const std::string config = componentsConfig();
    TemplateVars vars;
    addCommonTemplateVars(vars);
    vars["var_updateComponentsByDefault"] = "false";
    vars["var_updateComponentsMode"] = "false";
    vars["var_products_config"] = config;
    vars["header_class"] = "add_remove_components";
    vars["csrf_token"] = getCsrfToken();
    sendHtmlHeaders(arg);
    const EmbeddedFile* page = findEmbeddedFile("templates/components.html");
    send_html_chunk(arg, reinterpret_cast<const char*>(page->data), page->size, vars);
    arg->flags |= SHTTPD_END_OF_OUTPUT;
}

void backend()
{
    WebUiTransport::tcp transport(WebUiTransport::MODE_SERVER, socketPath);
    const std::string answer = progressAnswer();
    for (;;) {
        try {
            if (!transport.waitRequest())
                continue;
        } catch (...) {
            continue;
        }
        transport.getRequest();
        transport.sendAnswer(answer);
    }
}

[[noreturn]] void runOurs()
{
    std::thread(backend).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    setBackendSocketPath(socketPath);
    webSecret = "benchsecret";
    initSessionRandom();
    std::string port = std::to_string(PORT);
    char* argv[] = {const_cast<char*>("quillomat"), const_cast<char*>("-ports"), &port[0], nullptr};
    shttpd_ctx* ctx = shttpd_init(3, argv);
    shttpd_register_uri(ctx, "/", pageRoot, nullptr);
    shttpd_register_uri(ctx, "/percentage.html", pageProgressDelta, nullptr);
    shttpd_register_uri(ctx, "/add_components.html", componentsPage, nullptr);
    registerStaticResources(ctx);
    for (;;)
        shttpd_poll(ctx, 1000);
}

[[noreturn]] void runPeer(const std::string& reply)
{
    namespace http = boost::beast::http;
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::tcp::v4(), PORT});
    for (;;) {
        boost::asio::ip::tcp::socket socket(io);
        acceptor.accept(socket);
        boost::beast::flat_buffer buffer;
        http::request<http::string_body> request;
        boost::system::error_code ec;
        http::read(socket, buffer, request, ec);
        if (!ec)
            boost::asio::write(socket, boost::asio::buffer(reply), ec);
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    }
}

std::string exchange(const std::string& request)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(PORT);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
        }
        char buf[65536];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            reply.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return reply;
}

// The session cookie of a login with the secret, or empty.
std::string logIn()
{
    std::string login = exchange("GET /?secret=benchsecret HTTP/1.1\r\nHost: b\r\n\r\n");
    size_t at = login.find("sessionID=");
    if (at == std::string::npos) {
        std::fprintf(stderr, "no session: %s\n", login.c_str());
        return std::string();
    }
    return login.substr(at, login.find_first_of(";\r", at) - at);
}

void stopServer(pid_t child, struct rusage* usage)
{
    ::kill(child, SIGKILL);
    int status;
    ::wait4(child, &status, 0, usage);
}

void waitForServer()
{
    for (int i = 0; i < 200 && exchange("GET /js/gui.js HTTP/1.1\r\nHost: b\r\n\r\n").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: webserver_bench ours|peer delta|components|prototype [REQUESTS]\n");
        return 2;
    }
    std::string server = argv[1], kind = argv[2];
    char dir[] = "/tmp/webserver_bench.XXXXXX";
    if (!::mkdtemp(dir)) {
        std::perror("mkdtemp");
        return 1;
    }
    socketPath = std::string(dir) + "/socket";
    struct Cleanup {
        std::string dir;
        ~Cleanup()
        {
            ::unlink((dir + "/socket").c_str());
            ::rmdir(dir.c_str());
        }
    } cleanup{dir};
    if (server == "serve")  // the server alone, to look at by hand
        runOurs();
    int requests = argc > 3 ? std::atoi(argv[3]) : 1000;
    std::string path = kind == "delta" ? "/percentage.html"
                       : kind == "components" ? "/add_components.html"
                                              : "/js/prototype.js";
    // The peer answers with what ours answers: taken from ours first.
    std::string reply;
    std::string cookie;
    if (server == "peer") {
        pid_t probe = ::fork();
        if (probe == 0)
            runOurs();
        waitForServer();
        cookie = logIn();
        if (!cookie.empty())
            reply = exchange("GET " + path + " HTTP/1.1\r\nHost: b\r\nCookie: " + cookie + "\r\n\r\n");
        struct rusage ignored;
        stopServer(probe, &ignored);
        if (cookie.empty())
            return 1;
    }
    pid_t child = ::fork();
    if (child == 0) {
        if (server == "peer")
            runPeer(reply);
        runOurs();
    }
    waitForServer();
    if (server == "ours") {
        cookie = logIn();
        if (cookie.empty()) {
            struct rusage ignored;
            stopServer(child, &ignored);
            return 1;
        }
    }
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: b\r\nCookie: " + cookie + "\r\n\r\n";
    size_t bytes = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < requests; ++i)
        bytes = exchange(request).size();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct rusage usage;
    stopServer(child, &usage);
    double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                 (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("%s %s seconds=%.4f cpu=%.4f rss_kb=%ld bytes=%zu\n", server.c_str(), kind.c_str(), seconds, cpu,
                usage.ru_maxrss, bytes);
    return 0;
}
