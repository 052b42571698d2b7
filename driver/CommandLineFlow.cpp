// The flow of the work mode "command line": one command, no questions. Every
// command runs the same preparation in the same order and leaves it at its
// own point; an installation goes on to CommandLineInstall.cpp.
#include <cstdlib>
#include <iostream>

#include "catalog/BuildManager.h"
#include "fetch/FileFetcher.h"
#include "catalog/Release.h"
#include "catalog/ReleasesCompatibilityChecker.h"
#include "components/SourceManager.h"
#include "fetch/SourceUrl.h"
#include "common/Environment.h"
#include "common/HostUtils.h"
#include "common/Interruption.h"
#include "common/Log.h"
#include "common/Progress.h"
#include "common/error.h"
#include "components/BuildLoader.h"
#include "components/ComponentManager.h"
#include "components/ParamManager.h"
#include "components/QmComponent.h"
#include "driver/CatalogSetup.h"
#include "driver/CommandLineRun.h"
#include "driver/ConfiguratorChoice.h"
#include "driver/ExitRoutines.h"
#include "driver/FlowHelpers.h"
#include "driver/InstallSteps.h"
#include "driver/Flows.h"
#include "driver/Options.h"
#include "install/BuildActions.h"
#include "install/InstallSettings.h"
#include "install/Installer.h"
#include "install/ProductsProgress.h"
#include "install/SystemSpecificConfigurator.h"
#include "messages/Text.h"
#include "packages/Repository.h"
#include "reports/ComponentsExamine.h"
#include "reports/ComponentsReporter.h"
#include "reports/Feedback.h"
#include "reports/PackagesReporter.h"
#include "reports/ReleasesReporter.h"
#include "reports/ReportError.h"
#include "reports/StatusServer.h"
#include "updates/MicroUpdateManager.h"
#include "updates/SelfUpgrade.h"

namespace driver {

namespace {

// The feedback commands end the run before anything is prepared.
void runFeedbackCommand(const Options& options)
{
    // A command that is not about feedback returns through default and the run goes on; the four
    // handled here all reach the exit below.
    switch (options.command) {
    case Options::CMD_ENABLE_FEEDBACK:
        setFeedbackState(true);
        break;
    case Options::CMD_DISABLE_FEEDBACK:
        setFeedbackState(false);
        break;
    case Options::CMD_SET_FEEDBACK_PRODUCT:
        writeFeedbackProduct(options.feedbackProduct);
        break;
    case Options::CMD_SET_FEEDBACK_GROUP:
        writeFeedbackGroupId(options.feedbackGroupId);
        break;
    default:
        return;
    }
    exitWithSuccess();
}

// A failed host-name check never stops the run; the programs started later
// are told not to check again.
void checkHostnameOrWarn()
{
    try {
        checkHostname();
    } catch (error& e) {
        Log::stream(0, true) << formatText("ignored_hostname_chk", {e.getText()});
        setEnv("TARVO_DISABLE_HOSTNAME_CHECKING", "1");
    }
}

// Fetches the new version from the source given by the user before restarting into it. Since it
// never returns, code after a catch that calls it can rely on the step having succeeded.
[[noreturn]] void upgradeSelf(const Options& options)
{
    SelfUpgrade::downloadNewVersion(options.source);
    SelfUpgrade::restart(SelfUpgrade::restartArguments);
}

// Ends the run, so callers need no break or return after it. The explicit flush puts the listing
// out before exitWithSuccess takes over.
[[noreturn]] void listAndExit(const Reporter& reporter)
{
    reporter.put(std::cout);
    std::cout.flush();
    exitWithSuccess();
}

// The returned function keeps a reference to options and must not outlive it.
ProductSelection selectedProducts(const Options& options)
{
    return [&options](const std::string& productId) { return options.isProdIDSelected(productId); };
}

}  // namespace

CommandLineRun::CommandLineRun() : options(Options::instance()) {}

CommandLineRun::~CommandLineRun() = default;

void CommandLineRun::readCatalog()
{
    setErrorReportSourceUrl(options.source.str());
    // Comes before the catalog, which receives the fetcher by reference and reads through it. The
    // source is split in two: its directory part goes to the fetcher, its base name to
    // BuildManager.
    work.fetcher = new FileFetcher(SourceUrl(getDirName(options.source.str())), options.targetDir);
    try {
        work.catalog = new BuildManager(*work.fetcher.get(), getBaseName(options.source.str()));
    } catch (SelfUpgrade::NeedSelfUpgrade&) {
        upgradeSelf(options);
    }
}

void CommandLineRun::selectReleases()
{
    if (options.releaseChoices.empty())
        throw error(ERR_USER, 1, 1, 2) << text("releases_no_selected");
    try {
        // The qualifier is needed: inside this method the plain name would mean the method itself.
        driver::selectReleases(work.catalog.get());
        for (const std::shared_ptr<Release>& release : work.catalog->getReleases())
            if (release->selected)
                ReportError::set_product_version(release->product->id, release->version.getVersionString());
    } catch (error&) {
        // For --show-releases a failed selection still gives a listing, without micro updates, for
        // which nullptr is passed. Other commands let the error through.
        if (options.command == Options::CMD_SHOW_RELEASES)
            listAndExit(ReleasesReporter(0, "", "", work.catalog.get(), nullptr, ReleasesReporter::MODE_LIST,
                                         selectedProducts(options)));
        throw;
    }
}

void CommandLineRun::checkCompatibility()
{
    work.compatibility.reset(new ReleasesCompatibilityChecker(work.catalog.get(), work.repository.get()));
    // The checker gathers its findings while it visits the catalog, so both questions below make
    // sense only after this call. A warning is logged first, so it is not lost when an error
    // follows.
    work.catalog->accept(*work.compatibility);
    if (work.compatibility->isWarning())
        Log::stream(0, true) << formatText("warn_releases_compatibility", {work.compatibility->getWarningText()});
    if (work.compatibility->isError())
        throw error(ERR_USER, 1, 1, 1) << work.compatibility->getErrorText();
}

void CommandLineRun::loadBuilds()
{
    // Reading the builds can demand a newer program just as reading the catalog can, and is
    // answered the same way.
    try {
        work.loadBuilds();
    } catch (SelfUpgrade::NeedSelfUpgrade&) {
        upgradeSelf(options);
    }
}

void CommandLineRun::configurePackageSystem()
{
    work.configurePackageSystem(options.source.str());
    stopIfInterrupted();
    // Reads the package state again, because the reading in run came before the package system was
    // configured.
    work.repository->readBriefInfo();
}

std::string CommandLineRun::run()
{
    Progress progress;
    StatusServer::start(options.statusCookie);
    // Has to precede enableFeedbackByDefault: a run with --disable-feedback ends here and never
    // reaches the default.
    runFeedbackCommand(options);
    enableFeedbackByDefault();
    driver::handDownSettings(options);
    checkHostnameOrWarn();

    // What a killed dpkg left half done counts as not installed: finish it
    // first, so the run sees the system as it is.
    if (options.command == Options::CMD_INSTALL)
        finishInterruptedPackageManager();
    // Created before the catalog work, since the release states and the compatibility check are
    // worked out against it.
    work.repository = new Repository;
    createSystemReader(work.repository.get(), true);
    readCatalog();
    stopIfInterrupted();

    if (options.command == Options::CMD_SHOW_ALL_RELEASES) {
        work.catalog->checkReleasesState(work.repository.get());
        // Passes empty lists where the general path below passes the chosen tiers and release ids,
        // and skips removeNotActualReleases, so this listing is not narrowed by them.
        work.catalog->cropReleasesByTags(std::vector<std::string>(), std::vector<std::string>());
        listAndExit(ReleasesReporter(0, "", "", work.catalog.get(), nullptr, ReleasesReporter::MODE_LIST,
                                     selectedProducts(options)));
    }
    // The list of systems needs nothing about installed packages, so that command skips the
    // reading and the narrowing by tiers and ids.
    if (options.command != Options::CMD_SHOW_OS_LIST) {
        work.repository->readBriefInfo();
        work.catalog->checkReleasesState(work.repository.get());
        work.catalog->removeNotActualReleases();
        work.catalog->cropReleasesByTags(std::vector<std::string>(options.tiers), options.releaseIds);
    }
    selectReleases();
    if (options.command == Options::CMD_SHOW_OS_LIST)
        listAndExit(OSListReporter(0, "", "", work.catalog.get()));
    checkCompatibility();
    stopIfInterrupted();

    loadBuilds();
    stopIfInterrupted();
    // The types come from work.components, so this listing has to wait for loadBuilds, but it can
    // leave before the package system is configured.
    if (options.command == Options::CMD_SHOW_INSTALLATION_TYPES)
        listAndExit(InstallationTypesReporter(&work.components->installationTypes));

    configurePackageSystem();
    work.markComponentState();
    stopIfInterrupted();

    // No case needs a break, as listAndExit never returns. CMD_INSTALL and CMD_SHOW_PACKAGES have
    // no case here and go on to install through default.
    switch (options.command) {
    case Options::CMD_SHOW_COMPONENTS:
        if (options.showOptions)
            work.settings->loadFromOptions();
        listAndExit(ComponentsReporter(Reporter::STATUS_OK, "", "", work.catalog.get(), work.components.get(),
                                       work.settings.get(), options.showOptions));
    case Options::CMD_SHOW_RELEASES:
        listAndExit(ReleasesReporter(0, "", "", work.catalog.get(), work.microUpdates.get(),
                                     ReleasesReporter::MODE_LIST, selectedProducts(options)));
    case Options::CMD_CHECK_UPDATES:
        listAndExit(ReleasesReporter(0, "", "", work.catalog.get(), work.microUpdates.get(),
                                     ReleasesReporter::MODE_UPDATES, selectedProducts(options)));
    default:
        break;
    }
    install(progress);
    // Now rather than when the run's objects go: a failure is a warning
    // that the status document carries.
    return work.restoreConfiguration();
}

std::string work_command_line()
{
    // The temporary lives until run has returned its text, so the run's objects are destroyed only
    // after the configuration has been restored.
    return CommandLineRun().run();
}

}  // namespace driver
