/*
 * Decides whether a component is up to date, upgradable, installable or in error by comparing the
 * installed packages with what the repository and the build offer. checkInstalled drives the work:
 * checkKeypackages judges the key package sets, the build's own packages then confirm or replace
 * that verdict, and the result is written into the component and reported to its release. The
 * flags and records start blank in the constructor and are not reset between calls, so one checker
 * serves one checkInstalled call.
 */
#include "components/ComponentStatusChecker.h"

#include <algorithm>
#include <cstring>

#include "catalog/Build.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "common/StringPool.h"
#include "common/error.h"
#include "components/QmComponent.h"
#include "packages/Repository.h"
#include "packages/Version.h"

namespace {

// A record's version as the component keeps it: empty for none.
std::string versionText(const Version* version)
{
    return version && !version->version.empty() ? version->toString() : std::string();
}

// The printed form of a record's version in the log.
struct Printed {
    const Version* version;
};

Log::stream& operator<<(Log::stream& out, const Printed& p)
{
    if (p.version)
        out << *p.version;
    return out;
}

} // namespace

void ComponentStatusChecker::Record::update(const Package* package)
{
    if (!package)
        return;
    // Time and version advance separately: after a package of time 200 and version 1.0 and one of
    // time 100 and version 2.0, the record holds 200 and 2.0.
    if (buildTime < static_cast<int32_t>(package->buildTime))
        buildTime = static_cast<int32_t>(package->buildTime);
    const Version* v = package->getVersion();
    if (v && (!version || *version < *v))
        version = v;
}

ComponentStatusChecker::ComponentStatusChecker(QmComponent* component_, Repository* repository_,
                                               SystemPackages* configurator_)
    : component(component_),
      repository(repository_),
      configurator(configurator_),
      latest(false),
      installed(false),
      available(false)
{
}

// Key names and build package names both pass through packageBaseName here, so the two are looked
// up in the same form.
const Package* ComponentStatusChecker::systemPackage(const std::string& name) const
{
    return repository->findSystemPackage(StringPool::intern(packageBaseName(name)));
}

// Compares the text, not the pointers. The missed packages are not in the list yet, as
// checkInstalled appends them later.
bool ComponentStatusChecker::isBuildPackageName(const char* name) const
{
    for (const Package* p : component->packages)
        if (std::strcmp(p->name, name) == 0)
            return true;
    return false;
}

// Treats the key package sets as alternatives, tried in order. The first set that is installed and
// current ends the search; otherwise installed and available become true if some set satisfied
// them, and latest stays false. The records collect from failed sets too.
void ComponentStatusChecker::checkKeypackages()
{
    const bool freeBsd = component->build->os_vendor == "FreeBSD";
    for (const Component::KeyPackages& set : component->keyPackages) {
        bool installedMatch = true, latestMatch = true;
        std::vector<std::string> names(set.nokeypackages.begin(), set.nokeypackages.end());
        Log::stream(3, true) << " test negative keypackages set: " << names;
        for (const std::string& name : set.nokeypackages) {
            if (!installedMatch)
                break;
            if (const Package* s = systemPackage(name)) {
                Log::stream(3, true) << "  In system installed " << *s;
                // One installed package from the negative list rules the set out as installed but
                // not as available: with its key packages on offer, the component can still end in
                // MODE_INSTALL.
                installedMatch = latestMatch = false;
            } else {
                Log::stream(3, true) << "  Package " << packageBaseName(name) << " is not installed";
            }
        }

        names.assign(set.keypackages.begin(), set.keypackages.end());
        Log::stream(3, true) << " test positive keypackages set: " << names;
        bool availableMatch = true;
        for (const std::string& name : set.keypackages) {
            if (!installedMatch && !availableMatch)
                break;
            const Package* s = systemPackage(name);
            if (s) {
                Log::stream(3, true) << "  In system installed " << *s;
            } else {
                Log::stream(3, true) << "  Package " << packageBaseName(name) << " is not installed";
                installedMatch = latestMatch = false;
            }
            // On FreeBSD with a configurator, a key name without '/' is judged by its presence
            // alone: no newer version is sought and neither the records nor missedBasePackages
            // change.
            if (name.find('/') == std::string::npos && configurator && freeBsd)
                continue;
            const Package* a = component->findLatest(name, repository, configurator, true);
            if (a)
                Log::stream(3, true) << "  Following package is available: " << *a;
            else
                Log::stream(3, true) << "  New version of package " << name << " is not available.";
            installedRecord.update(s);
            availableRecord.update(a);
            // A key package neither installed nor on offer makes the set unavailable. An installed
            // one without an offer leaves availableMatch as it was.
            if (!s) {
                if (!a)
                    availableMatch = false;
                continue;
            }
            if (!isBuildPackageName(s->name)) {
                Log::stream(3, true) << "adding missed base package " << *s << " to component " << component->name
                                     << " " << component->description;
                missedBasePackages.push_back(s);
            }
            // Installed 1.0 against 1.1 on offer clears latestMatch alone, so the set still counts
            // as installed and leads towards MODE_UPGRADE.
            if (a && *s->getVersion() < *a->getVersion())
                latestMatch = false;
        }

        names.assign(set.keyprovides.begin(), set.keyprovides.end());
        Log::stream(3, true) << " test key provides set: " << names;
        bool failed = false;
        for (const std::string& name : set.keyprovides) {
            if (!availableMatch)
                break;
            const Package* p = repository->findNewestProvider(name);
            installedRecord.update(p);
            if (!p) {
                Log::stream(3, true) << "  No package installed in system provides " << name;
                failed = true;
                break;
            }
            if (p->type != Package::INSTALLED)
                throw internalError("QmComponent.cpp", 358);
            Log::stream(3, true) << "  In system installed " << *p;
            const Package* a = component->findLatest(p->name, repository, configurator, true);
            availableRecord.update(a);
            if (!a) {
                Log::stream(3, true) << "  New version of package " << *p << " that provides " << name
                                     << " is not available";
                availableMatch = false;
                break;
            }
            Log::stream(3, true) << "  Following package is available: " << *a;
            if (*p->getVersion() < *a->getVersion())
                latestMatch = false;
        }
        // Without a provider the set is neither installed nor available; latestMatch can stay as
        // it is because the test below needs installedMatch as well.
        if (failed)
            installedMatch = availableMatch = false;

        // This is the one place in the method where latest becomes true, and returning keeps a
        // later set from clearing it.
        if (installedMatch && latestMatch) {
            available = available || availableMatch;
            latest = installed = true;
            return;
        }
        available = available || availableMatch;
        installed = installed || installedMatch;
        latest = false;
    }
}

void ComponentStatusChecker::checkInstalled()
{
    const std::string fullName = component->getFullName();
    Log::stream(3, true) << "Check installation state for component " << fullName << ":";
    // A component already in MODE_ERROR keeps that mode and is not examined.
    if (component->installMode == QmComponent::MODE_ERROR)
        return;
    if (!component->keyPackages.empty())
        checkKeypackages();
    Log::stream(3, true) << " by keypackages:"
                         << " is_comp_available=" << available << ", is_comp_installed_latest=" << latest
                         << ", is_comp_installed=" << installed << ", avbl_time=" << availableRecord.buildTime
                         << ", inst_ver=" << Printed{installedRecord.version}
                         << ", avail_ver=" << Printed{availableRecord.version};

    // The build's packages decide when there are no key packages, and recheck a set found current
    // and available. In other cases the key package verdict stands.
    if (component->keyPackages.empty() || (available && latest)) {
        Log::stream(3, true) << " Iterate for build packages...";
        // Assumed until a package below disproves latest. With neither packages nor key packages,
        // the flags stay false and the mode becomes MODE_ERROR.
        if (!component->packages.empty())
            latest = available = true;
        for (const Package* b : component->packages) {
            availableRecord.update(b);
            const Package* s = systemPackage(b->name);
            installedRecord.update(s);
            if (s) {
                // With two build packages, one installed at the build's version and one absent,
                // installed is true and latest false, giving MODE_UPGRADE; with both absent and no
                // key packages it is MODE_INSTALL.
                installed = true;
                Log::stream(3, true) << "  Compare system " << *s << "\n      with build " << *b;
                if (*s->getVersion() < *b->getVersion())
                    latest = false;
                Log::stream(3, true) << "   currently is_comp_installed_latest=" << latest;
            } else {
                Log::stream(3, true) << "  Package " << b->name << " is not installed";
                latest = false;
            }
        }
    } else {
        // Only the time is raised; the available version remains the one the key packages gave.
        for (const Package* b : component->packages)
            availableRecord.buildTime = std::max(availableRecord.buildTime, static_cast<int32_t>(b->buildTime));
    }
    Log::stream(3, true) << " QmComponent: after build packages: inst_time=" << installedRecord.buildTime
                         << ", avbl_time=" << availableRecord.buildTime
                         << ", inst_ver=" << Printed{installedRecord.version}
                         << ", avail_ver=" << Printed{availableRecord.version};
    Log::stream(3, true) << " finally check installed: is_comp_installed_latest=" << latest
                         << ", is_comp_available=" << available << ", is_comp_installed=" << installed;

    // The order matters: latest outranks installed and installed outranks available, so a
    // component that is installed but old is an upgrade even if available is true too.
    int mode = latest ? QmComponent::MODE_UP2DATE
                      : installed ? QmComponent::MODE_UPGRADE : available ? QmComponent::MODE_INSTALL : QmComponent::MODE_ERROR;
    component->installMode = mode;
    // Appended after the loop over component->packages, which therefore does not compare them as
    // build packages.
    component->packages.insert(component->packages.end(), missedBasePackages.begin(), missedBasePackages.end());
    if (mode != QmComponent::MODE_ERROR) {
        component->availableBuildTime = availableRecord.buildTime;
        component->availableVersion = versionText(availableRecord.version);
    }
    // In MODE_INSTALL the installed fields are left alone, even if a failed key set put something
    // in installedRecord.
    if (mode == QmComponent::MODE_UPGRADE || mode == QmComponent::MODE_UP2DATE) {
        component->installedBuildTime = installedRecord.buildTime;
        component->installedVersion = versionText(installedRecord.version);
    }
    Log::stream(3, true) << "Component " << fullName << ": mode=" << mode;
    Log::stream(1, true) << "Component " << fullName << ": mode " << component->getInstallModeName() << ", "
                         << " installed_buildtime=" << component->installedBuildTime << ", "
                         << " available_buildtime=" << component->availableBuildTime;
    std::shared_ptr<Release> release = component->build->getRelease();
    if (release && mode == QmComponent::MODE_UPGRADE)
        release->markComponentUpgradeAvailable();
    else if (release && mode == QmComponent::MODE_INSTALL)
        release->addNotInstalledComponent(component->name);
}
