/*
 * Lists the IPv4 addresses the kernel reports through ioctl calls on a socket, and picks one as
 * the primary address. getIfaceInfo builds the detailed list, listInterfaces reduces it to compact
 * records, and getPrimaryIpAddress sorts those with compareIfaceEntries and takes the first.
 * Addresses and masks stay in network byte order and are converted just for tests and comparisons.
 */
#include "common/NetInterfaces.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/error.h"

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Closes the descriptor on every way out of getIfaceInfo, the throws included.
class SocketFd {
public:
    explicit SocketFd(int fd_) : fd(fd_) {}
    ~SocketFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    SocketFd(const SocketFd&) = delete;
    SocketFd& operator=(const SocketFd&) = delete;
    int fd;
};

// strncpy writes no terminator when it cuts a name, so the last byte is set by hand; size must be
// at least 1.
void copyName(char* to, size_t size, const char* from)
{
    std::strncpy(to, from, size - 1);
    to[size - 1] = '\0';
}

uint32_t sinAddress(const struct sockaddr& sa)
{
    struct sockaddr_in sin;
    std::memcpy(&sin, &sa, sizeof(sin));
    return sin.sin_addr.s_addr;
}

void dotted(uint32_t address, char* out, size_t size)
{
    struct in_addr in;
    in.s_addr = address;
    if (!::inet_ntop(AF_INET, &in, out, static_cast<socklen_t>(size)))
        out[0] = '\0';
}

char primary_address[4098];

} // namespace

ifaceinfo* getIfaceInfo(int* count)
{
    if (count)
        *count = 0;
    // The socket is never connected; it serves as the handle for the interface queries.
    SocketFd sock(::socket(AF_INET, SOCK_STREAM, 0));
    if (sock.fd < 0)
        throw error(4, 1, 1, 3) << "Can't create socket:" << std::strerror(errno);

    // The kernel fills whole records only, so the buffer grows in record units
    // (a record is 40 bytes on 64-bit systems, not 32).
    std::unique_ptr<char, FreeDeleter> buffer;
    size_t size = 2 * sizeof(struct ifreq);
    int records = 0;
    for (;;) {
        buffer.reset(static_cast<char*>(std::calloc(1, size)));
        if (!buffer)
            throw error(4, 1, 1, 3) << "unable to query SIOCGIFCONF: " << std::strerror(ENOMEM);
        struct ifconf conf;
        std::memset(&conf, 0, sizeof(conf));
        conf.ifc_len = static_cast<int>(size);
        conf.ifc_buf = buffer.get();
        if (::ioctl(sock.fd, SIOCGIFCONF, &conf) < 0)
            throw error(4, 1, 1, 3) << "unable to query SIOCGIFCONF: " << std::strerror(errno);
        // A completely filled buffer may have been cut short, so only one with room left is
        // believed. With 40-byte records the first try has 80 bytes: two addresses fill it, and
        // the second try with 160 bytes settles the count.
        if (static_cast<size_t>(conf.ifc_len) < size) {
            records = conf.ifc_len / static_cast<int>(sizeof(struct ifreq));
            break;
        }
        size *= 2;
    }

    // The extra zeroed record is the end mark with the empty name. Zeroing also leaves the
    // hardware address of alias names empty.
    std::unique_ptr<ifaceinfo, FreeDeleter> result(
        static_cast<ifaceinfo*>(std::calloc(static_cast<size_t>(records) + 1, sizeof(ifaceinfo))));
    if (!result)
        throw error(4, 1, 1, 3) << "Can't allocate ifaceinfo buffer from " << records << " elements";

    int filled = 0;
    for (int i = 0; i < records; ++i) {
        struct ifreq kernel;
        std::memcpy(&kernel, buffer.get() + i * sizeof(struct ifreq), sizeof(kernel));
        uint32_t address = sinAddress(kernel.ifr_addr);
        if ((ntohl(address) >> 24) == 127)
            continue;

        ifaceinfo& info = result.get()[filled];
        // One byte more than IFNAMSIZ, so a name that fills the whole kernel field still gets its
        // terminator.
        char name[IFNAMSIZ + 1];
        copyName(name, sizeof(name), kernel.ifr_name);
        copyName(info.name, sizeof(info.name), name);
        info.address = address;
        dotted(address, info.address_text, sizeof(info.address_text));

        if (!std::strchr(name, ':')) {
            // Each query works on its own copy, because the answer overwrites the address held in
            // the same union.
            struct ifreq hw = kernel;
            if (::ioctl(sock.fd, SIOCGIFHWADDR, &hw) < 0)
                throw error(4, 1, 1, 3) << "Can't get Mac-addr with SIOCGIFHWADDR";
            const unsigned char* b = reinterpret_cast<const unsigned char*>(hw.ifr_hwaddr.sa_data);
            std::snprintf(info.hwaddr_text, sizeof(info.hwaddr_text),
                          "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
        }

        // The request keeps the listed address, so the kernel answers for
        // this very address when an interface has several.
        struct ifreq mask = kernel;
        if (::ioctl(sock.fd, SIOCGIFNETMASK, &mask) == 0)
            dotted(sinAddress(mask.ifr_netmask), info.netmask_text, sizeof(info.netmask_text));
        else
            copyName(info.netmask_text, sizeof(info.netmask_text), "255.255.255.255");
        ++filled;
    }

    if (count)
        *count = filled;
    return result.release();
}

int listInterfaces(ifaceentry* entries)
{
    int count = 0;
    std::unique_ptr<ifaceinfo, FreeDeleter> info(getIfaceInfo(&count));
    // Addresses beyond the room in entries are dropped, in the kernel's order and before any
    // sorting.
    if (count > MAX_IFACE_ENTRIES)
        count = MAX_IFACE_ENTRIES;
    for (int i = 0; i < count; ++i) {
        const ifaceinfo& from = info.get()[i];
        ifaceentry& to = entries[i];
        std::memset(&to, 0, sizeof(to));
        copyName(to.name, sizeof(to.name), from.name);
        to.address = from.address;
        struct in_addr mask;
        // A mask that does not parse becomes a single-host mask, whose value is the same in either
        // byte order.
        to.netmask = ::inet_pton(AF_INET, from.netmask_text, &mask) == 1 ? mask.s_addr : 0xFFFFFFFFu;
        copyName(to.hwaddr_text, sizeof(to.hwaddr_text), from.hwaddr_text);
    }
    return count;
}

int compareIfaceEntries(const ifaceentry& a, const ifaceentry& b)
{
    int by_name = std::strcmp(a.name, b.name);
    if (by_name != 0)
        return by_name;
    uint32_t a_addr = ntohl(a.address), b_addr = ntohl(b.address);
    if (a_addr != b_addr)
        return a_addr < b_addr ? -1 : 1;
    uint32_t a_mask = ntohl(a.netmask), b_mask = ntohl(b.netmask);
    if (a_mask != b_mask)
        return a_mask < b_mask ? -1 : 1;
    return 0;
}

const char* getPrimaryIpAddress()
{
    // On the heap because 16384 records of 56 bytes take 917504 bytes, a lot for a thread's stack.
    std::vector<ifaceentry> entries(MAX_IFACE_ENTRIES);
    int count = listInterfaces(entries.data());
    if (count == 0)
        return nullptr;
    std::sort(entries.begin(), entries.begin() + count,
              [](const ifaceentry& a, const ifaceentry& b) { return compareIfaceEntries(a, b) < 0; });
    char text[INET_ADDRSTRLEN];
    dotted(entries[0].address, text, sizeof(text));
    // Clearing the buffer first supplies the terminator, which the copy below leaves out.
    std::memset(primary_address, 0, sizeof(primary_address));
    std::memcpy(primary_address, text, std::strlen(text));
    return primary_address;
}
