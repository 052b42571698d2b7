#include "driver/LogSetup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <boost/filesystem.hpp>

#include "common/Log.h"
#include "common/error.h"
#include "common/fileops.h"
#include "driver/Options.h"
#include "messages/Text.h"

namespace fs = boost::filesystem;

namespace driver {

namespace {

std::string localTimeText(time_t start, const char* pattern)
{
    struct tm local;
    ::localtime_r(&start, &local);
    char buf[256];
    size_t n = std::strftime(buf, sizeof buf, pattern, &local);
    return std::string(buf, n);
}

// /tmp is often a tmpfs of its own, where a rename cannot reach the log
// directory: the file is then copied (never leaving a partial copy) and the
// original removed.
void moveNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS)
        throw error(ERR_SYSTEM, 1, 1, 2)
            << formatText("err_rename", {from, to, std::strerror(errno)});
    fileops::copy_file(from, to);
    fileops::remove(from);
}

}  // namespace

std::string logFileName(time_t start, bool separateLogs)
{
    return separateLogs ? localTimeText(start, SEPARATE_LOG_FILE_PATTERN) : LOG_FILE_NAME;
}

void setupLogFile(time_t start)
{
    const Options& options = Options::instance();
    setupLogFile(start, options.separateLogs, options.truncateLog);
}

void setupLogFile(time_t start, bool separateLogs, bool truncateLog, const std::string& directory,
                  const std::string& compatDirectory)
{
    if (!Log::get_path().empty())
        return;
    if (!fileops::is_directory(directory)) {
        try {
            fileops::create_directory(directory);
        } catch (error&) {
            throw error(ERR_USER, 1, 1, 3) << "Unable to create directory: " << directory;
        }
        if (!fileops::is_directory(directory))
            throw error(ERR_USER, 1, 1, 3) << "Unable to create directory: " << directory;
    }
    ::chmod(directory.c_str(), 0700);

    std::string name = logFileName(start, separateLogs);
    std::string logPath = directory + "/" + name;
    std::string compatPath = compatDirectory + "/" + name;

    // A log file an earlier version wrote straight into the compatibility
    // directory is kept in the log directory, never overwriting a log there.
    fs::file_status compat = fs::symlink_status(compatPath);
    if (fs::is_regular_file(compat)) {
        std::string destination = logPath;
        if (fs::exists(fs::symlink_status(logPath)))
            destination = logPath + localTimeText(start, ".backup_%F_%H%M%S") +
                          fs::unique_path(".%%%%%%%%").string();
        moveNoReplace(compatPath, destination);
    }

    if (!fileops::exists(compatPath)) {
        if (::symlink(logPath.c_str(), compatPath.c_str()) != 0)
            Log::stream(0, true) << "Unable to create compatibility symlink in /tmp for : " << logPath;
    }

    Log::open(logPath, truncateLog);
}

}  // namespace driver
