/*
 * Leads an operator through an installation as numbered text pages, from the welcome over source,
 * releases and components to the installation itself. run() loops over runPage(), and move() turns
 * the last dialog answer into the next page where a page has not chosen one itself. validMark says
 * how far the results gathered so far still hold: a changed answer lowers it, and later pages then
 * redo their part. The objects being installed live in work, and most dialogs are built over them.
 * An error leaving a page reaches handleFailure(), which goes back to the source page or passes it
 * on.
 */
#include "driver/TextWizard.h"

#include <exception>
#include <iostream>
#include <sstream>

#include "catalog/BuildManager.h"
#include "fetch/FileFetcher.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "components/SourceManager.h"
#include "fetch/SourceUrl.h"
#include "common/Environment.h"
#include "common/HostUtils.h"
#include "common/Interruption.h"
#include "common/Log.h"
#include "common/Progress.h"
#include "common/TimeUtils.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "components/LazyAddonProcessor.h"
#include "components/QmComponent.h"
#include "components/ParamManager.h"
#include "driver/CatalogSetup.h"
#include "driver/ConfiguratorChoice.h"
#include "driver/FlowHelpers.h"
#include "driver/InstallSteps.h"
#include "driver/Flows.h"
#include "driver/Options.h"
#include "driver/ProxyEnvironment.h"
#include "install/Installer.h"
#include "install/RunRecord.h"
#include "messages/Text.h"
#include "packages/Repository.h"
#include "reports/ComponentsExamine.h"
#include "common/ErrorReportLog.h"
#include "reports/TimeReport.h"
#include "install/SystemSpecificConfigurator.h"
#include "reports/ReportError.h"
#include "textui/DlgComponents.h"
#include "textui/DlgDiskSpace.h"
#include "textui/DlgInstTypes.h"
#include "textui/DlgMaker.h"
#include "textui/DlgOptions.h"
#include "textui/DlgPackages.h"
#include "textui/DlgReleases.h"
#include "textui/TextConsole.h"
#include "textui/TextDlgMaker.h"
#include "updates/MicroUpdateManager.h"
#include "updates/SelfUpgrade.h"

namespace driver {

namespace {

// The start value of currentProxy. proxyPage() compares the dialog's answer with it, so an answer
// equal to this one counts as no change.
Downloader::Proxy noProxy()
{
    Downloader::Proxy proxy;
    proxy.port = 3128;
    return proxy;
}

// Together with proxySettings() this translates between the option form and the downloader form of
// the same four fields. A field added to one side has to be copied in both, or it is lost on the
// way through the proxy page.
Downloader::Proxy downloadProxy(const Options::ProxySettings& settings)
{
    Downloader::Proxy proxy;
    proxy.host = settings.host;
    proxy.port = settings.port;
    proxy.user = settings.user;
    proxy.password = settings.password;
    return proxy;
}

Options::ProxySettings proxySettings(const Downloader::Proxy& proxy)
{
    Options::ProxySettings settings;
    settings.host = proxy.host;
    settings.port = proxy.port;
    settings.user = proxy.user;
    settings.password = proxy.password;
    return settings;
}

// The build guards look at the server only when they go while an error
// propagates; in the wizard they outlive the loop, so they must go as the
// error leaves it, before the handler asks whether a new build came out.
class GuardsReleasedOnError {
public:
    explicit GuardsReleasedOnError(BuildLoader::guards_t& guards)
        : guards(guards), uncaughtAtBirth(std::uncaught_exceptions())
    {
    }
    ~GuardsReleasedOnError()
    {
        // Compares counts instead of asking whether any exception is in flight, so that an object
        // born while another exception propagates still tells its own scope's failure from a
        // normal exit. On a normal exit the guards stay.
        if (std::uncaught_exceptions() > uncaughtAtBirth)
            guards.clear();
    }

private:
    BuildLoader::guards_t& guards;
    int uncaughtAtBirth;
};

}  // namespace

// Takes its start values from the options and does no loading; that waits for start(), where run()
// can handle an error. Steps the caller left empty get the real functions, while makeConfigurator
// is passed on later just as given.
TextWizard::TextWizard(DlgMaker* factory_, Progress* progress_, Steps steps_)
    : page(1), validMark(0), lastResult(0), finished(false), currentProxy(noProxy()),
      options(Options::instance()), factory(factory_), progress(progress_), steps(std::move(steps_)),
      reviewAll(false), started(false)
{
    if (!steps.checkHostname)
        steps.checkHostname = &::checkHostname;
    if (!steps.loadCatalog)
        steps.loadCatalog = &driver::loadCatalog;
    if (!steps.rereadInstalledPackages)
        steps.rereadInstalledPackages = &rereadSystemPackages;
    if (!steps.checkConfiguration)
        steps.checkConfiguration = &checkConfigurationCached;
    currentSource = options.source.str();
    currentTarget = options.targetDir;
}

TextWizard::~TextWizard() = default;

void TextWizard::run()
{
    while (!finished) {
        try {
            // Declared inside the try block, so its destructor runs during unwinding, before the
            // body of the catch below.
            GuardsReleasedOnError releaseGuards(work.loadedReleases);
            if (!started) {
                start();
                started = true;
            }
            while (!finished) {
                // A page that returns true has set the page or finished itself, and move() must
                // not step on top of that.
                if (!runPage() && !finished)
                    move();
            }
        } catch (error& e) {
            handleFailure(e);
        }
    }
}

// Chooses the entry page together with the mark and the answer that a normal walk would have left
// there. The three belong together: a mark too high would skip work that was never done.
void TextWizard::start()
{
    if (progress) {
        progress->stage(1, 10);
        progress->step("check_system_packages", text("check_system_packages"));
    }
    setErrorReportSourceUrl(currentSource);
    // A restart after a self-upgrade carries the interaction mode and goes
    // on where the catalog had been read.
    if (!options.interactionModeGiven) {
        page = 1;
        validMark = 0;
        lastResult = 0;
    } else if (options.releaseChoices.empty()) {
        page = 4;
        validMark = 3;
        lastResult = Dialog::NEXT;
    } else {
        steps.loadCatalog(SourceUrl(currentSource), currentTarget, work.repository, work.fetcher, work.catalog);
        // Recorded, and the dialog made, as releasesPage() would have done it: with the mark at 4
        // that page neither loads the catalog nor creates its dialog when the operator steps back
        // to it.
        catalogReadWith = catalogInputs();
        releases.reset(factory->makeReleases(work.catalog.get(), work.repository.get()));
        selectReleases(work.catalog.get());
        page = 5;
        validMark = 4;
        // buildsPage() shows no dialog that sets lastResult, so this preset answer is what carries
        // the wizard on to page 6.
        lastResult = Dialog::NEXT;
    }
}

// Applied only after a page returned false. Any answer other than the three named, such as the NO
// to a question, leaves the page number alone, so the same page runs again.
void TextWizard::move()
{
    switch (lastResult) {
    case Dialog::NEXT:
        ++page;
        break;
    case Dialog::PREVIOUS:
        // The settings and packages pages lead back to the components.
        page = page == 9 || page == 10 ? 7 : page - 1;
        break;
    case Dialog::QUIT:
        finished = true;
        break;
    default:
        break;
    }
}

// Runs the current page. True means the page already decided where to go, false that move() shall
// do it from lastResult. A page that shows nothing and returns false is therefore passed through
// in the direction already taken.
bool TextWizard::runPage()
{
    switch (page) {
    case 0:
        // Only "previous" on the welcome page leads here.
        page = 1;
        return true;
    case 1:
        return welcomePage();
    case 2:
        return sourcePage();
    case 3:
        return proxyPage();
    case 4:
        return releasesPage();
    case 5:
        return buildsPage();
    case 6:
        return installationTypesPage();
    case 7:
        return componentsPage();
    case 8:
        return diskSpacePage();
    case 9:
        return settingsPage();
    case 10:
        return packagesPage();
    case 11:
        return installationPage();
    default:
        throw INTERNAL_ERROR() << "The text wizard has no page " << page << ".";
    }
}

bool TextWizard::welcomePage()
{
    if (!hello)
        hello.reset(factory->makeHello());
    lastResult = hello->run();
    if (lastResult != Dialog::NEXT)
        return false;
    // The check runs once per wizard: from here on the mark does not fall back to 0, since
    // handleFailure() and the source page lower it to 1 at the least.
    if (validMark == 0) {
        try {
            steps.checkHostname();
        } catch (error& e) {
            Log::stream(1, true) << "Hostname check failed: " << e.getText();
            if (runOnce(factory->makeStrongYesNo(text("hostname_check_failed"))) != Dialog::YES) {
                finished = true;
                return true;
            }
            setEnv("TARVO_DISABLE_HOSTNAME_CHECKING", "1");
        }
        validMark = 1;
    }
    page = 2;
    return true;
}

bool TextWizard::sourcePage()
{
    if (!source)
        source.reset(factory->makeSource(currentSource, currentTarget));
    lastResult = source->run();
    if (lastResult != Dialog::NEXT)
        return false;
    // A changed source or target drops the mark to 1, which makes every later page redo its part.
    // Unchanged answers with a mark of 2 or more leave all later results standing and only move
    // on.
    if (source->source != currentSource || source->targetDir != currentTarget) {
        validMark = 1;
    } else if (validMark >= 2) {
        page = 3;
        return true;
    }
    currentSource = SourceUrl(source->source).str();
    currentTarget = source->targetDir;
    // Typed here, the password is the run's as much as one given on the
    // command line: no later record may show it.
    keepPasswordsOutOfLog(currentSource);
    setErrorReportSourceUrl(currentSource);
    Log::stream(2, true) << "Sources page: source=" << maskUrlPassword(currentSource)
                         << ", target_dir=" << currentTarget;
    validMark = 2;
    page = 3;
    return true;
}

bool TextWizard::proxyPage()
{
    // A source given as an absolute path needs no proxy. lastResult is still that of the
    // neighbouring page, so NEXT passes on to the releases and PREVIOUS returns to the source; the
    // mark stays as it is.
    if (isAbsolutePath(currentSource))
        return false;
    if (!proxy)
        proxy.reset(factory->makeProxy(downloadProxy(options.proxy)));
    lastResult = proxy->run();
    if (lastResult != Dialog::NEXT)
        return false;
    // An unchanged proxy skips ahead only if the mark is above 2. On the first visit it is 2, so
    // the environment is set even when the operator just confirms the values.
    if (proxy->proxy != currentProxy) {
        validMark = 2;
    } else if (validMark > 2) {
        page = 4;
        return true;
    }
    currentProxy = proxy->proxy;
    // Has to come before the proxy settings are used and logged, so that the password is already
    // known as a secret.
    Log::add_secret(currentProxy.password);
    setProxyEnvironment(proxySettings(currentProxy));
    Log::stream(2, true) << "Proxy page: proxy host is '" << Downloader::proxy.host << "', "
                         << "proxy port is " << Downloader::proxy.port;
    validMark = 3;
    page = 4;
    return true;
}

bool TextWizard::releasesPage()
{
    // Leaving the page backwards keeps the mark below it: the catalog is
    // read again only when what it was read with changed.
    if (validMark <= 3 && catalogReadWith != catalogInputs()) {
        // The old dialog shows the catalog that the load replaces.
        releases.reset();
        // Cleared before the load, so a failed attempt leaves no match behind and the next visit
        // tries again even with the same inputs. catalogInputs() contains line ends and so never
        // equals the empty string.
        catalogReadWith.clear();
        try {
            // The flag falls only after the rereading succeeded; if that throws, the next visit
            // repeats it.
            if (installedPackagesStale && work.repository.get())
                steps.rereadInstalledPackages(work.repository.get());
            installedPackagesStale = false;
            steps.loadCatalog(SourceUrl(currentSource), currentTarget, work.repository, work.fetcher, work.catalog);
        } catch (SelfUpgrade::NeedSelfUpgrade&) {
            upgradeSelf();
        } catch (error& e) {
            if (isTerminated())
                throw;
            // Nothing was installed yet: the report's closing lines about
            // packages would mislead.
            runOnce(factory->makeMessage(e.getText()));
            page = 2;
            return true;
        }
        catalogReadWith = catalogInputs();
        releases.reset(factory->makeReleases(work.catalog.get(), work.repository.get()));
    }
    for (const std::string& warning : work.catalog->getUpgradeWarningsList())
        runOnce(factory->makeMessage(warning));
    lastResult = releases->run();
    if (lastResult != Dialog::NEXT)
        return false;
    // Read after the dialog has run and compared with the last accepted choice. Another choice
    // lowers the mark to 3, and the 4 set below then makes buildsPage() load builds anew; the same
    // choice with a higher mark keeps them.
    std::vector<std::string> ids = work.catalog->getSelectedReleaseIds();
    if (ids != selectedReleaseIds) {
        validMark = 3;
    } else if (validMark > 3) {
        page = 5;
        return true;
    }
    selectedReleaseIds = ids;
    Log::stream(2, true) << "Product page: selected releases: " << ids;
    for (const std::shared_ptr<Release>& release : work.catalog->getReleases())
        if (release->selected)
            ReportError::set_product_version(release->product->id, release->version.getVersionString());
    validMark = 4;
    page = 5;
    return true;
}

namespace {

// A refusal travels as an error, so it takes the same way through run() and handleFailure() as any
// failure. The caller chooses the class and may append further text before throwing.
error stoppedByUser(int e_class)
{
    error e(e_class, 1, 1, 2);
    e.flags.insert(1);
    e << text("err_stopped_by_user");
    return e;
}

}  // namespace

// Loads the builds of the selected releases and sets up the package system for them, without a
// page of its own. Questions asked here do not touch lastResult, so after success the NEXT that
// led here still applies.
bool TextWizard::buildsPage()
{
    // The builds still fit the selection. Coming back from page 6 with PREVIOUS this leads to page
    // 4, coming from page 4 with NEXT to page 6.
    if (validMark > 4)
        return false;
    // What was made over the old builds goes before them.
    packages.reset();
    settings.reset();
    diskSpace.reset();
    components.reset();
    instTypes.reset();
    work.releaseBuilds();
    work.repository->keepSystemPackagesOnly();
    handDownSettings(options);
    try {
        work.loadBuilds();
    } catch (SelfUpgrade::NeedSelfUpgrade&) {
        upgradeSelf();
    } catch (error& e) {
        if (isTerminated())
            throw;
        // The operator may choose again, once the server is healthy or
        // another release; the next choice fetches the builds anew.
        Log::stream(2, true) << "Error: " << e.getText();
        // Drops what a partly failed load left behind. The catalog itself remains valid: with the
        // mark at 3 and unchanged inputs the releases page shows it again without another
        // download.
        work.releaseBuilds();
        runOnce(factory->makeMessage(e.getText()));
        validMark = 3;
        page = 4;
        return true;
    }
    CautionCollector cautions;
    work.catalog->accept(cautions);
    for (const std::string& caution : cautions.texts)
        runOnce(factory->makeMessage(caution));
    work.configurePackageSystem(currentSource, steps.makeConfigurator);
    std::string check = steps.checkConfiguration(work.configurator.get());
    if (!check.empty() && runOnce(factory->makeYesNo(check + "\n" + text("question_continue"))) == Dialog::NO)
        throw stoppedByUser(ERR_REPOSITORY);
    validMark = 5;
    return false;
}

// Turns the chosen installation type of each product into component marks, and collects in
// componentProducts the products whose components the next page shall offer.
bool TextWizard::installationTypesPage()
{
    if (validMark <= 5) {
        work.repository->readBriefInfo();
        work.markComponentState();
        QmComponent* base = work.components->getBaseComponent(std::string());
        if (base->getInstallMode() == QmComponent::MODE_UPGRADE)
            work.components->selectBaseComponent();
        instTypes.reset(factory->makeInstTypes(&work.components->installationTypes));
    }
    // No product offers a type to choose, so the components of all selected products are offered
    // instead and the page is passed without a dialog.
    if (instTypes->chosen.empty()) {
        componentProducts = collectSelectedProductIds(&work.catalog->getReleases());
        return false;
    }
    lastResult = instTypes->run();
    if (lastResult != Dialog::NEXT)
        return false;
    if (instTypes->chosen == typeChoices) {
        // The types are applied again although they are unchanged. Example: after a pass with
        // customize on, reviewAll is true; if the operator returns and switches customize off, the
        // same type must still overwrite the hand-made component choice.
        if (instTypes->customize || reviewAll) {
            validMark = 5;
        } else if (validMark >= 6) {
            page = 7;
            return true;
        }
    } else {
        validMark = 5;
    }
    typeChoices = instTypes->chosen;
    componentProducts = collectSelectedProductIds(&work.catalog->getReleases());
    reviewAll = false;
    for (const auto& choice : typeChoices) {
        const std::string& product = choice.first;
        Log::stream(2, true) << "Installation types page: product: " << product
                             << ", installation type: " << choice.second;
        // Puts the product's components back to REQ_LEAVE first, so that marks from a type chosen
        // earlier do not mix with those of the new one.
        work.components->markComponents(work.components->topNodes.begin(), work.components->topNodes.end(),
                                         REQ_LEAVE, product, false);
        selectInstallationType(work.components.get(), choice.second, product);
        const InstallationType& type =
            work.components->installationTypes.getProduct(product).getInstallationType(choice.second);
        // A custom type always needs the components page, another type only with customize on. If
        // no product is left in the set, componentsPage() works on without showing its dialog.
        if (type.kind == InstallationType::CUSTOM)
            componentProducts.insert(product);
        else
            componentProducts.erase(product);
        if (instTypes->customize) {
            componentProducts.insert(product);
            reviewAll = true;
        }
    }
    setErrorReportToInstall(work.catalog.get(), work.components.get());
    validMark = 6;
    page = 7;
    return true;
}

// After a refusal move() returns to the components page. With an empty product set that page would
// show no dialog and ask the same question again without end, so there must be something to
// change.
void TextWizard::showAllProductsAfterRefusal()
{
    if (componentProducts.empty())
        componentProducts = collectSelectedProductIds(&work.catalog->getReleases());
}

// Takes the component choice and derives everything that depends on it: add-ons, examination,
// settings, installer and package set. The mark becomes 7 only after the removal question is
// settled; until then a return to this page does all of it again.
bool TextWizard::componentsPage()
{
    if (validMark <= 6) {
        // A cut run's components are requested before the page can find
        // that there is nothing to choose; the operator's choice on the
        // page is taken over again below.
        takeOverEarlierRun();
        components.reset(factory->makeComponents(work.components.get(), work.catalog.get()));
    }
    if (!componentProducts.empty()) {
        components->products = componentProducts;
        lastResult = components->run();
        if (lastResult != Dialog::NEXT)
            return false;
        // Compared with the selection of the last full pass. A different one redoes the steps
        // below, an equal one with the mark at 7 or more goes straight on to disk space.
        if (work.components->getSelection() != selectedComponents)
            validMark = 6;
        else if (validMark >= 7)
            return false;
    } else if (validMark >= 7) {
        // With no dialog to show, finished work is passed through in the direction of lastResult.
        return false;
    }
    takeOverEarlierRun();
    selectedComponents = work.components->getSelection();
    {
        Log::stream line(2, true);
        line << "The following components were selected: ";
        for (const std::string& entry : selectedComponents)
            line << " '" << entry << "'";
    }
    {
        LazyAddonProcessor addons(work.repository.get(), work.fetcher.get(), work.sources.get(),
                                  work.configurator.get());
        work.components->accept(addons);
        addons.finish();
    }
    work.examination = new ComponentsExamine(work.components.get(), work.fetcher.get());
    // The option is tested first, so with it set the examination does not run at all.
    if (!options.skipComponentsCheck && !work.examination->doPreExamine())
        examinationQuestion();
    work.settings->prepareLoad();
    work.settings->loadFromOptions();
    setErrorReportToInstall(work.catalog.get(), work.components.get());
    // Lets go of the old installer before the new one is made; if making it throws, none for an
    // outdated selection remains.
    work.installer = nullptr;
    work.installer =
        requireInstaller(work.repository.get(), work.components.get(), work.configurator.get(), work.sources.get());
    // Without the explicit return type the lambda would return the package list by value.
    const cpkgs_t& resolved = packageStep([this]() -> const cpkgs_t& { return work.installer->resolve(); });
    setErrorReportPackages(work.installer->getNeededPackages(), work.repository.get());
    // An empty set is not the end when an earlier run is being resumed: its actions and settings
    // are still due, so the wizard goes on to the later pages.
    if (resolved.empty() && !work.earlierRun.resume) {
        endWithoutPackages();
        return true;
    }
    // Reset on each pass, so that a consent given for an earlier selection does not carry over to
    // this one.
    work.microUpdates->setForceReinstall(false);
    if (!work.microUpdates->needsPatch(std::string()) && work.microUpdates->isPatchUnsafe()) {
        lastResult = runOnce(factory->makeStrongYesNo(text("confirm_reinstallation_of_old_patch")));
        if (lastResult == Dialog::YES) {
            Log::stream(3, true) << "DEBUG: old patch reinstallation is confirmed";
            work.microUpdates->setForceReinstall(true);
        } else {
            Log::stream(3, true) << "DEBUG: old patch reinstallation is cancelled";
            // Unless the removal question below replaces the answer, lastResult keeps move() on
            // this page, which now has products to show.
            showAllProductsAfterRefusal();
        }
    }
    work.installer->checkPackageSet(options.holdPackages);
    std::vector<std::string> added = work.components->needAlsoInstall(resolved);
    if (!added.empty()) {
        std::string list;
        for (const std::string& name : added)
            list += (list.empty() ? "" : ", ") + name;
        runOnce(factory->makeMessage(text("need_also_message") + list));
    }
    bool refused = false;
    std::vector<QmComponent*> removed = work.components->needAlsoRemove(resolved, work.repository.get(), &refused);
    if (!removed.empty()) {
        std::ostringstream question;
        question << text(refused ? "components_deny_implicit_remove" : "need_also_remove_message") << "\n"
                 << std::vector<const QmComponent*>(removed.begin(), removed.end());
        // Here the removal is not open to consent: the operator gets a message instead of a
        // question and returns to the component choice.
        if (refused) {
            runOnce(factory->makeMessage(question.str()));
            lastResult = Dialog::NO;
            showAllProductsAfterRefusal();
            return false;
        }
        lastResult = runOnce(factory->makeYesNo(question.str()));
        if (lastResult != Dialog::YES) {
            showAllProductsAfterRefusal();
            return false;
        }
        lastResult = Dialog::NEXT;
        validMark = 7;
        page = 8;
        return true;
    }
    // The examination or patch question may have left YES, which move() does not know; without
    // this the wizard would stay on page 7.
    if (lastResult == Dialog::YES)
        lastResult = Dialog::NEXT;
    validMark = 7;
    return false;
}

// Asks whether to go on despite the findings and reports them in either case, which is why the
// report is sent before the answer is acted on. Only NO stops the run; the caller turns a YES into
// NEXT.
void TextWizard::examinationQuestion()
{
    const std::string findings = ExamineResultFormatter().format(work.examination->preResults);
    lastResult = runOnce(factory->makeStrongYesNo(text("examine_unpassed") + "\n" + findings + "\n" +
                                                  text("examine_skip_yesno") + "\n" + text("question_continue")));
    ErrorReportLog(-1) << text("examine_unpassed") << "\n"
                       << findings << "\n"
                       << "User continued installation: " << (lastResult == Dialog::NO ? "No" : "Yes") << "\n";
    ReportError::send(text("examine_unpassed") + "\n");
    if (lastResult == Dialog::NO) {
        error e = stoppedByUser(ERR_SYSTEM);
        e << text("err_examine_stopped");
        throw e;
    }
}

bool TextWizard::diskSpacePage()
{
    // A mark of 8 means the space was already accepted for this package set. componentsPage()
    // brings it back to 7 whenever it resolves the packages again.
    if (validMark <= 7) {
        DiskSpaceRequirements needs = diskSpaceNeeds(currentSource, currentTarget, work.installer.get(),
                                                     work.components.get(), options.checkDiskSpace);
        diskSpace.reset(factory->makeDiskSpace(needs));
        if (!needs.empty()) {
            lastResult = diskSpace->run();
            if (lastResult != Dialog::NEXT)
                return false;
        }
        validMark = 8;
    }
    // Set even when no dialog ran, because settingsPage() may return without one and move() then
    // relies on this value.
    lastResult = Dialog::NEXT;
    page = 9;
    return true;
}

bool TextWizard::settingsPage()
{
    // Nothing to set up: the NEXT left by diskSpacePage() leads on to the packages.
    if (work.settings->countComponentsWithParams() == 0) {
        Log::stream(3, true) << "DEBUG: Skipping the component options page because no components need to be set up";
        return false;
    }
    if (validMark <= 8) {
        Log::stream(2, true) << "Custom configuration page: create";
        settings.reset(factory->makeOptions(work.settings.get()));
    }
    lastResult = settings->run();
    Log::stream(2, true) << "Custom configuration page: close";
    return false;
}

bool TextWizard::packagesPage()
{
    // A cut-short run resumed with every package in place: only its actions
    // and settings are left.
    if (work.installer->getNeededPackages().empty()) {
        lastResult = Dialog::NEXT;
        return false;
    }
    packages.reset(factory->makePackages(&work.installer->getNeededPackages(), work.repository.get(),
                                         work.installer->hasKernelPackage()));
    lastResult = packages->run();
    return false;
}

// The last page. An error thrown by the installation leaves finished false, so run() can still
// offer a new start.
bool TextWizard::installationPage()
{
    if (!work.earlierRun.notice.empty())
        Log::stream(0, true) << work.earlierRun.notice;
    work.installPackages();
    finished = true;
    return true;
}

void TextWizard::takeOverEarlierRun()
{
    const EarlierRun& earlier = work.takeOverEarlierRun();
    if (!earlier.notice.empty())
        Log::stream(2, true) << earlier.notice;
}

// Ends the run from the components page when no package is needed. Micro-updates are still
// applied, and their result decides whether success or "already installed" is reported.
void TextWizard::endWithoutPackages()
{
    Stopwatch stopwatch;
    stopwatch.start();
    if (applyMicroUpdates(work.installer.get(), work.catalog.get(), work.microUpdates.get(), work.repository.get())) {
        Log::stream(0, true) << text("install_ok");
    } else {
        Log::stream(0, true) << text("components_allready_installed");
    }
    Log::stream(2, true) << text("Quillomat") << ": installation time " << stopwatch.elapsed() << " sec.";
    finished = true;
}

// May be called only from inside a handler, since its bare throw passes on the exception being
// handled with its original type. Returning means that run() starts another round.
void TextWizard::handleFailure(const error& e)
{
    sendErrorReport(e);
    if (!newBuildAvailable) {
        if (progress)
            progress->fail(e.getReport());
        throw;
    }
    std::cout << e.getReport() << "\n";
    std::cout.flush();
    // Asked once per new build: a later failure asks only for a build
    // newer still.
    newBuildAvailable = false;
    // Anything but YES ends the wizard with the original error.
    if (runOnce(factory->makeYesNo(text("install_again"))) != Dialog::YES)
        throw;
    Log::stream(2, true) << "The product configuration was changed. This could happen because there is a new "
                            "version available.";
    // The installed packages, the catalog, the builds and the package set
    // are read again.
    installedPackagesStale = true;
    catalogReadWith.clear();
    // Not 0, so the hostname check is not repeated. At 1 even unchanged answers on the source and
    // proxy pages count as new, and with the inputs cleared above the releases page reads the
    // catalog again.
    validMark = 1;
    page = 2;
}

// One comparable string of all that the catalog was read with. The line ends keep neighbouring
// fields apart: source x with target yz differs from source xy with target z. It contains the
// proxy password, so it must not be printed.
std::string TextWizard::catalogInputs() const
{
    return currentSource + '\n' + currentTarget + '\n' + currentProxy.host + '\n' + std::to_string(currentProxy.port) +
           '\n' + currentProxy.user + '\n' + currentProxy.password;
}

void TextWizard::upgradeSelf()
{
    // The download has to succeed first: if it throws, no restart takes place and the error leaves
    // the page.
    SelfUpgrade::downloadNewVersion(SourceUrl(currentSource));
    SelfUpgrade::restartWithState("textUI", SourceUrl(currentSource), currentTarget, currentProxy, work.catalog);
}

// Prepares the console and clears up what an earlier run left before the first page appears.
void work_interactive()
{
    const Options& options = Options::instance();
    TextConsole& console = TextConsole::current();
    console.noClear = noClearScreen;
    console.defaultSource = SourceUrl(DEFAULT_UPDATE_SERVER).str();
    console.releaseFiltering = !options.tiers.empty();
    // Declared before the wizard, which keeps a pointer to it, and so destroyed after it.
    Progress progress;
    removeLeftParameterFiles();
    finishInterruptedPackageManager();
    TextWizard wizard(createTextDlgMaker(), &progress);
    wizard.run();
}

}  // namespace driver
