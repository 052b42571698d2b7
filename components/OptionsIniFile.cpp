#include "components/OptionsIniFile.h"

#include <sys/stat.h>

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

    // A run killed while it replaced the file left its temporary copy,
    // settings and all.
    fileops::remove_left_temporaries(path);
    fileops::ReplaceOptions options;
    options.beforeRename = beforeRename;
    try {
        fileops::replace_file(path, content, 0600, options);
    } catch (error& e) {
        throw error(ERR_SYSTEM, 1, 1, 2) << "Unable to write the file " << path << ": " << e.getText();
    }
}

