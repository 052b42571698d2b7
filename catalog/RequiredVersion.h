#ifndef CATALOG_REQUIREDVERSION_H
#define CATALOG_REQUIREDVERSION_H

#include <string>

class TiXmlElement;
class Opsys;

// The version of the installer a catalog file asks for. Static state only:
// the catalog readers fill it while they read, the self-upgrade reads it.
class RequiredVersion {
public:
    // Raised while reading the catalog when the program is too old for it;
    // not an `error`: the flow that catches it fetches the new program.
    class NeedSelfUpgrade {};

    // The own version, compared as a Version.
    static const std::string ownVersion;
    // The run setting selfUpgrade (--disable-self-upgrade clears it); the
    // driver sets it before any catalog is read.
    static bool allowed;

    // From the last required element read; requiredVersion empty: nothing
    // is required.
    static std::string requiredVersion;
    static std::string binaryDirectory;
    static std::string binaryName;
    static std::string binaryMd5;

    // Reads the element's required_quillomat (else required_installer)
    // child into the state; throws NeedSelfUpgrade when the own version is
    // lower and self-upgrade is allowed.
    static void check_required_QM_version(const TiXmlElement* element);

    // "quintarel_installer_VENDOR_VERSION_ARCH" for the running system.
    static std::string defaultBinaryName();
    static std::string defaultBinaryName(const Opsys& system);
};

#endif
