/*
 * Installs and removes packages on Debian systems by driving apt-get. resolve gathers the wanted
 * packages, asks apt-get for a dry run, and adds the steps planned beyond them to neededPackages
 * through parseAptPlanLine and addPlanStep. installPackages turns a package list into apt-get
 * arguments and runs the installation, after answering licence questions and reinstalling what
 * reinstallFirst names. Both use aptGetCommand and packageArguments, so the dry run and the
 * installation work under the same options. Extension-catalog packages are left out of the
 * arguments.
 */
#include "install/InstallDeb.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "catalog/Build.h"
#include "fetch/Downloader.h"
#include "common/ChildProcess.h"
#include "common/Interruption.h"
#include "common/Log.h"
#include "common/Progress.h"
#include "common/StringPool.h"
#include "common/StringUtils.h"
#include "common/SystemCmd.h"
#include "common/error.h"
#include "common/fileops.h"
#include "components/ComponentManager.h"
#include "components/QmComponent.h"
#include "install/DebianAPTConfigurator.h"
#include "install/ProductsProgress.h"
#include "messages/Messages.h"
#include "packages/DebPackage.h"
#include "packages/DebVersion.h"
#include "packages/DependencyLogical.h"
#include "packages/ExtCatalogPackage.h"
#include "packages/Repository.h"
#include "packages/Version.h"
#include "common/ErrorReportLog.h"

namespace {

// The noninteractive frontend and --assume-yes keep apt-get from waiting for an answer, and the
// two dpkg options do the same for changed configuration files. With --purge, removals show up in
// the dry run as Purg steps, which parseAptPlanLine accepts beside Remv.
const char* const APT_GET_PREFIX =
    "DEBIAN_FRONTEND=noninteractive LANG=C apt-get --assume-yes --show-upgraded --purge --no-reinstall "
    "-o APT::Get::List-Cleanup=true -o Dpkg::options::=--force-confdef -o Dpkg::options::=--force-confold ";

const char* const LICENCE_PACKAGES[] = {"j2re1.4", "j2sdk1.4", "sun-java6-jdk", "sun-java6-jre"};

DebianAPTConfigurator* aptConfigurator(SystemSpecificConfigurator* configurator)
{
    // The cast gives null for a null pointer as well as for another kind of configurator, so both
    // raise.
    DebianAPTConfigurator* apt = dynamic_cast<DebianAPTConfigurator*>(configurator);
    if (!apt)
        throw error(3, 1, 1, 3) << Messages().getMessage("err_deb_initobj");
    return apt;
}

// The answers debconf-set-selections reads, in a private file (mode 0600,
// a name nobody can guess) that goes again however the step ends.
void writeAnswersFile(fileops::PrivateTempFile& file, const std::string& directory)
{
    static const char answers[] = "j2re1.4 j2re1.4/license boolean true\n"
                                  "j2sdk1.4 j2sdk1.4/license boolean true\n"
                                  "sun-java5-jre shared/accepted-sun-dlj-v1-1 boolean true\n"
                                  "\n";
    int err = file.create(directory + "/quillomat3_debconf_answ.XXXXXX", answers);
    if (err != 0 && file.path().empty())
        throw error(4, 1, 1, 2) << "Can't create the debconf answers file in " << directory << ": "
                                << std::strerror(err);
    if (err != 0)
        throw error(4, 1, 1, 2) << "Can't write the debconf answers file " << file.path() << ": "
                                << std::strerror(err);
}

std::string nameOf(const dependency_ptr& dependency)
{
    return dependency ? dependency->getName() : std::string();
}

}  // namespace

bool parseAptPlanLine(const std::string& text, AptPlanStep& step)
{
    // Groups 1, 2, 4, 6 and 8 hold the action, name, architecture, old version and new version.
    // The line Inst libfoo:i386 [1.0] (1.2 Debian:12 [i386]) gives Inst, libfoo, i386, 1.0 and
    // 1.2; the rest inside the parentheses falls to group 9.
    static const std::regex plan(
        "(Inst|Conf|Remv|Purg) ([a-z0-9][a-z0-9+.-]*)(:([a-z0-9-]+))?( \\[([^\\]]*)\\])?"
        "( \\(([A-Za-z0-9.+:~-]+)( [^)]*)?\\))?( .*)?");
    std::string line = trim(text);
    std::smatch m;
    if (!std::regex_match(line, m, plan))
        return false;
    std::string action = m[1];
    bool installs = action == "Inst" || action == "Conf";
    // An install step without the version it puts in place is no plan line.
    if (installs != m[8].matched)
        return false;
    // step is written only once the line is accepted; a refused line leaves it as it was. Optional
    // groups that did not match give empty strings.
    step.action = action;
    step.name = m[2];
    step.arch = m[4];
    step.oldVersion = m[6];
    step.version = m[8];
    return true;
}

// Shared by all InstallDeb objects. installPackages reinstalls these names first and empties the
// list once that has succeeded, so a failure keeps them.
std::vector<std::string> InstallDeb::reinstallFirst;

// aptConfigurator is called before the base class is constructed, so a wrong configurator raises
// at once. aptGetProgram is just tested for existence; the commands themselves start apt-get by
// name.
InstallDeb::InstallDeb(Repository* repository, ComponentManager* components, SystemSpecificConfigurator* configurator,
                       const std::string& aptGetProgram, const std::string& debconfDirectory_, int progressKey,
                       const std::string& progressLock)
    : Installer(repository, components, aptConfigurator(configurator), progressKey, progressLock),
      apt(aptConfigurator(configurator)),
      debconfDirectory(debconfDirectory_)
{
    if (!fileops::exists(aptGetProgram))
        throw error(4, 1, 1, 2) << Messages().getMessage("err_no_apt");
}

// apt-get fetches the packages itself during the installation, so there is no separate step.
void InstallDeb::downloadPackages() {}

std::string InstallDeb::aptGetCommand() const
{
    std::string cmd = APT_GET_PREFIX;
    // Unsigned product sources are trusted on their own list lines; every
    // other source keeps APT's package authentication.
    cmd += " -o APT::Get::AllowUnauthenticated=false";
    cmd += " -o Acquire::Retries=" + std::to_string(Downloader::retryCount) + " ";
    // With the release name bookworm the target passed to -t is bookworm*; with no base component
    // or no build it is a lone star. Quoting keeps the shell from expanding it.
    std::string release;
    if (QmComponent* base = checked_pointer<ComponentManager>(components)->getBaseComponent(""))
        if (base->build)
            release = base->build->os_release_name;
    cmd += " -t " + shellQuote(release + "*") + " ";
    return cmd;
}

// Each argument is quoted and followed by a blank. Some packages add nothing, so the result can be
// empty even for a filled list; installPackages tests for that.
std::string InstallDeb::packageArguments(const cpkgs_t& packages, bool skipBuildPackages) const
{
    std::string args;
    for (const Package* package : packages) {
        if (dynamic_cast<const ExtCatalogPackage*>(package))
            continue;
        std::string name = package->getName();
        switch (package->getType()) {
        // A DUMMY package stands for its first requirement if it has one, otherwise for the
        // removal of the package it obsoletes. A trailing hyphen tells apt-get to remove: libfoo-
        // takes libfoo away during an install.
        case Package::DUMMY: {
            std::string required = nameOf(package->getRequire(0));
            if (!required.empty()) {
                args += shellQuote(required) + " ";
                break;
            }
            std::string obsoleted = nameOf(package->getObsolete(0));
            if (obsoleted.empty())
                break;
            const Package* installed =
                checked_pointer<Repository>(repository)->findSystemPackage(StringPool::intern(obsoleted));
            // A package from the extension catalog is not removed through APT. If the lookup gives
            // null the cast does too, and the removal argument is added.
            if (dynamic_cast<const ExtCatalogPackage*>(installed))
                break;
            args += shellQuote(obsoleted + "-") + " ";
            break;
        }
        case Package::BUILD:
            if (skipBuildPackages)
                break;
            // With a version the argument pins it, as in foo=1.2-3; without one APT chooses.
            if (!package->getVersion()->version.empty()) {
                args += shellQuote(name + "=" + package->getVersion()->toString()) + " ";
                break;
            }
            args += shellQuote(name) + " ";
            break;
        case Package::OFFERED: {
            // A foreign-architecture step of the dry run stays on its architecture.
            std::string arch = package->getArch() ? package->getArch() : "";
            if (!arch.empty() && arch != "noarch")
                name += ":" + arch;
            args += shellQuote(name) + " ";
            break;
        }
        default:
            args += shellQuote(name) + " ";
        }
    }
    return args;
}

void InstallDeb::addPlanStep(const AptPlanStep& step)
{
    const char* name = StringPool::intern(step.name);
    const char* arch = step.arch.empty() ? nullptr : StringPool::intern(step.arch);
    Log::stream(3, true) << "DEBUG: resolve with apt: " << step.action << " " << step.name;
    if (step.action == "Inst" || step.action == "Conf") {
        // Names and architectures are compared as pointers, so both sides must be interned in
        // StringPool. A step without an architecture matches a package of any. The test also folds
        // the Inst and Conf steps of one package into a single entry.
        for (const Package* package : neededPackages)
            if (package->getName() == name && (!arch || package->getArch() == arch))
                return;
        Package* package = keepAptPackage(new DebPackage(step.name, new DebVersion(step.version)));
        package->setType(Package::OFFERED);
        if (arch)
            package->setArch(step.arch);
        Log::stream(2, true) << "  add to install list " << *package;
        neededPackages.push_back(package);
        return;
    }
    // Remv and Purg steps arrive here. A removal already listed as a DUMMY package obsoleting this
    // name is not added twice.
    for (const Package* package : neededPackages)
        if (package->getType() == Package::DUMMY && nameOf(package->getObsolete(0)) == step.name)
            return;
    Package* remover = checked_pointer<Repository>(repository)->addRemoverFor(step.name);
    Log::stream(2, true) << "  add to remove list " << *remover;
    neededPackages.push_back(remover);
}

cpkgs_t& InstallDeb::resolve()
{
    checked_pointer<ComponentManager> manager(components);
    checked_pointer<Repository> repo(repository);
    manager->getBootstrapperPackagesToInstall(bootstrapperPackages, repo.get());
    // A call that finds entries from an earlier one raises rather than adding the packages again.
    if (!neededPackages.empty())
        throw internalError("InstallDeb", 83);
    neededPackages.insert(neededPackages.end(), bootstrapperPackages.begin(), bootstrapperPackages.end());
    manager->getPackagesToInstall(neededPackages, repo.get(), configurator);
    if (neededPackages.empty())
        return neededPackages;

    progressStep("checking_deps", Messages().getMessage("checking_deps"));
    // The command text is fixed here, so entries added to neededPackages while the output is read
    // do not change the request. With --just-print apt-get plans without changing the system.
    std::string cmd = aptGetCommand() + " --just-print install " + packageArguments(neededPackages, false);
    std::string output;
    try {
        SystemCmd command(cmd, SystemCmd::READ, false);
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, command.file)) {
            output += buffer;
            std::string line = trim(buffer);
            Log::stream(3, true) << "DEBUG: output: " << line;
            AptPlanStep step;
            if (parseAptPlanLine(line, step))
                addPlanStep(step);
        }
        // Steps may have been added to the list by now, but a failed plan ends in a throw, so the
        // caller does not get it back.
        int status = command.exitStatus();
        if (status != 0)
            throw error() << "Command '" << commandName(cmd) << "' ended with exit status " << status;
    } catch (error& e) {
        ErrorReportLog(-1) << "Apt failed to resolve packages:" << "\n"
                           << "Error: " << e.getText() << "\n"
                           << "Command line: " << cmd << "\n"
                           << "Output:\n" << output << "\n";
        Log::stream(0, true) << "---X--- `apt-get` output ---------------------\n"
                             << output << "\n"
                             << "---------------------- `apt-get` output ---X---";
        Messages messages;
        ErrorReportLog(0) << messages.getMessage("process_collecting_error_details") << "\n";
        std::ostringstream sources, installed;
        // These details are extras: an error while collecting them is dropped, so that it cannot
        // replace the apt-get failure.
        try {
            runCommand("cat /etc/apt/sources.list", false, false, &sources);
        } catch (const error&) {
        }
        try {
            runCommand("dpkg -l", false, false, &installed);
        } catch (const error&) {
        }
        ErrorReportLog(1) << "Sources list:\n" << sources.str() << "\n"
                          << "Installed in system packages:\n" << installed.str() << "\n";
        throw error(5, 1, 1, 3) << messages.getMessage("err_installation_stopped") << "\n\n"
                                << messages.getMessage("err_installation_stopped_apt_error") << "\n" << output;
    }
    return neededPackages;
}

// The answers must be in debconf before apt-get runs, since its noninteractive frontend does not
// ask. The file lasts until this method ends, after debconf-set-selections has read it.
void InstallDeb::writeDebconfAnswers()
{
    Log::stream(1, true) << "Need to install java, set default selections for j2re1.4 and j2sdk1.4";
    fileops::PrivateTempFile file;
    writeAnswersFile(file, debconfDirectory);
    Messages messages;
    int status;
    try {
        std::ostringstream output;
        status = runCommand("debconf-set-selections " + shellQuote(file.path()), false, false, &output, &output);
    } catch (error& e) {
        // An interruption passes on unchanged. Other errors are caught by reference, so the added
        // class and message travel with the rethrow.
        if (isTerminated())
            throw;
        e.classify(4, 1, 1, 2) << messages.getMessage("err_debconf_exec");
        throw;
    }
    if (status != 0)
        throw error(4, 1, 1, 3) << messages.getMessage("err_deb_options");
}

void InstallDeb::install(bool systemOnly)
{
    Installer::install(systemOnly);
    recordInstalled(systemOnly && !ignoreSystemOnly);
}

void InstallDeb::recordInstalled(bool skippedBuildPackages)
{
    // What is recorded is a fresh DebPackage with the same name and the version parsed again from
    // its text, whatever type the planned package had.
    Installer::recordInstalled(skippedBuildPackages, [](const Package& package) {
        return keepAptPackage(new DebPackage(package.getName(), new DebVersion(package.getVersion()->toString())));
    });
}

void InstallDeb::installPackages(const cpkgs_t& packages, bool skipBuildPackages)
{
    {
        Log::stream log(3, true);
        log << "DEBUG:  installing packages: ";
        if (packages.empty())
            log << "(empty)";
        for (const Package* package : packages)
            log << *package << " ";
    }
    if (packages.empty())
        return;
    std::string args = packageArguments(packages, skipBuildPackages);
    // Happens when the list holds just extension packages or skipped BUILD ones. Pending
    // reinstalls are not run then either.
    if (args.empty())
        return;
    // These live outside the try so that the report below can show them. If the debconf step
    // fails, the command is still empty and the status is -1.
    std::string cmd;
    std::ostringstream output;
    int status = -1;
    Messages messages;
    try {
        for (const Package* package : packages) {
            bool asks = false;
            for (const char* licence : LICENCE_PACKAGES)
                asks = asks || std::strcmp(package->getName(), licence) == 0;
            if (asks) {
                writeDebconfAnswers();
                break;
            }
        }
        if (apt->cdromSourceSeen())
            Log::stream(0, true) << "\n\n" << messages.getMessage("warn_apt_cdrom_in_source") << "\n";
        if (ProductsProgress* progress = ProductsProgress::instance())
            progress->markInstallStarted();
        // Both runs share cmd, output and status, so a report after the second shows its command
        // with the output of both. A command that cannot be run and one that ends with a non-zero
        // status raise different errors.
        auto runAptGet = [&](const std::string& arguments) {
            cmd = aptGetCommand() + arguments;
            try {
                status = runCommand(cmd, false, false, &output, &output);
            } catch (error& e) {
                if (isTerminated())
                    throw;
                e.classify(4, 1, 2, 2) << messages.getMessage("err_deb_inst_exec");
                throw;
            }
            Log::stream(2, true) << "apt-get" << arguments << ":\n" << output.str();
            if (status != 0)
                throw error(6, 1, 3, 3) << messages.getMessage("err_debinstall");
        };
        if (!reinstallFirst.empty()) {
            std::string names;
            for (const std::string& name : reinstallFirst)
                names += " " + shellQuote(name);
            // Here --reinstall follows the --no-reinstall of the common options and so prevails.
            runAptGet(" --reinstall install" + names);
            reinstallFirst.clear();
        }
        runAptGet(" install " + args);
    } catch (const error& e) {
        if (!isTerminated())
            ErrorReportLog(-1) << "Apt failed to install packages:" << "\n"
                               << "Error: " << e.getText() << "\n"
                               << "Command line: " << cmd << "\n"
                               << "Return code: " << status << "\n"
                               << "Output:\n" << output.str() << "\n";
        throw;
    }
    Log::stream(3, true) << "DEBUG:  installed packages: " << args;
}
