#include "components/OptionsIniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/error.h"
#include "common/fileops.h"

const char* const COMPONENT_SETTINGS_FILE = ".quillomat/options.ini";

namespace {

error systemError(const std::string& what, const std::string& path, int err)
{
    error e(ERR_SYSTEM, 1, 1, 2);
    e << what << path << ": " << std::strerror(err);
    return e;
}

// Keeps the process umask at 077 while the settings file and its directory
// are made, so neither is ever open to others.
class PrivateUmask {
public:
    PrivateUmask() : saved(::umask(077)) {}
    ~PrivateUmask() { ::umask(saved); }
    PrivateUmask(const PrivateUmask&) = delete;
    PrivateUmask& operator=(const PrivateUmask&) = delete;

private:
    mode_t saved;
};

}  // namespace

std::string componentSettingsPath()
{
    return get_home_dir() + "/" + COMPONENT_SETTINGS_FILE;
}

void writeComponentSettingsFile(const std::string& content, const std::function<void()>& beforeRename)
{
    PrivateUmask mask;
    std::string path = componentSettingsPath();
    std::string dir = fileops::dirname(path);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw systemError("Failed to create the directory ", dir, errno);
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw error(ERR_SYSTEM, 1, 1, 2) << "path " << dir << " exists, but it is not directory";

    std::string temp = path + ".XXXXXX";
    int fd = ::mkstemp(&temp[0]);
    if (fd < 0)
        throw systemError("Unable to create the file ", temp, errno);
    // mkstemp gives 0600 already; stated here so that no umask or libc
    // default can widen it.
    bool ok = ::fchmod(fd, 0600) == 0;
    const char* data = content.data();
    size_t left = content.size();
    while (ok && left) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    int err = errno;
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        err = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && beforeRename)
        beforeRename();
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        throw systemError("Unable to write the file ", path, err);
    }
}

