/*
 * Works out the package set of an RPM system with PkgManager, run over the repository. resolve()
 * starts neededPackages with the bootstrapper's packages, adds those of the components, lets a
 * visitor demote some build packages and then runs the resolver. The order counts: the full
 * package information is read before packages are collected, and the demotion is finished before
 * requirements are resolved. A resolver failure is logged with its dependency report and passed on
 * to the caller.
 */
#include "install/InstallRPM.h"

#include <algorithm>

#include "common/Log.h"
#include "common/Opsys.h"
#include "common/Progress.h"
#include "common/checked_pointer.h"
#include "common/error.h"
#include "components/QmComponent.h"
#include "install/InstallSettings.h"
#include "install/SystemSpecificConfigurator.h"
#include "messages/Messages.h"
#include "packages/PkgManager.h"
#include "packages/Repository.h"
#include "packages/Version.h"
#include "common/ErrorReportLog.h"

InstallRPM::NotCheckedToUpdates::NotCheckedToUpdates(Repository* repository_) : repository(repository_) {}

void InstallRPM::NotCheckedToUpdates::visitComponent(QmComponent* component)
{
    allPackages.insert(component->packages.begin(), component->packages.end());
    if (component->request == REQ_INSTALL)
        requestedPackages.insert(component->packages.begin(), component->packages.end());
}

InstallRPM::NotCheckedToUpdates::~NotCheckedToUpdates()
{
    // A package brought by both a requested and an unrequested component is in both sets and is
    // skipped. For the others the type is changed on the repository's own entry of the same name,
    // version and architecture, and only if that entry is still a build package.
    for (const Package* package : allPackages) {
        if (requestedPackages.count(package))
            continue;
        Package* twin = repository->findPackage(package->getName(), *package->getVersion(), package->getArch());
        if (twin && twin->getType() == Package::BUILD)
            twin->setType(Package::THIRDPARTY);
    }
}

InstallRPM::InstallRPM(Repository* repository, ComponentManager* components, SystemSpecificConfigurator* configurator,
                       int progressKey, const std::string& progressLock)
    : Installer(repository, components, configurator, progressKey, progressLock)
{
}

cpkgs_t& InstallRPM::resolve()
{
    checked_pointer<ComponentManager> manager(components);
    checked_pointer<Repository> repo(repository);
    // This path skips the bootstrapper packages, the resolver and the download size; the list
    // holds just what the components ask for.
    if (InstallSettings::disableMajorUpdates) {
        manager->getPackagesToInstall(neededPackages, repo.get(), configurator);
        return neededPackages;
    }
    repo->readFullInfo();
    std::string text = Messages().getMessage("searching_need_pkgs");
    Progress(progressKey, progressLock).step("searching_need_pkgs", text);
    Log::stream(0, true) << text;
    manager->getBootstrapperPackagesToInstall(bootstrapperPackages, repo.get());
    // The list must be empty here, so a second call after one that found packages ends in an
    // internal error.
    if (!neededPackages.empty())
        throw internalError("InstallRPM", 105);
    neededPackages.insert(neededPackages.end(), bootstrapperPackages.begin(), bootstrapperPackages.end());
    manager->getPackagesToInstall(neededPackages, repo.get(), configurator);
    if (neededPackages.empty())
        return neededPackages;
    {
        // The inner block matters: the visitor's destructor does the demotion, so it has to end
        // before resolveRequires() and the resolver look at package types.
        NotCheckedToUpdates demotion(repo.get());
        manager->accept(demotion);
    }
    repo->resolveRequires();

    ResolverOptions options;
    options.upgradeSystemPackages = InstallSettings::upgradeSystemPackages;
    options.forceRemovePackagesTree = InstallSettings::forceRemovePackagesTree;
    PkgManager resolver(*repo, neededPackages, options);
    resolver.os_arch = Opsys::current()->arch;
    try {
        resolver.blackListUnresolved();
        resolver.findNecessaryPackages(false);
    } catch (error& e) {
        std::string report = "(N/A)";
        // Without report lines the error goes on unchanged and the log shows "(N/A)" as the
        // report.
        if (!resolver.reportLines.empty()) {
            e.classifyFront(5, 1, 1, 3) << resolver.report();
            e.flags.insert(0);
            report = resolver.report();
        }
        ErrorReportLog(-1) << "Rpm failed to resolve packages:" << "\n"
                           << "Dependency report:\n" << report << "\n";
        throw;
    }
    ResolveStatistics statistics;
    resolver.getStatistics(statistics);
    // The division comes before the narrowing: a size of 3221225472 would not fit into int32_t,
    // but divided by 1024 it is 3145728.
    downloadSize = static_cast<int32_t>(statistics.repository.size / 1024 + statistics.build.size / 1024);
    return neededPackages;
}
