#ifndef INSTALL_YUMCONFIGURATOR_H
#define INSTALL_YUMCONFIGURATOR_H

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/Opsys.h"
#include "install/InstallConstants.h"
#include "install/SystemSpecificConfigurator.h"

class GpgKeyManager;
class Package;
class Repository;
class SourceManager;

// Where the yum configurator writes and what it runs; tests point it at a
// temporary tree and stand-in programs.
struct YumPaths {
    std::string repoFile = YUM_REPO_FILE;
    std::string scriptPath = YUM_SCRIPT_PATH;
    std::string yumProgram = YUM_PROGRAM;
    std::string infoCommand = YUM_INFO_COMMAND;
    std::string selfUpdateCommand = YUM_SELF_UPDATE_COMMAND;
};

// One product build directory as yum sees it.
struct YumProductSource {
    std::string id;
    char kind = 'b';
    bool gpgCheck = false;
    std::string gpgKey;
    std::string url;  // the first source URL, ending in "/"
    std::string subdir;
};

// A catalog value that would add or cut a line of a package manager's
// configuration file is refused (class repository).
void refuseControlCharacters(const std::string& what, const std::string& value);

// "dist", "updates", "thirdparty", or "unkn" for a kind of build directory.
const char* yumSourceKindName(char kind);
// The source id, "-", the kind name.
std::string yumRepositoryId(const YumProductSource& source);
// The URL and subdirectory; a local path gets "file://".
std::string yumBaseUrl(const YumProductSource& source);

// The text of the repository file: every repository disabled, gpgcheck on
// where the source asks for it unless skipGpgCheck. A repository id that
// comes again is written once, for its first source. `ids` receives the
// ids written. A value with a control character is refused.
std::string yumRepositoryFileText(const std::vector<YumProductSource>& sources, bool skipGpgCheck,
                                  std::set<std::string>& ids);

// What the check of the installation script reports for its wait status
// and its error output.
std::string yumCheckText(int waitStatus, const std::string& errors);

// One package "yum info" lists.
struct YumInfoEntry {
    std::string name;
    std::string version;
    std::string release;
    std::string epoch;
};
// The packages of "yum info" output, in the order listed.
std::vector<YumInfoEntry> parseYumInfo(const std::vector<std::string>& lines);
// epoch:version-release, each part only when given.
std::string yumVersionText(const std::string& version, const std::string& release, const std::string& epoch);

// The product build directories of the loaded builds that yum takes part
// in (updates directories do not), in source order.
std::vector<YumProductSource> yumProductSources(SourceManager* sources);

// The yum kind of configurator for CentOS, RedHat and CloudLinux: one
// repository file whose product repositories are all disabled and enabled
// per command, the installation script that carries out the transactions,
// and "yum info" asked what yum offers. Restore removes the repository file.
class YumConfigurator : public SystemSpecificConfigurator {
public:
    typedef std::function<std::vector<YumProductSource>()> SourceReader;
    typedef std::function<GpgKeyManager*()> KeyManagerMaker;
    typedef std::function<void(const std::string& location)> CatalogInstaller;

    YumConfigurator(const std::string& sourceLocation, SourceManager* sources, Repository* repository,
                    const YumPaths& paths = YumPaths());
    ~YumConfigurator() override;

    void reconfigure() override;
    void prepareAvailablePackagesList(std::vector<std::string>::const_iterator first,
                                      std::vector<std::string>::const_iterator last) override;
    Installer* createInstaller(ComponentManager* componentManager) override;
    bool skipsDowngradeCheck() const override;

    // The repository ids the last configuration wrote.
    const std::set<std::string>& getRepoIds() const { return repoIds; }
    const std::string& getScriptPath() const { return paths.scriptPath; }
    Repository* getRepository() const { return repository; }

    // Yum is there and recent enough for the script; updates it where the
    // system or the builds ask for a newer one.
    void checkYumUsable();
    void checkYumVersion();
    void updateYumWithYum();
    void ensureMinimalYum();
    // A whole installation run of the catalog's product "yum".
    void installYumFromCatalog(const std::string& location);

    // Test seams: the product sources (the source manager's by default),
    // the key importer (the running system's), the system (the running one)
    // and the installation of yum from a catalog.
    void setSourceReader(const SourceReader& reader) { readSources = reader; }
    void setKeyManagerMaker(const KeyManagerMaker& maker) { makeKeyManager = maker; }
    void setSystem(const Opsys& system) { this->system = system; }
    void setCatalogInstaller(const CatalogInstaller& installer) { installCatalog = installer; }

protected:
    Package* doGetAvailablePackage(const std::string& name) override;
    void doConfigureSystem() override;
    std::string doCheckConfiguration() override;
    void doRestoreSystem() override;

private:
    Package* makeYumInfoPackage(const YumInfoEntry& entry);
    // The installed version of yum, empty when it is not installed.
    std::string installedYumVersion();
    void writeConfiguration();
    void writeScript();

    std::string sourceLocation;
    SourceManager* sources;
    Repository* repository;
    YumPaths paths;
    std::set<std::string> repoIds;
    std::map<std::string, Package*> availablePackages;
    // Every package made from yum's answers lives as long as the configurator.
    std::vector<std::unique_ptr<Package> > made;
    SourceReader readSources;
    KeyManagerMaker makeKeyManager;
    Opsys system;
    CatalogInstaller installCatalog;
};

// The configurator's script status in the log (nothing for success).
void logYumScriptStatus(int waitStatus, const std::string& stage, const std::string& command,
                        const std::string& errors);

#endif
