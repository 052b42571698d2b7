/*
 * Settles dependencies whose provider could not be chosen at once, and builds substitute
 * dependencies for situations an ordinary choice does not cover. The arch, upgrade, replace and
 * obsolete solutions share one pattern: gather the acceptable providers in a synthetic dependency,
 * then let selectBestResolvers choose among them. If no choice is made, the synthetic dependency
 * joins defferedList, which resolveDefferedDependencies later works through. Removal is the
 * exception, as it appends a remover package directly.
 */
#include "common/error.h"
#include "messages/Text.h"
#include "packages/DependencyLogical.h"
#include "packages/PkgManager.h"
#include "packages/PkgManagerSupport.h"
#include "packages/Repository.h"
#include "packages/Version.h"

using pkgm::str;

namespace {

// A dependency whose whole text is its name: the text ends in words that
// are no relation and version.
dependency_ptr syntheticDependency(const std::string& text)
{
    return newDependency<DependencyLogical>(text);
}

} // namespace

// Settles at most one deferred dependency per call. The whole list is tried at level 1, then at
// level 2 and so on, so an easy entry is settled before a harder one is pressed. At level 5 the
// first entry that still fails gets its owner black-listed, which leaves by an exception. An empty
// list is left as it is.
void PkgManager::resolveDefferedDependencies()
{
    PKG_TRACE(trace, "resolveDefferedDependencies");
    PKG_LOG(3) << "Resolve deffered dependencies.";
    for (int level = 1; level <= 5; ++level) {
        for (auto it = defferedList.begin(); it != defferedList.end(); ++it) {
            // A copy of the shared pointer keeps the dependency alive after its list entry is
            // erased.
            dependency_ptr deferred = *it;
            if (selectBestResolvers(deferred, level, false)) {
                // The entry may have moved: selection can defer others.
                for (auto at = defferedList.begin(); at != defferedList.end(); ++at)
                    if (*at == deferred) {
                        defferedList.erase(at);
                        break;
                    }
                // Leaving here also means the outer iterator is not used after the erase.
                return;
            }
            if (level == 5)
                blackListMasterAndThrowUnhappy(deferred);
        }
    }
}

namespace {

// The common end of the solutions that make a dependency of their own.
bool offer(PkgManager& resolver, const dependency_ptr& synthetic)
{
    if (synthetic->resolvers().empty())
        return false;
    if (!resolver.selectBestResolvers(synthetic, resolver.startLevel, true))
        resolver.deferDependency(synthetic);
    return true;
}

} // namespace

// Looks for the same name and version in another architecture among the dependency's own
// providers. For foo 1.0, a foo 1.0 of a different architecture qualifies, but foo 1.1 does not.
bool PkgManager::archModeSolution(const dependency_ptr& dependency, const Package* newPackage)
{
    dependency_ptr synthetic =
        syntheticDependency(str(*dependency) + " of " + str(*newPackage) + " for arch_mode_solution");
    for (size_t i = 0; i < dependency->resolvers().size(); ++i) {
        dependency_ptr entry = dependency->getResolver(i);
        if (!entry)
            continue;
        const Package* owner = entry->owner;
        if (!isBlack(owner, false) && owner->name == newPackage->name &&
            *owner->version == *newPackage->version && !pkgm::sameArch(owner, newPackage))
            synthetic->addResolver(entry);
    }
    return offer(*this, synthetic);
}

bool PkgManager::upgradeModeSolution(const Package* newer)
{
    dependency_ptr synthetic = syntheticDependency(std::string(newer->name) + " >= " +
                                                   newer->version->toString() +
                                                   " for upgrade_mode_solution");
    std::vector<Package*> named = pkgm::packagesOf(repository->findByName(newer->name));
    if (named.empty())
        return false;
    PKG_LOG(3) << "Upgrade mode solution: select from packages:";
    for (const Package* candidate : named) {
        if (isBlack(candidate, false))
            continue;
        PKG_LOG(3) << " " << *candidate;
        // Only packages of exactly the newer version are offered, in whatever architecture, so the
        // choice left to the selection is between builds of one version.
        if (*candidate->version == *newer->version)
            synthetic->addResolver(candidate->getSelfProvide());
    }
    return offer(*this, synthetic);
}

// Looks for another way to meet the dependency when newPackage would replace oldPackage, using the
// providers the dependency already has.
bool PkgManager::replaceModeSolution(const dependency_ptr& dependency, const Package* oldPackage,
                                     const Package* newPackage)
{
    dependency_ptr synthetic = dependency->clone();
    PKG_LOG(3) << "   try search replace mode solution. select from:";
    for (size_t i = 0; i < dependency->resolvers().size(); ++i) {
        dependency_ptr entry = dependency->getResolver(i);
        if (!entry)
            continue;
        const Package* owner = entry->owner;
        if (isBlack(owner, false))
            continue;
        bool accept;
        // With foo 1.0 as old and foo 1.1 as new, a provider named bar is accepted. Another foo
        // 1.1 is accepted only in a different architecture, and foo 1.2 only if its architecture
        // matches the old package. Foo 0.9 is refused, since it is not above 1.0.
        if (owner->name != oldPackage->name)
            accept = true;
        else if (*owner->version == *newPackage->version)
            accept = !pkgm::sameArch(owner, newPackage);
        else
            accept = *owner->version > *oldPackage->version && archMatches(owner->arch, oldPackage->arch);
        if (!accept)
            continue;
        synthetic->addResolver(entry);
        PKG_LOG(3) << *entry;
    }
    if (synthetic->resolvers().empty()) {
        PKG_LOG(3) << "<nothing>, return false";
        return false;
    }
    return offer(*this, synthetic);
}

// Offers the packages that obsolete the installed one as its successors. Black ones and those
// already installed are no candidates, and false is answered when none remain.
bool PkgManager::obsoleteModeSolution(const Package* installed)
{
    PKG_LOG(3) << "   try obsoleteModeSolution, select from:";
    std::vector<Package*> obsoleting = pkgm::packagesOf(repository->findObsoletingPackages(installed));
    if (obsoleting.empty()) {
        PKG_LOG(3) << "<nothing>, return false";
        return false;
    }
    dependency_ptr synthetic = syntheticDependency("obsolete_mode_solution for " + std::string(installed->name));
    bool found = false;
    for (const Package* obsoleter : obsoleting) {
        if (isBlack(obsoleter, false))
            continue;
        if (obsoleter->type == Package::INSTALLED) {
            PKG_LOG(3) << " [skip_system]" << *obsoleter;
            continue;
        }
        PKG_LOG(3) << "  " << *obsoleter;
        // One matching entry per package is enough, so an obsoleter is offered once even if
        // several of its entries cover the installed package.
        for (const dependency_ptr& obsolete : obsoleter->obsoletes)
            if (obsolete->isSatisfiedBy(installed)) {
                synthetic->addResolver(obsolete);
                break;
            }
        found = true;
    }
    if (!found) {
        PKG_LOG(3) << "   obsoleteModeSolution- none obsoleters found, false.";
        return false;
    }
    PKG_LOG(3) << " with selectBestResolvers.";
    if (!selectBestResolvers(synthetic, startLevel, true))
        deferDependency(synthetic);
    return true;
}

void PkgManager::removeModeSolution(const Package* installed)
{
    // This test comes first, so without the option even a requested package ends in the error.
    // With it, a requested package is left alone and others get a remover.
    if (!options.forceRemovePackagesTree)
        throw error(ERR_DEPENDENCIES, 1, 1, 2) << formatText("err_deps_badpkg", {str(*installed)});
    if (isRequested(installed))
        return;
    createRemover(installed->name);
}

// The remover is appended like any other necessary package. An error is logged with the name and
// passed on, so the caller still sees it.
bool PkgManager::createRemover(const std::string& name)
{
    try {
        Package* remover = repository->addRemoverFor(name);
        return appendNecessaryPackage(remover);
    } catch (error&) {
        PKG_LOG(1) << "Could not create remover for " << name;
        throw;
    }
}
