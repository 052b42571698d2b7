#include "driver/OptionsIni.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "catalog/SourceUrl.h"
#include "common/Environment.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "driver/Options.h"
#include "driver/RcFile.h"
#include "messages/Messages.h"
#include "packages/Component.h"

const char* const COMPONENT_SETTINGS_FILE = ".quillomat/options.ini";

namespace {

std::string catalogText(const char* id)
{
    return Messages().getMessage(id);
}

bool isBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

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

void writeComponentSettingsFile(const std::string& content)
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
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        throw systemError("Unable to write the file ", path, err);
    }
}

void Options::readComponentSettings()
{
    std::string path = componentSettingsPath();
    if (!fileops::exists(path))
        return;
    Log::stream(2, true) << "Read component settings from " << path;
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in) {
        Log::stream(1, true) << "ERROR: "
                             << formatMessage(catalogText("err_fileread2"),
                                              {path, std::strerror(errno)});
        return;
    }
    std::string product;
    for (;;) {
        int c = in.get();
        if (c == EOF)
            break;
        if (isBlank(c))
            continue;
        if (c == '#') {
            // A comment line; dropped here so that a section line after it is
            // still seen as one.
            std::string rest;
            std::getline(in, rest);
            continue;
        }
        if (c == '[') {
            std::string id;
            if (!std::getline(in, id, ']'))
                break;
            if (in.eof())
                break;  // no "]" before the end: the partial id is dropped
            product = id;
            std::string rest;
            std::getline(in, rest);
            Log::stream(2, true) << "read options.ini: prod_id=" << product;
            continue;
        }
        in.unget();
        std::string name, value;
        if (!readRcLine(in, name, value, true, true))
            break;
        Log::stream(2, true) << "read options.ini: '" << name << "' = '" << PASSWORD_MASK << "'";
        if (product.empty())
            throw error(ERR_USER, 1, 1, 2) << catalogText("err_options_ini_section");
        componentSettings[product][name] = value;
    }
}

void Options::setComponentOption(const std::string& productId, const std::string& text)
{
    std::istringstream in(text);
    std::string name, value;
    if (readRcLine(in, name, value, false, true))
        componentSettings[productId.empty() ? DEFAULT_PRODUCT_ID : productId][name] = value;
}

void Options::addAdditionalSource(const std::string& text, bool passwordFromEnvironment)
{
    AdditionalSource entry;
    try {
        std::vector<std::string> values = splitCsvFields(text);
        if (values.size() != 3 && values.size() != 5)
            throw error() << catalogText("err_bad_src_nargs");
        entry.type = values[0];
        entry.priority = parseNumber(values[1]);
        entry.url = values[2];
        if (values.size() == 5) {
            entry.user = values[3];
            entry.password = values[4];
            if (entry.priority < 1 || entry.priority > 999)
                throw error() << catalogText("err_src_priority");
            if (passwordFromEnvironment && !values[4].empty()) {
                const char* password = std::getenv(values[4].c_str());
                if (!password)
                    throw error() << "Can't get password from environment variable " << values[4]
                                  << " - variable is not defined";
                entry.password = password;
            }
        }
    } catch (error& e) {
        // The rc file's form carries the password itself.
        std::string shown =
            maskUrlPassword(passwordFromEnvironment ? text : rcTraceValue("ADDITIONAL_SOURCE", text));
        e.classify(ERR_USER, 1, 1, 2) << formatMessage(catalogText("err_src_args"), {shown});
        throw;
    }
    for (AdditionalSource& known : additionalSources) {
        if (known.url == entry.url) {
            known = entry;
            return;
        }
    }
    additionalSources.push_back(entry);
}
