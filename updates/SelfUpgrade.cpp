/*
 * Fetches another copy of the installer into a cache directory and replaces the running process
 * with it. A download leaves two files there, the program and its MD5 digest, and a later start
 * checks both before it switches to the copy. Restarting rebuilds the command line from saved
 * arguments plus the current source, target, proxy and selected releases, while the proxy password
 * travels in the environment. The static argument lists and the password are shared between these
 * steps, so they must be filled before a restart.
 */
#include "messages/Text.h"
#include "updates/SelfUpgrade.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <tinyxml.h>

#include "catalog/BuildManager.h"
#include "fetch/FileFetcher.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "fetch/SourceUrl.h"
#include "fetch/tinybind.h"
#include "common/Environment.h"
#include "common/CommandOutput.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/fileops.h"
#include "common/md5rep.h"
#include "common/Opsys.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "packages/Version.h"

// Element 0 is the program path, which restart overwrites. When restartArguments is not empty, it
// is used in place of programArguments.
std::vector<std::string> SelfUpgrade::programArguments;
std::vector<std::string> SelfUpgrade::restartArguments;
std::string SelfUpgrade::handoverPassword;
// Turns arguments into loggable text; while it is null, restart logs only their number.
std::string (*SelfUpgrade::maskArguments)(const std::vector<std::string>&) = nullptr;

namespace {

const char* const PASSWORD_VARIABLE = "QM_PROXY_PASSWORD";

// A digest from the catalog or the server, in the form md5FileHex gives.
std::string checkedDigest(const std::string& given)
{
    // Lower case matters because callers compare the result with md5FileHex as plain text. An
    // empty digest fails the length test and gets the same message as a missing one.
    std::string digest = lowered(trim(given));
    bool hex = digest.size() == 32;
    for (char c : digest)
        hex = hex && std::isxdigit(static_cast<unsigned char>(c));
    if (!hex)
        throw error(1, 1, 1, 3) << Messages().getMessage("err_self_upgrade_no_md5sum");
    return digest;
}

// A local source leaves the program in the source directory: it is copied
// beside its cached place and checked again, so what runs is what matched.
void copyIntoCache(const std::string& from, const std::string& local, const std::string& digest)
{
    // The copy is checked under a temporary name, so a mismatch leaves the program already in the
    // cache untouched. A leftover from an interrupted run is removed first.
    std::string temporary = local + ".tmp";
    if (fileops::exists(temporary))
        fileops::remove(temporary);
    fileops::copy_file_data(from, temporary);
    if (md5FileHex(temporary) != digest) {
        fileops::remove(temporary);
        throw error(4, 1, 1, 2) << formatText("err_mk5check", {from});
    }
    if (fileops::exists(local))
        fileops::remove(local);
    fileops::rename(temporary, local);
}

}  // namespace

void SelfUpgrade::downloadNewVersion(const SourceUrl& source)
{
    downloadNewVersion(source, SELF_UPGRADE_CACHE_DIR);
}

void SelfUpgrade::downloadNewVersion(const SourceUrl& source, const std::string& cache_dir)
{
    Log::stream(0, true) << "Getting new version of Tarvo Installer...";
    try {
        std::string dir = cacheDirectory(cache_dir);
        // Checked before anything is fetched, since an existing directory is taken over with
        // whatever owner and mode it has.
        if (!isTrustedCacheEntry(dir, true))
            throw error(4, 2, 1, 3) << "The directory " << dir
                                    << " is not owned by root or is writable by others; no program is kept there.";
        // Both names become part of the source location and of file paths, so they are checked
        // before being joined.
        checkSourceRelativeName(binaryDirectory);
        checkSourceRelativeName(binaryName);
        std::string location = getDirName(source.str()) + binaryDirectory + "/";
        FileFetcher fetcher((SourceUrl(location)), dir);
        // A digest that is already known wins; otherwise it is read from the ".md5sum" file beside
        // the program at the source. The normalized value stays in binaryMd5, so a later call
        // starts from it.
        if (binaryMd5.empty())
            binaryMd5 = readMd5sumFile(fetcher.getFile(binaryName + ".md5sum", std::string()));
        binaryMd5 = checkedDigest(binaryMd5);

        std::string local = dir + defaultBinaryName();
        // A cached copy whose digest already matches is kept and the program is not fetched again.
        if (!fileops::exists(local) || md5FileHex(local) != binaryMd5) {
            std::string fetched = fetcher.getFile(binaryName, binaryMd5);
            if (isAbsolutePath(location)) {
                copyIntoCache(fetched, local, binaryMd5);
            } else if (fetched != local) {
                if (fileops::exists(local))
                    fileops::remove(local);
                fileops::rename(fetched, local);
            }
        }
        // Rewritten even for a copy already in place: a stale digest file
        // would keep the next start from using it.
        fileops::replace_file(local + ".md5sum", binaryMd5, 0600);
        // Has to come before the version query below, which executes the file. Mode 0500 also has
        // no group or other write bit, which the next start would refuse.
        if (::chmod(local.c_str(), 0500) != 0)
            throw error(4, 2, 1, 3) << "Unable to change permissions on fresh Tarvo Installer file.";

        // An equal version is enough: with 2.5 required, 2.5 passes and 2.4 raises the error. The
        // file is not removed from the cache in that case. Without a requirement the program is
        // not run here at all.
        if (!requiredVersion.empty()) {
            Version got(versionOfBinary(local));
            if (got < Version(requiredVersion))
                throw error(1, 1, 1, 3) << formatText("err_selfupg_avail_ver_too_low", {got.getVersionString()});
            Log::stream(3, true)
                << "DEBUG: SelfUpgrade: just downloaded version is satisfy requires from product's config";
        }
    } catch (error& e) {
        e.classify(1, 1, 1, 3) << formatText("err_unable_to_satisfy_version", {requiredVersion});
        throw;
    }
    Log::stream(0, true) << "Getting done, Tarvo Installer is ready to restart.";
}

// Builds the command line that lets the new process resume with the same choices. Besides
// returning it, the call stores the proxy password in handoverPassword for restart to pass on, so
// the password is not among the options added here.
std::vector<std::string> SelfUpgrade::get_arguments_with_state(const char* mode, const SourceUrl& source,
                                                               const std::string& target,
                                                               const Downloader::Proxy& proxy,
                                                               checked_autoclean_pointer<BuildManager>& buildManager)
{
    Log::stream(3, true) << "DEBUG: SelfUpgrade::get_arguments_with_state entry.";
    std::vector<std::string> args = restartArguments.empty() ? programArguments : restartArguments;
    args.insert(args.end(), {"--source", source.str(), "--target", target});
    if (!proxy.host.empty()) {
        args.insert(args.end(), {"--proxy-host", proxy.host});
        // The command line refuses a port out of range; the restarted copy
        // then takes its default instead of failing to start.
        if (proxy.port >= 1 && proxy.port <= 65535)
            args.insert(args.end(), {"--proxy-port", std::to_string(proxy.port)});
        if (!proxy.user.empty()) {
            args.insert(args.end(), {"--proxy-user", proxy.user});
            handoverPassword = proxy.password;
        }
    }
    // A null catalog simply adds no selection.
    if (BuildManager* catalog = buildManager.get()) {
        // The command line assumes the default product until a product id
        // is given, so its releases need none as long as they come first.
        bool productGiven = false;
        std::string lastProduct;
        for (const std::shared_ptr<Release>& release : catalog->getReleases()) {
            if (!release->selected)
                continue;
            const std::string id = release->product ? release->product->id : std::string();
            if (id.empty())
                throw INTERNAL_ERROR() << " a selected release without a product id";
            // A product id is written only when it changes. For selected releases r1 of the
            // default product, r2 and r3 of product x, then r4 of the default product, the options
            // are r1, product x, r2, r3, the default product id, r4. The id is needed before r4
            // because the earlier option is still in force.
            if (!(productGiven ? id == lastProduct : id == DEFAULT_PRODUCT_ID)) {
                args.insert(args.end(), {"--select-product-id", id});
                productGiven = true;
                lastProduct = id;
            }
            args.insert(args.end(), {"--select-release-id", release->id});
        }
    }
    args.insert(args.end(), {"--disable-browser", "--set-user-interaction-mode", mode});
    return args;
}

// Expects the program to be in the cache already. It does not return: either the process is
// replaced or an error is thrown.
void SelfUpgrade::restartWithState(const char* mode, const SourceUrl& source, const std::string& target,
                                   const Downloader::Proxy& proxy,
                                   checked_autoclean_pointer<BuildManager>& buildManager)
{
    restart(get_arguments_with_state(mode, source, target, proxy, buildManager));
}

std::string SelfUpgrade::cacheDirectory(const std::string& dir)
{
    if (!fileops::exists(dir)) {
        // 0700: only root may put a program there that the next start runs.
        mode_t old = ::umask(077);
        try {
            // The umask belongs to the whole process, so it is put back on both paths; otherwise
            // files created later would lose their group and other permissions.
            fileops::create_directory(dir);
        } catch (...) {
            ::umask(old);
            throw;
        }
        ::umask(old);
    }
    // Callers append file names directly, so the result ends in a slash.
    std::string path = dir;
    appendIfMissing(path, '/');
    return path;
}

// Runs the given file to ask for its version, so callers compare its digest first. Failure is
// reported as an empty string, not as an error. The path is quoted because it becomes part of a
// command.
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

// Takes only the first word, so the usual "digest  filename" line works as well as a bare digest.
// A missing, empty or blank file raises an error. The form of the word is not checked here.
std::string SelfUpgrade::readMd5sumFile(const std::string& path)
{
    std::ifstream in(path.c_str());
    std::string word;
    if (!in || !(in >> word) || word.empty())
        throw error(1, 1, 1, 3) << Messages().getMessage("err_self_upgrade_no_md5sum");
    return word;
}

bool SelfUpgrade::isTrustedCacheEntry(const std::string& path, bool directory)
{
    // For a file path, lstat describes a symbolic link itself, so a link fails the regular-file
    // test below.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        Log::stream(3, true) << "DEBUG: SelfUpgrade: unable to get status of " << path;
        return false;
    }
    // Another user who owns or can write the entry could plant the program
    // that the next start runs as root.
    bool kind = directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
    // The owner must be the effective user of this process. Mode 0755 passes, while 0775 is
    // refused for its group write bit.
    if (!kind || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        Log::stream(2, true) << "DEBUG: SelfUpgrade: " << path << " is unsecure, avoid to using it.";
        return false;
    }
    return true;
}

void SelfUpgrade::restart(std::vector<std::string> args, const std::string& cache_dir)
{
    Log::stream(0, true) << "Doing restart of Tarvo Installer...";
    std::string path = cacheDirectory(cache_dir) + defaultBinaryName();
    // The cached path becomes argument 0, the value switchToCachedVersion compares to notice that
    // it already runs from the cache.
    if (args.empty())
        args.push_back(path);
    else
        args[0] = path;
    {
        // The inner block ends the log record before execv, which runs no destructors when it
        // succeeds.
        Log::stream rec(3, true);
        rec << "DEBUG: try to do execv with following args:";
        if (maskArguments)
            rec << " " << maskArguments(args);
        else
            rec << " (" << args.size() << " arguments)";
    }
    // Without a password to hand over, the variable is removed, so the new process does not
    // inherit an old value.
    if (handoverPassword.empty())
        unsetEnv(PASSWORD_VARIABLE);
    else
        setEnv(PASSWORD_VARIABLE, handoverPassword);
    // These pointers lead into the strings of args, which must not change until execv. The list
    // has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    // Reached only when execv failed. errno is saved at once because later calls may change it,
    // and the password is taken out of the environment this process goes on with.
    int err = errno;
    unsetEnv(PASSWORD_VARIABLE);
    throw error(ERR_SYSTEM, 2, 1, 3) << "Can't re-run Quillomat: " << std::strerror(err);
}

// Returning means the start continues with the current program. The checks run from cheap to
// costly, and the cached file is executed only after its owner, mode and digest have passed. If
// the switch itself fails, the error from restart leaves this method.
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
    if (!isTrustedCacheEntry(dir, true))
        return;
    std::string cached = dir + defaultBinaryName();
    // Without this test the cached copy would examine itself, find itself no newer and delete its
    // own file.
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
    // The digest file must pass as well, since whoever can write it decides which program matches.
    if (!isTrustedCacheEntry(cached, false) || !isTrustedCacheEntry(cached + ".md5sum", false))
        return;
    std::string expected;
    try {
        expected = readMd5sumFile(cached + ".md5sum");
    } catch (error& e) {
        // An empty digest file is a missing digest: nothing is run from
        // the cache, and the start goes on.
        Log::stream(2, true) << "SelfUpgrade: " << e.getText();
        return;
    }
    std::string actual = md5FileHex(cached);
    // The stored digest may be in upper case, while the computed one is compared as it comes.
    if (actual.empty() || actual != lowered(expected)) {
        Log::stream(2, true) << "SelfUpgrade: md5 missmatch, do not execute this file.";
        return;
    }
    std::string version = versionOfBinary(cached);
    Log::stream(3, true) << "DEBUG: SelfUpgrade: version QM in cache is " << version;
    // An empty version means the query failed; the copy is then neither run nor removed.
    if (version.empty())
        return;
    bool newer;
    try {
        // Parsing either version may throw, which also leaves the cached file in place.
        newer = Version(ownVersion) < Version(version);
    } catch (...) {
        Log::stream(3, true) << "Warning: unable to execute version from QM self-upgrade cache.";
        return;
    }
    // With own version 3.2, a cached 3.3 is started, while a cached 3.2 or 3.1 falls through to
    // removal.
    if (newer) {
        Log::stream(3, true) << "DEBUG: SelfUpgrade: in cache is more recent, switch to it";
        restart(restartArguments.empty() ? programArguments : restartArguments, cache_dir);
    }
    Log::stream(3, true) << "DEBUG: SelfUpgrade: not execute from cache, clean it.";
    // Only the program is deleted. Its digest file stays, but the next start already stops at the
    // missing program. A failed removal is logged and does not stop the start.
    try {
        fileops::remove(cached);
    } catch (...) {
        Log::stream(3, true) << "Warning: unable to execute version from QM self-upgrade cache.";
    }
}
