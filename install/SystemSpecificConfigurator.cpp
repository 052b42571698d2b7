#include "install/SystemSpecificConfigurator.h"

SystemSpecificConfigurator::SystemSpecificConfigurator() : configured(false), checkDone(false) {}

SystemSpecificConfigurator::~SystemSpecificConfigurator() {}

void SystemSpecificConfigurator::prepareAvailablePackagesList(std::vector<std::string>::const_iterator,
                                                              std::vector<std::string>::const_iterator)
{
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

bool SystemSpecificConfigurator::skipsDowngradeCheck() const
{
    return false;
}
