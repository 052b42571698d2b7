/*
 * Describes the packaging for one operating system and tracks which release it belongs to. A build
 * made for a release starts with a weak link to it; changeParent adds a strong one, and from then
 * on getRelease answers with that. The operating system fields serve both for matching a machine
 * and for the printed form.
 */
#include "catalog/Build.h"

#include "catalog/Release.h"
#include "common/Log.h"
#include "common/Opsys.h"

Build::Build(const std::shared_ptr<Release>& release, const std::string& os_name_,
             const std::string& os_vendor_, const std::string& os_version_,
             const std::string& os_arch_, const std::string& os_release_name_,
             const std::string& environment_, const std::string& config_,
             const std::string& deprecated_)
    : os_name(os_name_), os_vendor(os_vendor_), os_version(os_version_), os_arch(os_arch_),
      os_release_name(os_release_name_), environment(environment_), config(config_),
      deprecated(deprecated_ == "true"), owner(release)
{
}

std::shared_ptr<Release> Build::getRelease() const
{
    // Gives an empty pointer when the build was never attached and its owner is unset or already
    // destroyed.
    return attached ? attached : owner.lock();
}

bool Build::fitsOs(const Opsys& system) const
{
    Opsys pattern(os_name, os_vendor, os_version, os_arch, environment);
    return pattern.matches(system, false);
}

void Build::changeParent(const std::shared_ptr<Release>& release)
{
    std::shared_ptr<Release> old = getRelease();
    // An add-on build has no release before its first attachment, so there is no old parent to log
    // then.
    if (old)
        Log::stream(3, true) << "DEBUG: Build (addon?) " << *this << " change parent from " << *old
                             << " to " << *release;
    attached = release;
    owner = release;
}

std::ostream& operator<<(std::ostream& out, const Build& build)
{
    out << "build for " << build.os_name << ' ' << build.os_vendor << ' ' << build.os_version << ' '
        << build.os_arch;
    if (!build.environment.empty())
        out << " under " << build.environment;
    if (!build.config.empty())
        out << " (" << build.config << ")";
    return out;
}
