#ifndef DRIVER_CATALOGSETUP_H
#define DRIVER_CATALOGSETUP_H

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/checked_pointer.h"

class BuildManager;
class ComponentManager;
class FileFetcher;
class Release;
class Repository;
class Source;
class SourceUrl;

namespace driver {

// The steps the three flows share: the installed-system reader, the catalog,
// the release choices of the options, installation types.

// Gives the repository its reader of the packages installed on this machine,
// chosen by the system's vendor ("Apple": none). With warnIfPresent a reader
// made earlier is kept and a warning logged.
void createSystemReader(Repository* repository, bool warnIfPresent);
// The process-wide installed-system reader; null before the first
// createSystemReader and on "Apple" systems.
Source* systemReader();
// Reads the installed packages of the repository again, when its reader is
// the process-wide one: an installation changed them.
void rereadSystemPackages(Repository* repository);

// Reads the catalog at `source` anew: the repository (made once, with its
// installed-system reader and brief package information) survives, fetcher
// and catalog are replaced; then the release filters of the options.
void loadCatalog(const SourceUrl& source, const std::string& targetDir,
                 checked_autoclean_pointer<Repository>& repository,
                 checked_autoclean_pointer<FileFetcher>& fetcher,
                 checked_autoclean_pointer<BuildManager>& catalog);

// Marks one release per product selected, as the release choices of the
// options ask, in their order.
void selectReleases(BuildManager* catalog);

// Selects every release that is installed, one per product.
void selectInstalledReleases(BuildManager* catalog);

// Products of the selected releases that are neither updates nor upgrades.
std::set<std::string> collectSelectedProductIds(const std::vector<std::shared_ptr<Release> >* releases);

// Requests installation of the components of the named installation type.
void selectInstallationType(ComponentManager* components, const std::string& typeName,
                            const std::string& productId);

// The web interface's error waiting to be shown: the pages at the moment of
// the error and its text (empty: none).
struct PendingError {
    std::vector<std::string> pages;
    std::string text;
};
void throwPendingError(const PendingError& pending);

}  // namespace driver

#endif
