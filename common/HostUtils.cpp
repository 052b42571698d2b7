/*
 * Answers questions about the local machine, such as free space per file system and the name it
 * can be reached by, and hands messages to the mail program. The hostname check and the file
 * search throw on failure. Mail, space and name lookups print or log instead and go on with a
 * lesser result, such as 0 or an empty string, which their callers have to expect. The space
 * report is built on the grouping by file system, and the choice of a host name falls back step by
 * step from the resolver's answer.
 */
#include "common/HostUtils.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "common/FdWrite.h"
#include "common/Log.h"
#include "common/NetInterfaces.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "messages/Text.h"

namespace {

// Text, because getaddrinfo takes the service as a string. The port is bound for a moment and
// never listened on.
const char* const HOSTNAME_CHECK_PORT = "33333";

// Owns one descriptor, with -1 for none, so that the early returns below close the pipes. Copying
// is off because two owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd_ = -1) : fd(fd_) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void reset(int other = -1)
    {
        if (fd >= 0)
            ::close(fd);
        fd = other;
    }
    int fd;
};

// Runs argv[0] found on PATH with body on its standard input and returns the
// raw wait status; -1 with errno set when the program could not be started.
int runWithInput(const std::vector<std::string>& args, const std::string& body)
{
    // The pointers refer to the strings in args, which must stay unchanged until the exec. The
    // array is built before the fork because allocating in the child of a threaded process can
    // deadlock.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int in_pipe[2], status_pipe[2];
    // Close-on-exec keeps the program from inheriting the write end, which would hold back the end
    // of file on its own standard input.
    if (::pipe2(in_pipe, O_CLOEXEC) < 0)
        return -1;
    Fd in_read(in_pipe[0]), in_write(in_pipe[1]);
    // Carries the errno of a failed exec; closes unread on success.
    if (::pipe2(status_pipe, O_CLOEXEC) < 0)
        return -1;
    Fd status_read(status_pipe[0]), status_write(status_pipe[1]);

    pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (::dup2(in_pipe[0], 0) >= 0)
            ::execvp(argv[0], argv.data());
        // Reached when dup2 or execvp failed; errno is saved before the write can change it.
        int err = errno;
        ssize_t ignored = ::write(status_pipe[1], &err, sizeof(err));
        (void)ignored;
        ::_exit(127);
    }

    // The parent drops the child's ends. Otherwise a reader that quit would go unnoticed, and the
    // read below would never reach end of file.
    in_read.reset();
    status_write.reset();
    int exec_errno = 0;
    ssize_t got;
    do {
        // Blocks until the exec is decided: 0 bytes mean that it worked and closed the pipe, a
        // whole int is the errno of its failure.
        got = ::read(status_read.fd, &exec_errno, sizeof(exec_errno));
    } while (got < 0 && errno == EINTR);

    if (got != sizeof(exec_errno))
        writeAllNoSigpipe(in_write.fd, body);
    // Closing gives the program its end of file, so it has to happen before the wait, or both
    // sides would wait for each other.
    in_write.reset();

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A child whose exec failed has been reaped by now as well. errno is set last so that no call
    // in between can overwrite it.
    if (got == sizeof(exec_errno)) {
        errno = exec_errno;
        return -1;
    }
    return status;
}

// For messages only: how the command would be typed.
std::string displayCommand(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& a : args) {
        if (!text.empty())
            text += ' ';
        text += shellQuote(a);
    }
    return text;
}

struct AddrinfoDeleter {
    void operator()(struct addrinfo* list) const { ::freeaddrinfo(list); }
};
typedef std::unique_ptr<struct addrinfo, AddrinfoDeleter> AddrinfoList;

double toMb(uint64_t kb)
{
    return static_cast<double>(kb) / 1024.0;
}

bool isLocalhostName(const std::string& name)
{
    // An empty name counts as local, so a failed lookup takes the same fallback path as a loopback
    // name.
    return name.empty() || name == "localhost" || name == "localhost.localdomain";
}

std::string plainHostname()
{
    char name[65];
    // gethostname need not terminate a name it cuts short. Zeroing the buffer and offering one
    // byte less keeps a terminator in place.
    std::memset(name, 0, sizeof(name));
    if (::gethostname(name, sizeof(name) - 1) != 0)
        return std::string();
    return name;
}

} // namespace

void sendMail(const std::string& recipient, const std::string& subject, const std::string& body)
{
    // The arguments reach the program without a shell, so quotes or blanks in the subject need no
    // escaping.
    std::vector<std::string> args = {"mail", "-s", subject, recipient};
    int status = runWithInput(args, body);
    // Only a program that could not be run leads here. The body is printed so that its text is not
    // lost.
    if (status < 0) {
        std::cerr << "Can't run mail command, mail not sent.\n"
                  << "Mail cmd failed: " << displayCommand(args) << "\n"
                  << "The body of mail:\n"
                  << body << "\n";
        std::cerr.flush();
        return;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Log::stream(1, true) << text("err_send_mail");
}

uint64_t freeDiskSpaceKb(const std::string& path)
{
    // f_bavail, used below, counts the blocks open to ordinary users and leaves out the reserve
    // for root. A failure returns 0, which looks the same as a full disk.
    struct statfs fs;
    if (::statfs(path.c_str(), &fs) != 0) {
        Log::stream(0, true) << text("err_get_free_space") << std::strerror(errno);
        return 0;
    }
    // In 64 bits: large file systems pass 4 TiB, small ones have few blocks.
    return static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_bsize) / 1024;
}

std::vector<FilesystemSpace> freeSpaceByFilesystem(const std::vector<std::string>& directories)
{
    std::vector<FilesystemSpace> result;
    // Runs parallel to result: ids[i] is the file system of result[i], so both must grow together.
    // With /var on a mount of its own, "/", "/usr" and "/var" give two entries, the first holding
    // "/" and "/usr".
    std::vector<fsid_t> ids;
    for (const std::string& dir : directories) {
        struct statfs fs;
        if (::statfs(dir.c_str(), &fs) != 0) {
            Log::stream(0, true) << text("err_get_free_space") << std::strerror(errno);
            continue;
        }
        size_t i = 0;
        // fsid_t has no comparison operator, so its bytes are compared.
        while (i < ids.size() && std::memcmp(&ids[i], &fs.f_fsid, sizeof(fsid_t)) != 0)
            ++i;
        if (i < ids.size()) {
            result[i].directories.push_back(dir);
            continue;
        }
        ids.push_back(fs.f_fsid);
        FilesystemSpace space;
        space.directories.push_back(dir);
        space.available_kb =
            static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_bsize) / 1024;
        result.push_back(space);
    }
    return result;
}

bool diskSpaceReport(const DiskSpaceRequirements& required, std::ostream& out)
{
    std::vector<std::string> directories;
    for (const auto& entry : required)
        directories.push_back(entry.first);

    bool enough = true;
    for (const FilesystemSpace& fs : freeSpaceByFilesystem(directories)) {
        out << text("diskspace_page_required_in_dirs");
        uint64_t total = 0;
        for (const std::string& dir : fs.directories) {
            // The find cannot miss, since the directories were taken from the keys of this same
            // map.
            uint32_t need = required.find(dir)->second;
            if (need == 0)
                continue;
            out << formatText("diskspace_page_dir_required", {dir, toMb(need)});
            total += need;
        }
        out << formatText("diskspace_page_total_required", {toMb(total), toMb(fs.available_kb)});
        // Needs are summed per file system: 300 and 500 KB would each fit into 600 KB, but
        // together they fall 200 short. The test also keeps the unsigned subtraction from
        // wrapping.
        if (fs.available_kb < total) {
            out << formatText("diskspace_page_need_free", {toMb(total - fs.available_kb)});
            enough = false;
        }
        out << '\n';
        out.flush();
    }
    return enough;
}

bool fileContainsLine(const std::string& path, const char* text)
{
    char wanted[4096];
    // strncpy leaves a full buffer without a terminator, hence the next line. A null text is
    // searched for as an empty line.
    std::strncpy(wanted, text ? text : "", sizeof(wanted) - 1);
    wanted[sizeof(wanted) - 1] = '\0';
    // Both sides are trimmed, so blanks around the text or around a line in the file do not
    // matter.
    trimInPlace(wanted);

    FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        throw error(4, 1, 1, 2)
            << formatText("err_fileread1", {path, std::strerror(errno)});
    char line[4096];
    bool found = false;
    while (std::fgets(line, sizeof(line), file)) {
        trimInPlace(line);
        if (std::strcmp(line, wanted) == 0) {
            found = true;
            break;
        }
    }
    std::fclose(file);
    return found;
}

std::string ipAddressText(const struct addrinfo& entry)
{
    char text[INET6_ADDRSTRLEN];
    const char* done = nullptr;
    if (entry.ai_family == AF_INET) {
        struct sockaddr_in sin;
        // Copying into a typed structure avoids reading the generic address through a pointer of
        // another type.
        std::memcpy(&sin, entry.ai_addr, sizeof(sin));
        done = ::inet_ntop(AF_INET, &sin.sin_addr, text, INET_ADDRSTRLEN);
    } else if (entry.ai_family == AF_INET6) {
        struct sockaddr_in6 sin6;
        std::memcpy(&sin6, entry.ai_addr, sizeof(sin6));
        done = ::inet_ntop(AF_INET6, &sin6.sin6_addr, text, INET6_ADDRSTRLEN);
    } else {
        throw error() << formatText("err_protocol_family", {std::to_string(entry.ai_family)});
    }
    // An empty result means that inet_ntop failed; errno is left for the caller's message.
    return done ? std::string(text) : std::string();
}

// Resolves the host name and binds a socket to the first address found. Binding normally works
// only for an address of this machine, so a name that points elsewhere is caught here.
void checkHostname()
{
    char hostname[4096];
    std::memset(hostname, 0, sizeof(hostname));
    if (::gethostname(hostname, sizeof(hostname) - 1) != 0)
        throw error() << text("err_hostname_get");

    struct addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_flags = AI_NUMERICSERV;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    int rc = ::getaddrinfo(hostname, HOSTNAME_CHECK_PORT, &hints, &found);
    if (rc != 0)
        throw error() << formatText("err_host_addresses", {hostname, ::gai_strerror(rc)});
    AddrinfoList list(found);
    const struct addrinfo& entry = *found;

    errno = 0;
    std::string address = ipAddressText(entry);
    if (address.empty())
        throw error() << formatText("err_host_address_text", {std::strerror(errno)});

    Log::stream(3, true) << "Checking hostname: '" << hostname << "' is resolved to " << address;

    int sock = ::socket(entry.ai_family, entry.ai_socktype, entry.ai_protocol);
    if (sock < 0)
        throw error() << formatText("err_host_socket", {std::strerror(errno)});
    if (::bind(sock, entry.ai_addr, entry.ai_addrlen) != 0) {
        // close may change errno, so the reason for the failed bind is kept first.
        int err = errno;
        ::close(sock);
        throw error() << formatText("err_host_bind", {std::strerror(err), hostname, address});
    }
    if (::close(sock) != 0)
        throw error() << formatText("err_host_socket_close", {std::strerror(errno)});

    Log::stream(1, true) << "Checking hostname is successful.";
}

std::string getFqdn()
{
    char hostname[65];
    std::memset(hostname, 0, sizeof(hostname));
    if (::gethostname(hostname, 64) != 0) {
        Log::stream(2, true) << formatMessage("Unable to get hostname: %s", {std::strerror(errno)});
        return std::string();
    }

    struct addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    // Asks the resolver for the canonical name, which it stores in the first entry only.
    hints.ai_flags = AI_CANONNAME;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    int rc = ::getaddrinfo(hostname, nullptr, &hints, &found);
    if (rc != 0) {
        Log::stream(2, true) << formatMessage("Unable to resolve fqdn: %s", {::gai_strerror(rc)});
        return std::string();
    }
    AddrinfoList list(found);
    if (!found) {
        Log::stream(2, true) << "Unable to resolve fqdn";
        return std::string();
    }
    // A name without a dot, such as "web1", is refused. "localhost.localdomain" passes here and is
    // sorted out by getHostnameForUse.
    if (!found->ai_canonname || !std::strchr(found->ai_canonname, '.')) {
        Log::stream(2, true) << "Canonname is not correct fqdn";
        return std::string();
    }
    // The name is copied into the returned string before the list that holds it is freed.
    return found->ai_canonname;
}

std::string getHostnameForUse()
{
    std::string name = getFqdn();
    if (!isLocalhostName(name))
        return name;
    if (const char* address = getPrimaryIpAddress())
        return address;
    // Only loopback addresses: the plain host name is the best left.
    std::string plain = plainHostname();
    if (!plain.empty())
        return plain;
    // Here name is either empty or "localhost.localdomain", because getFqdn lets no undotted name
    // through.
    return name.empty() ? std::string("localhost") : name;
}
