/*
 * Works out the set of packages a transaction needs, starting from a given list and walking it by
 * index until no package is unprocessed and no dependency is deferred. An unhappy exception
 * abandons the pass: the list is rebuilt from startList without the blacklisted packages and the
 * walk begins again, up to a pass limit. The blacklist survives from pass to pass, while deferred
 * and resolved dependencies and trial outcomes are dropped. A manager built from a parent runs the
 * same loop on its own copies of list and repository.
 */
#include "packages/PkgManager.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "common/Interruption.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "packages/PkgManagerSupport.h"
#include "packages/Repository.h"
#include "packages/Version.h"

std::set<std::string> PkgManager::preferredPackages;

FunctionTrace::FunctionTrace(const std::string& name_)
    : name(name_), active(true), exceptions(std::uncaught_exceptions())
{
    Log::stream(3, true) << "DEBUG: function entry [" << name << "]";
}

// The count taken at construction tells a new exception from one already in flight: a trace opened
// during unwinding starts at 1, still sees 1 at the end and logs a return.
FunctionTrace::~FunctionTrace()
{
    if (!active)
        return;
    if (std::uncaught_exceptions() > exceptions)
        Log::stream(3, true) << "DEBUG: function exception [" << name << "]";
    else
        Log::stream(3, true) << "DEBUG: function return [" << name << "]";
}

// The result is built in the caller's own list, and the repository is held by address too, so both
// must outlive the manager.
PkgManager::PkgManager(Repository& repository_, cpkgs_t& list, const ResolverOptions& options_)
    : repository(&repository_),
      necessaryList(&list),
      options(options_),
      startLevel(1),
      startList(list),
      resolvedDependencies(100),
      reportedSets(std::make_shared<Reported>())
{
}

// The child starts with the parent's blacklist but with no resolved dependencies, and its
// requestedList is not filled from the parent's. The reported sets are shared through their
// pointer, so what either side adds is seen by both.
PkgManager::PkgManager(const PkgManager& parent, const cpkgs_t& list)
    : repository(nullptr),
      necessaryList(nullptr),
      options(parent.options),
      startLevel(1),
      startList(list),
      os_arch(parent.os_arch),
      resolvedDependencies(100),
      blackList(parent.blackList),
      ownRepository(new Repository(*parent.repository)),
      ownList(new cpkgs_t(list)),
      reportedSets(parent.reportedSets),
      blackOrder(parent.blackOrder),
      trialDepth(parent.trialDepth + 1)
{
    // The rest of the class goes through these two pointers and need not know whether the objects
    // are borrowed or owned.
    repository = ownRepository.get();
    necessaryList = ownList.get();
}

PkgManager::~PkgManager() {}

void PkgManager::addPackages(const cpkgs_t& packages)
{
    requestedList.insert(requestedList.end(), packages.begin(), packages.end());
}

// Matches by address, so another object for the same name and version does not count as requested.
bool PkgManager::isRequested(const Package* package) const
{
    return std::find(requestedList.begin(), requestedList.end(), package) != requestedList.end() ||
           std::find(startList.begin(), startList.end(), package) != startList.end();
}

bool PkgManager::inNecessary(const Package* package) const
{
    return std::find(necessaryList->begin(), necessaryList->end(), package) != necessaryList->end();
}

bool PkgManager::nameInNecessary(const char* name) const
{
    for (const Package* listed : *necessaryList)
        if (listed->name == name)
            return true;
    return false;
}

// The first object with the same name, version and architecture, as pkgm::sameNVA sees it, keeps
// its place.
void PkgManager::addToNecessary(const Package* package)
{
    for (const Package* listed : *necessaryList)
        if (pkgm::sameNVA(listed, package))
            return;
    necessaryList->push_back(package);
}

void PkgManager::deferDependency(const dependency_ptr& dependency)
{
    for (const dependency_ptr& deferred : defferedList)
        if (deferred->sameName(dependency)) {
            PKG_LOG(3) << " is already in deffered list, skip";
            return;
        }
    defferedList.push_back(dependency);
}

bool PkgManager::archMatches(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    // The second character is left open, so i386 and i686 match each other, while x86_64 matches
    // only itself.
    auto x86 = [](const std::string& t) {
        return t.size() == 4 && t[0] == 'i' && t[2] == '8' && t[3] == '6';
    };
    return x86(a) && x86(b);
}

std::string PkgManager::osArch() const
{
    if (os_arch.empty())
        throw error(ERR_INTERNAL, 1, 1, 3) << "os_arch is not defined in packages resolver";
    return os_arch == "i386" ? std::string("i686") : os_arch;
}

// Positive where a suits the system better, negative where b does, 0 for no preference. On i686,
// i586 beats i386 by plain string order. Equal architectures return before osArch() is asked, so
// an unset os_arch throws only for differing ones.
int PkgManager::cmpArchPriority(const Package* a, const Package* b) const
{
    std::string archA = a->arch, archB = b->arch;
    if (archA == archB)
        return 0;
    std::string os = osArch();
    if (archA == os)
        return 1;
    if (archB == os)
        return -1;
    if (os == "powerpc")
        return 0;
    if (!archA.empty() && !archB.empty() && archA[0] == 'i' && archB[0] == 'i')
        return archA.compare(archB) > 0 ? 1 : -1;
    return 0;
}

void PkgManager::logNecessaryList(int level)
{
    if (!pkgm::logs(level))
        return;
    for (const Package* p : *necessaryList)
        Log::stream(level, true) << " (" << pkgm::typeLetter(p) << ") " << p->getFileName();
}

// The start packages meet no requirement check of appendNecessaryPackage:
// two versions of one name and conflicts among them are found here.
void PkgManager::checkStartList()
{
    // Keyed by the address of the name, not its characters: two packages meet here only if they
    // share one name pointer.
    std::unordered_map<const char*, const Package*> byName;
    std::unordered_set<const Package*> listed;
    for (const Package* p : *necessaryList) {
        // emplace keeps the first package of a name, so later ones are compared with that one and
        // not with each other.
        auto same = byName.emplace(p->name, p);
        const Package* other = same.first->second;
        if (!same.second && other != p && !(*other->version == *p->version)) {
            PKG_LOG(2) << " - there is another package '" << *other << "'"
                       << " with same name in necessaryList";
            // The lower version loses: with 2.0 listed before 1.0, p is the victim.
            const Package* victim = *p->version < *other->version ? p : other;
            appendBlackPackage(victim, std::make_shared<ReasonClash>(p, other));
        }
        listed.insert(p);
    }
    // A second loop, because listed must be complete before a conflict with a later package can be
    // seen.
    for (const Package* p : *necessaryList) {
        if (p->type == Package::INSTALLED || p->type == Package::DUMMY)
            continue;
        for (const auto& entry : repository->findConflicts(p)) {
            const Package* other = pkgm::entryPackage(entry);
            if (other == p || !listed.count(other) || other->type == Package::INSTALLED)
                continue;
            PKG_LOG(2) << " - " << *p << " conflicts with " << *other << " which is already in necessaryList";
            reason_ptr reason = std::make_shared<ReasonClash>(p, other);
            int choice = selectBlackPackage(p, other, reason);
            // Choice 0 blacklists p alone, 1 the other alone, and any other value both.
            if (choice != 1)
                appendBlackPackage(p, reason, other);
            if (choice != 0)
                appendBlackPackage(other, reason, p);
        }
    }
}

// A new pass starts from the start packages, but not from those a newer
// version replaced.
void PkgManager::restartList(const Package* predictedPackage)
{
    necessaryList->clear();
    for (const Package* p : startList)
        if (!blackList.count(p))
            necessaryList->push_back(p);
    // Added even when it is blacklisted; the caller tests for that right after.
    if (predictedPackage)
        addToNecessary(predictedPackage);
}

void PkgManager::findNecessaryPackages(bool predictive)
{
    Log::Batch batch;
    PKG_TRACE(trace, "findNecessaryPackages");
    if (necessaryList->empty())
        throw error(ERR_INTERNAL, 0, 0, 2) << "start packages list for resolver is empty";
    PKG_LOG(2) << "PkgManager: start resolving packages";
    // With a limit of 3, passes 0, 1 and 2 run before giving up, however small the repository.
    const size_t passLimit = std::max<size_t>(repository->pkgList.size(), 3);
    size_t passCount = 0;
    const Package* predictedPackage = nullptr;
    for (;;) {
        checkInterruption();
        PKG_LOG(2) << "findNecessaryPackages(): start pass " << passCount;
        size_t index = 0;
        // The package on trial must be the last in the list. Only the first pass starts at it;
        // after a restart the whole list is walked from index 0.
        if (predictive && passCount == 0) {
            index = necessaryList->size() - 1;
            predictedPackage = necessaryList->back();
        }
        const size_t blacksAtStart = blackOrder.size();
        try {
            // A trial's list was checked by its parent.
            if (!predictive)
                checkStartList();
            for (;;) {
                // Size and element are read anew each round, so packages appended during the call
                // are reached too and a reallocation does no harm.
                while (index < necessaryList->size()) {
                    findRequiredFor((*necessaryList)[index]);
                    ++index;
                }
                if (defferedList.empty())
                    break;
                resolveDefferedDependencies();
            }
            PKG_LOG(2) << "=== Package resolving successfully ends ===";
            logNecessaryList(perPackageLevel());
            return;
        } catch (unhappy&) {
            PKG_LOG(1) << "Unhappy caught; try to resolve again.";
            restartList(predictedPackage);
            // These results rest on the abandoned list. The blacklist stays, or the next pass
            // would run into the same clash.
            defferedList.clear();
            resolvedDependencies.clear();
            trialOutcomes.clear();
            if (predictedPackage && isBlack(predictedPackage)) {
                PKG_LOG(2) << "Can't find solution with predictionally for package "
                           << *predictedPackage << ": it was added to blacklist";
                throw error(ERR_DEPENDENCIES, 1, 1, 3) << Messages().getMessage("err_deps_nochance");
            }
            if (++passCount < passLimit)
                continue;
            PKG_LOG(1) << "passCount is reached passLimit";
            // The user must learn what kept the passes from converging, not
            // only that they did not.
            explainLastPass(blacksAtStart);
            throw error(ERR_DEPENDENCIES, 1, 1, 3) << Messages().getMessage("err_bad_deps");
        }
    }
}

void PkgManager::explainLastPass(size_t blackCountAtPassStart)
{
    std::set<const Package*> visited;
    // Only packages blacklisted in the last pass are explained, and the shared visited set keeps
    // one from being explained twice.
    for (size_t i = blackCountAtPassStart; i < blackOrder.size(); ++i)
        if (!visited.count(blackOrder[i]))
            explainProblem(blackOrder[i], visited);
}

void PkgManager::getStatistics(ResolveStatistics& statistics)
{
    statistics.repository = ResolveStatistics::Group();
    statistics.build = ResolveStatistics::Group();
    for (const Package* p : *necessaryList) {
        if (p->type == Package::INSTALLED)
            continue;
        if (p->type == Package::DUMMY) {
            // A dummy counts as a removal only if it obsoletes something, and adds no size.
            if (p->getObsolete(0))
                ++statistics.repository.toRemove;
            continue;
        }
        ResolveStatistics::Group* group = p->type == Package::BUILD     ? &statistics.build
                                          : p->type == Package::OFFERED ? &statistics.repository
                                                                        : nullptr;
        if (!group)
            continue;
        if (repository->findSystemPackage(p->name))
            ++group->toUpgrade;
        else
            ++group->toInstall;
        // Through uint32_t first, so that a size stored as -1294967296 adds 3000000000 instead of
        // a huge sign-extended number.
        group->size += static_cast<uint64_t>(static_cast<uint32_t>(p->size));
    }
    const ResolveStatistics::Group& r = statistics.repository;
    const ResolveStatistics::Group& b = statistics.build;
    statistics.total.toInstall = r.toInstall + b.toInstall;
    statistics.total.toUpgrade = r.toUpgrade + b.toUpgrade;
    statistics.total.toRemove = r.toRemove + b.toRemove;
    statistics.total.size = r.size + b.size;
}
