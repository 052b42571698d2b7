/*
 * Keeps the list of known packages and answers lookups over it by name, by provides, and by the
 * requires, conflicts and obsoletes relations. Changes to pkgList set stale flags, and the next
 * lookup rebuilds the index concerned. The relations are found by passing dependencies through
 * findProviders and testing the candidates with matches. Lookups return ranges that share
 * ownership of their index, so a rebuild must put a new index in place rather than alter one that
 * a range still holds.
 */
#include "packages/Repository.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "common/FdWrite.h"
#include "common/Interruption.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/Progress.h"
#include "common/StringPool.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "packages/DependencyFile.h"
#include "packages/DependencyLogical.h"
#include "packages/PackageCacheReader.h"
#include "packages/RequirementTable.h"
#include "packages/Source.h"
#include "packages/SourceSysDeb.h"
#include "packages/SourceSysRPM.h"
#include "packages/Version.h"

namespace {

const size_t PRIMES[] = {5ul,         53ul,         97ul,         193ul,       389ul,       769ul,
                         1543ul,      3079ul,       6151ul,       12289ul,     24593ul,     49157ul,
                         98317ul,     196613ul,     393241ul,     786433ul,    1572869ul,   3145739ul,
                         6291469ul,   12582917ul,   25165843ul,   50331653ul,  100663319ul, 201326611ul,
                         402653189ul, 805306457ul,  1610612741ul, 3221225473ul, 4294967291ul};

bool sameText(const char* a, const char* b)
{
    // Comparing the pointers first settles equal interned strings and two nulls; null against a
    // text is unequal.
    return a == b || (a && b && std::strcmp(a, b) == 0);
}

// Equal digest texts (or, without digests, equal link targets) of two file
// entries, without making the texts.
bool sameDigestText(const DependencyFile* a, const DependencyFile* b)
{
    if (a->digest() && b->digest())
        return *a->digest() == *b->digest();
    if (!a->digest() && !b->digest())
        return sameText(a->linkTarget(), b->linkTarget());
    // Only one side has a digest here, so the two are compared through their texts.
    return a->getDigestText() == b->getDigestText();
}

typedef std::set<std::pair<const Package*, const Package*> > pair_set_t;

// Leaves a pair index usable (sorted) however its rebuild ends.
struct SealOnExit {
    PackagePairIndex& index;
    ~SealOnExit() { index.seal(); }
};

const char* SUSE_WARNING =
    "Warning: SuSE have patched rpm so obsoletes to virtual provides doesn't work. \n"
    "See the public issue trackers of rpm and of the distribution:\n"
    "  https://github.com/rpm-software-management/rpm/issues (obsoletes and virtual provides)\n"
    "  https://bugzilla.suse.com/ (rpm: Obsoletes matching only package names) for details";

// Whether obsoletes must not act through virtual provides; once set, for
// the rest of the process.
bool checkObsoletesByNameOnly()
{
    if (!Repository::obsoletesByNameOnly && Opsys::current()->vendor == "SuSE") {
        Log::stream(2, true) << SUSE_WARNING;
        Repository::obsoletesByNameOnly = true;
    }
    return Repository::obsoletesByNameOnly;
}

// The name an obsoletes entry gives, interned.
const char* internedNameOf(const Dependency* dependency)
{
    // The result may be compared by address with the name of a package, as addObsoletesOf does; a
    // name that was not interned would never be equal.
    if (const DependencyLogical* logical = dependency->asLogical())
        return logical->name();
    return StringPool::intern(dependency->getName());
}

} // namespace

// Gives the first table entry that is not below n: 53 gives 53, 100 gives 193. A request beyond
// the table gets its last entry. The entries must stay in ascending order, or the first hit would
// not be the smallest.
size_t nextHashPrime(size_t n)
{
    for (size_t prime : PRIMES)
        if (prime >= n)
            return prime;
    return PRIMES[sizeof(PRIMES) / sizeof(PRIMES[0]) - 1];
}

// In its compact form the index holds 32-bit places into table instead of pointers. This turns
// them back into values; an empty table means that there is nothing to turn. The swaps with empty
// vectors give the memory back, which clear would not.
void PackagePairIndex::expand()
{
    if (table.empty())
        return;
    values.reserve(places.size());
    for (uint32_t place : places)
        values.push_back(table[place]);
    std::vector<Package*>().swap(table);
    std::vector<uint32_t>().swap(places);
}

// Merges the pending pairs into the runs by rebuilding both; with nothing pending it returns at
// once. The pairs already in runs go in ahead of the pending ones and the sort is stable, so the
// values of one key keep the order in which they were added.
void PackagePairIndex::seal()
{
    if (pending.empty())
        return;
    std::vector<value_type> all;
    all.reserve(size());
    for (size_t r = 0; r < runs.size(); ++r)
        for (size_t v = runs[r].begin; v < runEnd(r); ++v)
            all.emplace_back(runs[r].key, values[v]);
    all.insert(all.end(), pending.begin(), pending.end());
    // Emptied before the pairs are appended again below, as they would otherwise be held twice.
    std::vector<value_type>().swap(pending);
    std::stable_sort(all.begin(), all.end(),
                     [](const value_type& a, const value_type& b) { return a.first < b.first; });
    runs.clear();
    values.clear();
    values.reserve(all.size());
    for (const value_type& pair : all)
        append(pair.first, pair.second);
}

// Adds one pair to an index that is in use and keeps it searchable. The price is moving the values
// behind it and shifting the later runs, so bulk building goes through append and seal instead.
// expand has to come first, because the rest works on values and not on places.
void PackagePairIndex::insert(const Package* key, Package* value)
{
    expand();
    seal();
    auto at = std::lower_bound(runs.begin(), runs.end(), key,
                               [](const Run& run, const Package* k) { return run.key < k; });
    size_t run = static_cast<size_t>(at - runs.begin());
    if (at == runs.end() || at->key != key) {
        // A new key starts where the next key's run starts. With A at 0 and C at 3, a new B gets 3
        // and an empty run; the value goes in at 3 and the loop below moves C to 4.
        size_t begin = at == runs.end() ? values.size() : at->begin;
        runs.insert(at, Run{key, begin});
    }
    size_t position = runEnd(run);
    values.insert(values.begin() + static_cast<std::ptrdiff_t>(position), value);
    for (size_t r = run + 1; r < runs.size(); ++r)
        ++runs[r].begin;
}

// A binary search over the runs, which have to be sorted by key. Pending pairs are not looked at,
// so seal must have run after the last append. An unknown key gives an empty range.
std::pair<PackagePairIndex::const_iterator, PackagePairIndex::const_iterator>
PackagePairIndex::equalRange(const Package* key) const
{
    auto at = std::lower_bound(runs.begin(), runs.end(), key,
                               [](const Run& run, const Package* k) { return run.key < k; });
    if (at == runs.end() || at->key != key)
        return std::make_pair(const_iterator(key, this, valueCount()), const_iterator(key, this, valueCount()));
    size_t run = static_cast<size_t>(at - runs.begin());
    return std::make_pair(const_iterator(key, this, at->begin), const_iterator(key, this, runEnd(run)));
}

// Two sources of equal sequence count as equivalent in this order.
bool Repository::SourceOrder::operator()(const Source* a, const Source* b) const
{
    return a->getSequence() < b->getSequence();
}

// The characters are taken as signed whatever the platform does with plain char, so names with
// bytes above 127 hash alike everywhere. Overflow wraps, as the arithmetic is unsigned. For "ab"
// the result is 5 * 97 + 98 = 583.
uint32_t Repository::NameTraits::hash(const char* name)
{
    uint32_t h = 0;
    for (const signed char* c = reinterpret_cast<const signed char*>(name); *c; ++c)
        h = 5 * h + static_cast<uint32_t>(static_cast<int32_t>(*c));
    return h;
}

Repository::DownloadReporter Repository::downloadReporter = nullptr;
bool Repository::obsoletesByNameOnly = false;

// Everything starts stale, so the first lookups build the real indexes. The empty ones have to
// exist all the same, because addRemoverFor writes to the obsoletes indexes without looking at the
// flag.
Repository::Repository()
    : requiresStale(true),
      conflictsStale(true),
      obsoletesStale(true),
      namesStale(true),
      providesStale(true),
      nameIndex(std::make_shared<NameIndex>(100)),
      providesIndex(std::make_shared<ProvidesIndex>(262144)),
      requiresIndex(std::make_shared<PackagePairIndex>()),
      requiredByIndex(std::make_shared<PackagePairIndex>()),
      conflictsIndex(std::make_shared<PackagePairIndex>()),
      conflictedByIndex(std::make_shared<PackagePairIndex>()),
      obsoletesIndex(std::make_shared<PackagePairIndex>()),
      obsoletedByIndex(std::make_shared<PackagePairIndex>())
{
}

Repository::~Repository()
{
    // A source that outlives its repository must not reach back into it.
    for (Source* source : sources)
        if (source->repository == this)
            source->repository = nullptr;
}

// Sets flags only. The indexes stay as they are until a lookup needs them, so many additions in a
// row cost one rebuild.
void Repository::markAllStale()
{
    requiresStale = true;
    conflictsStale = true;
    obsoletesStale = true;
    namesStale = true;
    providesStale = true;
}

// listed mirrors pkgList as a set and is made again when it is missing or its size differs.
// Appending to pkgList is noticed that way, but exchanging one entry for another is not, which is
// why addFromCache resets the set.
bool Repository::isListed(const Package* package)
{
    if (!listed || listed->size() != pkgList.size()) {
        auto fresh = std::make_shared<PackageSet>();
        fresh->reserve(pkgList.size() + 1);
        for (const Package* p : pkgList)
            fresh->insert(p);
        listed = fresh;
    }
    return listed->contains(package);
}

// Packages the repository makes are never destroyed (others may point to
// them); the process keeps them reachable here until it ends.
void Repository::retain(Package* package)
{
    static std::mutex lock;  // lock order: a leaf
    // The vector is allocated and not freed, so no destructor at process end takes it away while
    // other static objects may still use the packages.
    static std::vector<Package*>* const kept = new std::vector<Package*>();
    std::lock_guard<std::mutex> guard(lock);
    kept->push_back(package);
}

bool Repository::addPackage(Package* package, Source* source)
{
    // Asked only for patterns: a name kept as a rule is not made for nothing.
    if (!ignorePatterns.empty() && matchesAny(ignorePatterns, package->getFileName())) {
        Log::stream(1, true) << "Repository::addPackage: " << package->getFileName()
                             << " is match with ignore pattern, skip.";
        return false;
    }
    if (isListed(package))
        return false;
    pkgList.push_back(package);
    // isListed above has brought the set in line with pkgList. If someone else holds it too, it is
    // copied before the insertion, and the other holder keeps the old contents.
    if (listed.use_count() > 1)
        listed = std::make_shared<PackageSet>(*listed);
    listed->insert(package);
    package->source = source;
    markAllStale();
    return true;
}

// Loads packages until the reader gives null. DUPS_ADD appends each one without a check. Otherwise
// a listed package of equal name, version and architecture is looked for: DUPS_DROP then discards
// the new package, while DUPS_REPLACE puts it in the old one's place in the list.
void Repository::addFromCache(FILE* file, Package::type_t type, dups_mode_t mode, Source* source)
{
    listed.reset();
    if (mode != DUPS_ADD)
        updateNameIndex();
    // A snapshot of the names from before this call. Packages read below do not enter it, so two
    // equal packages in one cache file are not taken for duplicates of each other.
    std::shared_ptr<const NameIndex> index = nameIndex;
    // Packages replaced during this call, and where each listed one stands.
    std::unordered_set<const Package*> replaced;
    std::unordered_map<const Package*, size_t> positions;
    RequirementTable requirements;
    PackageCacheReader reader(file, &requirements);
    for (;;) {
        checkInterruption();
        // Owns the package until it is kept: one that is dropped as a duplicate, or caught by an
        // exception, is destroyed here.
        std::unique_ptr<Package> package(reader.next());
        if (!package)
            break;
        package->setType(type);
        package->source = source;
        if (mode == DUPS_ADD) {
            retain(package.get());
            pkgList.push_back(package.release());
            continue;
        }
        Package* duplicate = nullptr;
        auto run = index->equalRange(package->name);
        for (auto it = run.first; it != run.second; ++it) {
            Package* candidate = it->second;
            if (!(*candidate->getVersion() == *package->getVersion()) ||
                !sameText(candidate->arch, package->arch))
                continue;
            // Replacement is limited to packages of the same source that this call has not
            // replaced yet, so two equal entries in the cache use up two different listed
            // packages.
            if (mode == DUPS_REPLACE && (candidate->source != source || replaced.count(candidate)))
                continue;
            duplicate = candidate;
            break;
        }
        if (!duplicate) {
            retain(package.get());
            pkgList.push_back(package.release());
            continue;
        }
        if (mode == DUPS_DROP)
            continue; // the new package goes
        // Made at the first replacement, to spare a search through pkgList for each one. Packages
        // appended later are missing from it, but duplicates come from the name snapshot and so
        // are never among them.
        if (positions.empty())
            for (size_t i = 0; i < pkgList.size(); ++i)
                positions.emplace(pkgList[i], i);
        auto at = positions.find(duplicate);
        // Pointers to the old object may be in use after it has left the list, so it takes over
        // the new dependencies too.
        duplicate->copyDependenciesFrom(*package);
        replaced.insert(duplicate);
        Package* fresh = package.release();
        retain(fresh);
        if (at == positions.end()) {
            pkgList.push_back(fresh);
            continue;
        }
        size_t position = at->second;
        positions.erase(at);
        pkgList[position] = fresh;
        positions.emplace(fresh, position);
    }
    markAllStale();
}

void Repository::keepSystemPackagesOnly()
{
    pkgList.erase(std::remove_if(pkgList.begin(), pkgList.end(),
                                 [](const Package* p) { return p->type != Package::INSTALLED; }),
                  pkgList.end());
    listed.reset();
    markAllStale();
}

void Repository::purgeDroppedPackages()
{
    // The kept packages stay in order, and the dropped ones remain intact behind them. remove_if
    // would leave unspecified values there, and they could not be recorded in droppedPackages.
    auto kept = std::stable_partition(pkgList.begin(), pkgList.end(),
                                      [](const Package* p) { return p->type != Package::DROPPED; });
    droppedPackages.insert(kept, pkgList.end());
    pkgList.erase(kept, pkgList.end());
    listed.reset();
}

void Repository::updateNameIndex()
{
    Log::stream(2, true) << " (update package names cache) ";
    // A range given out earlier may still hold this index. It is then left as it is, and a new one
    // with the same number of buckets is filled; with no other holder the index is emptied and
    // used again.
    if (nameIndex.use_count() > 1)
        nameIndex = std::make_shared<NameIndex>(nameIndex->bucketCount());
    else
        nameIndex->clear();
    nameIndex->reserve(pkgList.size());
    for (Package* package : pkgList)
        nameIndex->insert(NameEntry{package->name, package});
    namesStale = false;
}

Repository::NameRange Repository::findByName(const char* internedName)
{
    if (namesStale)
        updateNameIndex();
    return NameRange(nameIndex, nameIndex->equalRange(internedName));
}

Package* Repository::findPackage(const char* internedName, const Version& version, const char* arch)
{
    for (const NameEntry& entry : findByName(internedName)) {
        Package* p = entry.second;
        // The name is compared by address, so internedName must come from StringPool.
        if (p->name == internedName && *p->getVersion() == version && sameText(p->arch, arch))
            return p;
    }
    return nullptr;
}

Package* Repository::findNewestByName(const std::string& name)
{
    return findNewestMatching(name, Package::Predicate());
}

Package* Repository::findNewestMatching(const std::string& name, const Package::Predicate& predicate)
{
    Package* best = nullptr;
    for (const NameEntry& entry : findByName(StringPool::intern(name))) {
        Package* p = entry.second;
        if (!predicate(p))
            continue;
        // Of equal versions the first in index order stays, because only a greater one takes its
        // place.
        if (!best || *p->getVersion() > *best->getVersion())
            best = p;
    }
    return best;
}

Package* Repository::findNewerThan(const Package* package)
{
    // The search starts from the package itself, so ending with it means that nothing newer is
    // listed, and the result is null.
    const Package* best = package;
    for (const NameEntry& entry : findByName(package->name))
        if (*entry.second->getVersion() > *best->getVersion())
            best = entry.second;
    return best == package ? nullptr : const_cast<Package*>(best);
}

Package* Repository::findSystemPackage(const char* internedName)
{
    // Of equal greatest versions the last in index order, as a stable
    // ascending order would end; a scan, because version comparison is not
    // a strict weak order in every corner and must not drive a sort.
    Package* best = nullptr;
    for (const NameEntry& entry : findByName(internedName)) {
        Package* p = entry.second;
        if (p->type != Package::INSTALLED)
            continue;
        if (!best || !(*p->getVersion() < *best->getVersion()))
            best = p;
    }
    return best;
}

void Repository::readBriefInfo()
{
    Log::stream(1, true) << "repository: Get brief packages info for all sources";
    // The loop runs over a copy, so a source that changes the set of sources while it is read does
    // not upset the iteration.
    std::vector<Source*> list(sources.begin(), sources.end());
    for (Source* source : list)
        source->ensureBriefRead();
}

void Repository::readFullInfo()
{
    Log::stream(1, true) << "repository: Get full packages info for all sources";
    std::vector<Source*> list(sources.begin(), sources.end());
    for (Source* source : list)
        source->ensureFullRead();
}

void Repository::downloadPackages(const cpkgs_t& packages)
{
    // Counted ahead because the progress stage takes the total. The loop below uses the same test,
    // so the steps add up to this count.
    unsigned count = 0;
    for (const Package* p : packages)
        if (p->source && p->source->needsDownload())
            ++count;
    Progress progress;
    progress.stage(3, count);
    Messages messages;
    for (const Package* p : packages) {
        checkInterruption();
        if (!p->source || !p->source->needsDownload())
            continue;
        progress.step("download", messages.getMessage("download_file") + p->name);
        p->source->download(p);
        if (downloadReporter)
            downloadReporter(p->name);
    }
}

// The first RPM or Debian system source decides, even with an empty answer. Without one of them
// the result is an empty string.
std::string Repository::getSystemPkgVersionDirectly(const std::string& name)
{
    for (Source* source : sources) {
        if (SourceSysRPM* rpm = dynamic_cast<SourceSysRPM*>(source))
            return rpm->getPkgVersionFromSystemDirectly(name);
        if (SourceSysDeb* deb = dynamic_cast<SourceSysDeb*>(source))
            return deb->getPkgVersionFromSystemDirectly(name);
    }
    return std::string();
}

std::string getSystemPkgVersionDirectly(Repository* repository, const std::string& name)
{
    return repository ? repository->getSystemPkgVersionDirectly(name) : std::string();
}

void Repository::dumpStat(const std::string& suffix, const std::string& prefix)
{
    Log::stream(3, true) << "debug: Repository::dumpStat " << suffix;
    std::ostringstream text;
    for (const Package* p : pkgList)
        text << static_cast<const void*>(p) << ' ' << *p << " ~" << static_cast<char>(p->type) << '\n';
    // The list lands in a shared directory: never through a planted link or
    // into another's file.
    std::string path = prefix + suffix + ".txt";
    ::unlink(path.c_str());
    // O_EXCL makes the call fail if the name has come back since the unlink, O_NOFOLLOW refuses a
    // symbolic link, and mode 0600 leaves the file to its owner. On failure the dump is skipped
    // with a log record.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        Log::stream(1, true) << "Repository::dumpStat: cannot create " << path << ": "
                             << std::strerror(errno);
        return;
    }
    writeAll(fd, text.str());
    ::close(fd);
}

void Repository::updateProvidesIndex()
{
    Log::stream(2, true) << "Regenerate packages provides cache.";
    if (providesIndex.use_count() > 1)
        providesIndex = std::make_shared<ProvidesIndex>(providesIndex->bucketCount());
    else
        providesIndex->clear();
    // The provides are counted first so that the index can take its final size before it is
    // filled.
    size_t total = 0;
    for (const Package* p : pkgList)
        total += p->provides.size();
    providesIndex->reserve(total);
    for (const Package* p : pkgList) {
        checkInterruption();
        for (const dependency_ptr& provide : p->provides) {
            if (!provide)
                break;
            providesIndex->insert(provide);
        }
    }
    providesStale = false;
}

Repository::ProvidesRange Repository::findProviders(const dependency_ptr& dependency)
{
    return findProviders(dependency.get());
}

// The entries found are candidates only: the callers below go on to test each with matches or by
// its name.
Repository::ProvidesRange Repository::findProviders(const Dependency* dependency)
{
    if (providesStale)
        updateProvidesIndex();
    return ProvidesRange(providesIndex, providesIndex->equalRange(dependency));
}

// The range shares ownership of the index and stays readable after a rebuild has put another index
// in place.
Repository::PairRange Repository::rangeOf(const std::shared_ptr<PackagePairIndex>& index,
                                          const Package* key)
{
    return PairRange(index, index->equalRange(key));
}

// Fills the resolver list of each requirement, then builds the index from providers to their
// requirers out of these lists. On the way it removes requirements that a package meets itself,
// leaves out providers of the same name, and records what stays unresolved.
void Repository::resolveRequires()
{
    Log::stream(3, true) << "Resolve requires dependencies in repository.";
    // The forward index is made when first asked for: the resolver never
    // asks, and on a large repository it holds every requirement's pairs.
    auto reverse = std::make_shared<PackagePairIndex>();
    requiresIndex.reset();
    requiredByIndex = reverse;
    requiresStale = false;
    SealOnExit seal{*reverse};
    // The resolver lists first, then the indexes from them at their exact
    // size: hundreds of thousands of pairs must not pay for vector growth.
    std::vector<dependency_ptr> candidates;
    std::vector<const Package*> owners;
    // A requirement that several packages share (see RequirementTable) gets
    // every matching provide once; each requirer then drops what it must.
    std::unordered_set<const Dependency*> listed;
    auto setResolvers = [&candidates](Dependency& r) {
        ResolverList& list = r.resolversToFill();
        list.clear();
        list.reserve(candidates.size());
        for (const dependency_ptr& e : candidates)
            list.push_back(e);
    };
    // Sums up the distinct providers of each package. fillRequirersIndex counts pairs by the same
    // rule, so this is the exact number of entries it will write.
    size_t requirers = 0;
    for (size_t position = 0; position < pkgList.size(); ++position) {
        checkInterruption();
        Package* p = pkgList[position];
        owners.clear();
        size_t i = 0;
        for (;;) {
            dependency_ptr r = p->getRequire(i);
            if (!r)
                break;
            // Held by this list and r alone unless shared.
            const bool shared = r.use_count() > 2;
            // A shared requirement is matched when it is met for the first time. Later insert
            // reports false, and the list filled then is used again.
            if (!shared || listed.insert(r.get()).second) {
                candidates.clear();
                for (const dependency_ptr& e : findProviders(r))
                    if (r->matches(e))
                        candidates.push_back(e);
                setResolvers(*r);
            }
            // A package's own provides and other versions of it never
            // resolve its requirements.
            candidates.clear();
            bool selfProvided = false;
            bool dropped = false;
            // The resolver list is filtered into candidates for this package alone. A shared list
            // is not cut, since a provide that is unusable for p may serve another requirer.
            for (size_t k = 0; k < r->resolvers().size(); ++k) {
                dependency_ptr e = r->getResolver(k);
                if (!e)
                    continue;
                if (e->owner == p) {
                    selfProvided = true;
                    break;
                }
                if (e->owner->name == p->name) {
                    dropped = true;
                    continue;
                }
                candidates.push_back(e);
            }
            if (selfProvided) {
                // The removal moves the next requirement to position i, so i must not advance, or
                // that one would be skipped.
                p->removeRequire(i);
                continue;
            }
            if (dropped) {
                // The shared object keeps its complete list for the other requirers, and p gets a
                // copy of its own that takes the shorter one.
                if (shared) {
                    dependency_ptr own = r->clone();
                    own->owner = p;
                    p->requires[i] = own;
                    r = own;
                }
                setResolvers(*r);
            }
            if (!candidates.empty()) {
                for (const dependency_ptr& e : candidates)
                    if (std::find(owners.begin(), owners.end(), e->owner) == owners.end())
                        owners.push_back(e->owner);
            } else {
                std::ostringstream printed;
                r->print(printed);
                if (!isIgnoredDependencyText(printed.str())) {
                    // One text for the log: a record's pieces each cost a stream.
                    std::ostringstream line;
                    line << "Warning: unresolved requires '" << printed.str() << "' from " << *p;
                    Log::stream(1, true) << line.str();
                    // For an installed package the log record is all; other packages are also kept
                    // in unresolvedRequires.
                    if (p->type != Package::INSTALLED)
                        unresolvedRequires.emplace(p, r);
                }
            }
            ++i;
        }
        requirers += owners.size();
    }
    // The index is filled without the set's room.
    std::unordered_set<const Dependency*>().swap(listed);
    fillRequirersIndex(*reverse, requirers);
}

// The requiring packages by address, each with the providers its resolver
// lists name, in their order.
void Repository::fillRequiredIndex(PackagePairIndex& forward)
{
    std::vector<Package*> byAddress(pkgList);
    std::stable_sort(byAddress.begin(), byAddress.end(), std::less<Package*>());
    // An upper bound: resolvers whose provide is gone are counted here but skipped when the index
    // is filled.
    size_t pairs = 0;
    for (Package* p : byAddress)
        for (const dependency_ptr& r : p->requires)
            pairs += r->resolvers().size();
    forward.clear();
    forward.reserve(pairs);
    // Keys arrive in ascending address order, as the runs have to stand. There is no check for
    // repeats: a provider that meets two requirements of p is appended twice, while
    // fillRequirersIndex takes it once.
    for (Package* p : byAddress)
        for (const dependency_ptr& r : p->requires)
            for (const DependencyWeakPtr& resolver : r->resolvers())
                if (dependency_ptr e = resolver.lock())
                    forward.append(p, e->owner);
}

// Fills the index in key order straight away, without a sort's buffer: each
// provider gets its slot by counting, and its requirers follow in list order.
void Repository::fillRequirersIndex(PackagePairIndex& reverse, size_t requirers)
{
    // Each package's distinct providers, in the order its requirements meet them.
    std::vector<const Package*> owners;
    // Both the counting and the filling go through this helper, so they meet the same pairs and
    // the slots counted first fit what is written later.
    auto eachOwner = [&owners](Package* p, const std::function<void(Package*)>& use) {
        owners.clear();
        for (const dependency_ptr& r : p->requires)
            for (const DependencyWeakPtr& resolver : r->resolvers())
                if (dependency_ptr e = resolver.lock())
                    if (std::find(owners.begin(), owners.end(), e->owner) == owners.end()) {
                        owners.push_back(e->owner);
                        use(e->owner);
                    }
    };
    // Providers are counted by their place among the packages sorted by
    // address: a node map of them was the largest thing alive while a
    // distribution's list was indexed.
    std::vector<Package*> keys(pkgList.begin(), pkgList.end());
    std::sort(keys.begin(), keys.end(), std::less<const Package*>());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    auto placeOf = [&keys](const Package* o) {
        auto at = std::lower_bound(keys.begin(), keys.end(), o, std::less<const Package*>());
        // SIZE_MAX marks a package that is not among the keys.
        return at != keys.end() && *at == o ? static_cast<size_t>(at - keys.begin()) : SIZE_MAX;
    };
    // A provider outside the list joins the keys, and the count starts over.
    std::vector<uint32_t> slots;
    for (bool counted = false; !counted;) {
        slots.assign(keys.size(), 0);
        std::vector<Package*> outside;
        for (Package* p : pkgList)
            eachOwner(p, [&](Package* o) {
                size_t place = placeOf(o);
                if (place == SIZE_MAX)
                    outside.push_back(o);
                else
                    ++slots[place];
            });
        counted = outside.empty();
        // New keys are sorted in between the others and shift their places, so the counts taken so
        // far no longer fit and the next round starts from zero.
        if (!counted) {
            keys.insert(keys.end(), outside.begin(), outside.end());
            std::sort(keys.begin(), keys.end(), std::less<const Package*>());
            keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        }
    }
    reverse.clear();
    reverse.runs.reserve(static_cast<size_t>(std::count_if(slots.begin(), slots.end(), [](uint32_t n) { return n != 0; })));
    // Turns the counts into starting positions. Counts 2, 0 and 3 give runs that begin at 0 and 2,
    // and slots becomes 0, 0 and 2, the next free position of each provider. A key without
    // requirers gets no run.
    size_t offset = 0;
    for (size_t k = 0; k < keys.size(); ++k) {
        if (!slots[k])
            continue;
        reverse.runs.push_back(PackagePairIndex::Run{keys[k], offset});
        size_t count = slots[k];
        slots[k] = static_cast<uint32_t>(offset);
        offset += count;
    }
    // The requirers as places among the keys: half the room of pointers.
    reverse.places.assign(requirers, 0);
    // Each write takes the provider's next free position and advances it: the provider that starts
    // at 2 with three requirers fills 2, 3 and 4, in the order of pkgList.
    for (Package* p : pkgList) {
        const uint32_t requirer = static_cast<uint32_t>(placeOf(p));
        eachOwner(p, [&](Package* o) { reverse.places[slots[placeOf(o)]++] = requirer; });
    }
    // The keys become the table that the places refer to, which completes the compact form that
    // expand undoes. It comes last because placeOf searches keys until here.
    reverse.table.swap(keys);
}

Repository::PairRange Repository::findRequiredPackages(const Package* package)
{
    if (requiresStale)
        resolveRequires();
    // Each run of resolveRequires drops the forward index, so the first question after it builds
    // the index from the current resolver lists.
    if (!requiresIndex) {
        auto forward = std::make_shared<PackagePairIndex>();
        fillRequiredIndex(*forward);
        forward->seal();
        requiresIndex = forward;
    }
    return rangeOf(requiresIndex, package);
}

Repository::PairRange Repository::findRequirers(const Package* package)
{
    if (requiresStale)
        resolveRequires();
    return rangeOf(requiredByIndex, package);
}

// Conflicts come from two places: entries that a package declares, and files that two packages
// both hold with different contents. A declared conflict gives one pair, from the declaring
// package to the other. A file clash is met from both sides and gives a pair in each direction.
void Repository::updateConflicts()
{
    Log::stream(2, true) << "(regen conflicts cache) ";
    // New objects replace the old indexes, so ranges given out before keep reading the old ones.
    auto forward = std::make_shared<PackagePairIndex>();
    auto reverse = std::make_shared<PackagePairIndex>();
    conflictsIndex = forward;
    conflictedByIndex = reverse;
    conflictsStale = false;
    SealOnExit sealForward{*forward}, sealReverse{*reverse};
    // Several entries or files may lead to the same pair; this set lets it into the indexes once.
    pair_set_t inserted;
    for (size_t position = 0; position < pkgList.size(); ++position) {
        Package* p = pkgList[position];
        for (size_t i = 0;; ++i) {
            dependency_ptr k = p->getConflict(i);
            if (!k)
                break;
            for (const dependency_ptr& e : findProviders(k)) {
                if (!k->matches(e))
                    continue;
                Package* o = e->owner;
                if (inserted.insert(std::make_pair(p, o)).second) {
                    forward->append(p, o);
                    reverse->append(o, p);
                }
            }
        }
        for (const dependency_ptr& provide : p->provides) {
            const DependencyFile* f = provide->asFile();
            // Packages may share a directory, so only other kinds of entries are compared.
            if (!f || f->isDirectory())
                continue;
            for (const dependency_ptr& e : findProviders(provide)) {
                const DependencyFile* other = e->asFile();
                if (!other)
                    throw internalError("Repository.cpp", 535);
                Package* o = e->owner;
                // Under one name the files are compared only if both architecture and version
                // differ. Two versions for one architecture, or one version for two architectures,
                // are passed over, and so is p itself.
                if (o->name == p->name &&
                    (sameText(o->arch, p->arch) || *o->getVersion() == *p->getVersion()))
                    continue;
                if (inserted.count(std::make_pair(p, o)))
                    continue;
                // A shared file is no conflict when its contents agree, and for that both digest
                // and link target have to be equal.
                if (sameDigestText(f, other) && sameText(f->linkTarget(), other->linkTarget()))
                    continue;
                std::ostringstream file;
                f->print(file);
                Log::stream(3, true) << "Warning: packages conflict by files detected: package " << *p
                                     << "\n  conflict with package " << *o << "\n  both have file "
                                     << file.str() << " with different md5 sum.";
                inserted.insert(std::make_pair(p, o));
                forward->append(p, o);
                reverse->append(o, p);
            }
        }
    }
}

Repository::PairRange Repository::findConflicts(const Package* package)
{
    if (conflictsStale)
        updateConflicts();
    return rangeOf(conflictsIndex, package);
}

// Looks at the pairs of package only. A conflict that other alone declares is not found, so a full
// answer needs the question in both directions.
bool Repository::conflictsWith(const Package* package, const Package* other)
{
    for (const auto& entry : findConflicts(package))
        if (entry.second == other)
            return true;
    return false;
}

Repository::PairRange Repository::findConflicters(const Package* package)
{
    if (conflictsStale)
        updateConflicts();
    return rangeOf(conflictedByIndex, package);
}

void Repository::addObsoletesOf(Package* p, PackagePairIndex& obsoletes, PackagePairIndex& obsoletedBy,
                                pair_set_t& inserted, bool sealed)
{
    bool byNameOnly = checkObsoletesByNameOnly();
    for (size_t i = 0;; ++i) {
        dependency_ptr b = p->getObsolete(i);
        if (!b)
            break;
        const char* bName = nullptr;
        auto add = [&](Package* o) {
            // The same package may turn up through several provides and again in the search by
            // name; only its first pair is written.
            if (!inserted.insert(std::make_pair(p, o)).second)
                return;
            // An index under construction takes cheap appends and is sealed at the end. One that
            // is in use has to stay searchable after each pair, which insert provides.
            if (sealed) {
                obsoletes.insert(p, o);
                obsoletedBy.insert(o, p);
            } else {
                obsoletes.append(p, o);
                obsoletedBy.append(o, p);
            }
        };
        for (const dependency_ptr& e : findProviders(b)) {
            if (!b->matches(e))
                continue;
            Package* o = e->owner;
            // Packages of one name do not obsolete each other, which also leaves out p itself.
            if (o->name == p->name)
                continue;
            // In this mode an entry for mta does not reach a package foo that merely provides mta,
            // only a package named mta. Dummy packages are exempt, so those made by addRemoverFor
            // still act through provides.
            if (byNameOnly && p->type != Package::DUMMY) {
                if (!bName)
                    bName = internedNameOf(b.get());
                if (o->name != bName) {
                    Log::stream(2, true) << "Warning: ignore obsolete package " << *o << " by package "
                                         << *p << " because it not supporting on this system";
                    continue;
                }
            }
            add(o);
        }
        // Installed Debian packages list no provide of their own name: the
        // package of that name is obsoleted all the same.
        if (!bName)
            bName = internedNameOf(b.get());
        for (const NameEntry& entry : findByName(bName)) {
            Package* o = entry.second;
            // The match against the package's own provide applies the same test as above, so equal
            // names alone are not enough.
            if (o->name != p->name && b->matches(o->getSelfProvide().get()))
                add(o);
        }
    }
}

void Repository::updateObsoletes()
{
    Log::stream(2, true) << "(regen obsoletes cache) ";
    auto forward = std::make_shared<PackagePairIndex>();
    auto reverse = std::make_shared<PackagePairIndex>();
    obsoletesIndex = forward;
    obsoletedByIndex = reverse;
    obsoletesStale = false;
    SealOnExit sealForward{*forward}, sealReverse{*reverse};
    pair_set_t inserted;
    for (size_t position = 0; position < pkgList.size(); ++position)
        addObsoletesOf(pkgList[position], *forward, *reverse, inserted, false);
}

// Gives the packages that package obsoletes, from the forward index. findObsoletingPackages
// answers the opposite question.
Repository::PairRange Repository::findObsoleters(const Package* package)
{
    if (obsoletesStale)
        updateObsoletes();
    return rangeOf(obsoletesIndex, package);
}

Repository::PairRange Repository::findObsoletingPackages(const Package* package)
{
    if (obsoletesStale)
        updateObsoletes();
    return rangeOf(obsoletedByIndex, package);
}

Package* Repository::firstObsoletingPackage(const Package* package)
{
    PairRange range = findObsoletingPackages(package);
    return range.empty() ? nullptr : range.begin()->second;
}

Package* Repository::findNewestProvider(const std::string& name)
{
    if (name.empty())
        return nullptr;
    // The probe serves only as a key for the lookup, so it is made through the placeholder owner
    // and joins no package in the list.
    dependency_ptr probe = Dependency::placeholderOwner()->makeDependency(name);
    Package* best = nullptr;
    for (const dependency_ptr& e : findProviders(probe)) {
        if (e->getName() != name)
            continue;
        // Of equal versions the provider met first stays.
        if (!best || *e->owner->getVersion() > *best->getVersion())
            best = e->owner;
    }
    return best;
}

// Gives a dummy package whose one dependency is an obsoletes entry for name. Each name gets one
// remover, and later calls return the same object.
Package* Repository::addRemoverFor(const std::string& name)
{
    auto known = removers.find(name);
    if (known != removers.end())
        return known->second;
    Package* remover = new Package("dummy_obsoleter_" + name, "0.0");
    remover->setType(Package::DUMMY);
    remover->setFileName("dummy_remover_for_" + name);
    remover->addObsolete(name);
    retain(remover);
    pkgList.push_back(remover);
    // Known to the obsoletes index at once, stale or not.
    if (obsoletesIndex.use_count() > 1)
        obsoletesIndex = std::make_shared<PackagePairIndex>(*obsoletesIndex);
    // Both indexes are copied before the change if a range still holds them, so its reader does
    // not see them move.
    if (obsoletedByIndex.use_count() > 1)
        obsoletedByIndex = std::make_shared<PackagePairIndex>(*obsoletedByIndex);
    pair_set_t inserted;
    // The remover is new, so the indexes hold no pair of it yet and an empty filter is enough. If
    // they are stale, the next updateObsoletes meets the remover again through pkgList.
    addObsoletesOf(remover, *obsoletesIndex, *obsoletedByIndex, inserted, true);
    Log::stream(3, true) << "addRemoverFor: add package for obsolete " << name;
    removers[name] = remover;
    return remover;
}

// Gives a dummy package with a single requirement. Unlike addRemoverFor, it makes a new one on
// each call.
Package* Repository::addRequirerFor(const std::string& component, const std::string& required,
                                    bool versioned)
{
    Package* requirer = new Package("dummy_requirer_" + required, "1.2.3");
    requirer->setType(Package::DUMMY);
    requirer->setFileName("dummy_package_of_comp_" + component + "_for_require_" + required);
    std::string text = required;
    // Ties the requirement to the newest listed version: with foo 1.2 as the newest, the text
    // becomes "foo = 1.2". If no package has that name, it stays without a version even when
    // versioned is set.
    const Package* newest = versioned ? findNewestByName(required) : nullptr;
    if (newest) {
        text += " = " + newest->getVersion()->toString();
        Log::stream(3, true) << "addRequirerFor: add versioned require: " << text;
    } else {
        Log::stream(3, true) << "addRequirerFor: add package for require " << required;
    }
    requirer->addRequire(text);
    retain(requirer);
    pkgList.push_back(requirer);
    providesStale = true;
    return requirer;
}
