#include "install/SystemSpecificConfigurator.h"

#include <memory>
#include <mutex>
#include <vector>

#include "common/error.h"
#include "messages/Messages.h"
#include "packages/Package.h"

SystemSpecificConfigurator::SystemSpecificConfigurator() : configured(false), checkDone(false) {}

SystemSpecificConfigurator::~SystemSpecificConfigurator() {}

void SystemSpecificConfigurator::prepareAvailablePackagesList(std::vector<std::string>::const_iterator,
                                                              std::vector<std::string>::const_iterator)
{
}

void SystemSpecificConfigurator::configureSystem()
{
    if (configured)
        throw internalError("SystemSpecificConfigurator", 31);
    doConfigureSystem();
    configured = true;
}

std::string SystemSpecificConfigurator::checkConfiguration()
{
    if (!configured)
        throw internalError("SystemSpecificConfigurator", 45);
    if (!checkDone) {
        checkResult = doCheckConfiguration();
        checkDone = true;
    }
    return checkResult;
}

void SystemSpecificConfigurator::restoreSystem()
{
    if (configured)
        doRestoreSystem();
}

std::string SystemSpecificConfigurator::doCheckConfiguration()
{
    return std::string();
}

void SystemSpecificConfigurator::hook() {}

Package* SystemSpecificConfigurator::getAvailablePackage(const std::string& name)
{
    if (!configured)
        throw error(3, 1, 1, 3) << Messages().getMessage("err_sysconf_init");
    return doGetAvailablePackage(name);
}

bool SystemSpecificConfigurator::skipsDowngradeCheck() const
{
    return false;
}

Package* keepAptPackage(Package* package)
{
    static std::mutex mutex;  // lock order: a leaf
    static std::vector<std::unique_ptr<Package> > kept;
    std::lock_guard<std::mutex> lock(mutex);
    kept.emplace_back(package);
    return package;
}
