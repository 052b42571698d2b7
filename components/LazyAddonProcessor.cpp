/*
 * Brings the repositories of add-on builds in line with the component selection. Visiting
 * components gathers, per add-on build, whether at least one of them is requested for
 * installation; finish compares this with the builds that have sources now, adds or drops sources
 * where the two differ, and reconfigures once at the end. The destructor runs finish if it was not
 * called, unless an exception is in flight.
 */
#include "components/LazyAddonProcessor.h"

#include <exception>
#include <set>

#include "catalog/Build.h"
#include "components/SourceManager.h"
#include "common/Log.h"
#include "common/error.h"
#include "components/QmComponent.h"
#include "components/SystemPackages.h"
#include "components/SourceDistTarvo.h"

namespace {

const int REQUEST_INSTALL = 2;

// A component's add-on build and request, for component types that carry them.
template <class C>
auto lazyBuildOf(const C* c, int) -> decltype(std::weak_ptr<Build>(c->lazyAddonBuild))
{
    return c->lazyAddonBuild;
}
// Chosen when C has no lazyAddonBuild: the literal 0 passed by visitComponent prefers the int
// overload, and this long one is left when that one's return type cannot be formed.
template <class C>
std::weak_ptr<Build> lazyBuildOf(const C*, long)
{
    return std::weak_ptr<Build>();
}
template <class C>
auto requestOf(const C* c, int) -> decltype(static_cast<int>(c->request))
{
    return static_cast<int>(c->request);
}
template <class C>
int requestOf(const C*, long)
{
    return 0;
}

} // namespace

LazyAddonProcessor::LazyAddonProcessor(Repository* repository_, FileFetcher* fetcher_,
                                       SourceManager* sourceManager_, SystemPackages* configurator_)
    : repository(repository_), fetcher(fetcher_), sourceManager(sourceManager_), configurator(configurator_),
      finished(false)
{
    Log::stream(3, true) << "DEBUG: Determining components that need to be obtained from additional repositories...";
}

LazyAddonProcessor::~LazyAddonProcessor()
{
    if (finished || std::uncaught_exceptions() > 0)
        return;
    try {
        finish();
    } catch (error& e) {
        Log::stream(0, true) << "ERROR: " << e.getText();
    } catch (...) {
        Log::stream(0, true) << "ERROR: the sources of the add-ons could not be updated";
    }
}

void LazyAddonProcessor::visitComponent(QmComponent* component)
{
    noteComponent(lazyBuildOf(component, 0), requestOf(component, 0));
}

void LazyAddonProcessor::noteComponent(const std::weak_ptr<Build>& lazyAddonBuild, int request)
{
    if (lazyAddonBuild.expired())
        return;
    // Looking the build up enters it as false, so finish learns of builds without an install
    // request too; requests 0, 2, 0 leave it true.
    bool& wanted = builds[lazyAddonBuild];
    if (request == REQUEST_INSTALL)
        wanted = true;
}

void LazyAddonProcessor::finish()
{
    if (finished)
        return;
    // Set before the work, so that after a throw the destructor does not try again.
    finished = true;
    std::set<std::shared_ptr<Build> > active;
    for (const std::shared_ptr<Source>& source : sourceManager->getSources())
        if (const SourceDistTarvo* dist = dynamic_cast<const SourceDistTarvo*>(source.get()))
            if (std::shared_ptr<Build> b = dist->getBuild().lock())
                active.insert(b);
    bool changed = false;
    for (const auto& entry : builds) {
        std::shared_ptr<Build> build = entry.first.lock();
        if (!build)
            continue;
        bool present = active.count(build) > 0;
        // Acts only where state and wish differ; present and wanted, or absent and unwanted, needs
        // nothing.
        if (present && !entry.second) {
            Log::stream(3, true) << "DEBUG: deactivating repositories from " << *build << ".";
            sourceManager->dropBuildSources(build);
            changed = true;
        } else if (!present && entry.second) {
            Log::stream(3, true) << "DEBUG: activating repositories from " << *build << ".";
            sourceManager->addBuildSources(*fetcher, build);
            changed = true;
        }
    }
    builds.clear();
    if (changed && configurator) {
        Log::stream(2, true) << "Info: dynamic components selection was changed, reconfiguring sources.";
        configurator->reconfigure();
    }
}
