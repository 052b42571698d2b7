/*
 * Gives the run settings their storage and defaults, and decides whether packages of a source must
 * be signed.
 */
#include "install/InstallSettings.h"

#include "components/SourceTarvo.h"

bool InstallSettings::debug = false;
bool InstallSettings::upgradeSystemPackages = false;
bool InstallSettings::forceRemovePackagesTree = false;
bool InstallSettings::disableMajorUpdates = false;
bool InstallSettings::skipGpgCheck = false;
int InstallSettings::downloadRetryCount = 3;
std::string InstallSettings::targetDir;
std::vector<std::string> InstallSettings::holdPackages;
// A product build directory whose build information file turns gpgcheck on.
std::function<bool(const Source*)> InstallSettings::sourceChecksSignatures = [](const Source* source) {
    // The cast gives null for a null source and for other kinds of source, so both count as not
    // asking for the check.
    const SourceTarvo* product = dynamic_cast<const SourceTarvo*>(source);
    return product && product->getGpgCheck() != 0;
};

std::function<std::string(const Source*)> InstallSettings::sourceSigningKey = [](const Source* source) {
    const SourceTarvo* product = dynamic_cast<const SourceTarvo*>(source);
    return product ? product->getGpgKey() : std::string();
};

bool InstallSettings::signatureRequired(const Source* source)
{
    // The skip switch overrides whatever the source asks for. The function is tested before it is
    // called, because calling an empty std::function throws.
    return !skipGpgCheck && source && sourceChecksSignatures && sourceChecksSignatures(source);
}
