#include "updates/SelfUpgrade.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include <tinyxml.h>

#include "catalog/tinybind.h"
#include "common/CommandOutput.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/fileops.h"
#include "common/md5rep.h"
#include "common/Opsys.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "packages/Version.h"

const std::string SelfUpgrade::ownVersion = PROGRAM_VERSION;
bool SelfUpgrade::allowed = true;
std::string SelfUpgrade::requiredVersion;
std::string SelfUpgrade::binaryDirectory;
std::string SelfUpgrade::binaryName;
std::string SelfUpgrade::binaryMd5;
std::vector<std::string> SelfUpgrade::programArguments;
std::string (*SelfUpgrade::maskArguments)(const std::vector<std::string>&) = nullptr;

void SelfUpgrade::check_required_QM_version(const TiXmlElement* element)
{
    Log::stream(3, true) << "DEBUG: SelfUpgrade::check_required_QM_version entry";
    try {
        const TiXmlElement* req = element->FirstChildElement("required_quillomat");
        if (!req)
            req = element->FirstChildElement("required_installer");
        if (!req)
            return;
        requiredVersion = tinybind::getAttributeOrEmpty(req, "version");
        if (requiredVersion.empty())
            return;
        binaryDirectory = tinybind::getAttributeOrEmpty(req, "binary_directory");
        if (binaryDirectory.empty())
            binaryDirectory = "Quintarel_Installer";
        binaryName = tinybind::getAttributeOrEmpty(req, "binary_name");
        if (binaryName.empty())
            binaryName = defaultBinaryName();
        binaryMd5 = tinybind::getAttributeOrEmpty(req, "md5");
        Log::stream(3, true) << "Current quillomat version '" << ownVersion << "', required = '"
                             << requiredVersion << "'";
        if (Version(ownVersion) < Version(requiredVersion)) {
            if (allowed)
                throw NeedSelfUpgrade();
            Log::stream(1, true) << "Current quillomat version '" << ownVersion << "', required = '"
                                 << requiredVersion
                                 << "', but won't upgrade self due --disable-self-upgrade";
        }
        Log::stream(3, true) << "DEBUG: SelfUpgrade::check_required_QM_version out";
    } catch (error& e) {
        e.newline() << Messages().getMessage("err_self_upgrade_failed");
        throw;
    }
}

std::string SelfUpgrade::defaultBinaryName()
{
    return defaultBinaryName(Opsys::current());
}

std::string SelfUpgrade::defaultBinaryName(const Opsys& system)
{
    std::string arch = system->arch;
    if (arch == "i486" || arch == "i586" || arch == "i686")
        arch = "i386";
    std::string version = system->version;
    if (system->name == "Linux") {
        std::vector<std::string> parts;
        std::istringstream in(version);
        for (std::string part; std::getline(in, part, '.');)
            parts.push_back(part);
        size_t keep = parts.size();
        const std::string& vendor = system->vendor;
        if ((vendor == "Debian" || vendor == "Ubuntu") && parts.size() >= 3)
            keep = 2;
        else if ((vendor == "RedHat" || vendor == "CentOS" || vendor == "CloudLinux") && parts.size() >= 2)
            keep = 1;
        if (keep != parts.size()) {
            version.clear();
            for (size_t i = 0; i < keep; ++i)
                version += (i ? "." : "") + parts[i];
        }
    }
    return "quintarel_installer_" + system->vendor + "_" + version + "_" + arch;
}

void SelfUpgrade::downloadNewVersion(const SourceUrl&)
{
    throw INTERNAL_ERROR() << " Downloading a new version of the program is not available.";
}

std::string SelfUpgrade::cacheDirectory(const std::string& dir)
{
    if (!fileops::exists(dir)) {
        // 0700: only root may put a program there that the next start runs.
        mode_t old = ::umask(077);
        try {
            fileops::create_directory(dir);
        } catch (...) {
            ::umask(old);
            throw;
        }
        ::umask(old);
    }
    std::string path = dir;
    appendIfMissing(path, '/');
    return path;
}

std::string SelfUpgrade::versionOfBinary(const std::string& path)
{
    std::string line;
    try {
        line = getNonEmptyCommandOutput(shellQuote(path), "--print-version-of-this-binary");
    } catch (error&) {
        Log::stream(3, true) << "Warning: unable to get version from QM executable " << path;
        return std::string();
    }
    Log::stream(3, true) << "DEBUG: SelfUpgrade: version is " << line;
    return trim(line);
}

std::string SelfUpgrade::readMd5sumFile(const std::string& path)
{
    std::ifstream in(path.c_str());
    std::string word;
    if (!in || !(in >> word) || word.empty())
        throw error(1, 1, 1, 3) << Messages().getMessage("err_self_upgrade_no_md5sum");
    return word;
}

void SelfUpgrade::restart(std::vector<std::string> args, const std::string& cache_dir)
{
    Log::stream(0, true) << "Doing restart of Tarvo Installer...";
    std::string path = cacheDirectory(cache_dir) + defaultBinaryName();
    if (args.empty())
        args.push_back(path);
    else
        args[0] = path;
    {
        Log::stream rec(3, true);
        rec << "DEBUG: try to do execv with following args:";
        if (maskArguments)
            rec << " " << maskArguments(args);
        else
            rec << " (" << args.size() << " arguments)";
    }
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    int err = errno;
    std::cerr << "Can't re-run Quillomat: " << std::strerror(err) << std::endl;
    ::_exit(1);
}

void SelfUpgrade::switchToCachedVersion(const std::string& cache_dir)
{
    Log::stream(3, true) << "DEBUG: SelfUpgrade: current version QM is " << ownVersion;
    std::string dir;
    try {
        dir = cacheDirectory(cache_dir);
    } catch (error& e) {
        // Without a cache the start goes on with this program.
        Log::stream(2, true) << "DEBUG: SelfUpgrade: no cache directory: " << e.getText();
        return;
    }
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) {
        Log::stream(3, true) << "DEBUG: SelfUpgrade: unable to get status of cache directory.";
        return;
    }
    // Another user who can write there, or who owns the directory, could
    // plant the program the next start runs as root.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) || st.st_uid != ::geteuid()) {
        Log::stream(2, true) << "DEBUG: SelfUpgrade: cache directory is unsecure, avoid to using it.";
        return;
    }
    std::string cached = dir + defaultBinaryName();
    if (!programArguments.empty() && programArguments[0] == cached) {
        Log::stream(3, true) << "DEBUG: SelfUpgrade: already runing from cache.";
        return;
    }
    Log::stream(3, true) << "DEBUG: SelfUpgrade: search cached QM binary in " << cached;
    if (!fileops::exists(cached)) {
        Log::stream(3, true) << "DEBUG: SelfUpgrade: not exists, return ";
        return;
    }
    Log::stream(3, true) << "DEBUG: SelfUpgrade: exists, checking md5sum for it";
    if (!fileops::exists(cached + ".md5sum")) {
        Log::stream(3, true) << "DEBUG: SelfUpgrade: md5sum file is not exists, return ";
        return;
    }
    std::string expected = readMd5sumFile(cached + ".md5sum");
    std::string actual = md5FileHex(cached);
    if (actual.empty() || actual != expected) {
        Log::stream(2, true) << "SelfUpgrade: md5 missmatch, do not execute this file.";
        return;
    }
    std::string version = versionOfBinary(cached);
    Log::stream(3, true) << "DEBUG: SelfUpgrade: version QM in cache is " << version;
    if (version.empty())
        return;
    bool newer;
    try {
        newer = Version(ownVersion) < Version(version);
    } catch (...) {
        Log::stream(3, true) << "Warning: unable to execute version from QM self-upgrade cache.";
        return;
    }
    if (newer) {
        Log::stream(3, true) << "DEBUG: SelfUpgrade: in cache is more recent, switch to it";
        restart(programArguments, cache_dir);
    }
    Log::stream(3, true) << "DEBUG: SelfUpgrade: not execute from cache, clean it.";
    try {
        fileops::remove(cached);
    } catch (...) {
        Log::stream(3, true) << "Warning: unable to execute version from QM self-upgrade cache.";
    }
}
