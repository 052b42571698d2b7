/*
 * Decides whether the installed yum is recent enough and upgrades it when it is not.
 * checkYumUsable takes one of two paths: a minimal version set on the source manager leads to
 * ensureMinimalYum, which installs yum from a catalog, while otherwise checkYumVersion applies a
 * built-in minimum on CentOS 5 and lets yum update itself. The catalog path runs a whole separate
 * installation with its own repository and component objects, then has the configurator's source
 * manager reload its view of the system.
 */
#include <memory>

#include "catalog/BuildManager.h"
#include "fetch/FileFetcher.h"
#include "components/SourceManager.h"
#include "fetch/SourceUrl.h"
#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/StringPool.h"
#include "common/checked_pointer.h"
#include "common/error.h"
#include "common/fileops.h"
#include "components/BuildLoader.h"
#include "components/ComponentManager.h"
#include "components/ParamManager.h"
#include "components/QmComponent.h"
#include "install/BuildActions.h"
#include "install/InstallRPM.h"
#include "install/InstallSettings.h"
#include "install/YumConfigurator.h"
#include "messages/Messages.h"
#include "packages/Repository.h"
#include "packages/SourceSysRPM.h"
#include "packages/Version.h"
#include "common/ErrorReportLog.h"

namespace {

// The script needs this yum at least.
const char* const SCRIPT_MINIMAL_YUM = "3.2.22";

// Compared as Version objects because plain text would rank "3.2.8" above "3.2.22".
bool lower(const std::string& version, const std::string& than)
{
    return Version(version) < Version(than);
}

}  // namespace

void YumConfigurator::checkYumUsable()
{
    if (!checked_pointer<SourceManager>(sources)->yumMinimalVersion.empty())
        ensureMinimalYum();
    else
        checkYumVersion();
    Log::stream(2, true) << "Notice: seems yum is ready to use.";
}

std::string YumConfigurator::installedYumVersion()
{
    Package* yum = checked_pointer<Repository>(repository)->findSystemPackage(StringPool::intern("yum"));
    return yum ? yum->getVersion()->toString() : std::string();
}

void YumConfigurator::checkYumVersion()
{
    if (!fileops::exists(paths.yumProgram))
        throw error(4, 1, 1, 2) << Messages().getMessage("err_yum_not_found");
    const std::string& version = system->version;
    // Only CentOS from 5.0 up to, but not including, 6.0 goes on: 5.8 is checked, while 4.9 and
    // 6.0 return without a look at the yum version.
    if (system->vendor != "CentOS" || lower(version, "5.0") || !lower(version, "6.0"))
        return;
    std::string installed = installedYumVersion();
    if (installed.empty() || !lower(installed, SCRIPT_MINIMAL_YUM))
        return;
    updateYumWithYum();
    // The update ran as an external command and nothing here refreshes the repository, so
    // installedYumVersion could still give the version from before it.
    installed = getSystemPkgVersionDirectly(repository, "yum");
    if (installed.empty() || lower(installed, SCRIPT_MINIMAL_YUM)) {
        ErrorReportLog(2) << "Yum version " << installed << " not supported" << "\n";
        throw error(4, 1, 1, 2) << Messages().getMessage("err_yum_version_unsupported");
    }
}

void YumConfigurator::updateYumWithYum()
{
    Log::stream(0, true) << Messages().getMessage("process_update_yum");
    // A failed update is only logged, because checkYumVersion looks at the version afterwards and
    // throws if that is still too low.
    if (runCommand(paths.selfUpdateCommand, false, false) != 0)
        ErrorReportLog(2) << "Warning: Attempt to update Yum utility failed.\n";
}

void YumConfigurator::ensureMinimalYum()
{
    checked_pointer<SourceManager> manager(sources);
    std::string installed = installedYumVersion();
    if (!installed.empty() && !lower(installed, manager->yumMinimalVersion)) {
        Log::stream(3, true) << "DEBUG: yum version is satisfied to minimal required.";
        return;
    }
    Log::stream(3, true) << "DEBUG: need install/upgrade yum.";
    // Reached when yum is missing as well as when it is lower than the minimum; an equal version
    // returned above.
    installCatalog(manager->yumSource);
}

void YumConfigurator::installYumFromCatalog(const std::string& location)
{
    Messages messages;
    Log::stream(0, true) << messages.getMessage("process_update_yum");
    // Objects of their own, destroyed in reverse order however this ends.
    Repository yumRepository;
    SourceSysRPM installed(&yumRepository);
    SourceUrl catalogUrl(location);
    // The location is split in two: its directory becomes the base of the fetcher, its last part
    // the name of the catalog to read there.
    FileFetcher fetcher(SourceUrl(getDirName(catalogUrl.str())), InstallSettings::targetDir);
    BuildManager catalog(fetcher, getBaseName(catalogUrl.str()));
    yumRepository.readBriefInfo();
    catalog.checkReleasesState(&yumRepository);
    catalog.removeNotActualReleases();
    // Picked after the releases that are not actual were removed, so none of those can be chosen
    // as the latest.
    std::string releaseId = catalog.getLatestReleaseId("yum");
    catalog.checkProductAndReleaseIds("yum", releaseId);

    ComponentManager components;
    SourceManager yumSources(&yumRepository);
    ParamManager params;
    BuildLoader::guards_t guards;
    {
        BuildLoader loader(&yumRepository, &components, &fetcher, &yumSources, &params,
                           [](std::weak_ptr<Build>) {}, &guards, &readBuildAction);
        catalog.accept(loader);
        loader.commit();
    }
    {
        // Announces the step "checking_comps_status" itself.
        ComponentManager::CheckInstalled check(&yumRepository, nullptr);
        components.accept(check);
    }
    components.markComponents(components.topNodes.begin(), components.topNodes.end(), REQ_INSTALL, std::string(),
                              false);
    InstallRPM installer(&yumRepository, &components, nullptr);
    installer.resolve();
    installer.checkPackageSet(InstallSettings::holdPackages);
    installer.install(false);
    Log::stream(0, true) << "Yum was successfully installed/upgraded.";
    // The installation above worked on its own Repository, so the configurator's sources have to
    // be told to read the system's packages again.
    checked_pointer<SourceManager>(sources)->reloadSystemRpmSource();
}
