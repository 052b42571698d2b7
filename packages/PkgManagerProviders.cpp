/*
 * Chooses which provider of a dependency joins the necessary packages. selectBestResolvers
 * compares usable providers in pairs and looks for one that beats the others: cmpPriority ranks
 * packages of one name, smartGravity those of different names. A false result means that this
 * level gave no winner, so a caller can ask again on a higher one. Higher levels bring other
 * tests: installed state and conflicts at 2, preferences at 3, trial resolutions at 4, provided
 * versions and requirement counts beyond that. Trials run in a separate PkgManager on a copy of
 * the necessary list, and their outcomes are cached.
 */
#include <algorithm>
#include <unordered_map>

#include "common/error.h"
#include "packages/DependencyLogical.h"
#include "packages/PkgManager.h"
#include "packages/PkgManagerSupport.h"
#include "packages/Repository.h"
#include "packages/Source.h"
#include "packages/Version.h"

using pkgm::str;
using pkgm::typeLetter;

namespace {

struct Provider {
    dependency_ptr entry;
    const Package* owner;
};

// Null entries are dropped, so an index into the result, which later breaks ties, counts the
// remaining entries and can differ from the resolver number. A package that resolves the
// dependency through two entries appears twice.
std::vector<Provider> providersOf(const Dependency& dependency)
{
    std::vector<Provider> out;
    out.reserve(dependency.resolvers().size());
    for (size_t i = 0; i < dependency.resolvers().size(); ++i) {
        dependency_ptr entry = dependency.getResolver(i);
        if (entry)
            out.push_back(Provider{entry, entry->owner});
    }
    return out;
}

bool downloadable(const Package* p)
{
    return p->source && p->source->needsDownload();
}

const char* verdict(int r)
{
    return r > 0 ? "select" : "reject";
}

// The name a remover's first obsoletes entry names, or null.
const char* removedName(const Package* p)
{
    // Only a DUMMY package is taken for a remover. Obsoletes entries after the first are not
    // looked at, and a first entry that is not logical gives null as well.
    if (p->type != Package::DUMMY)
        return nullptr;
    dependency_ptr obsolete = p->getObsolete(0);
    const DependencyLogical* logical = obsolete ? obsolete->asLogical() : nullptr;
    return logical ? logical->name() : nullptr;
}

// The first provides entry of p with a version that the dependency matches.
const DependencyLogical* versionedProvide(const Package* p, const Dependency& dependency)
{
    // The search stops at the first match in the order of provides, so a later entry with a higher
    // version has no effect.
    for (const dependency_ptr& provide : p->provides) {
        const DependencyLogical* logical = provide->asLogical();
        if (logical && logical->version() && dependency.matches(provide.get()))
            return logical;
    }
    return nullptr;
}

// Trial resolutions log one level deeper, however they end.
struct DeeperLog {
    DeeperLog() { ++Log::depth; }
    ~DeeperLog() { --Log::depth; }
};

} // namespace

// Whether provider i (currBest) is kept against provider k (currTest):
// positive keeps it, negative rejects it, 0 leaves the two equal on this
// level. At the last level equal providers are told apart by their index,
// as equal packages of one name are on every level: a requirement that
// some provider meets is then always met.
int PkgManager::compareProviders(const dependency_ptr& dependency,
                                 const std::vector<const Package*>& owners, size_t i, size_t k,
                                 int level)
{
    const Package* best = owners[i];
    const Package* test = owners[k];
    // Between packages of one name the level plays no part. It matters only to smartGravity, which
    // compares different names.
    int r = best->name == test->name ? cmpPriority(best, test) : smartGravity(dependency, best, test, level);
    if (best->name != test->name) {
        if (r > 0)
            PKG_LOG(3) << "      select currBest by smartGravity().";
        else if (r < 0)
            PKG_LOG(3) << "      reject currBest by smartGravity().";
        else if (level < 5) {
            PKG_LOG(3) << "      packages are equal on this level";
            return 0;
        }
    }
    if (r != 0)
        return r;
    // With all else equal the lower index wins. For two tied packages at 1 and 3, comparing 1 with
    // 3 gives 1 and comparing 3 with 1 gives -1, so exactly one of them survives.
    if (i >= k) {
        PKG_LOG(3) << "      reject currBest by index.";
        return -1;
    }
    PKG_LOG(3) << "      select currBest by index.";
    return 1;
}

// True means that the dependency is settled: resolved earlier, ignored, or resolved now with its
// providers appended. False means that nothing was appended or marked on this level. With force
// set, a dependency that is already resolved is worked through again.
bool PkgManager::selectBestResolvers(const dependency_ptr& dependency, int level, bool force)
{
    const Dependency& d = *dependency;
    PKG_TRACE(trace, "selectBestResolvers: resolve '" + str(d) + "'");
    if (!force && resolvedDependencies.count(dependency)) {
        PKG_LOG(3) << "selectBestResolvers: resolve '" << d << "': is already resolved, skipped.";
        return true;
    }
    PKG_LOG(3) << "selectBestResolvers: resolve '" << d << "' from " << d.owner->getFileName() << " ~"
               << typeLetter(d.owner) << " on level " << level << ":";

    std::vector<Provider> providers = providersOf(d);
    const size_t n = providers.size();
    std::vector<const Package*> owners(n);
    std::vector<char> usable(n);
    // Blacklisted providers keep their place in the arrays, so that one index fits providers,
    // owners and usable alike; the flag keeps them out of the comparisons.
    for (size_t i = 0; i < n; ++i) {
        owners[i] = providers[i].owner;
        usable[i] = !isBlack(owners[i], true);
    }
    // Each pair is compared once, whichever side asks.
    std::unordered_map<uint64_t, int> answers;
    auto compare = [&](size_t i, size_t k) {
        uint64_t key = static_cast<uint64_t>(i) * n + k;
        auto known = answers.find(key);
        if (known != answers.end())
            return known->second;
        PKG_LOG(3) << "    currTest: " << *owners[k] << " ~" << typeLetter(owners[k]) << " (provides '"
                   << *providers[k].entry << "')";
        int r = compareProviders(dependency, owners, i, k, level);
        answers.emplace(key, r);
        return r;
    };
    // The provider most likely to beat every other is met first by each
    // one, so that a clear winner costs a linear number of comparisons; the
    // answer is the same in any order.
    size_t champion = n;
    // The value n stands for no champion yet. A champion gives way only to a provider that beats
    // it, so on a 0 the earlier one stays.
    for (size_t i = 0; i < n; ++i)
        if (usable[i] && (champion == n || compare(champion, i) < 0))
            champion = i;

    std::vector<const Package*> candidates;
    int seen = 0;
    std::vector<size_t> order;
    order.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const Package* best = owners[i];
        if (!usable[i]) {
            PKG_LOG(3) << " [black] " << *best << " skip.";
            continue;
        }
        ++seen;
        PKG_LOG(3) << "  currBest: " << *best << " ~" << typeLetter(best) << " (provides '"
                   << *providers[i].entry << "')";
        order.clear();
        if (champion != i)
            order.push_back(champion);
        for (size_t k = 0; k < n; ++k)
            if (k != i && k != champion && usable[k])
                order.push_back(k);
        bool equal = false;
        bool rejected = false;
        for (size_t k : order) {
            // One package listed under two entries must not compete with itself: the index would
            // reject its second entry. Both entries can therefore end up as candidates.
            if (owners[k] == best)
                continue;
            int r = compare(i, k);
            // A rejection outweighs an equal result. After a 0 the loop goes on, because a later
            // provider may still beat this one and so remove the doubt.
            if (r < 0) {
                rejected = true;
                break;
            }
            if (r == 0)
                equal = true;
        }
        if (rejected)
            continue;
        // This provider is unbeaten but not ahead of everyone, so the level cannot decide. With
        // three providers of different names, an empty necessary list and level 1, each comparison
        // gives 0 and the first provider already ends here.
        if (equal) {
            PKG_LOG(3) << "selectBestResolvers: can't resolve '" << d << "' on this level (" << level
                       << ")";
            return false;
        }
        PKG_LOG(3) << "  package " << *best << " is scheduled for addition to necessaryList";
        candidates.push_back(best);
    }
    // Preferences that go round in a circle beat every provider; at the last
    // level the one met first stands.
    if (candidates.empty() && seen > 0 && level >= 5) {
        // As seen is above 0, at least one provider was usable and champion is a real index, not
        // n.
        PKG_LOG(3) << "  no provider beats every other; " << *owners[champion] << " is taken";
        candidates.push_back(owners[champion]);
    }

    // An ignored dependency without a winner counts as settled, but it is not entered in
    // resolvedDependencies. The test comes before the one for no usable providers, so for such a
    // dependency that failure is not raised.
    if (candidates.empty() && isIgnoredDependencyText(str(d)))
        return true;
    if (seen == 0)
        blackListMasterAndThrowUnhappy(dependency);
    // Providers were usable but each one was beaten, which below level 5 leaves the choice to
    // another level.
    if (candidates.empty())
        return false;
    // Marked before the candidates are appended, so the mark is already visible while they are
    // being added and remains if one of them throws.
    resolvedDependencies.insert(dependency);
    for (const Package* candidate : candidates) {
        try {
            appendNecessaryPackage(candidate);
        } catch (error&) {
            PKG_LOG(1) << "Could not add package " << *candidate << "to the list of required packages.";
            throw;
        }
    }
    return true;
}

// Ranks two packages with the sign convention of compareProviders. The first criterion that
// differs decides, and 0 means that none did, which leaves the choice to the index.
int PkgManager::cmpPriority(const Package* best, const Package* test)
{
    bool reqBest = isRequested(best), reqTest = isRequested(test);
    if (reqBest && !reqTest) {
        PKG_LOG(3) << "      select currBest by cmpPriority (requested)";
        return 1;
    }
    if (reqTest && !reqBest) {
        PKG_LOG(3) << "      reject currBest by cmpPriority (requested)";
        return -1;
    }
    // When both packages are requested, or either is of type BUILD, the version goes ahead of
    // every other criterion, even if system packages are not to be upgraded. Equal versions fall
    // through to the tables below.
    if ((reqBest && reqTest) || best->type == Package::BUILD || test->type == Package::BUILD) {
        int r = best->version->compare(*test->version);
        if (r != 0) {
            PKG_LOG(3) << "      " << verdict(r) << " currBest by cmpPriority (requested version)";
            return r;
        }
    }
    struct Criterion {
        const char* label;
        int which; // 0 version, 1 arch, 2 dir
    };
    static const Criterion upgrading[] = {
        {"version (1)", 0}, {"arch priority (2)", 1}, {"dir priority (3)", 2}};
    static const Criterion keeping[] = {
        {"dir priority (1)", 2}, {"version (2)", 0}, {"arch priority (3)", 1}};
    // Take an installed 1.0 against an offered 2.0, neither requested. With upgradeSystemPackages
    // the version is compared first and 2.0 wins; without it the dir priority comes first and the
    // installed 1.0 is kept.
    const Criterion* order = options.upgradeSystemPackages ? upgrading : keeping;
    for (int c = 0; c < 3; ++c) {
        int r = order[c].which == 0   ? best->version->compare(*test->version)
                : order[c].which == 1 ? cmpArchPriority(best, test)
                                      : cmpDirPriority(best, test);
        if (r != 0) {
            PKG_LOG(3) << "      " << verdict(r) << " currBest by cmpPriority (" << order[c].label << ")";
            return r;
        }
    }
    bool downBest = downloadable(best), downTest = downloadable(test);
    if (downBest && !downTest) {
        PKG_LOG(3) << "      select currBest by cmpPriority (source downloadable)";
        return 1;
    }
    if (downTest && !downBest) {
        PKG_LOG(3) << "      select currTest by cmpPriority (source downloadable)";
        return -1;
    }
    return 0;
}

// Ranks packages by type alone. DUMMY and DROPPED have no rank and raise an internal error, even
// when both types are equal, because that test comes first.
int PkgManager::cmpDirPriority(const Package* a, const Package* b) const
{
    auto unusable = [](const Package* p) {
        return p->type == Package::DUMMY || p->type == Package::DROPPED;
    };
    if (unusable(a) || unusable(b))
        throw INTERNAL_ERROR();
    if (a->type == b->type)
        return 0;
    static const Package::type_t order[] = {Package::INSTALLED, Package::BUILD, Package::OFFERED,
                                            Package::THIRDPARTY};
    // The first type in the list that either package has decides: BUILD against OFFERED finds no
    // INSTALLED, then matches BUILD and favours that side. Types outside the list lose to those in
    // it and tie with each other.
    for (Package::type_t t : order) {
        if (a->type == t)
            return 1;
        if (b->type == t)
            return -1;
    }
    return 0;
}

// Compares packages of different names. Levels are not cumulative: apart from the necessary-list
// test, which applies on all of them, a call runs only the tests of its own level.
int PkgManager::smartGravity(const dependency_ptr& dependency, const Package* best,
                             const Package* test, int level)
{
    // A name that is already necessary costs nothing extra, so it wins over one that is not. If
    // both or neither are listed, the level decides.
    if (!necessaryList->empty()) {
        bool inBest = nameInNecessary(best->name), inTest = nameInNecessary(test->name);
        if (inBest && !inTest) {
            PKG_LOG(3) << "      select currBest: it is already in necessaryList.";
            return 1;
        }
        if (inTest && !inBest) {
            PKG_LOG(3) << "      reject currBest: currTest is already in necessaryList.";
            return -1;
        }
    }
    if (level <= 1)
        return 0;
    if (level == 2) {
        auto removed = [this](const Package* p) {
            for (const Package* listed : *necessaryList)
                if (removedName(listed) == p->name)
                    return true;
            return false;
        };
        bool instB = repository->findSystemPackage(best->name) != nullptr;
        bool instT = repository->findSystemPackage(test->name) != nullptr;
        // An installed package whose name a remover in the necessary list carries is on its way
        // out, so being installed speaks against it instead of for it.
        bool remB = instB && removed(best), remT = instT && removed(test);
        if (instB && !remB && !instT) {
            PKG_LOG(3) << "      select currBest: it has some version already installed.";
            return 1;
        }
        if (instT && !remT && !instB) {
            PKG_LOG(3) << "      reject currBest: currTest has some version already installed.";
            return -1;
        }
        if (instT && remT) {
            PKG_LOG(3) << "      select currBest: currTest is obsoleted and installed.";
            return 1;
        }
        if (instB && remB) {
            PKG_LOG(3) << "      reject currBest: currBest is obsoleted and installed.";
            return -1;
        }
        bool conflB = conflictsWithInstalled(best), conflT = conflictsWithInstalled(test);
        if (conflT && !conflB) {
            PKG_LOG(3) << "      select currBest: currTest conflicts with system or necessary package.";
            return 1;
        }
        if (conflB && !conflT) {
            PKG_LOG(3) << "      reject currBest: currBest conflicts with system or necessary package.";
            return -1;
        }
        // Only the step from none to some counts: 0 unmet requirements beats 3, but 1 against 5 is
        // a tie and leaves the choice to a later level.
        int unmetB = countUnmetRequirements(best), unmetT = countUnmetRequirements(test);
        if (unmetB == 0 && unmetT != 0) {
            PKG_LOG(3) << "      select currBest: we can install it without any packages.";
            return 1;
        }
        if (unmetT == 0 && unmetB != 0) {
            PKG_LOG(3) << "      reject currBest: we can install currTest without any packages.";
            return -1;
        }
        return 0;
    }
    if (level == 3) {
        bool prefB = preferredPackages.count(best->name) != 0;
        bool prefT = preferredPackages.count(test->name) != 0;
        if (prefB && !prefT) {
            PKG_LOG(3) << "      select currBest: it is a preferred package.";
            return 1;
        }
        if (prefT && !prefB) {
            PKG_LOG(3) << "      reject currBest: currTest is a preferred package.";
            return -1;
        }
        return 0;
    }
    if (level == 4)
        return trialCompare(best, test);

    // Reached on level 5 and above. A matching provide with a version beats none at all, and of
    // two versions the higher wins, so 2.0 is chosen over 1.5.
    if (dependency->asLogical()) {
        const DependencyLogical* pB = versionedProvide(best, *dependency);
        const DependencyLogical* pT = versionedProvide(test, *dependency);
        int r = 0;
        if (pB && pT)
            r = pB->version()->compare(*pT->version());
        else if (pB)
            r = 1;
        else if (pT)
            r = -1;
        if (r > 0) {
            PKG_LOG(3) << "      select currBest: satisfying logical provide has higher version.";
            return 1;
        }
        if (r < 0) {
            PKG_LOG(3) << "      reject currBest: satisfying logical provide of currTest has higher "
                          "version.";
            return -1;
        }
    }
    // If the provided versions do not decide, the shorter requirement list wins: 3 entries beat 5,
    // whether or not they are already met. Equal lengths give 0, and compareProviders then falls
    // back on the index.
    if (best->requires.size() > test->requires.size()) {
        PKG_LOG(3) << "      reject currBest: currTest has less dependencies.";
        return -1;
    }
    if (test->requires.size() > best->requires.size()) {
        PKG_LOG(3) << "      select currBest: currTest has more dependencies.";
        return 1;
    }
    return 0;
}

// Resolves the necessary list with the candidate added and reports whether that works and at what
// cost. The outcome is stored under the list's length and the candidate, so a list that has grown
// gets a new trial while repeated questions at the same length are answered from the cache.
bool PkgManager::predictiveTrial(const Package* candidate, ResolveStatistics& statistics)
{
    auto key = std::make_pair(necessaryList->size(), candidate);
    auto known = trialOutcomes.find(key);
    if (known == trialOutcomes.end()) {
        // The candidate goes into a local copy, so trying it does not enter it in this manager's
        // own list.
        cpkgs_t list(*necessaryList);
        list.push_back(candidate);
        TrialOutcome outcome;
        {
            // Declared before trial, so it is destroyed after it and the deeper log level also
            // covers the trial's destruction. If runTrial throws, the level is still restored and
            // nothing is cached.
            DeeperLog deeper;
            PkgManager trial(*this, list);
            outcome.ok = runTrial(trial, nullptr, reason_ptr(), true, outcome.statistics, nullptr);
        }
        known = trialOutcomes.emplace(key, outcome).first;
    }
    statistics = known->second.statistics;
    return known->second.ok;
}

int PkgManager::trialCompare(const Package* best, const Package* test)
{
    // Without this stop, a trial could start trials of its own at each undecided dependency and
    // the work would multiply with the depth.
    if (trialDepth > 0) {
        PKG_LOG(3) << "      no trial inside a trial resolution: equal on this level";
        return 0;
    }
    ResolveStatistics a, b;
    // best is tried first, and its failure settles the comparison without a trial for test. If
    // neither can be resolved, each is rejected in its turn as currBest.
    if (!predictiveTrial(best, a)) {
        PKG_LOG(3) << "      reject currBest by resolving of branch error.";
        return -1;
    }
    if (!predictiveTrial(test, b)) {
        PKG_LOG(3) << "      select currBest by resolving of currTest branch error.";
        return 1;
    }
    // Removals weigh more than installations: a branch with 0 removals and 5 installs beats one
    // with 1 removal and 1 install. Install counts are compared only when the removals are equal.
    if (a.repository.toRemove < b.repository.toRemove) {
        PKG_LOG(3) << "      select currBest: less packages to remove.";
        return 1;
    }
    if (a.repository.toRemove > b.repository.toRemove) {
        PKG_LOG(3) << "      reject currBest: more packages to remove.";
        return -1;
    }
    if (a.repository.toInstall < b.repository.toInstall) {
        PKG_LOG(3) << "      select currBest: less packages to install.";
        return 1;
    }
    if (a.repository.toInstall > b.repository.toInstall) {
        PKG_LOG(3) << "      reject currBest: more packages to install.";
        return -1;
    }
    return 0;
}

// Runs a resolution and turns a dependency failure into false. The statistics are filled in only
// on success, and the error text is handed back only if the caller passes a string for it.
bool PkgManager::runTrial(PkgManager& trial, const Package* blacken, const reason_ptr& reason,
                          bool predictive, ResolveStatistics& statistics, std::string* failure)
{
    try {
        // The blacklist entry has to be in place before the search starts, or the search could
        // still pick that package.
        if (blacken)
            trial.addBlackPackage(blacken, reason);
        trial.findNecessaryPackages(predictive);
        trial.getStatistics(statistics);
        return true;
    } catch (error& e) {
        // Only a dependency error is an ordinary outcome of a trial. Errors of other classes are
        // passed on, so they are not mistaken for a branch that cannot be resolved.
        if (e.e_class != ERR_DEPENDENCIES)
            throw;
        if (failure)
            *failure = e.getText();
        return false;
    }
}

bool PkgManager::conflictsWithInstalled(const Package* package)
{
    // A conflict in either direction: what the package conflicts with, and
    // what conflicts with it.
    auto hit = [this](const Package* other) {
        // A conflict counts only against a package that is installed or necessary; one with a
        // package that is merely available does no harm.
        return other->type == Package::INSTALLED || inNecessary(other);
    };
    for (const auto& entry : repository->findConflicts(package))
        if (hit(pkgm::entryPackage(entry)))
            return true;
    for (const auto& entry : repository->findConflicters(package))
        if (hit(pkgm::entryPackage(entry)))
            return true;
    return false;
}

// Counts the requirements that would call for further packages. smartGravity uses the result on
// level 2 only to tell zero from more than zero.
int PkgManager::countUnmetRequirements(const Package* package)
{
    int unmet = 0;
    for (const dependency_ptr& require : package->requires) {
        bool met = false;
        for (size_t i = 0; i < require->resolvers().size() && !met; ++i) {
            dependency_ptr entry = require->getResolver(i);
            // One resolver that is installed or necessary meets the requirement and ends the inner
            // loop. A requirement with no resolvers, or only null ones, is counted as unmet.
            met = entry && (entry->owner->type == Package::INSTALLED || inNecessary(entry->owner));
        }
        if (!met)
            ++unmet;
    }
    return unmet;
}
