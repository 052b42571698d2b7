/*
 * Builds command lines for the yum script and turns its answer into packages. resolve() collects
 * the requested packages, runs the script with "-s" and adds a remover for each name in the
 * resulting removal set. installPackages() later splits such a list back into names to install and
 * names to remove and runs the script with "-p". Both modes go through splitPackageNames() and
 * makeCommand(), so the dry run and the real run describe packages in the same way.
 */
#include "install/InstallYum.h"

#include <sstream>
#include <sys/wait.h>

#include "common/ChildProcess.h"
#include "common/Interruption.h"
#include "common/Log.h"
#include "common/StringPool.h"
#include "common/StringUtils.h"
#include "common/checked_pointer.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "install/InstallSettings.h"
#include "install/ProductsProgress.h"
#include "install/YumConfigurator.h"
#include "messages/Messages.h"
#include "packages/ExtCatalogPackage.h"
#include "packages/Repository.h"
#include "common/ErrorReportLog.h"

InstallYum::InstallYum(Repository* repository_, ComponentManager* components_,
                       SystemSpecificConfigurator* configurator_)
    : Installer(repository_, components_, configurator_)
{
    ignoreSystemOnly = true;
}

void InstallYum::splitPackageNames(const cpkgs_t& packages, names_t& install, names_t& remove) const
{
    for (const Package* package : packages) {
        // Packages of this class are given to yum neither for installation nor for removal.
        if (dynamic_cast<const ExtCatalogPackage*>(package))
            continue;
        // A remover stands for the package named by its first obsoletes entry, and that name, not
        // the remover's own, goes to the removal set. It is left out only when the installed
        // package of that name is an ExtCatalogPackage; a name not found among the system packages
        // is still passed on.
        if (isRemover(package)) {
            const char* name = StringPool::intern(package->getObsolete(0)->getName());
            Package* installed = checked_pointer<Repository>(repository)->findSystemPackage(name);
            if (!installed || !dynamic_cast<const ExtCatalogPackage*>(installed))
                remove.insert(name);
            continue;
        }
        install.insert(package->getName());
    }
}

std::string InstallYum::makeCommand(const std::string& mode, const names_t& install, const names_t& remove) const
{
    checked_pointer<SystemSpecificConfigurator> base(configurator);
    // The script path and the repository ids exist only in the yum configurator, so another kind
    // cannot be used here.
    const YumConfigurator* yum = dynamic_cast<const YumConfigurator*>(base.get());
    if (!yum)
        throw internalError("InstallYum", 133);
    std::string cmd = shellQuote(yum->getScriptPath());
    for (const std::string& id : yum->getRepoIds())
        cmd += " -e " + shellQuote(id);
    cmd += " " + mode + " -l " + shellQuote(Log::get_path());
    if (InstallSettings::debug)
        cmd += " -v";
    // Both sets are sorted and free of duplicates, so the order of the package list does not
    // change the command. With repository r, install {a, b}, remove {c}, mode "-s" and 3 tries,
    // the arguments are -e r -s -l LOG -i a -i b -r c --tries=3, each value quoted.
    for (const std::string& name : install)
        cmd += " -i " + shellQuote(name);
    for (const std::string& name : remove)
        cmd += " -r " + shellQuote(name);
    cmd += " --tries=" + std::to_string(InstallSettings::downloadRetryCount);
    return cmd;
}

cpkgs_t& InstallYum::resolve()
{
    checked_pointer<ComponentManager> manager(components);
    checked_pointer<Repository> repo(repository);
    manager->getBootstrapperPackagesToInstall(bootstrapperPackages, repo.get());
    neededPackages.insert(neededPackages.end(), bootstrapperPackages.begin(), bootstrapperPackages.end());
    manager->getPackagesToInstall(neededPackages, repo.get(), configurator);

    names_t install, remove;
    splitPackageNames(neededPackages, install, remove);
    std::string cmd = makeCommand("-s", install, remove);
    std::ostringstream out, err;
    ChildProcess child = ChildProcess::create(cmd, nullptr, &out, &err);
    child.setCancelable(true);
    int status = runChildProcess(child, false);
    // Checked before the exit status, so that an interrupted run is not taken for a failure of
    // yum.
    checkInterruption();
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is asked first. A script
    // killed by a signal gets the general error; exit code 2 has a message of its own.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        Messages messages;
        error e = WIFEXITED(status) && WEXITSTATUS(status) == 2
                      ? error(6, 1, 1, 2) << messages.getMessage("err_yum_no_repos")
                      : error(6, 1, 3, 3) << messages.getMessage("err_pkginst_yum");
        ErrorReportLog(-1) << "Yum failed to resolve packages:" << "\n"
                           << "Error: " << e.getText() << "\n"
                           << "Command line: " << cmd << "\n"
                           << "Input:\n" << "" << "\n"
                           << "Output:\n" << out.str() << err.str() << "\n";
        throw e;
    }
    // Only lines starting with "- " count: "- foo" adds foo to the removal set. The name is
    // checked first because it comes from a tool's output and will end up on a command line.
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, 2, "- ") == 0)
            remove.insert(checkedToolPackageName(line.substr(2), "yum (yum_install -s)"));
    // Putting the removers into the package list carries yum's decision over to the real run,
    // where splitPackageNames() turns them into "-r" names again.
    for (const std::string& name : remove) {
        Package* remover = repo->addRemoverFor(name);
        std::ostringstream shown;
        shown << *remover;
        Log::stream(2, true) << "  add to remove list " << shown.str();
        neededPackages.push_back(remover);
    }
    return neededPackages;
}

void InstallYum::installPackages(const cpkgs_t& packages, bool)
{
    names_t install, remove;
    splitPackageNames(packages, install, remove);
    // With nothing to install or remove the script is not started, and the progress is not told
    // that installation began.
    if (install.empty() && remove.empty())
        return;
    std::string cmd = makeCommand("-p", install, remove);
    if (ProductsProgress* progress = ProductsProgress::instance())
        progress->markInstallStarted();
    std::ostringstream output;
    Messages messages;
    try {
        int status;
        try {
            status = runCommand(cmd, false, false, &output);
        } catch (error& e) {
            // A termination is passed on as it is; only a real failure to run the command gets the
            // yum message.
            if (!isTerminated())
                e.classify(4, 1, 1, 2) << messages.getMessage("err_pkginst_yum_exec");
            throw;
        }
        if (status != 0)
            throw error(6, 1, 3, 3) << messages.getMessage("err_pkginst_yum");
    } catch (const error& e) {
        if (!isTerminated())
            ErrorReportLog(-1) << "Yum failed to install packages:" << "\n"
                               << "Error: " << e.getText() << "\n"
                               << "Command line: " << cmd << "\n"
                               << "Output:\n" << output.str() << "\n";
        throw;
    }
}

void InstallYum::downloadPackages() {}
