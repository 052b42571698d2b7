#ifndef INSTALL_EXTENSIONPACKAGESINSTALLER_H
#define INSTALL_EXTENSIONPACKAGESINSTALLER_H

#include <functional>
#include <memory>

#include "packages/Package.h"

class Repository;

// What the install run needs of the extension installer, which lives with
// the extension catalog above this subsystem: it installs its maker here.
class ExtensionPackagesInstaller {
public:
    typedef std::function<std::unique_ptr<ExtensionPackagesInstaller>(Repository*)> factory_t;

    virtual ~ExtensionPackagesInstaller() {}
    // Removes the extensions that the list's removers take away.
    virtual void removePackages(const cpkgs_t& packages) = 0;
    // Installs the list's extension-catalog packages that are not installed.
    virtual void installPackages(const cpkgs_t& packages) = 0;
    // Raises one error naming every extension that failed so far; the
    // install run calls it last, so one failure does not stop the others.
    virtual void reportFailures() = 0;

    // Null until the extension catalog sets it: the run then has no
    // extensions to handle.
    static factory_t factory;
};

#endif
