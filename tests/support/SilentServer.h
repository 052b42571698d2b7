#ifndef TESTS_SUPPORT_SILENTSERVER_H
#define TESTS_SUPPORT_SILENTSERVER_H

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

// A port on 127.0.0.1 where the kernel completes every connection and
// nothing is ever read or sent back.
class SilentServer {
public:
    SilentServer() : fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            ADD_FAILURE() << "no silent server";
        port = ntohs(addr.sin_port);
    }
    ~SilentServer() { close(); }
    // Resets the connections waiting on the port.
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/base"; }

private:
    int fd;
    int port = 0;
};

#endif
