/*
 * Reads from a catalog element which program version it requires and raises NeedSelfUpgrade when
 * the running one is too old. The requirement is kept in static members, so it is still there for
 * whoever catches the exception. When the catalog names no binary, a default name is built from
 * the operating system's vendor, version and architecture.
 */
#include "catalog/RequiredVersion.h"

#include <sstream>
#include <vector>

#include <tinyxml.h>

#include "common/Constants.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/error.h"
#include "fetch/tinybind.h"
#include "messages/Messages.h"
#include "packages/Version.h"

const std::string RequiredVersion::ownVersion = PROGRAM_VERSION;
bool RequiredVersion::allowed = true;
std::string RequiredVersion::requiredVersion;
std::string RequiredVersion::binaryDirectory;
std::string RequiredVersion::binaryName;
std::string RequiredVersion::binaryMd5;

void RequiredVersion::check_required_QM_version(const TiXmlElement* element)
{
    Log::stream(3, true) << "DEBUG: SelfUpgrade::check_required_QM_version entry";
    try {
        // The required_installer child is consulted only when required_quillomat is absent.
        // Without either, values from an earlier element stay in place.
        const TiXmlElement* req = element->FirstChildElement("required_quillomat");
        if (!req)
            req = element->FirstChildElement("required_installer");
        if (!req)
            return;
        requiredVersion = tinybind::getAttributeOrEmpty(req, "version");
        if (requiredVersion.empty())
            return;
        binaryDirectory = tinybind::getAttributeOrEmpty(req, "binary_directory");
        if (binaryDirectory.empty())
            binaryDirectory = "Quintarel_Installer";
        binaryName = tinybind::getAttributeOrEmpty(req, "binary_name");
        if (binaryName.empty())
            binaryName = defaultBinaryName();
        binaryMd5 = tinybind::getAttributeOrEmpty(req, "md5");
        Log::stream(3, true) << "Current quillomat version '" << ownVersion << "', required = '"
                             << requiredVersion << "'";
        // Compared only after the directory, name and checksum are stored, because the throw ends
        // the reading and the self-upgrade needs them.
        if (Version(ownVersion) < Version(requiredVersion)) {
            if (allowed)
                throw NeedSelfUpgrade();
            Log::stream(1, true) << "Current quillomat version '" << ownVersion << "', required = '"
                                 << requiredVersion
                                 << "', but won't upgrade self due --disable-self-upgrade";
        }
        // NeedSelfUpgrade is not an error, so it passes this handler without the extra failure
        // line.
        Log::stream(3, true) << "DEBUG: SelfUpgrade::check_required_QM_version out";
    } catch (error& e) {
        e.newline() << Messages().getMessage("err_self_upgrade_failed");
        throw;
    }
}

std::string RequiredVersion::defaultBinaryName()
{
    return defaultBinaryName(Opsys::current());
}

// On Linux the version is shortened by vendor: Debian 10.4.1 becomes 10.4 and CentOS 7.9 becomes
// 7, while Debian 10.4 has too few parts to be cut. Other vendors and systems keep the full
// version.
std::string RequiredVersion::defaultBinaryName(const Opsys& system)
{
    std::string arch = system->arch;
    // The 32-bit x86 variants share one binary name.
    if (arch == "i486" || arch == "i586" || arch == "i686")
        arch = "i386";
    std::string version = system->version;
    if (system->name == "Linux") {
        std::vector<std::string> parts;
        std::istringstream in(version);
        for (std::string part; std::getline(in, part, '.');)
            parts.push_back(part);
        size_t keep = parts.size();
        const std::string& vendor = system->vendor;
        if ((vendor == "Debian" || vendor == "Ubuntu") && parts.size() >= 3)
            keep = 2;
        else if ((vendor == "RedHat" || vendor == "CentOS" || vendor == "CloudLinux") && parts.size() >= 2)
            keep = 1;
        if (keep != parts.size()) {
            version.clear();
            for (size_t i = 0; i < keep; ++i)
                version += (i ? "." : "") + parts[i];
        }
    }
    return "quintarel_installer_" + system->vendor + "_" + version + "_" + arch;
}
