// The installation half of the command-line flow: the component requests of
// the options, the checks a run without questions must make, the install,
// the micro-updates and the time statistics.
#include <algorithm>
#include <functional>
#include <iostream>
#include <limits>
#include <set>
#include <sstream>

#include "catalog/BuildManager.h"
#include "catalog/Release.h"
#include "fetch/SourceUrl.h"
#include "common/HostUtils.h"
#include "common/Interruption.h"
#include "common/Log.h"
#include "common/Progress.h"
#include "common/StringPool.h"
#include "common/TimeUtils.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "components/LazyAddonProcessor.h"
#include "components/ParamManager.h"
#include "components/QmComponent.h"
#include "driver/CatalogSetup.h"
#include "driver/CommandLineRun.h"
#include "driver/ConfiguratorChoice.h"
#include "driver/ExitRoutines.h"
#include "driver/FlowHelpers.h"
#include "driver/InstallSteps.h"
#include "driver/Options.h"
#include "install/Installer.h"
#include "install/RunRecord.h"
#include "messages/Text.h"
#include "packages/Repository.h"
#include "reports/ComponentsExamine.h"
#include "reports/PackagesReporter.h"
#include "reports/ReportError.h"
#include "reports/Reporter.h"
#include "reports/TimeReport.h"
#include "updates/MicroUpdateManager.h"

namespace driver {

namespace {

// Each name as a blank and the name in single quotes.
std::string quotedList(const std::vector<std::string>& names)
{
    std::string list;
    for (const std::string& name : names)
        list += " '" + name + "'";
    return list;
}

// Marks the named components; names that no component carries (a typo, as
// a rule) go to `unknown`.
void markList(ComponentManager* components, const std::string& productId, const std::vector<std::string>& names,
              int request, std::set<std::string>& unknown)
{
    // The visitor gathers the names it could not match while the tree is walked, so namesNotFound
    // is read only after accept. Because `unknown` is a set shared by both lists and all products,
    // a name missed twice is reported once.
    ComponentManager::MarkSpecifiedNamesComponents visitor(components, productId, names, request);
    components->accept(visitor);
    unknown.insert(visitor.namesNotFound().begin(), visitor.namesNotFound().end());
}

// One line per name, the catalog text of the id filled with the quoted name.
void refuseUnknownNames(const std::set<std::string>& names, const char* id)
{
    if (names.empty())
        return;
    std::string lines;
    for (const std::string& name : names)
        lines += (lines.empty() ? "" : "\n") + formatText(id, {"'" + name + "'"});
    throw error(ERR_USER, 1, 1, 1) << lines;
}

}  // namespace

// Turns the options into marks on the component tree in a fixed order: mark per product, refuse
// unknown names, take over an earlier run, queue package removers, and only then read the
// resulting changes and run the two passes over the marked tree. `changes` must be filled here
// because install passes it to the radio group check later.
void CommandLineRun::markRequests()
{
    std::set<std::string> unknownComponents;
    for (const auto& entry : options.productRequests) {
        const std::string& productId = entry.first;
        const Options::ProductRequest& request = entry.second;
        Log::stream(3, true) << "Determining components selection from command line options for product '"
                             << productId << "'";
        switch (request.kind) {
        case Options::PR_INSTALL_EVERYTHING:
            Log::stream(3, true) << "All components selected to install";
            work.components->markComponents(work.components->topNodes.begin(), work.components->topNodes.end(),
                                            REQ_INSTALL, std::string(), false);
            break;
        case Options::PR_REMOVE_EVERYTHING:
            Log::stream(3, true) << "All components selected to remove";
            work.components->markComponents(work.components->topNodes.begin(), work.components->topNodes.end(),
                                            REQ_REMOVE, std::string(), false);
            break;
        case Options::PR_UPGRADE_INSTALLED: {
            Log::stream(3, true) << "The following components selected for upgrade: " << quotedList(request.classList);
            // This visitor works in two steps: the walk through accept, then apply on the manager.
            // It is built from its own copy of the class list, so the options stay as they were.
            ComponentManager::MarkComponentsForUpgrade upgrade{std::vector<std::string>(request.classList)};
            work.components->accept(upgrade);
            upgrade.apply(work.components.get());
            break;
        }
        case Options::PR_INSTALLATION_TYPE: {
            if (!work.catalog->getInstalledVersion(productId).empty())
                throw error(ERR_USER, 1, 1, 1) << text("err_no_inst_types");
            Log::stream(3, true) << "Components from preset '" << request.installationType << "' are selected";
            const InstallationType& type =
                work.components->installationTypes.getProduct(productId).getInstallationType(request.installationType);
            if (type.kind == InstallationType::CUSTOM)
                throw error(ERR_USER, 1, 1, 1) << text("err_custom_installation_in_non_interactive_mode");
            selectInstallationType(work.components.get(), request.installationType, productId);
            break;
        }
        case Options::PR_COMPONENT_LIST: {
            Log::stream(3, true) << "Components selected for installation: " << quotedList(request.installList);
            markList(work.components.get(), productId, request.installList, REQ_INSTALL, unknownComponents);
            Log::stream(3, true) << "Components selected for remove: " << quotedList(request.removeList);
            markList(work.components.get(), productId, request.removeList, REQ_REMOVE, unknownComponents);
            break;
        }
        default:
            throw error(ERR_USER, 1, 1, 2) << text("err_no_command");
        }
    }
    // A name that matches nothing must not end as a run that did nothing.
    refuseUnknownNames(unknownComponents, "err_comp_notavail");
    // First pass over the packages, which only looks them up. Removers are added in a second loop
    // further down, so a misspelt name ends the run before any remover is queued.
    std::set<std::string> unknownPackages;
    for (const std::string& name : options.packagesToRemove)
        if (!work.repository->findSystemPackage(StringPool::intern(name.c_str())))
            unknownPackages.insert(name);
    refuseUnknownNames(unknownPackages, "err_no_package");
    // Comes after both name checks because it takes over what the earlier run left: a run refused
    // for a typo throws before this point and leaves those remains for the next attempt.
    resumeEarlierRun();
    for (const std::string& name : options.packagesToRemove)
        work.components->extraRemovers.push_back(work.repository->addRemoverFor(name));

    // Read after the last explicit request, which includes the components of a resumed run, and
    // before the two passes below.
    work.components->getCurrentChanges(&changes);
    {
        ComponentManager::MarkNeedForChecked needed(work.components.get());
        work.components->accept(needed);
    }
    LazyAddonProcessor addons(work.repository.get(), work.fetcher.get(), work.sources.get(), work.configurator.get());
    work.components->accept(addons);
    addons.finish();
}

void CommandLineRun::resumeEarlierRun()
{
    // An empty notice means there is nothing to tell. Whether a run is being resumed is read later
    // from work.earlierRun, in install, where it keeps an empty package set from ending the run
    // early.
    const EarlierRun& earlier = work.takeOverEarlierRun();
    if (!earlier.notice.empty())
        Log::stream(0, true) << earlier.notice;
}

void CommandLineRun::examine()
{
    // Created before the skip test, so work.examination is set even when the check is skipped.
    work.examination = new ComponentsExamine(work.components.get(), work.fetcher.get());
    if (options.skipComponentsCheck)
        return;
    // A false result is critical and ends the run with the findings in the error text. With a true
    // result preResults may still hold findings, and these are only logged.
    if (!work.examination->doPreExamineAndCheckForCriticalIssues())
        throw error(ERR_PACKAGES, 1, 1, 3) << text("examine_unpassed") << "\n"
                                           << ExamineResultFormatter().format(work.examination->preResults);
    // What did not stop the run is still the operator's to know, above all
    // a checker that could not run at all.
    if (!work.examination->preResults.empty())
        Log::stream(0, true) << "Warning: components validation found issues that do not stop the installation:\n"
                             << ExamineResultFormatter().format(work.examination->preResults);
}

void CommandLineRun::checkPackageSet(const cpkgs_t& packages)
{
    work.installer->checkPackageSet(options.holdPackages);
    std::vector<std::string> added = work.components->needAlsoInstall(packages);
    if (!added.empty())
        Log::stream(0, true) << text("added_comps_by_deps") << quotedList(added);
    std::vector<QmComponent*> removed = work.components->needAlsoRemove(packages, work.repository.get());
    if (!removed.empty()) {
        // The copy changes the element type: the output operator takes a vector of const pointers,
        // and a vector of plain pointers does not convert to it.
        std::vector<const QmComponent*> list(removed.begin(), removed.end());
        Log::stream(0, true) << text("removed_comps_by_deps") << list;
    }
    if (work.installer->hasKernelPackage() && !options.allowKernelInstall)
        throw error(ERR_DEPENDENCIES, 1, 1, 2) << text("err_kern_inst");
}

void CommandLineRun::reportDiskSpace()
{
    if (!options.checkDiskSpace)
        return;
    DiskSpaceRequirements required =
        diskSpaceNeeds(options.source.str(), options.targetDir, work.installer.get(), work.components.get(), true);
    if (required.empty())
        return;
    // Standard output carries nothing but the status document in XML runs.
    if (xmlOutput) {
        std::ostringstream report;
        diskSpaceReport(required, report);
        Log::stream(1, true) << report.str();
        return;
    }
    diskSpaceReport(required, std::cout);
}

void CommandLineRun::installPackages()
{
    work.installPackages();
}

// Runs the installation in stages that build on each other: requests, component checks, settings,
// installer, package resolution, the early endings and last the install itself. The signal handler
// only records an interruption, so stopIfInterrupted is called between stages to act on it. A
// plain return means finished or nothing to do; failures and listings leave by exception.
void CommandLineRun::install(Progress& progress)
{
    markRequests();
    stopIfInterrupted();
    examine();
    stopIfInterrupted();

    work.settings->prepareLoad();
    work.settings->loadFromOptions();
    setErrorReportToInstall(work.catalog.get(), work.components.get());
    progress.stage(2, 3);

    work.installer =
        requireInstaller(work.repository.get(), work.components.get(), work.configurator.get(), work.sources.get());
    // Needs the changes collected by markRequests, and runs before resolve so that the group
    // selection is settled when the packages are worked out.
    work.components->checkRadioGroupSelection(&changes);
    // Listing the packages installs none.
    cpkgs_t& packages = options.command == Options::CMD_SHOW_PACKAGES
                            ? work.installer->resolve()
                            : packageStep([this]() -> cpkgs_t& { return work.installer->resolve(); });
    setErrorReportPackages(work.installer->getNeededPackages(), work.repository.get());
    stopIfInterrupted();

    // With packages to handle, the run stops if needsPatch says no, isPatchUnsafe says yes and
    // neither reinstallPatch nor skipPatch is set; either option lets it go on. The test stands
    // ahead of the listing, so CMD_SHOW_PACKAGES can end here as well.
    if (!packages.empty()) {
        work.microUpdates->setForceReinstall(false);
        if (!work.microUpdates->needsPatch(std::string()) && work.microUpdates->isPatchUnsafe() &&
            !options.reinstallPatch && !options.skipPatch) {
            Reporter(Reporter::STATUS_ERROR,
                     text("warning_old_patch_is_not_reinstalled") + "\n" +
                         text("warning_old_patch_is_not_reinstalled_non_interactive"),
                     "")
                .put(std::cout);
            exitWithError();
        }
    }
    // An empty set is listed too, since this comes before the test for nothing to do.
    // exitWithSuccess throws SystemExit, so a listing never reaches the install.
    if (options.command == Options::CMD_SHOW_PACKAGES) {
        PackagesReporter(0, "", "", &packages, work.repository.get(), xmlOutput).put(std::cout);
        exitWithSuccess();
    }
    // With no packages and nothing to resume, three endings are left: applyMicroUpdates returned
    // true, a release is installed already, or there is no product and the run fails. A resumed
    // run skips this block even with an empty set and goes on to installPackages.
    if (packages.empty() && !work.earlierRun.resume) {
        if (applyMicroUpdates(work.installer.get(), work.catalog.get(), work.microUpdates.get(), work.repository.get()))
            return;
        for (const std::shared_ptr<Release>& release : work.catalog->getReleases())
            if (release->isCurrentlyInstalled()) {
                Log::stream(0, true) << text("components_allready_installed");
                return;
            }
        Log::stream(0, true) << text("err_no_installed_product");
        // With XML output the run ends with code 0: the document must say it failed.
        if (xmlOutput)
            Reporter(Reporter::STATUS_ERROR, text("err_no_installed_product"), "user").put(std::cout);
        exitWithError();
    }
    // An empty set gets this far only in a resumed run, and that run continues even with major
    // updates disabled.
    if (options.disableMajorUpdates && !packages.empty()) {
        Log::stream(0, true) << text("major_updates_skipped");
        return;
    }
    checkPackageSet(packages);
    reportDiskSpace();
    stopIfInterrupted();
    installPackages();
}

}  // namespace driver
