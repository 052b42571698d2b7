#include <algorithm>

#include "common/error.h"
#include "messages/MessageFormat.h"
#include "packages/PkgManager.h"
#include "packages/PkgManagerSupport.h"
#include "packages/Repository.h"
#include "packages/Version.h"

using pkgm::str;

namespace {

struct DeeperLog {
    DeeperLog() { ++Log::depth; }
    ~DeeperLog() { --Log::depth; }
};

} // namespace

bool PkgManager::isBlack(const Package* package, bool quiet)
{
    if (blackList.count(package)) {
        if (!quiet)
            PKG_LOG(3) << " [black blacklisted] " << *package;
        return true;
    }
    if (package->type == Package::DROPPED) {
        if (!quiet)
            PKG_LOG(3) << " [black REMOVED] " << *package;
        return true;
    }
    if (pkgm::logs(3) && repository->unresolvedRequires.count(package))
        PKG_LOG(3) << " [error: non black but unresolved] " << *package;
    return false;
}

const Package* PkgManager::findNewerNonBlackPackage(const Package* package)
{
    PKG_LOG(3) << "findNewerNonBlackPackage: for " << *package;
    const Package* best = package;
    for (const auto& entry : repository->findByName(package->name)) {
        const Package* candidate = pkgm::entryPackage(entry);
        if (!isBlack(candidate) && *candidate->version > *best->version)
            best = candidate;
    }
    return best == package ? nullptr : best;
}

void PkgManager::addBlackPackage(const Package* package, const reason_ptr& reason)
{
    PKG_TRACE(trace, "addBlackPackage " + str(*package));
    if (isBlack(package)) {
        PKG_LOG(3) << "already in blacklisted, skip";
        return;
    }
    blackList[package] = reason;
    blackOrder.push_back(package);
    PKG_LOG(3) << "addBlackPackage: " << package->getFileName() << " ("
               << static_cast<const void*>(package) << ")";
    if (!isRequested(package))
        return;
    PKG_LOG(1) << "The requested package \"" << package->name << "\" could not be installed: "
               << *reason;
    if (const ReasonClash* clash = dynamic_cast<const ReasonClash*>(reason.get())) {
        const Package* other = clash->second;
        if (other == package)
            throw INTERNAL_ERROR();
        if (other->name == package->name && *other->version > *package->version) {
            PKG_LOG(1) << "Allow to replace build package" << *package << "\n  with newer package "
                       << *other;
            return;
        }
    }
    PKG_LOG(2) << "    ---- start dependency problems explanation -----";
    std::set<const Package*> visited;
    explainProblem(package, visited);
    PKG_LOG(2) << "    ---- end dependency problems explanation -----";
    throw error(ERR_DEPENDENCIES, 1, 1, 3)
        << str(messageFormat("err_deps_resolve_build") % str(*package));
}

void PkgManager::appendBlackPackage(const Package* package, const reason_ptr& reason)
{
    PKG_TRACE(trace, "appendBlackPackage " + str(*package));
    if (isBlack(package, true)) {
        PKG_LOG(3) << " DEBUG: something wrong happened. " << *package << " is already in black list!";
        return;
    }
    blacklist_t newBlacks;
    blackSamePackages(newBlacks, package, reason);
    for (const auto& entry : newBlacks)
        if (entry.first != package)
            PKG_LOG(2) << "Black list package " << *entry.first << " too (same name,ver,arch)";
    while (!newBlacks.empty()) {
        const Package* black = newBlacks.begin()->first;
        reason_ptr why = newBlacks.begin()->second;
        PKG_LOG(2) << "Migrating " << *black << " to blacklist ";
        addBlackPackage(black, why);
        newBlacks.erase(newBlacks.begin());
        for (Package* requirer : pkgm::packagesOf(repository->findRequirers(black))) {
            for (const dependency_ptr& require : requirer->requires) {
                if (!require->isSatisfiedBy(black))
                    continue;
                bool alternative = false;
                for (size_t i = 0; i < require->resolvers.size() && !alternative; ++i) {
                    dependency_ptr entry = require->getResolver(i);
                    if (!entry)
                        continue;
                    const Package* owner = entry->owner;
                    alternative = !isBlack(owner, true) && !pkgm::sameNVA(owner, black);
                }
                if (alternative || isBlack(requirer, true))
                    continue;
                newBlacks[requirer] = std::make_shared<ReasonUnresolved>(require);
                PKG_LOG(2) << "Add package " << *requirer << " to black list"
                           << " because its dependency '" << *require
                           << "' resolved only by black-listed package " << *black << ".";
            }
        }
    }
    PKG_LOG(2) << "appendBlackPackage: throw unhappy exception";
    logNecessaryList(3);
    throw unhappy();
}

void PkgManager::blackSamePackages(blacklist_t& newBlacks, const Package* package,
                                   const reason_ptr& reason)
{
    PKG_TRACE(trace, "blackSamePackages for " + str(*package));
    PKG_LOG(3) << "DEBUG: blackSamePackages " << *package << " because \"" << *reason << "\"";
    std::vector<const Package*> twins;
    for (const auto& entry : repository->findByName(package->name))
        if (pkgm::sameNVA(entry.second, package))
            twins.push_back(entry.second);
    // A package the repository does not list still goes itself: a restart
    // that black-lists nothing would only repeat the same pass.
    if (std::find(twins.begin(), twins.end(), package) == twins.end())
        twins.push_back(package);
    for (const Package* twin : twins) {
        if (newBlacks.count(twin)) {
            PKG_LOG(3) << "it is already in newBlacks list, skipping.";
            continue;
        }
        if (isBlack(twin)) {
            PKG_LOG(3) << "it is already in blackList, skipping.";
            continue;
        }
        if (const ReasonUnresolved* unresolved = dynamic_cast<const ReasonUnresolved*>(reason.get())) {
            PKG_LOG(3) << "Debug: PkgManager::blackSamePackages: find " << *unresolved->dependency
                       << " in " << *twin;
            dependency_ptr same;
            for (const dependency_ptr& require : twin->requires)
                if (require->equals(unresolved->dependency)) {
                    same = require;
                    break;
                }
            if (same)
                newBlacks[twin] = std::make_shared<ReasonUnresolved>(same);
            else
                PKG_LOG(3) << "Debug: package " << *twin << " not black listed!";
        } else if (const ReasonClash* clash = dynamic_cast<const ReasonClash*>(reason.get())) {
            const Package* other = clash->first == package ? clash->second : clash->first;
            newBlacks[twin] = std::make_shared<ReasonClash>(twin, other);
        } else {
            PKG_LOG(2) << "DEBUG: reason is undefined type";
        }
    }
}

void PkgManager::blackListMasterAndThrowUnhappy(const dependency_ptr& dependency)
{
    PKG_TRACE(trace, "blackListMasterAndThrowUnhappy");
    const Package* master = dependency->owner;
    PKG_LOG(2) << "selectBestResolvers(): Can't find solution for '" << *dependency << "' of "
               << *master << ".";
    if (master->type != Package::DUMMY) {
        PKG_LOG(2) << "Add " << *master << " to black list";
        try {
            appendBlackPackage(master, std::make_shared<ReasonUnresolved>(dependency));
        } catch (error&) {
            PKG_LOG(1) << "Solution for dependency '" << *dependency << "' is not available.";
            throw;
        }
    }
    throw error(ERR_DEPENDENCIES, 1, 1, 2)
        << "Can't find solution for '" << str(*dependency) << "' of " << str(*master) << ".";
}

void PkgManager::blackListUnresolved()
{
    PKG_LOG(2) << "Add packages with unresolved deps to blacklist";
    // Copied first: the map belongs to the repository.
    std::vector<std::pair<const Package*, dependency_ptr> > entries(
        repository->unresolvedRequires.begin(), repository->unresolvedRequires.end());
    for (const auto& entry : entries)
        addBlackPackage(entry.first, std::make_shared<ReasonUnresolved>(entry.second));
}

int PkgManager::selectBlackPackage(const Package* a, const Package* b, const reason_ptr& reason)
{
    bool reqA = isRequested(a), reqB = isRequested(b);
    if (reqA && reqB) {
        PKG_LOG(1) << "selectBlackPackage: both packages is requested to be installed";
        return 2;
    }
    if (reqA) {
        PKG_LOG(3) << "  selectBlackPackage: package " << *a << " is requested to install";
        return 1;
    }
    if (reqB) {
        PKG_LOG(3) << "  selectBlackPackage: package " << *b << " is requested to install";
        return 0;
    }
    PKG_LOG(3) << "selectBlackPackage: " << *a << " or " << *b << ": select with pre-resolving";
    ResolveStatistics s1, s2;
    bool ok1, ok2;
    std::string failure;
    {
        DeeperLog deeper;
        PkgManager trial(*this, startList);
        ok1 = runTrial(trial, b, reason, false, s1, &failure);
        if (!ok1)
            PKG_LOG(3) << "Resolving fake1 ends with error: " << failure;
    }
    {
        DeeperLog deeper;
        PkgManager trial(*this, startList);
        ok2 = runTrial(trial, a, reason, false, s2, &failure);
        if (!ok2)
            PKG_LOG(3) << "Resolving fake2 ends with error: " << failure;
    }
    if (!ok1 && !ok2) {
        PKG_LOG(2) << "selectBlackPackage: both branch of resolving ends with error";
        return 2;
    }
    if (!ok2) {
        PKG_LOG(3) << "  selectBlackPackage: resolving with " << *b << " ends with error.";
        return 1;
    }
    if (!ok1) {
        PKG_LOG(3) << "  selectBlackPackage: resolving with " << *a << " ends with error.";
        return 0;
    }
    if (s1.total.toRemove < s2.total.toRemove) {
        PKG_LOG(3) << "  selectBlackPackage: with " << *a << " less packages to remove.";
        return 1;
    }
    if (s2.total.toRemove < s1.total.toRemove) {
        PKG_LOG(3) << "  selectBlackPackage: with " << *b << " less packages to remove.";
        return 0;
    }
    if (s1.total.toInstall < s2.total.toInstall) {
        PKG_LOG(3) << "  selectBlackPackage: with " << *b << " great packages to install.";
        return 1;
    }
    if (s2.total.toInstall < s1.total.toInstall) {
        PKG_LOG(3) << "  selectBlackPackage: with " << *a << " great packages to install.";
        return 0;
    }
    // The package made first is black-listed: creation order, unlike object
    // addresses, is the same on every run.
    PKG_LOG(3) << "  selectBlackPackage: compare by index.";
    return a->serial > b->serial ? 1 : 0;
}
