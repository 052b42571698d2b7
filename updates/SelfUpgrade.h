#ifndef UPDATES_SELFUPGRADE_H
#define UPDATES_SELFUPGRADE_H

#include <string>

class TiXmlElement;
class Opsys;
class SourceUrl;

// Replacing the running program with a newer published version of itself.
// Static state only: the catalog readers fill it, the download reads it.
class SelfUpgrade {
public:
    // Thrown by a reader when the catalog needs a newer program; not an
    // `error`: the flow that catches it fetches the new program.
    struct NeedSelfUpgrade {
    };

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

    // Fetches the required version of the program and its digest into the
    // cache directory, checks them and makes the program executable.
    static void downloadNewVersion(const SourceUrl& source);
};

#endif
