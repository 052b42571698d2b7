#ifndef INSTALL_UP2DATECONFIGURATOR_H
#define INSTALL_UP2DATECONFIGURATOR_H

#include <functional>
#include <string>
#include <vector>

#include "common/Constants.h"
#include "common/Opsys.h"
#include "install/InstallConstants.h"
#include "install/SystemSpecificConfigurator.h"
#include "install/YumConfigurator.h"

class Repository;
class SourceManager;

// Where the up2date configurator writes and what it runs.
struct Up2datePaths {
    std::string sourcesFile = UP2DATE_SOURCES_FILE;
    std::string sourcesBackup = UP2DATE_SOURCES_BACKUP;
    std::string createdNote = UP2DATE_SOURCES_CREATED_NOTE;
    std::string scriptTemplate = UP2DATE_CONFIGURE_SCRIPT_TEMPLATE;
    std::string python = UP2DATE_PYTHON;
};

// The channel line of a product source: "dir" for a local update source,
// "yum" otherwise, the channel name ID-KIND-rpms and the address. A value
// with a control character is refused.
std::string up2dateChannelLine(const YumProductSource& source, const std::string& sourceLocation);

// The configurator of RedHat 4 and older systems registered with the
// RedHat Network: the product sources become channel lines of up2date's
// sources file, whose copy restore puts back, and a small script adjusts
// up2date's own configuration. It offers no package information.
class Up2dateConfigurator : public SystemSpecificConfigurator {
public:
    typedef std::function<std::vector<YumProductSource>()> SourceReader;

    // Puts back a copy an interrupted earlier run left.
    Up2dateConfigurator(const std::string& sourceLocation, SourceManager* sources, Repository* repository,
                        const Up2datePaths& paths = Up2datePaths());

    void reconfigure() override;
    Installer* createInstaller(ComponentManager* componentManager) override;

    void restoreSourcesFile();
    void runConfigureScript();
    // The configure script's command line for its file.
    std::string configureCommand(const std::string& scriptFile) const;

    void setSourceReader(const SourceReader& reader) { readSources = reader; }
    void setSystem(const Opsys& system) { this->system = system; }

protected:
    Package* doGetAvailablePackage(const std::string& name) override;
    void doConfigureSystem() override;
    void doRestoreSystem() override;

private:
    std::string sourceLocation;
    SourceManager* sources;
    Repository* repository;
    Up2datePaths paths;
    SourceReader readSources;
    Opsys system;
    // The run made the sources file: restore removes it again. Kept on
    // disk as well (paths.createdNote), written before the file is made.
    bool sourcesCreated;
};

namespace RHNChecker {
// Whether the system is a RedHat one registered with the RedHat Network
// (its system id file is there); never fails.
void check(bool& result, const Opsys& system = Opsys::current(),
           const std::string& systemIdFile = RHN_SYSTEMID_PATH);
}

// RedHat releases 4 and older ("el3", "el4"; "el10" is not one).
bool isRedHat(const Opsys& system = Opsys::current());

#endif
