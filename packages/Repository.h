#ifndef PACKAGES_REPOSITORY_H
#define PACKAGES_REPOSITORY_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/Constants.h"
#include "common/Regexp.h"
#include "packages/Dependency.h"
#include "packages/Package.h"
#include "packages/RepositoryIndex.h"

class Source;
class Version;

// The one index of every package a run knows: installed packages (type
// 's'), packages offered by the product's builds and by repositories, and
// the resolver's synthetic packages. Packages and sources are shared, never
// owned: nothing here destroys one.
//
// Lookups rebuild a stale index from pkgList first. A copy (the resolver's
// trial repositories) shares every index with the original until one of the
// two changes it: a rebuild makes a new index, an insertion clones a shared
// one first. Results are those of a deep copy.
class Repository {
public:
    enum dups_mode_t {
        // Add every package.
        DUPS_ADD = 0,
        // Drop a new package that equals one present (name, version, arch).
        DUPS_DROP = 1,
        // Replace an equal package of the same source; the old object takes
        // over the new dependency lists, so its holders see them.
        DUPS_REPLACE = 2
    };

    // Sources in the order they were made, packages in the order they were
    // made: the same order on every run, unlike addresses.
    struct SourceOrder {
        bool operator()(const Source* a, const Source* b) const;
    };
    struct PackageOrder {
        bool operator()(const Package* a, const Package* b) const { return a->serial < b->serial; }
    };

    // An entry of the name index: the interned name and its package.
    struct NameEntry {
        const char* first;
        Package* second;
    };
    struct NameTraits {
        static uint32_t hash(const NameEntry& e) { return hash(e.first); }
        static uint32_t hash(const char* name);
        static bool equal(const NameEntry& a, const NameEntry& b) { return a.first == b.first; }
        static bool equal(const NameEntry& a, const char* name) { return a.first == name; }
    };
    struct ProvideTraits {
        static uint32_t hash(const dependency_ptr& d) { return d->hash(); }
        static uint32_t hash(const Dependency* d) { return d->hash(); }
        static bool equal(const dependency_ptr& a, const dependency_ptr& b) { return a->sameName(b.get()); }
        static bool equal(const dependency_ptr& a, const Dependency* b) { return a->sameName(b); }
    };
    typedef ChainedHash<NameEntry, NameTraits> NameIndex;
    typedef ChainedHash<dependency_ptr, ProvideTraits> ProvidesIndex;

    // Iterating gives NameEntry (`->second` is the package).
    typedef IndexRange<NameIndex::const_iterator> NameRange;
    // Iterating gives the provides entries (`dependency_ptr`); an entry's
    // package is its `owner`.
    typedef IndexRange<ProvidesIndex::const_iterator> ProvidesRange;
    // Iterating gives pairs whose `->second` is the related package.
    typedef IndexRange<PackagePairIndex::const_iterator> PairRange;

    typedef std::set<Source*, SourceOrder> sources_t;
    typedef std::map<const Package*, dependency_ptr, PackageOrder> unresolved_t;

    // Reports that a package's file was downloaded (the installation
    // engine's per-product progress sets it); may stay null.
    typedef void (*DownloadReporter)(const std::string& packageName);
    static DownloadReporter downloadReporter;

    // Whether obsoletes act only on package names, not on virtual provides
    // (rpm of SuSE systems); set for the rest of the process the first time
    // a rebuild runs on such a system.
    static bool obsoletesByNameOnly;

    // Every known package, in the order added.
    std::vector<Package*> pkgList;
    // File-name patterns of packages that addPackage refuses.
    std::vector<Regexp> ignorePatterns;
    // For packages that are not installed: the first requirement that
    // resolveRequires found no provider for. Never emptied.
    unresolved_t unresolvedRequires;
    // The registered sources.
    sources_t sources;
    // Packages taken out of pkgList, kept alive.
    std::set<Package*, PackageOrder> droppedPackages;
    // The remover package made for each name.
    std::map<std::string, Package*> removers;

    bool requiresStale;
    bool conflictsStale;
    bool obsoletesStale;
    bool namesStale;
    bool providesStale;

    Repository();
    ~Repository();
    Repository(const Repository&) = default;
    Repository& operator=(const Repository&) = default;

    // Adding packages.
    // Refuses (false) a package whose file name matches an ignore pattern
    // and one already listed; otherwise appends it and sets its source.
    bool addPackage(Package* package, Source* source);
    // Keeps a package made for the repository reachable until the process
    // ends: lists of the run may point to it after its source is gone.
    static void retain(Package* package);
    // Reads package cache text to the end of the file; every package gets
    // the type and the source (which may be null).
    void addFromCache(FILE* file, Package::type_t type, dups_mode_t mode, Source* source);

    // Removing packages.
    void keepSystemPackagesOnly();
    // Moves every package of type 'z' into droppedPackages; sets no stale flag.
    void purgeDroppedPackages();
    void markAllStale();

    // Name lookups.
    void updateNameIndex();
    NameRange findByName(const char* internedName);
    Package* findPackage(const char* internedName, const Version& version, const char* arch);
    // The package of the greatest version, of any type; of equal greatest
    // versions the first in index order.
    Package* findNewestByName(const std::string& name);
    Package* findNewestMatching(const std::string& name, const Package::Predicate& predicate);
    // A package of the same name with a greater version, or null.
    Package* findNewerThan(const Package* package);
    // The installed package (type 's') of the greatest version, or null.
    Package* findSystemPackage(const char* internedName);

    // Reading and downloading through the sources, in the order of `sources`.
    void readBriefInfo();
    void readFullInfo();
    void downloadPackages(const cpkgs_t& packages);
    // The installed version of the name as the first installed-system
    // source answers it; empty without such a source.
    std::string getSystemPkgVersionDirectly(const std::string& name);

    // Writes one line per package of pkgList into the file named by the
    // prefix, the suffix and ".txt".
    void dumpStat(const std::string& suffix, const std::string& prefix = PACKAGE_NAMES_DUMP_PREFIX);

    // Dependency lookups.
    // The provides entries of the same name (files: the same path);
    // versions are not compared.
    ProvidesRange findProviders(const dependency_ptr& dependency);
    ProvidesRange findProviders(const Dependency* dependency);
    // The packages the package's requirements were resolved to.
    PairRange findRequiredPackages(const Package* package);
    // The packages whose requirements the package provides.
    PairRange findRequirers(const Package* package);
    PairRange findConflicts(const Package* package);
    bool conflictsWith(const Package* package, const Package* other);
    PairRange findConflicters(const Package* package);
    // The packages the package obsoletes.
    PairRange findObsoleters(const Package* package);
    // The packages that obsolete the package.
    PairRange findObsoletingPackages(const Package* package);
    Package* firstObsoletingPackage(const Package* package);
    // The owner of the greatest version among the provides of exactly that
    // name; null when none.
    Package* findNewestProvider(const std::string& name);

    // Rebuilds the requires indexes and refills every requirement's
    // resolver list; records unresolved requirements.
    void resolveRequires();

    // Synthetic packages.
    // The package "dummy_obsoleter_<name>" (type 'd') that obsoletes every
    // version of the name; one per name.
    Package* addRemoverFor(const std::string& name);
    // A new package "dummy_requirer_<required>" (type 'd') requiring the
    // name, or, when versioned, the newest known version of it.
    Package* addRequirerFor(const std::string& component, const std::string& required,
                            bool versioned);

private:
    std::shared_ptr<NameIndex> nameIndex;
    std::shared_ptr<ProvidesIndex> providesIndex;
    std::shared_ptr<PackagePairIndex> requiresIndex;
    std::shared_ptr<PackagePairIndex> requiredByIndex;
    std::shared_ptr<PackagePairIndex> conflictsIndex;
    std::shared_ptr<PackagePairIndex> conflictedByIndex;
    std::shared_ptr<PackagePairIndex> obsoletesIndex;
    std::shared_ptr<PackagePairIndex> obsoletedByIndex;

    // Membership of pkgList for addPackage, rebuilt when the list changed.
    std::shared_ptr<PackageSet> listed;

    bool isListed(const Package* package);
    void updateProvidesIndex();
    void fillRequiredIndex(PackagePairIndex& forward);
    void fillRequirersIndex(PackagePairIndex& reverse, size_t requirers);
    void updateConflicts();
    void updateObsoletes();
    void addObsoletesOf(Package* package, PackagePairIndex& obsoletes, PackagePairIndex& obsoletedBy,
                        std::set<std::pair<const Package*, const Package*> >& inserted, bool sealed);
    static PairRange rangeOf(const std::shared_ptr<PackagePairIndex>& index, const Package* key);
};

// The repository's getSystemPkgVersionDirectly, for callers that hold a
// repository pointer.
std::string getSystemPkgVersionDirectly(Repository* repository, const std::string& name);

#endif
