#ifndef CATALOG_SOURCEMANAGER_H
#define CATALOG_SOURCEMANAGER_H

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Build;
class FileFetcher;
class Repository;
class Source;

// One additional package source of the run settings (--add-source,
// ADD_SOURCE): "repodata", "repomd" or "directory".
struct AdditionalSource {
    std::string type;
    int32_t priority = 0;
    std::string url;
    std::string user;
    std::string password;
};

// Appends the text unless the list holds it already.
void addUnique(std::list<std::string>& list, const std::string& text);

// Keeps the package sources a run adds beyond the installed system (the
// product sources of each loaded build, the additional sources, the
// installed extensions), each registered with the run's repository, and the
// build-wide settings the build loader collects.
class SourceManager {
public:
    // What the APT configurator needs of one distribution source.
    struct AptSource {
        std::string apt_repository;
        std::string apt_source;
        std::string os_release_name;
        // The build's catalog directory, relative to the update source.
        std::string location;
    };
    typedef std::map<std::string, std::string> options_t;

    // Run settings, set by the driver: whether the builds' updates
    // directories are used (off with --disable-tarvo-sys-updates), and the
    // rc setting USE_YUM (0 no, 1 yes, 2 not set).
    static bool productSysUpdates;
    static unsigned useYum;

    explicit SourceManager(Repository* repository);
    ~SourceManager();
    SourceManager(const SourceManager&) = delete;
    SourceManager& operator=(const SourceManager&) = delete;

    // The distribution source of the build, then its updates and thirdparty
    // sources where its information file names them.
    void addBuildSources(const FileFetcher& fetcher, const std::shared_ptr<Build>& build);
    // Removes every product source of the build; the others keep their order.
    void dropBuildSources(const std::weak_ptr<Build>& build);
    // The operator's additional sources; repodata sources fetch into
    // cacheDir/<key of the URL>.
    void addAdditionalSources(const std::vector<AdditionalSource>& additional, const std::string& cacheDir);
    // The source of the installed extension-catalog packages, made by the caller.
    void addSystemExtensionSource(const std::shared_ptr<Source>& source);
    // The installed-packages source of an RPM system reads the system again.
    void reloadSystemRpmSource();
    // One record per distribution source, in order; an internal error when
    // there is none.
    std::list<AptSource> getAptSources() const;

    void setPortsArchive(const std::string& location, const std::string& version);
    void setPortOptions(const std::string& name, const options_t& options);
    void setOsTemplateName(const std::string& name);

    // What the configurators and the installer read.
    const std::list<std::shared_ptr<Source> >& getSources() const { return sources; }
    Repository* getRepository() const { return repository; }
    std::list<std::string>& getForceRemovePackages() { return d->forceRemovePackages; }
    const std::map<std::string, options_t>& getPortOptions() const { return d->portOptions; }
    const std::string& getPortsArchive() const { return portsArchive; }
    const std::string& getPortsArchiveVersion() const { return portsArchiveVersion; }

    // Read and written by the build loader: the yum source of the build
    // with the highest yum minimal version, and whether a build declares
    // repodata.
    std::string yumSource;
    std::string yumMinimalVersion;
    bool repodata;

private:
    struct Private {
        std::list<std::string> forceRemovePackages;
        std::map<std::string, options_t> portOptions;
        std::string osTemplateName;
    };

    Repository* repository;
    std::unique_ptr<Private> d;
    std::string portsArchive;
    std::string portsArchiveVersion;
    std::list<std::shared_ptr<Source> > sources;
};

#endif
