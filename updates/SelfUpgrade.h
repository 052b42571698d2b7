#ifndef UPDATES_SELFUPGRADE_H
#define UPDATES_SELFUPGRADE_H

#include <string>
#include <vector>

#include "catalog/RequiredVersion.h"
#include "fetch/Downloader.h"
#include "common/Constants.h"
#include "common/checked_pointer.h"

class TiXmlElement;
class Opsys;
class SourceUrl;
class BuildManager;

// Replacing the running program with a newer published version of itself,
// the one the catalog asks for. Static state only.
class SelfUpgrade : public RequiredVersion {
public:
    // Fetches the required version of the program into the cache directory,
    // checks its digest (the catalog's, else the server's ".md5sum") and its
    // version and makes it executable; returns only when it is ready to run.
    static void downloadNewVersion(const SourceUrl& source);
    static void downloadNewVersion(const SourceUrl& source, const std::string& cache_dir);

    // The arguments the process was started with, program path first; the
    // driver saves them before anything reads them.
    static std::vector<std::string> programArguments;
    // The same without any --proxy-password and its value: what a restart
    // passes on. The driver fills it beside programArguments.
    static std::vector<std::string> restartArguments;
    // The proxy password a restarted program receives in QM_PROXY_PASSWORD
    // (never on its command line); empty: none is handed over.
    static std::string handoverPassword;
    // Renders an argument list for the log with every password value
    // masked; the driver installs the option parser's rules. Unset, only
    // the number of arguments is logged.
    static std::string (*maskArguments)(const std::vector<std::string>& args);

    // At start: executes a newer copy of the program found in the cache in
    // place of this process, or removes a cached copy that is not newer.
    // Returns whenever the cache is not used.
    static void switchToCachedVersion(const std::string& cache_dir = SELF_UPGRADE_CACHE_DIR);

    // The restart arguments of an interactive run ("textUI" or "webUI"):
    // the started arguments, then the source, target, proxy and selected
    // releases of the run, no browser, and the mode. A proxy password goes
    // to handoverPassword, never into the list.
    static std::vector<std::string> get_arguments_with_state(const char* mode, const SourceUrl& source,
                                                             const std::string& target,
                                                             const Downloader::Proxy& proxy,
                                                             checked_autoclean_pointer<BuildManager>& buildManager);

    // What the wizard and the web interface do once the new program is in
    // the cache: restart into it with the state of the run. The wizard
    // calls downloadNewVersion(source) first; the web interface's
    // background job has done it.
    [[noreturn]] static void restartWithState(const char* mode, const SourceUrl& source, const std::string& target,
                                              const Downloader::Proxy& proxy,
                                              checked_autoclean_pointer<BuildManager>& buildManager);

    // Executes the cached program with args (args[0] is replaced by its
    // path) and handoverPassword in its environment; raises an error that
    // gives the reason when it cannot, and never returns.
    [[noreturn]] static void restart(std::vector<std::string> args,
                                     const std::string& cache_dir = SELF_UPGRADE_CACHE_DIR);

    // The cache directory with a final '/', created with mode 0700 when
    // missing.
    static std::string cacheDirectory(const std::string& dir = SELF_UPGRADE_CACHE_DIR);
    // Whether a cache entry (the directory or a file in it) may hold a
    // program that root runs: owned by the effective user, not writable by
    // group or others, and of the expected kind. Logs why not.
    static bool isTrustedCacheEntry(const std::string& path, bool directory);
    // The version a program file reports, or "" when it cannot tell.
    static std::string versionOfBinary(const std::string& path);
    // The first word of an ".md5sum" file; error "err_self_upgrade_no_md5sum"
    // when the file cannot be read or holds no word.
    static std::string readMd5sumFile(const std::string& path);
};

#endif
