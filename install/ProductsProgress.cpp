/*
 * Keeps the stage each package has reached and turns these into one state and one percentage per
 * release. Packages are registered first, then moved from stage to stage by name, and the figures
 * are summed afresh at each request. Live instances enter themselves in a registry guarded by the
 * same mutex as their data, so another thread can find the instance and read it in one locked
 * step.
 */
#include "install/ProductsProgress.h"

#include <mutex>
#include <set>
#include <vector>

#include "catalog/Release.h"
#include "common/Log.h"
#include "common/error.h"

namespace {

// One lock for the registry and every instance's figures; not recursive, so
// no operation calls another while holding it. Lock order: before the log,
// which the constructor and destructor write while holding it.
std::mutex& progressMutex()
{
    // Created at first use, so an object built during static initialisation elsewhere finds the
    // mutex ready.
    static std::mutex mutex;
    return mutex;
}

std::set<ProductsProgress*>& registry()
{
    static std::set<ProductsProgress*> instances;
    return instances;
}

}  // namespace

ProductsProgress::ProductsProgress() : started(false)
{
    std::lock_guard<std::mutex> guard(progressMutex());
    registry().insert(this);
    Log::stream(3, true) << "ProductsProgress::ProductsProgress(): _instance=" << static_cast<const void*>(this);
}

ProductsProgress::~ProductsProgress()
{
    std::lock_guard<std::mutex> guard(progressMutex());
    Log::stream(3, true) << "ProductsProgress::~ProductsProgress(): this=" << static_cast<const void*>(this);
    // A destructor must not throw: an instance missing from the registry
    // can only come from a broken program and is logged.
    if (registry().erase(this) == 0)
        Log::stream(0, true) << internalError("ProductsProgress", 23).getText();
}

// The caller must already hold progressMutex(), and has to keep it for as long as it relies on the
// instance being alive.
ProductsProgress* ProductsProgress::instanceLocked()
{
    std::set<ProductsProgress*>& instances = registry();
    if (instances.empty())
        return nullptr;
    if (instances.size() > 1)
        throw internalError("ProductsProgress", 31);
    return *instances.begin();
}

ProductsProgress* ProductsProgress::instance()
{
    std::lock_guard<std::mutex> guard(progressMutex());
    return instanceLocked();
}

bool ProductsProgress::read_current(std::list<ProductProgress>& list)
{
    std::lock_guard<std::mutex> guard(progressMutex());
    ProductsProgress* only = instanceLocked();
    if (!only)
        return false;
    // Calls the lock-free worker and not get_progress(), which would try to take the mutex this
    // thread already holds.
    only->computeLocked(list);
    return true;
}

void ProductsProgress::markInstallStarted()
{
    std::lock_guard<std::mutex> guard(progressMutex());
    started = true;
}

void ProductsProgress::add_product_package(const std::shared_ptr<Release>& release, const std::string& name)
{
    Log::stream(3, true) << "ProductsProgress::add_product_package: '" << (release ? release->name : std::string())
                         << "': " << name;
    std::lock_guard<std::mutex> guard(progressMutex());
    // Registering a name again replaces its release and sets the package back to the first stage.
    packages[name] = Entry{release, STAGE_REGISTERED};
}

void ProductsProgress::set_progress(int32_t stage, const std::string& name)
{
    Log::stream(3, true) << "ProductsProgress::set_progress: " << name << " stage " << stage;
    std::lock_guard<std::mutex> guard(progressMutex());
    // A name that was never registered is logged above and otherwise ignored.
    auto found = packages.find(name);
    if (found != packages.end())
        found->second.stage = stage;
}

void ProductsProgress::get_progress(std::list<ProductProgress>& list)
{
    std::lock_guard<std::mutex> guard(progressMutex());
    computeLocked(list);
}

// The caller holds the mutex. Records already in the list are updated in place, and those of
// releases without registered packages stay as they were.
void ProductsProgress::computeLocked(std::list<ProductProgress>& list) const
{
    if (packages.empty()) {
        Log::stream(3, true) << "ProductsProgress::get_progress: no data for now";
        return;
    }
    struct Sums {
        // The plain pointer identifies the release in comparisons, while the handle is what a new
        // record shares ownership through.
        Release* release;
        std::shared_ptr<Release> handle;
        long long total = 0;
        long long done = 0;
        bool failed = false;
    };
    // Releases in the order their first package comes by name: stable
    // within a run.
    std::vector<Sums> releases;
    for (const auto& package : packages) {
        const Entry& entry = package.second;
        Sums* sums = nullptr;
        // Searched anew for each package, because push_back may move the elements and leave an
        // older pointer dangling.
        for (Sums& s : releases)
            if (s.release == entry.release.get())
                sums = &s;
        if (!sums) {
            releases.push_back(Sums{entry.release.get(), entry.release});
            sums = &releases.back();
        }
        // Each package is worth 3, the value of STAGE_INSTALLED. One installed and one downloaded
        // package give 3 + 1 = 4 of 6, shown as 66 percent.
        sums->total += 3;
        // A failed package adds to the total but not to the work done: next to one installed
        // package it gives 3 of 6, so 50 percent with the failed state.
        if (entry.stage == STAGE_FAILED)
            sums->failed = true;
        else
            sums->done += entry.stage;
    }
    for (const Sums& sums : releases) {
        ProductProgress* record = nullptr;
        for (ProductProgress& p : list)
            if (p.release.get() == sums.release)
                record = &p;
        if (!record) {
            list.push_back(ProductProgress{sums.handle, STATE_WAITING, 0});
            record = &list.back();
        }
        // One failure outweighs the progress of all other packages. The started flag matters only
        // while the sum of stages is zero.
        if (sums.failed)
            record->state = STATE_FAILED;
        else if (sums.done != 0)
            record->state = STATE_IN_PROGRESS;
        else
            record->state = started ? STATE_STARTED : STATE_WAITING;
        long long percent;
        // set_progress stores whatever stage it is given, so the sum can fall outside 0 to total;
        // both ends are clipped. The total is at least 3 here, so the division is defined.
        if (sums.done < 0) {
            Log::stream(1, true) << "WARNING: Internal error in ProductsProgress::get_progress(): "
                                 << "num_done[rel]=" << sums.done << " - percent is negative, dropped";
            percent = 0;
        } else {
            percent = sums.done * 100 / sums.total;
            if (percent > 100) {
                Log::stream(3, true) << "DEBUG: ProductsProgress::get_progress(): percents too big- " << percent
                                     << ", strip to 100";
                percent = 100;
            }
        }
        record->percent = static_cast<int32_t>(percent);
    }
}
