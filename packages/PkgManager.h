#ifndef PACKAGES_PKGMANAGER_H
#define PACKAGES_PKGMANAGER_H

#include <cstdint>
#include <exception>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "packages/Dependency.h"
#include "packages/Package.h"
#include "packages/Reason.h"

class Repository;

// The two resolver flags its users copy from the run settings.
struct ResolverOptions {
    bool upgradeSystemPackages = false;
    bool forceRemovePackagesTree = false;
};

// Counts of a resolved list.
struct ResolveStatistics {
    struct Group {
        int32_t toInstall = 0;
        int32_t toUpgrade = 0;
        int32_t toRemove = 0;
        uint64_t size = 0;
    };
    Group repository; // packages of type 'u'
    Group build;      // packages of type 'b'
    Group total;
};

// Writes the entry and the exit of a resolver operation to the debug log.
// An inactive trace (the default constructor) writes nothing: the resolver
// builds trace names only when debug lines reach some output.
class FunctionTrace {
public:
    std::string name;

    explicit FunctionTrace(const std::string& name);
    FunctionTrace() : active(false), exceptions(0) {}
    ~FunctionTrace();
    FunctionTrace(const FunctionTrace&) = delete;
    FunctionTrace& operator=(const FunctionTrace&) = delete;

private:
    bool active;
    int exceptions;
};

// The program's own dependency resolver: grows a list of packages until
// every requirement of every package in it is met, black-listing packages
// that cannot be installed and starting the pass over when that happens.
class PkgManager {
public:
    // The restart of a resolving pass.
    class unhappy {};

    struct DependencyHash {
        size_t operator()(const dependency_ptr& d) const { return d->hash(); }
    };
    struct DependencyEqual {
        bool operator()(const dependency_ptr& a, const dependency_ptr& b) const
        {
            return a->equals(b);
        }
    };
    // Packages ordered by creation, so every walk over the black list is the
    // same on every run.
    struct ByCreation {
        bool operator()(const Package* a, const Package* b) const
        {
            return a->serial < b->serial;
        }
    };
    typedef std::map<const Package*, reason_ptr, ByCreation> blacklist_t;
    typedef std::unordered_set<dependency_ptr, DependencyHash, DependencyEqual> depset_t;

    // What the indirect checks already reported, kept for one top-level
    // resolution and shared with its trial resolvers.
    struct Reported {
        depset_t hardwired;
        depset_t obsoletes;
        std::set<std::string> conflicts;
    };

    Repository* repository;
    cpkgs_t* necessaryList;
    ResolverOptions options;
    int32_t startLevel;
    cpkgs_t startList;
    cpkgs_t requestedList;
    std::string os_arch;
    std::list<dependency_ptr> defferedList;
    depset_t resolvedDependencies;
    blacklist_t blackList;
    std::list<std::string> reportLines;

    // Names from the preferred_packages lists of the loaded builds.
    static std::set<std::string> preferredPackages;

    PkgManager(Repository& repository, cpkgs_t& list, const ResolverOptions& options);
    ~PkgManager();
    PkgManager(const PkgManager&) = delete;
    PkgManager& operator=(const PkgManager&) = delete;

    void addPackages(const cpkgs_t& packages);
    void findNecessaryPackages(bool predictive);
    void getStatistics(ResolveStatistics& statistics);
    void blackListUnresolved();
    std::string report();

    // Finding required packages.
    void findRequiredFor(const Package* package);
    bool appendNecessaryPackage(const Package* package);

    // Bookkeeping and architectures.
    bool isRequested(const Package* package) const;
    void addToNecessary(const Package* package);
    void deferDependency(const dependency_ptr& dependency);
    static bool archMatches(const std::string& a, const std::string& b);
    std::string osArch() const;
    int cmpArchPriority(const Package* a, const Package* b) const;

    // Choosing providers.
    bool selectBestResolvers(const dependency_ptr& dependency, int level, bool force);
    int cmpPriority(const Package* currBest, const Package* currTest);
    int cmpDirPriority(const Package* a, const Package* b) const;
    int smartGravity(const dependency_ptr& dependency, const Package* currBest,
                     const Package* currTest, int level);
    int trialCompare(const Package* currBest, const Package* currTest);
    bool conflictsWithInstalled(const Package* package);
    int countUnmetRequirements(const Package* package);

    // Black list.
    bool isBlack(const Package* package, bool quiet = false);
    const Package* findNewerNonBlackPackage(const Package* package);
    void addBlackPackage(const Package* package, const reason_ptr& reason);
    // With `kept`, the other versions of the package's name that conflict
    // with `kept` go too: the choice between the two names is made once.
    void appendBlackPackage(const Package* package, const reason_ptr& reason,
                            const Package* kept = nullptr);
    void blackSamePackages(blacklist_t& newBlacks, const Package* package, const reason_ptr& reason);
    [[noreturn]] void blackListMasterAndThrowUnhappy(const dependency_ptr& dependency);
    int selectBlackPackage(const Package* a, const Package* b, const reason_ptr& reason);

    // Deferred dependencies and mode solutions.
    void resolveDefferedDependencies();
    bool replaceModeSolution(const dependency_ptr& dependency, const Package* oldPackage,
                             const Package* newPackage);
    bool archModeSolution(const dependency_ptr& dependency, const Package* newPackage);
    bool upgradeModeSolution(const Package* newerPackage);
    bool obsoleteModeSolution(const Package* installedPackage);
    void removeModeSolution(const Package* installedPackage);
    bool createRemover(const std::string& name);

    // Indirect checks.
    void findIndirectHardwiredDeps(const Package* package);
    void findIndirectObsoletesDeps(const Package* package);
    void findIndirectConflictsDeps(const Package* package);
    void findIndirectBackConflicts(const Package* package);
    void findIndirectArchDeps(const Package* package);
    void checkHardwired(const Package* package, const Package* oldPackage, const Package* requirer);
    bool dependsOnlyOn(const Package* newer, const Package* obsoleted);

    // Failure reasons.
    void explainProblem(const Package* package, std::set<const Package*>& visited);
    void explainClash(const Package* x, const Package* y);

    // What the indirect checks of this resolution already reported.
    const Reported& reported() const { return *reportedSets; }

private:
    // A trial resolver over its own copy of the parent's repository.
    PkgManager(const PkgManager& parent, const cpkgs_t& list);

    bool runTrial(PkgManager& trial, const Package* blacken, const reason_ptr& reason,
                  bool predictive, ResolveStatistics& statistics, std::string* failure);
    bool predictiveTrial(const Package* candidate, ResolveStatistics& statistics);
    int compareProviders(const dependency_ptr& dependency, const std::vector<const Package*>& owners,
                         size_t i, size_t k, int level);
    size_t blackCascade(std::vector<std::pair<const Package*, reason_ptr> > seeds);
    void checkStartList();
    void restartList(const Package* predictedPackage);
    void logNecessaryList(int level);
    // A line per package is a decision of the caller's resolver but only
    // detail of a trial's: trials resolve the same packages over and over.
    int perPackageLevel() const { return trialDepth > 0 ? 3 : 2; }
    void explainLastPass(size_t blackCountAtPassStart);
    bool inNecessary(const Package* package) const;
    bool nameInNecessary(const char* name) const;

    std::unique_ptr<Repository> ownRepository;
    std::unique_ptr<cpkgs_t> ownList;
    std::shared_ptr<Reported> reportedSets;
    // Packages in the order they were black-listed.
    std::vector<const Package*> blackOrder;
    // 0 for the caller's resolver, one more for each trial level: a trial
    // runs no trials of its own, which keeps their number linear.
    int trialDepth = 0;
    // Outcomes of this pass's predictive trials, by the length of the
    // necessary list (it only grows within a pass) and the candidate.
    struct TrialOutcome {
        bool ok;
        ResolveStatistics statistics;
    };
    std::map<std::pair<size_t, const Package*>, TrialOutcome> trialOutcomes;
};

#endif
