#ifndef TESTS_SUPPORT_PRIVATENETWORK_H
#define TESTS_SUPPORT_PRIVATENETWORK_H

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

// Moves the calling thread into fresh network and host-name namespaces with
// only a loopback interface, and back when it goes. Needs root: use it in
// sandboxed tests only. Interfaces made meanwhile vanish with the namespace.
class PrivateNetwork {
public:
    // Set by the sandbox runner; tests that change the system check it.
    static bool inSandbox() { return std::getenv("TARVO_IN_SANDBOX") != nullptr; }

    PrivateNetwork()
        : old_net(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)),
          old_uts(::open("/proc/thread-self/ns/uts", O_RDONLY | O_CLOEXEC))
    {
        if (old_net < 0 || old_uts < 0 || ::unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0) {
            closeAll();
            throw std::runtime_error(std::string("cannot enter new namespaces: ") +
                                     std::strerror(errno));
        }
        run("ip link set lo up");
    }
    ~PrivateNetwork()
    {
        if (::setns(old_net, CLONE_NEWNET) != 0 || ::setns(old_uts, CLONE_NEWUTS) != 0)
            std::abort();  // later tests would run in the wrong network
        closeAll();
    }
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;

    // A veth pair; name is brought up, the peer stays down.
    void veth(const std::string& name, const std::string& peer)
    {
        run("ip link add " + name + " type veth peer name " + peer);
        run("ip link set " + name + " up");
    }
    // address is "a.b.c.d/len"; a label other than the name makes an alias.
    void address(const std::string& dev, const std::string& address, const std::string& label = "")
    {
        run("ip addr add " + address + " dev " + dev + (label.empty() ? "" : " label " + label));
    }
    void hostname(const std::string& name)
    {
        if (::sethostname(name.c_str(), name.size()) != 0)
            throw std::runtime_error("sethostname failed");
    }
    static void run(const std::string& cmd)
    {
        if (std::system(cmd.c_str()) != 0)
            throw std::runtime_error("failed: " + cmd);
    }

private:
    void closeAll()
    {
        if (old_net >= 0)
            ::close(old_net);
        if (old_uts >= 0)
            ::close(old_uts);
    }
    int old_net;
    int old_uts;
};

#endif
