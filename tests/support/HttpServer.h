/*
 * Runs a loopback HTTP server on its own thread, so that a test can point a real client at
 * scripted answers. The constructor binds and starts the worker, whose loop accepts a connection,
 * reads one request head, stores it, asks the handler for a response, writes that out and closes.
 * Fields of the response shape the transfer: pieces, pauses, a differing length or a stall. Test
 * and worker share the request list under a mutex, and an atomic stop flag that the waiting loops
 * check so that destruction can end them.
 */
#ifndef TESTS_SUPPORT_HTTPSERVER_H
#define TESTS_SUPPORT_HTTPSERVER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// A small HTTP/1.0-style server on 127.0.0.1 for tests: answers each request
// through a handler, records what it was asked, one connection at a time.
class HttpServer {
public:
    struct Request {
        std::string method;
        std::string target; // as sent: a path, or a full URL through a proxy
        std::map<std::string, std::string> headers; // names in lower case
    };
    struct Response {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string> > headers;
        // Sent in pieces this far apart (ms), to make a slow transfer.
        int chunk_delay_ms = 0;
        // Bytes in each piece; 0 sends the whole body as one. With 4, a body of 10 bytes goes out
        // as 4, 4 and 2.
        size_t chunk_size = 0;
        // Announced length, when it should differ from the body's.
        long long content_length = -1;
        // After the headers and the first chunk (the headers alone, for an
        // empty body with a content_length) nothing more is sent until the
        // client gives up.
        bool stall = false;
    };
    // Called on the worker thread, so whatever it shares with the test needs its own locking.
    typedef std::function<Response(const Request&)> Handler;

    // The file under root that the request names; 404 for what is not a
    // regular file there.
    static Response fileUnder(const std::string& root, const Request& request)
    {
        Response r;
        // The target is appended as sent, so a query string would become part of the file name.
        const std::string path = root + request.target;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            r.status = 404;
            return r;
        }
        std::ifstream in(path, std::ios::binary);
        r.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return r;
    }

    explicit HttpServer(Handler h) : handler(std::move(h))
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port; getsockname reads it back below for url().
        addr.sin_port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0)
            throw std::runtime_error("test server cannot listen");
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, because serve() uses the listening socket and the other members at once.
        worker = std::thread([this] { serve(); });
    }
    ~HttpServer()
    {
        // The flag has to be set before the join, since serve() loops until it sees it. The socket
        // is closed after the join, when the worker no longer polls it.
        stopping = true;
        worker.join();
        ::close(fd);
    }

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<Request> requests()
    {
        // The copy is made under the lock because the worker may be appending. A request is stored
        // before its handler runs, so a client that has its answer will find its request here.
        std::lock_guard<std::mutex> g(mutex);
        return seen;
    }

private:
    void serve()
    {
        while (!stopping) {
            pollfd p{fd, POLLIN, 0};
            // The 50 ms limit brings the loop back to the stop flag even when no client connects.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            int c = ::accept(fd, nullptr, nullptr);
            if (c < 0)
                continue;
            handle(c);
            ::close(c);
        }
    }

    static bool sendAll(int c, const char* data, size_t n)
    {
        while (n > 0) {
            // send may take only a part, so the loop goes on from there. With MSG_NOSIGNAL a
            // client that has gone gives an error here instead of a SIGPIPE that would end the
            // test program.
            ssize_t w = ::send(c, data, n, MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            data += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

    void waitForClose(int c)
    {
        char buf[256];
        while (!stopping) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 50) < 0)
                return;
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                // What the client still sends is read and dropped; 0 or an error ends the wait.
                if (::recv(c, buf, sizeof buf, 0) <= 0)
                    return;
            }
        }
    }

    void handle(int c)
    {
        std::string in;
        char buf[4096];
        // Limits how long a client with an unfinished head can hold up the only worker.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (in.find("\r\n\r\n") == std::string::npos) {
            pollfd p{c, POLLIN, 0};
            if (std::chrono::steady_clock::now() > deadline || ::poll(&p, 1, 100) < 0)
                return;
            if (!(p.revents & POLLIN))
                continue;
            ssize_t r = ::recv(c, buf, sizeof buf, 0);
            if (r <= 0)
                return;
            in.append(buf, static_cast<size_t>(r));
        }
        Request req;
        size_t lineEnd = in.find("\r\n");
        std::string line = in.substr(0, lineEnd);
        // First and last space bound the target: in "GET /a HTTP/1.1" they are at 3 and 6, which
        // leaves the two characters "/a".
        size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
        req.method = line.substr(0, sp1);
        req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t pos = lineEnd + 2;
        while (true) {
            size_t e = in.find("\r\n", pos);
            // A line end right at pos is the empty line that closes the head.
            if (e == pos || e == std::string::npos)
                break;
            std::string h = in.substr(pos, e - pos);
            size_t colon = h.find(':');
            std::string name = h.substr(0, colon);
            for (char& ch : name)
                ch = static_cast<char>(::tolower(static_cast<unsigned char>(ch)));
            std::string value = h.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            // A repeated header keeps its last value.
            req.headers[name] = value;
            pos = e + 2;
        }
        {
            std::lock_guard<std::mutex> g(mutex);
            seen.push_back(req);
        }
        Response res = handler(req);
        std::string head = "HTTP/1.1 " + std::to_string(res.status) + " X\r\nConnection: close\r\n";
        long long length = res.content_length >= 0 ? res.content_length
                                                   : static_cast<long long>(res.body.size());
        head += "Content-Length: " + std::to_string(length) + "\r\n";
        for (auto& h : res.headers)
            head += h.first + ": " + h.second + "\r\n";
        head += "\r\n";
        if (!sendAll(c, head.data(), head.size()))
            return;
        // A HEAD answer stops here, with the Content-Length that a GET would have been given.
        if (req.method == "HEAD")
            return;
        // The loop below is not entered for an empty body, so this stall needs its own branch.
        if (res.stall && res.body.empty()) {
            waitForClose(c);
            return;
        }
        size_t chunk = res.chunk_size ? res.chunk_size : res.body.size();
        for (size_t off = 0; off < res.body.size() && !stopping; off += chunk) {
            size_t n = std::min(chunk, res.body.size() - off);
            if (!sendAll(c, res.body.data() + off, n))
                return;
            if (res.stall) {
                waitForClose(c);
                return;
            }
            if (res.chunk_delay_ms)
                std::this_thread::sleep_for(std::chrono::milliseconds(res.chunk_delay_ms));
        }
    }

    Handler handler;
    int fd = -1;
    int port_ = 0;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<Request> seen;
    std::thread worker;
};

#endif
