#ifndef PACKAGES_SOURCESYSRPM_H
#define PACKAGES_SOURCESYSRPM_H

#include <cstdio>
#include <string>

#include "common/Constants.h"
#include "packages/Source.h"

// The installed packages of an RPM system, as the rpm tool lists them. The
// brief read streams rpm's output into the repository; the full read goes
// through the system-package cache file.
class SourceSysRPM : public Source {
public:
    // rpmCommand is how rpm is started ("rpm --dbpath DIR" for a private
    // database); cacheFile where the full read keeps rpm's records.
    explicit SourceSysRPM(Repository* repository, const std::string& rpmCommand = RPM_COMMAND,
                          const std::string& cacheFile = SYSTEM_PACKAGES_CACHE_PATH);
    ~SourceSysRPM() override;

    void readBrief() override;
    void readFull() override;

    // The version (no epoch, no release) of the one installed package of
    // that name; empty when none or several are installed. Never throws.
    std::string getPkgVersionFromSystemDirectly(const std::string& name);

    // The query command lines.
    std::string briefQuery() const;
    std::string fullQuery() const;

    // Opens the cache file for reading only when it is a regular file owned
    // by root (not a link); null otherwise, with errno set.
    static FILE* openTrustedCache(const std::string& path);

private:
    std::string rpmCommand;
    std::string cacheFile;

    // Replaces whatever is at the cache path by a fresh file of rpm's full
    // records, written by this process.
    void writeCacheFile();
};

#endif
