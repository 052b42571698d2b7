#ifndef COMMON_NETINTERFACES_H
#define COMMON_NETINTERFACES_H

#include <stdint.h>

// One non-loopback IPv4 address of an interface, as the kernel lists it.
struct ifaceinfo {
    char name[32];     // alias names carry ":" and a label
    uint32_t address;  // network byte order
    char address_text[40];
    char netmask_text[40];  // 255.255.255.255 when the kernel gives none
    char hwaddr_text[32];   // empty for alias names
};

// The compact form used for sorting.
struct ifaceentry {
    char name[16];
    uint32_t address;  // network byte order
    uint32_t netmask;  // network byte order
    char hwaddr_text[32];
};

enum { MAX_IFACE_ENTRIES = 16384 };

// Lists the addresses; the array (released with free) ends with a record
// whose name is empty. The count, when given, receives their number.
// Failures raise error (4,1,1,3).
ifaceinfo* getIfaceInfo(int* count);

// Fills entries (room for MAX_IFACE_ENTRIES) and returns their number.
int listInterfaces(ifaceentry* entries);

// By name, then address, then netmask (numerically).
int compareIfaceEntries(const ifaceentry& a, const ifaceentry& b);

// The lowest address of the interface whose name sorts first, in a
// process-wide buffer valid until the next call; null when none is listed.
const char* getPrimaryIpAddress();

#endif
