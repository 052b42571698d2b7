#include "install/InstallSettings.h"

bool InstallSettings::debug = false;
bool InstallSettings::upgradeSystemPackages = false;
bool InstallSettings::forceRemovePackagesTree = false;
bool InstallSettings::disableMajorUpdates = false;
bool InstallSettings::skipGpgCheck = false;
std::function<bool(const Source*)> InstallSettings::sourceChecksSignatures;

bool InstallSettings::signatureRequired(const Source* source)
{
    return !skipGpgCheck && source && sourceChecksSignatures && sourceChecksSignatures(source);
}
