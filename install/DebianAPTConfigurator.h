#ifndef INSTALL_DEBIANAPTCONFIGURATOR_H
#define INSTALL_DEBIANAPTCONFIGURATOR_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/Constants.h"
#include "common/Opsys.h"
#include "install/SystemSpecificConfigurator.h"

class ComponentManager;
class Package;
class Repository;
class SourceManager;

// Where the APT configurator writes; tests point it at a temporary tree.
struct AptPaths {
    std::string listDirectory = APT_LIST_DIRECTORY;
    std::string listFileName = APT_LIST_FILE_NAME;
    std::string mainList = APT_MAIN_LIST;
    std::string mainListBackup = APT_MAIN_LIST_BACKUP;
    std::string keyringDirectory = APT_KEYRING_DIRECTORY;
    std::string authDirectory = APT_AUTH_DIRECTORY;

    std::string listFile() const { return listDirectory + "/" + listFileName; }
    // The login file: the list file's name with ".conf" for ".list".
    std::string authFile() const;
    // Keyrings of this configurator start with this: the list file's name
    // without ".list", then "-".
    std::string keyringPrefix() const;
};

// One distribution source of a product build as APT needs it.
struct AptProductSource {
    std::string apt_repository;
    std::string apt_source;
    // The build's directory relative to the update source.
    std::string directory;
    std::string releaseId;
    // The release as the operator knows it ("Tarvo 18.0"); may be empty.
    std::string releaseName;
    bool gpgCheck = false;
    // The armored public key the build's packages are signed with.
    std::string gpgKey;
};

// The APT kind of configurator for Debian and Ubuntu: one list file with a
// "deb" line per product source, each product source tied to a keyring of
// its own (or marked trusted when it is not signed), the proxy in the
// environment, i386 on newer x86_64 releases, the package index refreshed,
// the system's own release source checked, and apt-cache asked what it
// offers. Restore removes the list file, the login file and the keyrings;
// a list file that stays keeps its keyrings.
class DebianAPTConfigurator : public SystemSpecificConfigurator {
public:
    typedef std::function<std::vector<AptProductSource>()> SourceReader;

    DebianAPTConfigurator(const std::string& sourceLocation, ComponentManager* componentManager,
                          SourceManager* sourceManager, Repository* repository,
                          const AptPaths& paths = AptPaths());
    ~DebianAPTConfigurator() override;

    void reconfigure() override;
    void prepareAvailablePackagesList(std::vector<std::string>::const_iterator first,
                                      std::vector<std::string>::const_iterator last) override;
    Installer* createInstaller(ComponentManager* componentManager) override;
    bool skipsDowngradeCheck() const override;

    // The "deb" line of one product source, without its options.
    std::string getSourceLine(const std::string& apt_repository, const std::string& apt_source,
                              const std::string& productDirectory) const;

    bool cdromSourceSeen() const { return cdromSource; }
    bool allProductReposSigned() const { return allReposSigned; }
    Repository* getRepository() const { return repository; }

    // Where the product sources come from; the source manager by default.
    void setSourceReader(const SourceReader& reader) { readSources = reader; }

protected:
    Package* doGetAvailablePackage(const std::string& name) override;
    void doConfigureSystem() override;
    void doRestoreSystem() override;

    void setProxyVariable();
    void writeSourcesList();
    void restoreOldSourcesList();
    void checkSignedRepositories();
    void updatePackageIndex();
    void registerArchitecture(const std::string& architecture);
    void checkSourceForCurrentRelease();

private:
    // Removes a list file, login file and keyrings a killed run may have left.
    void removeStaleFiles();
    // Removes this run's keyrings; those that stay are kept for a retry.
    void removeKeyrings(RestoreFailures& failures);
    // The login file for the update source's credentials, when it has any.
    void writeAuthFile();
    // A product line's signed-by that another list contradicts for the
    // same repository makes APT drop every source: settled here first.
    void settleSignedBy(const std::string& line, std::string& signedBy, const std::string& key) const;

    SourceManager* sourceManager;
    bool apt_conf_d_used;
    // Without its credentials, which go to APT's login file only.
    std::string sourceLocation;
    std::string sourceUser;
    std::string sourcePassword;
    bool cdromSource;
    Repository* repository;
    bool allReposSigned;
    std::map<std::string, Package*> availableCache;
    AptPaths paths;
    SourceReader readSources;
    std::vector<std::string> keyrings;
};

// The "deb" line of a product source for an update source location (a URL
// or an absolute path, maybe ending in a catalog file's name) on a system
// of that vendor.
std::string aptSourceLine(const std::string& sourceLocation, const std::string& apt_repository,
                          const std::string& apt_source, const std::string& productDirectory,
                          const std::string& vendor);

// The list file's first line: what its lines are there for, each release
// once, in order (its id where it has no name).
std::string aptListHeadLine(const std::vector<AptProductSource>& sources);

// Whether the system gets the i386 architecture beside its own: x86_64
// systems of Debian 7 and Ubuntu 14 on.
bool registersI386(const Opsys& system);

// What "apt-cache policy NAME..." said of each name: the candidate
// package, or null for a name without one. A header qualified with an
// architecture ("name:i386:") also answers for the bare name.
std::map<std::string, Package*> parseAptCachePolicy(const std::vector<std::string>& lines);

// What "apt-cache policy" says of the release sources: whether one serves
// the release of the system, and the sections ("c=") of every release.
struct AptReleaseCheck {
    bool compatibleFound = false;
    bool cdromSeen = false;
    std::vector<std::string> sections;
};
AptReleaseCheck parseAptPolicyReleases(const std::vector<std::string>& lines, const Opsys& system);

// A repository as one entry of an APT source file lists it.
struct AptListedSource {
    std::string file;
    std::string uri;  // without credentials, ending in "/"
    std::string suite;
    bool hasSignedBy = false;
    std::string signedBy;
};

// The "deb" entries of a one-line list (".list") or a deb822 file
// (".sources"); a file that cannot be read gives none.
std::vector<AptListedSource> readAptSourceFile(const std::string& path);
// The entry of one "deb" line, or false for any other line.
bool parseAptSourceLine(const std::string& line, AptListedSource& entry);

// Replaces path with content through a temporary file in its directory,
// created with the given mode; a file that cannot be written is an error
// and leaves path as it was.
void replaceFileContents(const std::string& path, const std::string& content, unsigned mode);

#endif
