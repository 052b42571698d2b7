#ifndef DRIVER_CONFIGURATORCHOICE_H
#define DRIVER_CONFIGURATORCHOICE_H

#include <string>

#include "common/Constants.h"
#include "common/Opsys.h"

class ComponentManager;
class FileFetcher;
class Installer;
class Options;
class Repository;
class SourceManager;
class SystemSpecificConfigurator;

namespace driver {

// The package-system configurator for the running system, the loaded builds
// and the run settings, owned by the caller; null when the system's own
// package manager plays no part. Kinds this installer does not have end in
// an error naming the package manager.
SystemSpecificConfigurator* createSystemConfigurator(Repository* repository, const FileFetcher* fetcher,
                                                     const std::string& mainSource,
                                                     ComponentManager* componentManager,
                                                     SourceManager* sourceManager);
// The same for a given system and settings; the up2date registration is
// looked up at rhnSystemId.
SystemSpecificConfigurator* createSystemConfigurator(Repository* repository, const std::string& mainSource,
                                                     ComponentManager* componentManager,
                                                     SourceManager* sourceManager, const Opsys& system,
                                                     const Options& options,
                                                     const std::string& rhnSystemId = RHN_SYSTEMID_PATH);

// The configurator's check text, worked out once until the inputs of the
// choice change.
std::string checkConfigurationCached(SystemSpecificConfigurator* configurator);

// The back-end: the configurator's own, else the RPM one for a product
// whose base component holds RPM packages, else null. Owned by the caller.
Installer* makeInstaller(Repository* repository, ComponentManager* componentManager,
                         SystemSpecificConfigurator* configurator, SourceManager* sourceManager);

}  // namespace driver

#endif
