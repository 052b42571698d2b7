/*
 * Finds what a package needs and adds packages to the necessary list. findRequiredFor takes the
 * requirements one by one from requirementOf, has selectBestResolvers choose among their providers
 * and then runs the indirect searches. appendNecessaryPackage compares a newcomer with the entries
 * of necessaryList and settles clashes through the black list. Both log the packages concerned
 * when an error passes through and then rethrow it.
 */
#include <algorithm>

#include "common/error.h"
#include "packages/PkgManager.h"
#include "packages/PkgManagerSupport.h"
#include "packages/Repository.h"
#include "packages/Version.h"

using pkgm::str;

dependency_ptr pkgm::requirementOf(const Package* requirer, size_t index)
{
    dependency_ptr require = requirer->getRequire(index);
    if (!require || require->owner == requirer)
        return require;
    // A new copy is made on each call, so changing its owner or resolvers touches neither the
    // shared requirement nor a copy given out earlier.
    dependency_ptr own = require->clone();
    own->owner = const_cast<Package*>(requirer);
    own->resolversToFill().reserve(require->resolvers().size());
    for (size_t i = 0; i < require->resolvers().size(); ++i)
        if (dependency_ptr resolver = require->getResolver(i))
            own->addResolver(resolver);
    return own;
}

void PkgManager::findRequiredFor(const Package* package)
{
    PKG_TRACE(trace, "findRequiredFor " + str(*package));
    // Installed packages are taken as they stand, and their requirements are not searched.
    if (package->type == Package::INSTALLED)
        return;
    PKG_LOG(perPackageLevel()) << "Find directly required packages for " << *package;
    for (size_t i = 0;; ++i) {
        dependency_ptr dependency = pkgm::requirementOf(package, i);
        if (!dependency)
            break;
        try {
            bool ok = selectBestResolvers(dependency, startLevel, false);
            // With startLevel 4 or lower an unmet requirement is put off for a later try; from 5
            // on it goes to blackListMasterAndThrowUnhappy.
            if (!ok && startLevel > 4)
                blackListMasterAndThrowUnhappy(dependency);
            if (!ok) {
                PKG_LOG(3) << "Will try to resolve it later, put to deffered list";
                deferDependency(dependency);
            }
        } catch (error&) {
            PKG_LOG(1) << "Problem occurred during searching directly resolved dependencies for '"
                       << *dependency << "' of package " << *package << " ";
            throw;
        }
    }

    // Runs one search through a member pointer and names the package in the log if it fails. The
    // error passes on, so the searches after the failed one do not run.
    auto check = [this, package](void (PkgManager::*run)(const Package*), const char* failure) {
        try {
            (this->*run)(package);
        } catch (error&) {
            PKG_LOG(1) << failure << *package;
            throw;
        }
    };
    check(&PkgManager::findIndirectHardwiredDeps,
          "Problem occurred during searching indirect dependencies for package ");
    check(&PkgManager::findIndirectObsoletesDeps,
          "Problem occurred during search indirect dependencies produced by obsolete tags for package ");
    try {
        findIndirectConflictsDeps(package);
    } catch (error&) {
        PKG_LOG(1) << "Problem occurred during searching conflicts for package " << *package << " ";
        throw;
    }
    check(&PkgManager::findIndirectBackConflicts,
          "Problem occurred during searching reverse-conflicts for package ");
    check(&PkgManager::findIndirectArchDeps, "Problem occurred during searching other arch for package ");
}

// False means that this package, or one of equal name, version and architecture, is already
// listed. A scan that reaches its end adds the package, also when a clash on the way has put it on
// the black list.
bool PkgManager::appendNecessaryPackage(const Package* package)
{
    PKG_TRACE(trace, "appendNecessaryPackage: " + str(*package) + " ~" + pkgm::typeLetter(package));
    // Both directions of a conflict, gathered once for the whole scan.
    std::vector<Package*> partners = pkgm::packagesOf(repository->findConflicts(package));
    for (Package* p : pkgm::packagesOf(repository->findConflicters(package)))
        partners.push_back(p);

    // The list is walked by index with its size read on each pass, so no iterator is held across
    // the calls that black-list packages.
    for (size_t pos = 0; pos < necessaryList->size(); ++pos) {
        const Package* listed = (*necessaryList)[pos];
        if (listed == package) {
            PKG_LOG(3) << " is already in list, skip.";
            return false;
        }
        if (listed->name == package->name) {
            if (*listed->version == *package->version) {
                if (pkgm::sameArch(listed, package)) {
                    PKG_LOG(3) << " skipped, same name-ver-arch is already in list.";
                    return false;
                }
                // Equal name and version for another architecture is no clash, and such a pair
                // also skips the conflict check below.
                continue;
            }
            PKG_LOG(2) << " - there is another package '" << *listed << "'"
                       << " with same name in necessaryList";
            // The older of the two loses: if 1.0 is listed and 2.0 arrives, 1.0 is black-listed.
            // The reason names the newcomer first, so explainClash speaks of a downgrade only when
            // the newcomer is the older one.
            const Package* victim = *package->version < *listed->version ? package : listed;
            appendBlackPackage(victim, std::make_shared<ReasonClash>(package, listed));
            continue;
        }
        if (std::find(partners.begin(), partners.end(), listed) == partners.end())
            continue;
        PKG_LOG(2) << " - conflicts with " << *listed << " which is already in necessaryList";
        try {
            reason_ptr reason = std::make_shared<ReasonClash>(listed, package);
            // 0 means that listed loses, 1 that package loses, and another value that no choice
            // was possible, which black-lists both. After a choice the winner is passed on as the
            // third argument.
            int choice = selectBlackPackage(listed, package, reason);
            if (choice == 0) {
                PKG_LOG(2) << "appendNecessaryPackage(): add to black list " << *listed
                           << " by selectBlackPackage().";
                appendBlackPackage(listed, reason, package);
            } else if (choice == 1) {
                PKG_LOG(2) << "appendNecessaryPackage(): add to black list " << *package
                           << " by selectBlackPackage().";
                appendBlackPackage(package, reason, listed);
            } else {
                PKG_LOG(1) << "Can't select which of conflicting packages add to blacklist: "
                           << *listed << " or " << *package << ": adding them both.";
                appendBlackPackage(listed, reason);
                appendBlackPackage(package, reason);
            }
        } catch (error&) {
            PKG_LOG(1) << "Unable to install both " << *listed << " and " << *package
                       << " because they conflict with each other.";
            throw;
        }
    }
    PKG_LOG(3) << " added.";
    addToNecessary(package);
    return true;
}
