/*
 * Installs packages by handing their names to the up2date program. resolve() only collects the
 * packages of the bootstrapper and the components, since dependencies are left to the program.
 * install() runs its own sequence of preparation, packages and closing phase, and
 * installPackages() splits the list by name into at most two program runs. Both runs share the
 * status, command and output variables, so a failure report describes the run that failed.
 */
#include "install/InstallUp2date.h"

#include <sstream>

#include "common/ChildProcess.h"
#include "common/Interruption.h"
#include "common/Progress.h"
#include "common/StringUtils.h"
#include "common/checked_pointer.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "install/ProductsProgress.h"
#include "install/SystemSpecificConfigurator.h"
#include "messages/Messages.h"
#include "common/ErrorReportLog.h"

bool isUp2dateUpdatePackage(const std::string& name)
{
    // The counts 11 and 10 are the lengths of the two prefixes, so "vdx-updates-1" matches. A name
    // shorter than a prefix, such as "vdx", is compared whole and simply does not match.
    return name.compare(0, 11, "vdx-updates") == 0 || name.compare(0, 10, "vdx-hotfix") == 0;
}

InstallUp2date::InstallUp2date(Repository* repository_, ComponentManager* components_,
                               SystemSpecificConfigurator* configurator_, const std::string& program_)
    : Installer(repository_, components_, configurator_), program(program_)
{
}

cpkgs_t& InstallUp2date::resolve()
{
    checked_pointer<Repository> repo(repository);
    checked_pointer<ComponentManager> manager(components);
    manager->getBootstrapperPackagesToInstall(bootstrapperPackages, repo.get());
    // Packages left from an earlier call would be mixed into this set, so a list that is not empty
    // is an internal error.
    if (!neededPackages.empty())
        throw internalError("InstallUp2date", 30);
    neededPackages.insert(neededPackages.end(), bootstrapperPackages.begin(), bootstrapperPackages.end());
    manager->getPackagesToInstall(neededPackages, repo.get(), configurator);
    return neededPackages;
}

void InstallUp2date::install(bool systemOnly)
{
    Progress progress(progressKey, progressLock);
    progress.stage(4, 1);
    progress.step("install", Messages().getMessage("installling_pkgs"));
    // Each phase is recorded before its work starts; if a step throws, the last phase recorded is
    // the one that was under way.
    recordPhase(SEQUENCE_PREP);
    installPrep();
    recordPhase(SEQUENCE_PKGS);
    installPackages(neededPackages, systemOnly);
    recordPhase(SEQUENCE_POST);
    installPost();
}

std::string InstallUp2date::selectPackageNames(const cpkgs_t& packages, bool updates)
{
    std::string names;
    for (const Package* package : packages)
        if (isUp2dateUpdatePackage(package->getName()) == updates)
            names += shellQuote(package->getName()) + " ";
    return names;
}

void InstallUp2date::installPackages(const cpkgs_t& packages, bool)
{
    if (ProductsProgress* progress = ProductsProgress::instance())
        progress->markInstallStarted();
    int status = 0;
    std::ostringstream output;
    std::string cmd;
    Messages messages;
    // Runs the program once for the given names. The output is cleared first, so the report below
    // never mixes the text of two passes; the captured variables live outside the lambda because
    // the outer handler reads them.
    auto pass = [&](const std::string& names) {
        output.str("");
        cmd = program + " --nosig " + names;
        try {
            status = runCommand(cmd, false, false, &output);
        } catch (error& e) {
            e.classify(4, 1, 1, 2) << messages.getMessage("err_pkginst_up2date_exec");
            throw;
        }
    };
    try {
        std::string ordinary = selectPackageNames(packages, false);
        std::string updates = selectPackageNames(packages, true);
        if (!ordinary.empty())
            pass(ordinary);
        // The status starts at 0, so a list with only update packages still gets its pass, while a
        // failed first pass prevents the second.
        if (status == 0 && !updates.empty())
            pass(updates);
        if (status != 0)
            throw error(6, 1, 3, 3) << messages.getMessage("err_pkginst_up2date");
    } catch (const error& e) {
        // After a termination request the error is passed on without a report.
        if (!isTerminated())
            ErrorReportLog(-1) << "Up2data failed to install packages:" << "\n"
                               << "Error: " << e.getText() << "\n"
                               << "Command line: " << cmd << "\n"
                               << "Return code: " << status << "\n"
                               << "Output:\n" << output.str() << "\n";
        throw;
    }
}
