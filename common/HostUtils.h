#ifndef COMMON_HOSTUTILS_H
#define COMMON_HOSTUTILS_H

#include <stdint.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

struct addrinfo;

// Mails the body through the system's mail program; the subject and the
// recipient reach it as single arguments, no shell involved. Failures are
// logged or printed, never raised.
void sendMail(const std::string& recipient, const std::string& subject, const std::string& body);

// KiB available to unprivileged users on the path's file system; 0 (and a
// level-0 log line) when it cannot be determined.
uint64_t freeDiskSpaceKb(const std::string& path);

// One file system met by freeSpaceByFilesystem.
struct FilesystemSpace {
    std::vector<std::string> directories;  // in the order first met
    uint64_t available_kb;
};

// Groups the directories by file system; a directory that cannot be
// examined is logged and left out.
std::vector<FilesystemSpace> freeSpaceByFilesystem(const std::vector<std::string>& directories);

// Directory → KiB it needs.
typedef std::map<std::string, uint32_t> DiskSpaceRequirements;

// Writes the per-file-system report; false when some file system lacks space.
bool diskSpaceReport(const DiskSpaceRequirements& required, std::ostream& out);

// True when a line of the file, trimmed, equals the trimmed text. An
// unreadable file raises error (4,1,1,2).
bool fileContainsLine(const std::string& path, const char* text);

// Raises error (0,0,0,0) unless the host name resolves to an address that
// can be bound on this host (TCP port 33333).
void checkHostname();

// Numeric text of the entry's IPv4 or IPv6 address.
std::string ipAddressText(const struct addrinfo& entry);

// The host's canonical name when it holds a dot, else empty.
std::string getFqdn();

// The name to show for this host: the FQDN, else the primary address, else
// the plain host name.
std::string getHostnameForUse();

#endif
