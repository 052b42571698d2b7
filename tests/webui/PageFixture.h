#ifndef TESTS_WEBUI_PAGEFIXTURE_H
#define TESTS_WEBUI_PAGEFIXTURE_H

// Page handlers called without a server: a hand-made request, and a
// recorded-answer back end on a private socket in place of the installer.

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml.h>

#include "common/Constants.h"
#include "webui/BackendCalls.h"
#include "webui/Shttpd.h"
#include "webui/WebUiTransport.h"

// One request to a page: method, query, cookie and body as a browser sends
// them; run() calls the handler and gives the raw reply.
class PageCall {
public:
    explicit PageCall(const std::string& method = "GET", const std::string& query = std::string(),
                      const std::string& cookie = std::string(), const std::string& body = std::string())
    {
        request.method = method;
        request.hasQueryString = !query.empty();
        request.queryString = query;
        if (!cookie.empty())
            request.headers.push_back({"Cookie", cookie});
        request.body = body;
        shttpdPrepare(arg, request);
    }
    // As the server calls it: again after each pause or work it asks for.
    std::string run(void (*handler)(shttpd_arg*))
    {
        shttpdRunToEnd(arg, handler);
        return reply();
    }
    std::string reply() const { return shttpdReply(arg); }
    bool ended() const { return (arg.flags & SHTTPD_END_OF_OUTPUT) != 0; }

    ShttpdRequest request;
    shttpd_arg arg{};
};

// Answers each request by its command ("get_current_page", ...) with the
// answer the test set, "<quillomat status=\"ok\"/>" when none, and records
// the requests in order.
class RecordedBackend {
public:
    RecordedBackend()
    {
        char pattern[] = "/tmp/webui-backend-XXXXXX";
        if (::mkdtemp(pattern))
            dir = pattern;
        path = dir + "/socket";
        listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listening, 8) != 0)
            ADD_FAILURE() << "the recorded back end cannot listen on " << path;
        setBackendSocketPath(path);
        worker = std::thread([this] { serve(); });
    }
    ~RecordedBackend()
    {
        stop = true;
        worker.join();
        ::close(listening);
        setBackendSocketPath(WEBUI_SOCKET_PATH);
        ::unlink(path.c_str());
        ::rmdir(dir.c_str());
    }
    RecordedBackend(const RecordedBackend&) = delete;
    RecordedBackend& operator=(const RecordedBackend&) = delete;

    void answer(const std::string& command, const std::string& xml)
    {
        std::lock_guard<std::mutex> lock(mutex);
        answers[command] = xml;
    }
    // Holds back the answer to the command, as an installer busy reading an
    // unreachable catalog does: nothing else is answered meanwhile.
    void stall(const std::string& command, std::chrono::milliseconds wait)
    {
        std::lock_guard<std::mutex> lock(mutex);
        stalls[command] = wait;
    }
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    // The commands of the requests so far, in order.
    std::vector<std::string> commands()
    {
        std::vector<std::string> names;
        for (const std::string& text : requests())
            names.push_back(commandOf(text));
        return names;
    }
    static std::string commandOf(const std::string& text)
    {
        TiXmlDocument document;
        document.Parse(text.c_str());
        const TiXmlElement* root = document.RootElement();
        const TiXmlElement* command = root ? root->FirstChildElement("command") : nullptr;
        const char* value = command ? command->Attribute("value") : nullptr;
        return value ? value : "";
    }

private:
    void serve()
    {
        while (!stop) {
            pollfd waiting{listening, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0)
                continue;
            int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            std::string frame;
            char chunk[4096];
            ssize_t got;
            while (!WebUiTransport::isRequestComplete(frame) && (got = ::read(connection, chunk, sizeof chunk)) > 0)
                frame.append(chunk, static_cast<size_t>(got));
            std::string text = WebUiTransport::payloadOf(frame);
            std::string reply = "<quillomat status=\"ok\"/>";
            std::chrono::milliseconds wait{0};
            {
                std::lock_guard<std::mutex> lock(mutex);
                received.push_back(text);
                auto found = answers.find(commandOf(text));
                if (found != answers.end())
                    reply = found->second;
                auto stalled = stalls.find(commandOf(text));
                if (stalled != stalls.end())
                    wait = stalled->second;
            }
            std::this_thread::sleep_for(wait);
            std::string out = WebUiTransport::frame(reply);
            if (::send(connection, out.data(), out.size(), MSG_NOSIGNAL) < 0)
                ADD_FAILURE() << "the recorded back end could not answer";
            ::close(connection);
        }
    }

    std::string dir;
    std::string path;
    int listening = -1;
    std::thread worker;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::map<std::string, std::string> answers;
    std::map<std::string, std::chrono::milliseconds> stalls;
    std::vector<std::string> received;
};

#endif
