/*
 * Decides how one catalog release relates to the installed product and answers questions from that
 * decision. checkState finds the installed version through the product's key packages, and
 * checkStateFor turns it into a state and an update mode. isActual, isCurrentlyInstalled and the
 * methods built on them throw until that has run. The mark methods may then flag smaller updates
 * on an up-to-date release, which turns its mode name from "up2date" into "update".
 */
#include "catalog/Release.h"

#include <algorithm>

#include "common/Log.h"
#include "common/Opsys.h"
#include "common/StringPool.h"
#include "common/error.h"
#include "messages/SubstituteVariables.h"
#include "packages/Package.h"
#include "packages/Repository.h"

namespace {

// Returns the error unthrown so that callers can append their own text before throwing it.
error releaseError(const Release& r)
{
    error e(ERR_INTERNAL, 1, 1, 3);
    e << "release " << r.name;
    return e;
}

} // namespace

Release::Release(const std::shared_ptr<Product>& product_, const std::string& id_,
                 const std::string& name_, const std::string& version_,
                 const std::string& upgrade_allowed_from_, const std::string& minor_update_from_)
    : product(product_), id(id_), name(name_), version(version_),
      upgrade_allowed_from(upgrade_allowed_from_), minor_update_from(minor_update_from_)
{
}

// The pointer must not be null, since checkStateFor dereferences every build.
void Release::addBuild(const std::shared_ptr<Build>& build)
{
    builds.push_back(build);
}

// Looks only in this product's own list; a conflict declared by the other product alone is found
// by asking the other release.
bool Release::conflictsWith(const Release& other) const
{
    const std::vector<std::string>& ids = product->incompatible_with;
    return std::find(ids.begin(), ids.end(), other.product->id) != ids.end();
}

// Takes the first key package found on the system, in group order: with groups {a, b} and {c}, c
// counts only when a and b are both absent. An empty result means that the product is not
// installed.
std::string Release::calculate_current_release(Repository* repository) const
{
    if (!repository || !product || product->keypackages.empty() || product->keypackages[0].empty())
        throw INTERNAL_ERROR();
    for (const std::vector<std::string>& group : product->keypackages)
        for (const std::string& keyPackage : group)
            // Only what is on the system counts: after an installation the
            // repository also holds the offered packages of the same names.
            if (const Package* installed = repository->findSystemPackage(StringPool::intern(keyPackage)))
                return installed->getVersion()->getVersionString();
    return std::string();
}

void Release::checkState(Repository* repository)
{
    checkStateFor(calculate_current_release(repository), Opsys::current());
}

// Rejects the release on the first failed test, otherwise picks the update mode. The installed
// version is stored first because isCurrentlyInstalled reads it, even for rejected releases.
void Release::checkStateFor(const std::string& installedVersion, const Opsys& system)
{
    installed_version = installedVersion;
    if (!installed_version.empty()) {
        Version installed(installed_version);
        if (version < installed) {
            Log::stream(3, true) << "Release " << id << " too old: " << installed_version
                                 << " is installed.";
            state = RS_NOT_ACTUAL;
            return;
        }
        // The limit is inclusive: with upgrade_allowed_from 12.0, an installed 11.5 is rejected
        // and 12.0 passes.
        if (installed < upgrade_allowed_from) {
            Log::stream(2, true) << "Release " << id << " not fit because too new: "
                                 << "upgrade are allowed only begins from " << upgrade_allowed_from
                                 << " version";
            state = RS_NOT_ACTUAL;
            return;
        }
    }
    // One fitting build is enough; a release without builds is rejected here too.
    size_t fitting = std::count_if(builds.begin(), builds.end(),
                                   [&system](const std::shared_ptr<Build>& b) { return b->fitsOs(system); });
    if (fitting == 0) {
        Log::stream(2, true) << "Release " << id << " contains no any build for this OS";
        state = RS_NOT_ACTUAL;
        return;
    }
    Log::stream(2, true) << "Release " << id << " is actual";
    // Must be set before the chain below, because isCurrentlyInstalled throws while the state is
    // RS_NOT_CHECKED.
    state = RS_ACTUAL;
    if (installed_version.empty()) {
        update_mode = UM_INSTALL;
        Log::stream(2, true) << "Release " << id << " no previously installed";
    } else if (isCurrentlyInstalled()) {
        update_mode = UM_UP2DATE;
        Log::stream(2, true) << "Release " << id << " is currently installed";
    } else if (Version(installed_version) < minor_update_from) {
        update_mode = UM_UPGRADE;
        Log::stream(2, true) << "Release " << id << " is a major upgrade of the installed version "
                             << installed_version;
    } else {
        update_mode = UM_UPDATE;
        Log::stream(2, true) << "Release " << id << " is a minor upgrade of the installed version "
                             << installed_version;
    }
}

void Release::requireChecked() const
{
    if (state == RS_NOT_CHECKED)
        throw releaseError(*this) << " installation state not checked yet";
}

bool Release::isActual() const
{
    requireChecked();
    return state == RS_ACTUAL;
}

int Release::getUpdateMode() const
{
    // A rejected release keeps whatever update_mode it had before, so the mode is handed out only
    // for an actual one.
    if (!isActual())
        throw internalError("Release.cpp", 332);
    return update_mode;
}

// Can be true for a release that is not actual, for example when the installed version matches but
// no build fits the system.
bool Release::isCurrentlyInstalled() const
{
    requireChecked();
    return !installed_version.empty() && Version(installed_version) == version;
}

std::string Release::getUpdateModeName() const
{
    switch (update_mode) {
    case UM_NONE:
        throw releaseError(*this) << ": update mode is not calculated.";
    case UM_INSTALL:
        return "install";
    case UM_UPDATE:
        return "update";
    case UM_UPGRADE:
        return "upgrade";
    case UM_UP2DATE:
        return component_upgrade_available || micro_update_available ? "update" : "up2date";
    default:
        throw releaseError(*this) << ": update mode have invalid value: " << update_mode;
    }
}

// Merges minor and major upgrades into "upgrade"; other modes keep their mode name, so an
// up-to-date release with a flagged update still yields "update".
std::string Release::getActionName() const
{
    switch (update_mode) {
    case UM_INSTALL:
        return "install";
    case UM_UPDATE:
    case UM_UPGRADE:
        return "upgrade";
    default:
        return getUpdateModeName();
    }
}

int Release::getUpdateGrade() const
{
    // A component upgrade outranks a micro-update when both are flagged.
    if (component_upgrade_available)
        return 2;
    return micro_update_available ? 1 : 0;
}

void Release::markComponentUpgradeAvailable()
{
    // The mode is tested as well, since an installed release may have been rejected and never
    // reached UM_UP2DATE.
    if (isCurrentlyInstalled() && update_mode == UM_UP2DATE)
        component_upgrade_available = true;
}

void Release::markMicroUpdateAvailable()
{
    if (isCurrentlyInstalled() && update_mode == UM_UP2DATE)
        micro_update_available = true;
}

void Release::addNotInstalledComponent(const std::string& component)
{
    if (isCurrentlyInstalled())
        not_installed_components.push_back(component);
}

std::string Release::getDisplayTag() const
{
    if (isCurrentlyInstalled())
        return "currently installed";
    if (!display_tag.empty())
        return display_tag;
    return tags.join();
}

std::string Release::getCaution() const
{
    return isCurrentlyInstalled() ? std::string() : caution;
}

// An installed release is shown whatever its policy says. For others, the low four bits of
// hide_policy choose the front ends concerned: frontEnd 2 against policy bits 4 share no bit, so
// the release is visible. On a match, the remaining flags decide.
bool Release::isVisibleIn(int frontEnd, bool filtering) const
{
    if (isCurrentlyInstalled())
        return true;
    if ((frontEnd & 15 & hide_policy) == 0)
        return true;
    if ((hide_policy & HIDE_AUTOASSIGNED) && tags.empty())
        return false;
    if (!filtering && (hide_policy & HIDE_NONFILTERED))
        return false;
    if (filtering && (hide_policy & HIDE_FILTERED))
        return false;
    return true;
}

std::shared_ptr<Build> Release::SelectBestBuild(const Opsys& system) const
{
    Log::stream(3, true) << "Select best build of " << id << " for current OS";
    std::shared_ptr<Build> best = builds.getBestBuild(system);
    if (best)
        Log::stream(2, true) << "The SelectBestBuild function has selected the build " << best->config
                             << " for installation.";
    return best;
}

// Judges only the best build: if that one is deprecated the answer is false, even when another
// fitting build is not.
bool Release::hasNonDeprecatedBuild(const Opsys& system) const
{
    std::shared_ptr<Build> best = SelectBestBuild(system);
    return best && !best->deprecated;
}

std::ostream& operator<<(std::ostream& out, const Release& release)
{
    return out << (release.name.empty() ? release.id : release.name);
}

std::string Release::getDetailsUrl() const
{
    // Works on a copy, so the stored URL keeps its variables and each call substitutes them
    // afresh.
    std::string url = details_url;
    substituteVariables(url);
    return url;
}
