#ifndef DRIVER_TEXTWIZARD_H
#define DRIVER_TEXTWIZARD_H

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fetch/Downloader.h"
#include "common/checked_pointer.h"
#include "components/BuildLoader.h"
#include "driver/InstallerRun.h"

class BuildManager;
class ComponentManager;
class ComponentsExamine;
class DlgComponents;
class DlgDiskSpace;
class DlgHello;
class DlgInstTypes;
class DlgMaker;
class DlgOptions;
class DlgPackages;
class DlgProxy;
class DlgReleases;
class DlgSource;
class FileFetcher;
class Installer;
class MicroUpdateManager;
class Options;
class error;
class ParamManager;
class Progress;
class Repository;
class RunRecord;
class SourceManager;
class SourceUrl;
class SystemSpecificConfigurator;

namespace driver {

// The text wizard: eleven pages walked forward and back. The valid mark is
// the highest page whose results still hold: a page at or below it whose
// answer did not change is passed without redoing its work; a changed
// answer lowers the mark to the page before it.
class TextWizard {
public:
    // The steps between the pages that reach beyond this program; a test
    // may put its own in place.
    struct Steps {
        std::function<void()> checkHostname;
        std::function<void(const SourceUrl& source, const std::string& targetDir,
                           checked_autoclean_pointer<Repository>& repository,
                           checked_autoclean_pointer<FileFetcher>& fetcher,
                           checked_autoclean_pointer<BuildManager>& catalog)>
            loadCatalog;
        // The package-system configurator of page 5.
        InstallerRun::ConfiguratorMaker makeConfigurator;
        // What is wrong with the system's package-manager set-up; "" when nothing.
        std::function<std::string(SystemSpecificConfigurator* configurator)> checkConfiguration;
        // Reads the installed packages again after a failed installation.
        std::function<void(Repository* repository)> rereadInstalledPackages;
    };

    // Takes the factory; progress (may be null) reports the wizard's steps.
    TextWizard(DlgMaker* factory, Progress* progress, Steps steps = Steps());
    ~TextWizard();
    TextWizard(const TextWizard&) = delete;
    TextWizard& operator=(const TextWizard&) = delete;

    // From the first page to the end of the wizard.
    void run();

    // The state, read by tests.
    int page;
    int validMark;
    int lastResult;
    bool finished;
    std::string currentSource;
    std::string currentTarget;
    Downloader::Proxy currentProxy;
    std::vector<std::string> selectedReleaseIds;

private:
    void start();
    // Runs the step of the current page; true when the step chose the next
    // page itself, false when the result decides.
    bool runPage();
    void move();

    bool welcomePage();
    bool sourcePage();
    bool proxyPage();
    bool releasesPage();
    bool buildsPage();
    bool installationTypesPage();
    bool componentsPage();
    bool diskSpacePage();
    bool settingsPage();
    bool packagesPage();
    bool installationPage();
    void endWithoutPackages();
    // Takes over what a cut-short run left, once the operator's requests
    // are marked and before the components page may refuse to go on.
    void takeOverEarlierRun();
    // Asks about the examination's findings; a refusal stops the run.
    void examinationQuestion();
    // After a refusal the component page runs again: it must then show
    // something the operator can change.
    void showAllProductsAfterRefusal();
    // Reports the error; returns when the operator wants the new build
    // that was published meanwhile, else passes it on.
    void handleFailure(const error& e);
    // The inputs of the catalog load: source, target and proxy.
    std::string catalogInputs() const;
    [[noreturn]] void upgradeSelf();

    const Options& options;
    std::unique_ptr<DlgMaker> factory;
    Progress* progress;
    Steps steps;

    // The run's objects; the page dialogs below, made over them, go first.
    InstallerRun work;
    // What the catalog in hand was read with; empty when none was read.
    std::string catalogReadWith;
    std::vector<std::pair<std::string, std::string> > typeChoices;
    std::set<std::string> componentProducts;
    bool reviewAll;
    std::vector<std::string> selectedComponents;
    // The start ran: a failure handled afterwards goes on with the pages.
    bool started;
    // A failed installation may have changed the installed packages.
    bool installedPackagesStale = false;

    // Page dialogs live from their first use, so that coming back shows the
    // operator's earlier answers.
    std::unique_ptr<DlgHello> hello;
    std::unique_ptr<DlgSource> source;
    std::unique_ptr<DlgProxy> proxy;
    std::unique_ptr<DlgReleases> releases;
    std::unique_ptr<DlgInstTypes> instTypes;
    std::unique_ptr<DlgComponents> components;
    std::unique_ptr<DlgDiskSpace> diskSpace;
    std::unique_ptr<DlgOptions> settings;
    std::unique_ptr<DlgPackages> packages;
};

}  // namespace driver

#endif
