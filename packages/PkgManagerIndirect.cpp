/*
 * Works out what else must change once a package is to be installed: installed packages that would
 * lose a requirement or stand in conflict, and other architectures of the same package that must
 * move along. Each find method takes one necessary package, asks the repository for related
 * packages and acts on the installed ones. For a broken package, removal comes last, after gentler
 * solutions such as an upgrade or an obsoleter. Those solution calls answer true on success. A
 * removal that throws is logged with its context and the error passed on, which ends the search.
 * reportedSets holds back repeated warnings.
 */
#include <algorithm>
#include <set>

#include "common/error.h"
#include "packages/PkgManager.h"
#include "packages/PkgManagerSupport.h"
#include "packages/Repository.h"
#include "packages/Version.h"

// An upgrade takes away the older version, so packages that lean on it may lose a requirement. The
// method pairs each installed older version of matching architecture with its installed requirers
// and leaves the test of a pair to checkHardwired.
void PkgManager::findIndirectHardwiredDeps(const Package* package)
{
    PKG_LOG(3) << "  find indirect hardwired dependencies for " << *package;
    for (Package* old : pkgm::packagesOf(repository->findByName(package->name))) {
        // Only a strictly older installed version counts: with 2.0 to be installed, an installed
        // 1.0 is examined, while an installed 2.0 or 2.1 is passed over because neither is less
        // than 2.0.
        if (old->type != Package::INSTALLED || !(*old->version < *package->version) ||
            !archMatches(old->arch, package->arch))
            continue;
        // Serves the log alone: it tells an old version without installed requirers from one whose
        // requirers were examined.
        bool checked = false;
        for (Package* requirer : pkgm::packagesOf(repository->findRequirers(old))) {
            if (requirer->type != Package::INSTALLED)
                continue;
            checked = true;
            try {
                // An error from one requirer is rethrown after logging, so the remaining requirers
                // and older versions are not examined.
                checkHardwired(package, old, requirer);
            } catch (error&) {
                PKG_LOG(1) << "Failed to check whether it is necessary to upgrade " << *requirer
                           << " along with upgrade of " << *old << " by " << *package;
                throw;
            }
        }
        if (!checked)
            PKG_LOG(2) << "  No packages that requires older version, skipped";
    }
}

// Looks for requirements that the old version meets and the new one does not. For such a
// requirement it tries an arch solution, an upgrade of the requirer, a replacement, an obsoleter
// and finally removal; any of the first four ends the method when it answers true.
void PkgManager::checkHardwired(const Package* package, const Package* old, const Package* requirer)
{
    // The loop has no upper bound of its own: a null from requirementOf is what ends it.
    for (size_t i = 0;; ++i) {
        dependency_ptr dependency = pkgm::requirementOf(requirer, i);
        if (!dependency)
            break;
        // Suppose old provides libfoo.so.1 and the new package only libfoo.so.2. A requirement for
        // libfoo.so.1 passes this filter and needs a solution, while one that both versions
        // provide is skipped, as is one that old never met.
        if (!old->providesDependency(dependency.get()) || package->providesDependency(dependency.get()))
            continue;
        PKG_LOG(3) << "Hardwired package detected: dependency '" << *dependency << "' of package "
                   << *requirer << " is resolved by old " << *old << " but not resolved by necessary "
                   << *package;
        try {
            if (archModeSolution(dependency, package))
                return;
        } catch (error&) {
            PKG_LOG(1) << "Upgrade of " << *requirer << " is necessary, but " << *dependency
                       << " is resolved " << " only by " << *old << " package";
            throw;
        }
        if (const Package* newer = findNewerNonBlackPackage(requirer)) {
            PKG_LOG(3) << "  newer non-blacklisted found: " << *newer;
            // Usable unless one of its requirements can only be met by some
            // other version of the package being installed.
            bool usable = true;
            for (const dependency_ptr& require : newer->requires) {
                // One accepted resolver is enough, and null or blacklisted ones do not count, so a
                // requirement without resolvers makes newer unusable. With foo 2.0 being
                // installed, a sole entry named foo and owned by foo 1.0 fails both halves of the
                // test below: the name is the same and the owner is another package.
                bool met = false;
                for (size_t k = 0; k < require->resolvers().size() && !met; ++k) {
                    dependency_ptr entry = require->getResolver(k);
                    if (!entry || isBlack(entry->owner, false))
                        continue;
                    met = entry->getName() != package->name || entry->owner == package;
                }
                if (!met) {
                    usable = false;
                    break;
                }
            }
            // upgradeModeSolution is asked only about a usable candidate. If it answers false, the
            // search goes on with the replacement.
            if (usable && upgradeModeSolution(newer))
                return;
        }
        if (replaceModeSolution(dependency, old, package))
            return;
        if (obsoleteModeSolution(requirer))
            return;
        // The set limits only the warning, to one for each dependency. The removal below is tried
        // even when the warning was logged before.
        if (reportedSets->hardwired.insert(dependency).second)
            PKG_LOG(2) << "Unresolved dependency: necessary package " << *package << " has older version "
                       << *old << ". After upgrade we will have unresolved dependency '" << *dependency
                       << "' of package " << *requirer << ", add to removable list " << requirer->name;
        try {
            removeModeSolution(requirer);
        } catch (error&) {
            PKG_LOG(1) << "A dependency problem is found: an older version of required package "
                       << *package << " is installed (" << *old << ") "
                       << ". After upgrade procedure the dependency '" << *dependency << "' of package "
                       << *requirer << " will be unresolved. Try to add to removable list "
                       << requirer->name;
            throw;
        }
    }
}

// A package that is obsoleted goes away, and its installed requirers may be left with an unmet
// requirement. Each such requirement is handled by itself, so every solution found here leads on
// to the next requirement instead of ending the method.
void PkgManager::findIndirectObsoletesDeps(const Package* package)
{
    PKG_LOG(3) << "  find indirect obsoletes dependency for " << *package;
    std::vector<Package*> obsoleted = pkgm::packagesOf(repository->findObsoleters(package));
    if (obsoleted.empty()) {
        PKG_LOG(3) << "    this package have no obsoletes";
        return;
    }
    for (const Package* x : obsoleted) {
        if (x->type != Package::INSTALLED) {
            PKG_LOG(3) << "    skip not system " << *x;
            continue;
        }
        PKG_LOG(3) << "    fix all requires for " << *x;
        for (const Package* requirer : pkgm::packagesOf(repository->findRequirers(x))) {
            if (requirer->type != Package::INSTALLED)
                continue;
            for (size_t i = 0;; ++i) {
                dependency_ptr dependency = pkgm::requirementOf(requirer, i);
                if (!dependency)
                    break;
                // A requirement that x does not satisfy cannot break when x goes away.
                if (!dependency->isSatisfiedBy(x))
                    continue;
                bool covered = false;
                for (const auto& entry : repository->findProviders(dependency)) {
                    const Package* owner = entry->owner;
                    // Another provider helps only if it is itself among the necessary packages. x
                    // is excluded since it is the one that disappears, and the match is tested
                    // again for the whole owner.
                    if (owner != x && dependency->isSatisfiedBy(owner) && inNecessary(owner)) {
                        covered = true;
                        break;
                    }
                }
                if (covered)
                    continue;
                bool noted = false;
                for (const Package* v : pkgm::packagesOf(repository->findObsoletingPackages(requirer))) {
                    // A necessary obsoleter that is not installed yet will displace the requirer,
                    // and its requirement then no longer matters. An obsoleter that is already
                    // installed changes nothing, so it is logged but does not set noted.
                    if (!inNecessary(v))
                        continue;
                    if (v->type == Package::INSTALLED) {
                        PKG_LOG(3) << " [skip-system]" << *v;
                    } else {
                        PKG_LOG(3) << "      There is obsoleter " << *v << " for " << *requirer
                                   << " in necessaryList";
                        noted = true;
                    }
                }
                if (noted) {
                    PKG_LOG(3) << "      so no need to fix " << *requirer;
                    continue;
                }
                PKG_LOG(3) << "      fix obsoleted requires '" << *dependency << "' from " << *requirer;
                const Package* newer = findNewerNonBlackPackage(requirer);
                // A newer version that still hangs on x would break in the same way, so it is
                // passed over in favour of the solutions below.
                if (newer && !dependsOnlyOn(newer, x)) {
                    PKG_LOG(2) << "We also need to install " << *newer << " because " << *package
                               << " obsoletes " << *x << " which is needed for " << *requirer;
                    if (upgradeModeSolution(newer))
                        continue;
                }
                // The obsoleter is tried before the replacement here, the reverse of the order in
                // checkHardwired.
                if (obsoleteModeSolution(requirer))
                    continue;
                if (replaceModeSolution(dependency, x, package))
                    continue;
                if (reportedSets->obsoletes.insert(dependency).second)
                    PKG_LOG(2) << "Unresolved obsoletes: necessary package " << *package
                               << " obsoletes package " << *x
                               << ". After installation of necessary package we will have the "
                                  "dependency '"
                               << *dependency << "' of package " << *requirer
                               << " unresolved, add to removable " << requirer->name;
                try {
                    removeModeSolution(requirer);
                } catch (error&) {
                    PKG_LOG(1) << "A dependency problem is found: the required package " << *package
                               << " obsoletes " << *x << " package."
                               << ". After installation the dependency '" << *dependency
                               << "' of package " << *requirer
                               << " will be unresolved. Try to add to removable " << requirer->name;
                    throw;
                }
            }
        }
    }
}

// True only if newer requires the obsoleted package and no requirement of newer lists a resolver
// other than that package. Null resolvers are ignored, and a requirement without resolvers does
// not change the answer.
bool PkgManager::dependsOnlyOn(const Package* newer, const Package* obsoleted)
{
    if (!newer->requiresPackage(obsoleted))
        return false;
    for (const dependency_ptr& require : newer->requires)
        for (size_t i = 0; i < require->resolvers().size(); ++i) {
            dependency_ptr entry = require->getResolver(i);
            // Compared with sameNVA and not by pointer, so a separate object for the same package
            // still counts as the obsoleted one.
            if (entry && !pkgm::sameNVA(entry->owner, obsoleted))
                return false;
        }
    return true;
}

namespace {

// An upgrade of the conflicting installed package, or else a package that
// obsoletes it, solves a conflict.
bool solveConflict(PkgManager& resolver, Repository& repository, const Package* package,
                   const Package* installed)
{
    // The newer version must itself be free of the conflict. If the package conflicts with bar
    // below 2, an installed bar 1 can be solved by bar 2 but not by bar 1.5, and then only an
    // obsoleter of bar is left.
    const Package* newer = resolver.findNewerNonBlackPackage(installed);
    if (newer && !repository.conflictsWith(package, newer) && resolver.upgradeModeSolution(newer))
        return true;
    return resolver.obsoleteModeSolution(installed);
}

} // namespace

// Handles conflicts that the necessary package declares itself. An installed package in its way is
// upgraded or obsoleted through solveConflict, or else goes to removal.
void PkgManager::findIndirectConflictsDeps(const Package* package)
{
    PKG_LOG(3) << "  find indirect conflicts dependency for " << *package;
    for (const Package* other : pkgm::packagesOf(repository->findConflicts(package))) {
        if (other->type != Package::INSTALLED)
            continue;
        PKG_LOG(3) << "Found conflict with " << *other;
        if (solveConflict(*this, *repository, package, other))
            continue;
        // Keyed by name and shared with findIndirectBackConflicts, so a package in conflict in
        // both directions is warned about once.
        if (reportedSets->conflicts.insert(other->name).second)
            PKG_LOG(2) << "Unresolved conflict: necessary package " << *package << " conflicts with "
                       << *other << ". There is no upgrade solution or obsoleter for " << other->name
                       << ", adding to removable list " << other->name;
        try {
            removeModeSolution(other);
        } catch (error&) {
            PKG_LOG(1) << "A dependency problem is found: required package " << *package
                       << " conflicts with " << *other << ". No upgrade or obsolete solution was found for "
                       << other->name << ". Try to add " << other->name << " to removable list.";
            throw;
        }
    }
}

// The mirror of findIndirectConflictsDeps: here the other package declares the conflict. The
// solutions are the same, because the installed side is again the one that has to give way.
void PkgManager::findIndirectBackConflicts(const Package* package)
{
    PKG_LOG(3) << "  find indirect back conflicts for " << *package;
    for (const Package* other : pkgm::packagesOf(repository->findConflicters(package))) {
        if (other->type != Package::INSTALLED)
            continue;
        if (solveConflict(*this, *repository, package, other))
            continue;
        if (reportedSets->conflicts.insert(other->name).second)
            PKG_LOG(2) << "Unresolved conflict: the other package " << *other
                       << " conflicts with necessary package " << *package
                       << ". There is no upgrade or obsoleter solution,"
                       << " add to removable list " << other->name;
        try {
            removeModeSolution(other);
        } catch (error&) {
            PKG_LOG(1) << "A dependency problem was found: the package " << *other
                       << " conflicts with required package " << *package
                       << ". No upgrade or obsolete solution was found."
                       << " Try to add " << other->name << " to removable list";
            throw;
        }
    }
}

// Keeps architectures of one package in step. If foo 1.0 is installed for i586 and x86_64 and foo
// 2.0 for x86_64 becomes necessary, foo 2.0 for i586 is appended too.
void PkgManager::findIndirectArchDeps(const Package* package)
{
    PKG_LOG(3) << "  find indirect arch deps for " << *package;
    std::vector<Package*> named = pkgm::packagesOf(repository->findByName(package->name));
    std::set<std::string> archs;
    // Collects the other architectures that have an older version installed. One that is not
    // installed, or already as new as the package, is left alone.
    for (const Package* p : named)
        if (p->type == Package::INSTALLED && *p->version < *package->version && !pkgm::sameArch(p, package))
            archs.insert(p->arch);
    if (archs.empty())
        return;
    // Only the exact version of the package will do: if an architecture offers nothing but 1.5
    // when 2.0 is wanted, nothing is appended for it and no error is raised.
    for (const Package* q : named)
        if (!isBlack(q, false) && *q->version == *package->version && archs.count(q->arch))
            appendNecessaryPackage(q);
}
