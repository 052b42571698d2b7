#ifndef CATALOG_BUILD_H
#define CATALOG_BUILD_H

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "packages/ExamineEntry.h"

class Release;
class Package;
class BuildInfFile;
class Opsys;
namespace Bootstrapper {
class Action;
}

// The packaging of one release (or add-on) for one operating system.
class Build {
public:
    Build(const std::shared_ptr<Release>& release, const std::string& os_name,
          const std::string& os_vendor, const std::string& os_version, const std::string& os_arch,
          const std::string& os_release_name, const std::string& environment,
          const std::string& config, const std::string& deprecated);

    std::string os_name;
    std::string os_vendor;
    std::string os_version;
    std::string os_arch;
    std::string os_release_name;
    std::string parameters_file;
    std::string environment;
    // Build information file, relative to the update source.
    std::string config;
    // Catalog directory of the build's files.
    std::string dir;
    bool deprecated;
    std::vector<std::string> patches;
    bool uninstall_support = false;
    // Owned by the repository and the component loader respectively.
    std::vector<Package*> packages;
    std::vector<const Bootstrapper::Action*> actions;
    bool gpgcheck = false;
    std::string gpg_public_key;
    std::shared_ptr<BuildInfFile> build_info;
    // The build's own examinations, their prefix set by the loader.
    std::vector<ExamineEntry> examines;

    // The owning release; empty for an add-on build not attached yet.
    std::shared_ptr<Release> getRelease() const;

    template <typename Iterator>
    void setPackages(Iterator first, Iterator last, const std::vector<const Bootstrapper::Action*>& acts)
    {
        for (; first != last; ++first)
            packages.push_back(*first);
        actions = acts;
    }

    bool fitsOs(const Opsys& system) const;
    // Attaches the build (an add-on's) to a release; the release's own build
    // list is not changed.
    void changeParent(const std::shared_ptr<Release>& release);

private:
    // A release owns its builds, so its own builds point back weakly; a
    // release an add-on build was attached to is held, nothing owns it back.
    std::weak_ptr<Release> owner;
    std::shared_ptr<Release> attached;
};

// "build for NAME VENDOR VERSION ARCH[ under ENV][ (CONFIG)]"
std::ostream& operator<<(std::ostream& out, const Build& build);

#endif
