#ifndef INSTALL_ZYPPERCONFIGURATOR_H
#define INSTALL_ZYPPERCONFIGURATOR_H

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "install/InstallConstants.h"
#include "install/SystemSpecificConfigurator.h"

class Package;
class Repository;
class SourceManager;

// Where the zypper configurator looks and writes; tests point it elsewhere.
struct ZypperPaths {
    std::string program = ZYPPER_PROGRAM;
    std::string vendorFile = ZYPPER_VENDOR_FILE;
    std::string repoRecord = ZYPPER_REPO_RECORD;
    std::string credentialsDirectory = ZYPPER_CREDENTIALS_DIRECTORY;
};

// One product package directory as zypper gets it.
struct ZypperRepoSource {
    std::string id;   // release id, "-", kind word
    std::string url;  // with credentials, never logged as it is
    bool gpgCheck = false;
    std::string gpgKey;
};

// The zypper kind of configurator for SuSE: the product's package
// directories (not their updates) become rpm-md repositories for the run,
// their signing keys go into the rpm keyring first, zypper info answers
// which versions they offer, and restore unregisters them again. Only the
// repositories registered by this installer are ever touched: a note lists
// them while they are registered, so the next run removes what a killed
// run left.
class ZypperConfigurator : public SystemSpecificConfigurator {
public:
    typedef std::function<std::vector<ZypperRepoSource>()> SourceReader;

    // One registered repository; the constructor registers it (a failed
    // addrepo is retried once after a removerepo), the destructor leaves
    // zypper as it is.
    class Repo {
    public:
        Repo(const std::string& id, const std::string& url, bool gpgCheck);
        const std::string& getId() const { return id; }

    private:
        std::string id;
    };

    // sourceLocation is not used by any zypper step.
    ZypperConfigurator(const std::string& sourceLocation, SourceManager* sourceManager, Repository* repository,
                       const ZypperPaths& paths = ZypperPaths());
    ~ZypperConfigurator() override;

    // Refuses a system without the zypper program or with an installed
    // zypper older than 0.11.6.
    void checkZypperUsable();

    void reconfigure() override;
    void prepareAvailablePackagesList(std::vector<std::string>::const_iterator first,
                                      std::vector<std::string>::const_iterator last) override;
    Installer* createInstaller(ComponentManager* componentManager) override;
    bool skipsDowngradeCheck() const override;

    // Unregisters one repository; a failed zypper call is ignored.
    void removeRepo(const Repo& repo);

    const std::vector<std::shared_ptr<Repo> >& getRepos() const { return repos; }
    Repository* getRepository() const { return repository; }
    // Where the product sources come from; the source manager by default.
    void setSourceReader(const SourceReader& reader) { readSources = reader; }

protected:
    Package* doGetAvailablePackage(const std::string& name) override;
    void doConfigureSystem() override;
    void doRestoreSystem() override;

private:
    void writeVendorFile();
    void importKeys(const std::vector<ZypperRepoSource>& sources);
    void synchronizeRepos(const std::vector<ZypperRepoSource>& sources);
    // Unregisters what the note names, left by a run that did not restore.
    void removeRecordedRepos();
    // The note names the registered repositories and `pending`, about to be.
    void writeRepoRecord(const std::string& pending = std::string());
    // The URL zypper gets: a login moves into a private credentials file.
    std::string registeredUrl(const ZypperRepoSource& source) const;
    // Unregisters by id and removes the id's credentials file.
    void unregister(const std::string& id);
    std::string credentialsFileName(const std::string& id) const;
    std::string infoCommand() const;

    SourceManager* sourceManager;
    Repository* repository;
    ZypperPaths paths;
    SourceReader readSources;
    std::vector<std::shared_ptr<Repo> > repos;
    std::map<std::string, Package*> packageCache;
};

// The repositories of the source manager's product package sources.
std::vector<ZypperRepoSource> zypperRepoSources(SourceManager* sourceManager);

// A catalog value as one shell word of a zypper command line; a value
// holding a control character is refused (class 1): zypper would read it
// as two values or a broken one.
std::string zypperWord(const std::string& value, const char* what);

// The (name, version) pairs of "zypper info" output lines, in output
// order; a name without a version line gets an empty version.
std::vector<std::pair<std::string, std::string> > parseZypperInfo(const std::vector<std::string>& lines);

#endif
