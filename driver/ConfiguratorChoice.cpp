/*
 * Chooses the package-system configurator from the host system, the loaded sources and the
 * options, and then the installer back-end that goes with it. Candidates are tried in a fixed
 * order, up2date, yum, zypper, APT, and the first match wins. The file-level variables link the
 * choice to checkConfigurationCached: a choice made with changed inputs drops the stored check
 * text, and the next check works it out again.
 */
#include "driver/ConfiguratorChoice.h"

#include <cstdlib>
#include <memory>

#include "components/SourceManager.h"
#include "common/Log.h"
#include "common/checked_pointer.h"
#include "common/error.h"
#include "common/fileops.h"
#include "components/ComponentManager.h"
#include "components/QmComponent.h"
#include "driver/Options.h"
#include "install/DebianAPTConfigurator.h"
#include "install/InstallRPM.h"
#include "install/Up2dateConfigurator.h"
#include "install/YumConfigurator.h"
#include "install/ZypperConfigurator.h"
#include "messages/Messages.h"
#include "packages/Version.h"

namespace driver {

namespace {

// The inputs of the previous choice, and the check text worked out since.
std::string previousKey;
// A flag of its own, because an empty check text is a valid result and can't stand for "not worked
// out yet".
bool checkTextValid = false;
std::string checkText;

bool wantsYum(const Opsys& system, bool repodata, const std::string& yumSource, unsigned useYum)
{
    const std::string& vendor = system->vendor;
    if (vendor == "CloudLinux")
        return repodata;
    if (vendor != "CentOS" && vendor != "RedHat")
        return false;
    // RedHat versions read "el4", "es5", "el10": the release is the number
    // from the first digit on.
    const std::string& version = system->version;
    // "el10" gives 10 and "es5" gives 5; atoi stops at a dot, so "6.5" gives 6. Without a digit
    // the major is 0, which the next test refuses. Six characters at most keep the number within
    // int.
    size_t digit = version.find_first_of("0123456789");
    int major = digit == std::string::npos ? 0 : std::atoi(version.substr(digit, 6).c_str());
    if (major <= 4)
        return false;
    // Release 5 with a yum source of its own obeys useYum: 0 refuses yum, 1 demands it even
    // without repodata, and other values follow repodata.
    if (major == 5 && !yumSource.empty())
        return repodata ? useYum != 0 : useYum == 1;
    return repodata;
}

// A version that can't be parsed counts as too old, so the caller passes over the choice instead
// of failing. An equal version passes.
bool atLeast(const std::string& version, const char* minimum)
{
    try {
        return !(Version(version) < Version(minimum));
    } catch (const error&) {
        return false;
    }
}

}  // namespace

SystemSpecificConfigurator* createSystemConfigurator(Repository* repository, const FileFetcher*,
                                                     const std::string& mainSource,
                                                     ComponentManager* componentManager,
                                                     SourceManager* sourceManager)
{
    return createSystemConfigurator(repository, mainSource, componentManager, sourceManager, Opsys::current(),
                                    Options::instance());
}

SystemSpecificConfigurator* createSystemConfigurator(Repository* repository, const std::string& mainSource,
                                                     ComponentManager* componentManager,
                                                     SourceManager* sourceManager, const Opsys& system,
                                                     const Options& options, const std::string& rhnSystemId)
{
    checked_pointer<SourceManager> sources(sourceManager);
    bool repodata = sources->repodata;
    const std::string& yumSource = sources->yumSource;
    bool isDeb = checked_pointer<QmComponent>(checked_pointer<ComponentManager>(componentManager)->getBaseComponent(""))->isDeb();

    // One digit per input, so up2date allowed, repodata on, useYum 1, no yum source and no Debian
    // packages give "111010". useYum takes two digits to tell 0, 1 and other values apart. The
    // first call always differs from the empty previousKey.
    std::string key;
    for (bool digit : {options.allowUp2date, repodata, options.useYum == 1, options.useYum == 0,
                       yumSource.empty(), isDeb})
        key += digit ? '1' : '0';
    if (key != previousKey) {
        checkTextValid = false;
        checkText.clear();
        previousKey = key;
    }

    bool registered = false;
    RHNChecker::check(registered, system, rhnSystemId);
    if (registered && isRedHat(system) && options.allowUp2date)
    {
        Up2dateConfigurator* up2date = new Up2dateConfigurator(mainSource, sourceManager, repository);
        up2date->setSystem(system);
        return up2date;
    }
    if (!repodata)
        Log::stream(2, true) << Messages().getMessage("system_native_pkg_managers_disabled");
    if (wantsYum(system, repodata, yumSource, options.useYum)) {
        std::unique_ptr<YumConfigurator> yum(new YumConfigurator(mainSource, sourceManager, repository));
        yum->setSystem(system);
        // The first failure is only logged and the check is tried once more; a second failure
        // reaches the caller, and the unique_ptr frees the configurator on the way.
        try {
            yum->checkYumUsable();
        } catch (const error& e) {
            Log::stream(2, true) << e.getText();
            yum->checkYumUsable();
        }
        return yum.release();
    }
    if (repodata && system->vendor == "SuSE" && atLeast(system->version, "11.0")) {
        std::unique_ptr<ZypperConfigurator> zypper(new ZypperConfigurator(mainSource, sourceManager, repository));
        zypper->checkZypperUsable();
        return zypper.release();
    }
    if (isDeb)
        return new DebianAPTConfigurator(mainSource, componentManager, sourceManager, repository);
    return nullptr;
}

std::string checkConfigurationCached(SystemSpecificConfigurator* configurator)
{
    // The flag is set after the text is stored, so a check that throws is tried again on the next
    // call. While the text is valid, the configurator passed in is not consulted.
    if (!checkTextValid) {
        checkText = checked_pointer<SystemSpecificConfigurator>(configurator)->checkConfiguration();
        checkTextValid = true;
    }
    return checkText;
}

Installer* makeInstaller(Repository* repository, ComponentManager* componentManager,
                         SystemSpecificConfigurator* configurator, SourceManager*)
{
    // A configurator that returns no installer is no error: the choice falls through to the base
    // component's package type.
    if (configurator)
        if (Installer* installer = configurator->createInstaller(componentManager))
            return installer;
    if (checked_pointer<QmComponent>(checked_pointer<ComponentManager>(componentManager)->getBaseComponent(""))->isRPM())
        return new InstallRPM(repository, componentManager, configurator);
    return nullptr;
}

}  // namespace driver
