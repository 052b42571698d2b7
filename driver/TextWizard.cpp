#include "driver/TextWizard.h"

#include "catalog/BuildManager.h"
#include "catalog/FileFetcher.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "catalog/SourceManager.h"
#include "catalog/SourceUrl.h"
#include "common/Environment.h"
#include "common/HostUtils.h"
#include "common/Interruption.h"
#include "common/Log.h"
#include "common/Progress.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "components/ParamManager.h"
#include "driver/CatalogSetup.h"
#include "driver/Flows.h"
#include "driver/Options.h"
#include "driver/ProxyEnvironment.h"
#include "install/Installer.h"
#include "messages/Messages.h"
#include "packages/Repository.h"
#include "reports/ComponentsExamine.h"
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

std::string text(const char* id)
{
    Messages msg;
    return msg.getMessage(id);
}

Downloader::Proxy noProxy()
{
    Downloader::Proxy proxy;
    proxy.port = 3128;
    return proxy;
}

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

}  // namespace

TextWizard::TextWizard(DlgMaker* factory_, Progress* progress_, Steps steps_)
    : page(1), validMark(0), lastResult(0), finished(false), currentProxy(noProxy()),
      options(Options::instance()), factory(factory_), progress(progress_), steps(std::move(steps_)),
      reviewAll(false), configurator(nullptr, !options.skipCleanup)
{
    if (!steps.checkHostname)
        steps.checkHostname = &::checkHostname;
    if (!steps.loadCatalog)
        steps.loadCatalog = &driver::loadCatalog;
    currentSource = options.source.str();
    currentTarget = options.targetDir;
}

TextWizard::~TextWizard() = default;

void TextWizard::run()
{
    start();
    while (!finished) {
        if (!runPage() && !finished)
            move();
    }
}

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
        steps.loadCatalog(SourceUrl(currentSource), currentTarget, repository, fetcher, buildManager);
        catalogReadWith = catalogInputs();
        releases.reset(factory->makeReleases(buildManager.get(), repository.get()));
        selectReleases(buildManager.get());
        page = 5;
        validMark = 4;
        lastResult = Dialog::NEXT;
    }
}

void TextWizard::move()
{
    switch (lastResult) {
    case Dialog::NEXT:
        ++page;
        break;
    case Dialog::PREVIOUS:
        // The packages page leads back to the components.
        page = page == 10 ? 7 : page - 1;
        break;
    case Dialog::QUIT:
        finished = true;
        break;
    default:
        break;
    }
}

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
    default:
        missingFlow(__FILE__, __LINE__, "text wizard's component selection");
    }
}

bool TextWizard::welcomePage()
{
    if (!hello)
        hello.reset(factory->makeHello());
    lastResult = hello->run();
    if (lastResult != Dialog::NEXT)
        return false;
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
    if (source->source != currentSource || source->targetDir != currentTarget) {
        validMark = 1;
    } else if (validMark >= 2) {
        page = 3;
        return true;
    }
    currentSource = SourceUrl(source->source).str();
    currentTarget = source->targetDir;
    setErrorReportSourceUrl(currentSource);
    Log::stream(2, true) << "Sources page: source=" << maskUrlPassword(currentSource)
                         << ", target_dir=" << currentTarget;
    validMark = 2;
    page = 3;
    return true;
}

bool TextWizard::proxyPage()
{
    if (isAbsolutePath(currentSource))
        return false;
    if (!proxy)
        proxy.reset(factory->makeProxy(downloadProxy(options.proxy)));
    lastResult = proxy->run();
    if (lastResult != Dialog::NEXT)
        return false;
    if (proxy->proxy != currentProxy) {
        validMark = 2;
    } else if (validMark > 2) {
        page = 4;
        return true;
    }
    currentProxy = proxy->proxy;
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
        catalogReadWith.clear();
        try {
            steps.loadCatalog(SourceUrl(currentSource), currentTarget, repository, fetcher, buildManager);
        } catch (SelfUpgrade::NeedSelfUpgrade&) {
            upgradeSelf();
        } catch (error& e) {
            if (isTerminated())
                throw;
            runOnce(factory->makeMessage(e.getReport()));
            page = 2;
            return true;
        }
        catalogReadWith = catalogInputs();
        releases.reset(factory->makeReleases(buildManager.get(), repository.get()));
    }
    for (const std::string& warning : buildManager->getUpgradeWarningsList())
        runOnce(factory->makeMessage(warning));
    lastResult = releases->run();
    if (lastResult != Dialog::NEXT)
        return false;
    std::vector<std::string> ids = buildManager->getSelectedReleaseIds();
    if (ids != selectedReleaseIds) {
        validMark = 3;
    } else if (validMark > 3) {
        page = 5;
        return true;
    }
    selectedReleaseIds = ids;
    Log::stream(2, true) << "Product page: selected releases: " << ids;
    for (const std::shared_ptr<Release>& release : buildManager->getReleases())
        if (release->selected)
            ReportError::set_product_version(release->product->id, release->version.getVersionString());
    validMark = 4;
    page = 5;
    return true;
}

std::string TextWizard::catalogInputs() const
{
    return currentSource + '\n' + currentTarget + '\n' + currentProxy.host + '\n' + std::to_string(currentProxy.port) +
           '\n' + currentProxy.user + '\n' + currentProxy.password;
}

void TextWizard::upgradeSelf()
{
    SelfUpgrade::downloadNewVersion(SourceUrl(currentSource));
    SelfUpgrade::restart(SelfUpgrade::programArguments);
}

void work_interactive()
{
    const Options& options = Options::instance();
    TextConsole& console = TextConsole::current();
    console.noClear = noClearScreen;
    console.defaultSource = SourceUrl(DEFAULT_UPDATE_SERVER).str();
    console.releaseFiltering = !options.tiers.empty();
    Progress progress;
    TextWizard wizard(createTextDlgMaker(), &progress);
    wizard.run();
}

}  // namespace driver
