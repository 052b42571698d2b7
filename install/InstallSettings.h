#ifndef INSTALL_INSTALLSETTINGS_H
#define INSTALL_INSTALLSETTINGS_H

#include <functional>
#include <string>
#include <vector>

class Source;

// The run settings the installation engine reads, handed down by the driver
// from its options before a back-end runs.
struct InstallSettings {
    static bool debug;                    // --debug: "-v " on rpm command lines
    static bool upgradeSystemPackages;    // --upgrade-system-packages
    static bool forceRemovePackagesTree;  // --force-remove-packages-tree
    static bool disableMajorUpdates;      // --disable-major-updates
    static bool skipGpgCheck;             // --skip-gpg-check
    static int downloadRetryCount;        // download attempts (default 3)
    static std::string targetDir;         // where package files are downloaded
    static std::vector<std::string> holdPackages;  // --hold-package patterns
    // Whether a package source asks for package signatures to be checked:
    // by default a product build directory whose gpgcheck is on. Null, or
    // a null source: no check.
    static std::function<bool(const Source*)> sourceChecksSignatures;
    // The armored public key a package source's packages are signed
    // with, "" when it names none: by default a product build directory's
    // key from its build information file.
    static std::function<std::string(const Source*)> sourceSigningKey;

    // Whether a package of that source must carry a signature of a key
    // the package manager trusts.
    static bool signatureRequired(const Source* source);
};

#endif
