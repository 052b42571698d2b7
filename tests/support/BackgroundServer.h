#ifndef TESTS_SUPPORT_BACKGROUNDSERVER_H
#define TESTS_SUPPORT_BACKGROUNDSERVER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

// A free TCP port on 127.0.0.1 (free when asked; nothing holds it).
inline int freeLoopbackPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// A server program run in the background from a directory of its own,
// waited for until it accepts connections on 127.0.0.1:port, and stopped
// when the object goes.
class BackgroundServer {
public:
    BackgroundServer(const std::string& dir, const std::string& command, int port) : pidFile(dir + "/server.pid")
    {
        std::string line = "cd '" + dir + "' && { " + command + " >/dev/null 2>&1 & echo $! > '" + pidFile + "'; }";
        if (std::system(line.c_str()) != 0)
            return;
        for (int i = 0; i < 200 && !ready; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(port));
            ready = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(fd);
            if (!ready)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~BackgroundServer()
    {
        std::ifstream in(pidFile.c_str());
        pid_t pid = 0;
        if (in >> pid && pid > 0)
            ::kill(pid, SIGTERM);
    }
    BackgroundServer(const BackgroundServer&) = delete;
    BackgroundServer& operator=(const BackgroundServer&) = delete;

    bool ready = false;

private:
    std::string pidFile;
};

#endif
