// The error-report sender written to disk and run by the installer: it takes
// "install" and an optional "--version VERSION", reads the report from its
// standard input and keeps it in a spool directory that only root can read,
// where the maker's delivery picks it up.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "common/FdWrite.h"

namespace {

const char* spoolDirectory = "/var/spool/tarvo-error-reports";
const char* senderVersion = "1.0";

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("send-error-report %s\n", senderVersion);
        return 0;
    }
    if (argc < 2 || std::strcmp(argv[1], "install") != 0 || (argc != 2 && argc != 4) ||
        (argc == 4 && std::strcmp(argv[2], "--version") != 0)) {
        std::fprintf(stderr, "usage: send-error-report install [--version VERSION]\n");
        return 2;
    }
    std::string report;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(0, buffer, sizeof buffer)) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        report.append(buffer, static_cast<size_t>(n));
    }
    ::umask(077);
    if (::mkdir(spoolDirectory, 0700) != 0 && errno != EEXIST)
        return 1;
    struct stat st;
    if (::lstat(spoolDirectory, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return 1;
    char name[128];
    std::snprintf(name, sizeof name, "%s/report-%ld-%d.txt", spoolDirectory,
                  static_cast<long>(std::time(nullptr)), static_cast<int>(::getpid()));
    int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return 1;
    std::string header = "Product version: ";
    header += argc == 4 ? argv[3] : "";
    header += "\n";
    bool ok = writeAll(fd, header) && writeAll(fd, report);
    if (::close(fd) != 0 || !ok) {
        ::unlink(name);
        return 1;
    }
    return 0;
}
