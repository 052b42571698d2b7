/*
 * Keeps the set of packages a resolution must do without and spreads each exclusion to whatever
 * depended on it. A failed requirement or a conflict enters through blackListMasterAndThrowUnhappy
 * or appendBlackPackage, which widens it to packages of the same identity, and blackCascade then
 * follows the requirers left with no live provider. addBlackPackage does the writing to blackList
 * and blackOrder and turns the loss of a requested package into an error. When the cascade ends,
 * appendBlackPackage throws unhappy to abandon the current pass. blackListUnresolved runs the same
 * cascade without that throw, while selectBlackPackage only answers which of two packages should
 * go.
 */
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "common/error.h"
#include "messages/Text.h"
#include "packages/PkgManager.h"
#include "packages/PkgManagerSupport.h"
#include "packages/Repository.h"
#include "packages/Version.h"

using pkgm::str;

namespace {

// Log depth is shared by the whole program, so it is raised and lowered by scope: an exception out
// of a trial still restores it.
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
    // A dropped package counts as black without an entry in blackList, so callers must ask isBlack
    // rather than search the map.
    if (package->type == Package::DROPPED) {
        if (!quiet)
            PKG_LOG(3) << " [black REMOVED] " << *package;
        return true;
    }
    if (pkgm::logs(3) && repository->unresolvedRequires.count(package))
        PKG_LOG(3) << " [error: non black but unresolved] " << *package;
    return false;
}

// Answers the highest version of the same name that is not black, or null when nothing is strictly
// newer than the package given. With 1.0 given, 1.1 live and 1.2 black, the answer is 1.1. The
// package given may be black itself, as it only sets the version to beat.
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

// Records one package and decides whether the resolution can go on without it. A package nobody
// requested is simply recorded; a requested one ends in an error, except when a newer version of
// itself displaced it.
void PkgManager::addBlackPackage(const Package* package, const reason_ptr& reason)
{
    PKG_TRACE(trace, "addBlackPackage " + str(*package));
    if (isBlack(package)) {
        PKG_LOG(3) << "already in blacklisted, skip";
        return;
    }
    // The map holds the reason and the vector holds the order, so both must be written together.
    // This comes before the test for a requested package, so the entry is already there when the
    // problem is explained or the error is thrown.
    blackList[package] = reason;
    blackOrder.push_back(package);
    PKG_LOG(3) << "addBlackPackage: " << package->getFileName() << " ("
               << static_cast<const void*>(package) << ")";
    if (!isRequested(package))
        return;
    PKG_LOG(1) << "The requested package \"" << package->name << "\" could not be installed: "
               << *reason;
    if (const ReasonClash* clash = dynamic_cast<const ReasonClash*>(reason.get())) {
        // In a clash the black-listed package has to stand first and the one it lost to second. A
        // reason built the other way round would name the package as its own opponent and stop
        // here.
        const Package* other = clash->second;
        if (other == package)
            throw INTERNAL_ERROR();
        // Losing to a newer version of the same name still gives the user what was asked for. If
        // foo 1.0 was requested and clashes with foo 1.1, foo 1.0 goes and no error is raised;
        // against foo 0.9 or bar the error follows.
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
        << formatText("err_deps_resolve_build", {str(*package)});
}

// Returns normally only when the package is already black. Otherwise it leaves by an exception:
// unhappy to restart the pass, or an error when the cascade reaches a requested package that may
// not be lost. Callers must not count on code after the call being skipped.
void PkgManager::appendBlackPackage(const Package* package, const reason_ptr& reason,
                                    const Package* kept)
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
            PKG_LOG(3) << "Black list package " << *entry.first << " too (same name,ver,arch)";
    if (kept) {
        // Trying the next version of the name against the same package would
        // only repeat this choice one restart at a time.
        for (const auto& entry : repository->findByName(package->name)) {
            const Package* version = entry.second;
            // Requested versions are passed over because black-listing one could end the whole
            // resolution with an error. The conflict is tested in both directions, since either
            // package may be the one that declares it. If foo 1.0 loses to bar, foo 1.1 goes too
            // when it conflicts with bar, while a foo 2.0 without the conflict stays available.
            if (newBlacks.count(version) || isBlack(version, true) || isRequested(version) ||
                !(repository->conflictsWith(version, kept) || repository->conflictsWith(kept, version)))
                continue;
            PKG_LOG(3) << "Black list package " << *version << " too (conflicts with " << *kept << ")";
            newBlacks[version] = std::make_shared<ReasonClash>(version, kept);
        }
    }
    // The map is ordered by creation, so the cascade starts from the same sequence on every run.
    std::vector<std::pair<const Package*, reason_ptr> > seeds(newBlacks.begin(), newBlacks.end());
    size_t count = blackCascade(std::move(seeds));
    PKG_LOG(2) << "Black list " << *package << " (" << *reason << "): " << count
               << " packages black-listed with it";
    PKG_LOG(2) << "appendBlackPackage: throw unhappy exception";
    logNecessaryList(3);
    throw unhappy();
}

// Black-lists the seeds and everything that needs one of them without an
// alternative, as a work queue: each requirement keeps a count of its live
// providers, so a package is excluded once and a requirement's providers
// are walked once per cascade. Answers how many packages it black-listed.
size_t PkgManager::blackCascade(std::vector<std::pair<const Package*, reason_ptr> > seeds)
{
    struct Live {
        std::vector<const Package*> owners; // sorted, each once
        size_t providers;                   // owners neither black nor queued
        size_t since;                       // packages queued before the count was taken
        size_t last;                        // the queue entry last taken off the count
    };
    std::unordered_set<const Package*> queued;
    // Keyed by the dependency object, not by its text, so packages holding the same object share
    // one count.
    std::unordered_map<const Dependency*, Live> live;
    std::vector<std::pair<const Package*, reason_ptr> > queue;
    queue.reserve(seeds.size());
    // The set refuses a second seed for the same package, so the first reason given is the one
    // kept.
    for (auto& seed : seeds)
        if (queued.insert(seed.first).second)
            queue.push_back(std::move(seed));
    size_t count = 0;
    for (size_t at = 0; at < queue.size(); ++at) {
        // The pointer is copied out because the queue grows further down, and growth may move its
        // elements.
        const Package* black = queue[at].first;
        PKG_LOG(3) << "Migrating " << *black << " to blacklist ";
        // Measured by the growth of blackList, because addBlackPackage skips a package that is
        // already black and such a seed must not be counted.
        size_t before = blackList.size();
        addBlackPackage(black, queue[at].second);
        count += blackList.size() - before;
        for (const auto& entry : repository->findRequirers(black)) {
            const Package* requirer = pkgm::entryPackage(entry);
            if (queued.count(requirer) || isBlack(requirer, true))
                continue;
            for (const dependency_ptr& require : requirer->requires) {
                auto counted = live.find(require.get());
                if (counted == live.end()) {
                    if (!require->isSatisfiedBy(black))
                        continue;
                    // Everything queued so far is already left out of this count, so only entries
                    // at index queue.size() or later may lower it. Say A and B meet a requirement
                    // and A is the only seed: since is 1 and providers is 1. If B is queued later
                    // at index 1, handling it brings providers to 0 and the requirer follows.
                    // SIZE_MAX is no queue index, so the first reduction is not mistaken for a
                    // repeat.
                    Live fresh{{}, 0, queue.size(), SIZE_MAX};
                    for (size_t i = 0; i < require->resolvers().size(); ++i) {
                        dependency_ptr provider = require->getResolver(i);
                        if (provider)
                            fresh.owners.push_back(provider->owner);
                    }
                    // Sorting lets the later membership tests use binary search, and removing
                    // repeats makes a package that provides the dependency in several ways count
                    // once.
                    std::sort(fresh.owners.begin(), fresh.owners.end());
                    fresh.owners.erase(std::unique(fresh.owners.begin(), fresh.owners.end()),
                                       fresh.owners.end());
                    // Queued packages are left out although they are not black yet. If A and B are
                    // both seeds, the count is 0 while A is handled, and the requirer is queued at
                    // once.
                    for (const Package* owner : fresh.owners)
                        if (!queued.count(owner) && !isBlack(owner, true))
                            ++fresh.providers;
                    counted = live.emplace(require.get(), std::move(fresh)).first;
                } else {
                    Live& known = counted->second;
                    if (!std::binary_search(known.owners.begin(), known.owners.end(), black))
                        continue;
                    // Packages that share one requirement meet it once for
                    // each black provider; it leaves the count once.
                    if (at >= known.since && known.last != at && known.providers > 0) {
                        --known.providers;
                        known.last = at;
                    }
                }
                // A fresh count gets here on isSatisfiedBy alone, so the black package must also
                // be found among the listed owners before the requirer is blamed on it.
                if (!std::binary_search(counted->second.owners.begin(), counted->second.owners.end(),
                                        black))
                    continue;
                if (counted->second.providers > 0 || isIgnoredDependencyText(str(*require)))
                    continue;
                PKG_LOG(3) << "Add package " << *requirer << " to black list"
                           << " because its dependency '" << *require
                           << "' resolved only by black-listed package " << *black << ".";
                // Marked at once, so another black provider handled later does not queue the
                // requirer again. One unmet requirement is enough to exclude it, hence the break.
                queued.insert(requirer);
                queue.emplace_back(requirer, std::make_shared<ReasonUnresolved>(require));
                break;
            }
        }
    }
    return count;
}

// Collects the packages with the same name, version and architecture, each with a reason of its
// own. Nothing is black-listed yet: the caller hands the collected map to the cascade.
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
        // The reason must point to the twin's own requirement object, so an equal one is searched
        // for in its list. A twin without that requirement does not share the problem and stays
        // available.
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
            // The opponent is whichever side of the clash is not the package, and the twin is put
            // first, the order addBlackPackage relies on.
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
    // A dummy owner is no real package that could be given up, so its unmet dependency goes
    // straight to the error at the end. That error also covers an owner that was black already,
    // for which appendBlackPackage returns.
    if (master->type != Package::DUMMY) {
        PKG_LOG(2) << "Add " << *master << " to black list";
        try {
            // The handler below sees only errors. The unhappy restart is a separate class and
            // passes through it to whoever runs the pass.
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
    Log::Batch batch;
    PKG_LOG(2) << "Add packages with unresolved deps to blacklist";
    // What can never be installed is found once here, not again by every
    // pass and trial that meets it.
    std::vector<std::pair<const Package*, reason_ptr> > seeds;
    for (const auto& entry : repository->unresolvedRequires)
        seeds.emplace_back(entry.first, std::make_shared<ReasonUnresolved>(entry.second));
    // Taken before the move, which leaves the vector's contents unspecified.
    size_t unresolved = seeds.size();
    size_t count = blackCascade(std::move(seeds));
    PKG_LOG(2) << "Black list " << unresolved << " packages with unresolved requirements: " << count
               << " packages black-listed with them";
}

// Answers 0 when a should be black-listed, 1 when b should, and 2 when neither choice works.
// Requested packages win first. Otherwise each choice is resolved in a trial: a failing one loses,
// then the one removing more packages, then the one installing more.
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
    if (trialDepth > 0) {
        // No trials inside a trial: what the trial was given stays.
        PKG_LOG(3) << "  selectBlackPackage: package " << *a << " is kept inside a trial resolution";
        return 1;
    }
    PKG_LOG(3) << "selectBlackPackage: " << *a << " or " << *b << ": select with pre-resolving";
    ResolveStatistics s1, s2;
    bool ok1, ok2;
    std::string failure;
    {
        DeeperLog deeper;
        // Each trial lives in its own block, so its copy of the repository is released before the
        // next one is made. The first trial black-lists b and thus shows the outcome of keeping a;
        // the second does the reverse.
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
    // Removals outweigh installs. If keeping a removes 0 and installs 9, and keeping b removes 1
    // and installs 2, the answer is 1 and b goes.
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
