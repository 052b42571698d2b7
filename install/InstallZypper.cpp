/*
 * Drives zypper in two steps: a dry run with XML output that completes the package set, then the
 * real installation. resolve() copies zypper's answer into a private file, and readDryRun() parses
 * it and lets readSummarySection() add the packages and removers that neededPackages does not have
 * yet. installPackages() gives such a list back to zypper, and install() records the result in the
 * repository. The answer file is deleted once it has been read in; after a failed dry run it
 * stays, and the log names it.
 */
#include "install/InstallZypper.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <unistd.h>

#include "fetch/tinybind.h"
#include "common/ChildProcess.h"
#include "common/FdWrite.h"
#include "common/Interruption.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/SystemCmd.h"
#include "common/checked_pointer.h"
#include "common/error.h"
#include "common/fileops.h"
#include "components/ComponentManager.h"
#include "install/InstallSettings.h"
#include "install/ProductsProgress.h"
#include "install/ZypperConfigurator.h"
#include "messages/Messages.h"
#include "packages/Dependency.h"
#include "packages/RPMPackage.h"
#include "packages/Repository.h"
#include "packages/Version.h"
#include "common/ErrorReportLog.h"

namespace {

// After "to-install" and "to-remove", the sections whose packages go in too.
const char* const INSTALL_SECTIONS[] = {"to-upgrade", "to-downgrade", "to-upgrade-change-arch",
                                        "to-downgrade-change-arch", "to-reinstall", "to-change-arch"};

// An empty result means that the package names nothing to remove; makePackageArguments() then
// falls back to the package's own name.
std::string removedName(const Package* package)
{
    dependency_ptr target = package->getObsolete(0);
    return target ? target->getName() : std::string();
}

// Returned by value, so that a caller can append details with << before throwing it.
error installationStopped()
{
    return error(5, 1, 1, 3) << Messages().getMessage("err_installation_stopped");
}

// A name from zypper's answer that could not name a package stops the
// run, so that it never turns into a package to install or remove.
void refuseOddName(const std::string& name, const char* section)
{
    if (!isToolPackageName(name))
        throw installationStopped() << "zypper's dry run names the package '" << escapeString(name) << "' in "
                                    << section << ", which cannot be a package name";
}

// The dry run's file name without its six random characters.
std::string outputStem(const std::string& outputTemplate)
{
    const std::string suffix = ".XXXXXX";
    // "/tmp/zypp.XXXXXX" gives "/tmp/zypp". A template without that ending, or with nothing before
    // it, gives an empty string, and the constructor then removes no files.
    if (outputTemplate.size() > suffix.size() &&
        outputTemplate.compare(outputTemplate.size() - suffix.size(), suffix.size(), suffix) == 0)
        return outputTemplate.substr(0, outputTemplate.size() - suffix.size());
    return std::string();
}

// Shared by the dry run and the installation, so both work under the same signature setting. The
// result ends with a blank, ready for the subcommand.
std::string globalOptions()
{
    std::string options = "zypper ";
    if (InstallSettings::debug)
        options += "--verbose ";
    options += "--non-interactive ";
    // Signatures are checked unless the operator asked not to; an unsigned
    // product repository was registered without its check.
    if (InstallSettings::skipGpgCheck)
        options += "--no-gpg-checks ";
    return options;
}

}  // namespace

InstallZypper::InstallZypper(Repository* repository, ComponentManager* components, ZypperConfigurator* configurator,
                             const std::string& outputTemplate_)
    : Installer(repository, components, configurator), removeOutputFile(false), outputTemplate(outputTemplate_)
{
    ignoreSystemOnly = true;
    // Only one run at a time gets this far: a file of the pattern is the
    // answer of a run that was killed or failed.
    std::string stem = outputStem(outputTemplate);
    if (!stem.empty())
        fileops::remove_left_temporaries(stem);
}

InstallZypper::~InstallZypper()
{
    // The flag is set only at the end of a successful installPackages(). Until then a file that is
    // still named here stays on disk, so the answer of a failed dry run can be read afterwards.
    if (removeOutputFile && !outputFile.empty())
        ::unlink(outputFile.c_str());
}

void InstallZypper::forgetOutputFile()
{
    if (!outputFile.empty())
        ::unlink(outputFile.c_str());
    // With the name cleared, the destructor and a later call find nothing to delete.
    outputFile.clear();
}

void InstallZypper::downloadPackages() {}

void InstallZypper::install(bool systemOnly)
{
    // The base run comes first; if it throws, nothing is recorded as installed.
    Installer::install(systemOnly);
    // The function passed in builds the entry to record: an RPMPackage with the name and version
    // of the given package.
    recordInstalled(false, [](const Package& package) {
        return keepAptPackage(new RPMPackage(package.getName(), package.getVersion()->toString()));
    });
}

std::string InstallZypper::makePackageArguments(const cpkgs_t& packages) const
{
    // The "--" ends zypper's options. Without it the "-name" form, which asks for a removal, would
    // be read as an option: installing foo and removing bar becomes "-- foo -bar".
    std::string args = "-- ";
    for (const Package* package : packages) {
        // Only packages of type DUMMY can stand for a removal, and only if they obsolete
        // something.
        std::string target = package->getType() == Package::DUMMY ? removedName(package) : std::string();
        args += target.empty() ? zypperWord(package->getName(), "package name")
                               : zypperWord("-" + target, "package name");
        args += " ";
    }
    return args;
}

int InstallZypper::openOutputFile()
{
    // A file from an earlier call is deleted first, since its name is about to be overwritten and
    // it could not be found again.
    if (!outputFile.empty())
        ::unlink(outputFile.c_str());
    outputFile.clear();
    // The call also stores the name it made in outputFile. The descriptor belongs to the caller,
    // which has to close it.
    int fd = fileops::create_private_file(outputTemplate, outputFile);
    if (fd < 0)
        throw error(4, 1, 1, 2) << "Can't create the file for zypper's output from " << outputTemplate << ": "
                                << std::strerror(errno);
    return fd;
}

cpkgs_t& InstallZypper::resolve()
{
    checked_pointer<ComponentManager> manager(components);
    checked_pointer<Repository> repo(repository);
    manager->getBootstrapperPackagesToInstall(bootstrapperPackages, repo.get());
    neededPackages.insert(neededPackages.end(), bootstrapperPackages.begin(), bootstrapperPackages.end());
    manager->getPackagesToInstall(neededPackages, repo.get(), configurator);
    // Nothing was asked for, so zypper is not run and no file is made.
    if (neededPackages.empty())
        return neededPackages;
    progressStep("searching_need_pkgs", Messages().getMessage("searching_need_pkgs"));

    std::string cmd = globalOptions() + "--xmlout install --dry-run --force-resolution " +
                      makePackageArguments(neededPackages);
    int status = -1;
    int fd = openOutputFile();
    try {
        SystemCmd command(cmd, SystemCmd::READ, false);
        char buffer[1024];
        size_t n;
        // The answer is copied as raw bytes in blocks of up to 1024. The exit status is asked for
        // only after the end of the output, when zypper has no more to write.
        while ((n = std::fread(buffer, 1, sizeof buffer, command.file)) > 0)
            if (!writeAll(fd, buffer, n))
                throw error(4, 2, 1, 2) << "Unable to write data to file: " << std::strerror(errno);
        status = command.exitStatus();
    } catch (const error& e) {
        ::close(fd);
        // The details go to the log, and the caller gets only the general "stopped" error. The
        // file is closed but kept, because the log points to it.
        ErrorReportLog(0) << "Error: " << e.getText() << "\n";
        Log::stream(1, true) << "See zypper output in the file " << outputFile;
        ErrorReportLog(0) << "\n";
        throw installationStopped();
    }
    // A delayed write error may show up only on closing, and a cut-off file must not be parsed as
    // zypper's answer.
    if (::close(fd) != 0)
        throw error(4, 2, 1, 2) << "Unable to write data to file: " << outputFile << ": " << std::strerror(errno);
    readDryRun(outputFile, status, cmd);
    // Read and taken in: a failed answer stays above for the operator.
    forgetOutputFile();
    return neededPackages;
}

void InstallZypper::readDryRun(const std::string& path, int status, const std::string& cmd)
{
    // A failure code does not end the reading: the XML still holds the messages that explain it,
    // and they are shown before the run stops.
    if (status != 0)
        ErrorReportLog(2) << "zypper exited with code " << status << "\n";
    try {
        // Messages keep their layout; later documents are condensed again.
        std::unique_ptr<tinybind::Document> document;
        {
            tinybind::KeepWhiteSpace keep;
            document.reset(new tinybind::Document(path));
        }
        TiXmlElement* root = document->root("stream");
        if (status != 0) {
            ErrorReportLog(0) << "\n";
            // Only the texts of messages and the descriptions of prompts are shown, in document
            // order; other elements are passed over.
            for (tinybind::ChildCursor child = tinybind::childCursor(root); child.current; child.next()) {
                std::string name = tinybind::getElementName(child.current);
                if (name == "message") {
                    ErrorReportLog(0) << tinybind::getText(child.current) << "\n";
                } else if (name == "prompt") {
                    if (TiXmlElement* description = child.current->FirstChildElement("description"))
                        ErrorReportLog(0) << tinybind::getText(description) << "\n";
                }
            }
            ErrorReportLog(0) << "\n";
            ErrorReportLog(-1) << "Zypper failed to resolve packages:" << "\n"
                               << "Command line: " << cmd << "\n"
                               << "Return code: " << status << "\n";
            Log::stream(1, true) << "See zypper output in the file " << path;
            throw installationStopped();
        }
        tinybind::ElementHandle summary(root);
        tinybind::findChildWithAttribute(summary, "install-summary");
        // An answer that was read without error but has no summary cannot be used, so it is an
        // internal error and not an empty plan.
        if (!summary.element)
            throw internalError("InstallZypper", 136);
        readSummarySection(summary.element, "to-install", false);
        // Removals are the only section read with the remove flag; the sections after it hold
        // packages that go in, just like "to-install".
        readSummarySection(summary.element, "to-remove", true);
        for (const char* section : INSTALL_SECTIONS)
            readSummarySection(summary.element, section, false);
    } catch (const tinybind::err& e) {
        Log::stream(1, true) << "See zypper output in the file " << path;
        throw installationStopped() << "zypper's answer " << path << " cannot be read: " << e.message;
    }
}

void InstallZypper::readSummarySection(TiXmlElement* summary, const char* section, bool remove)
{
    TiXmlElement* list = summary->FirstChildElement(section);
    // A section that is missing means zypper plans nothing of that kind.
    if (!list)
        return;
    for (tinybind::ChildCursor solvable = tinybind::childCursor(list, "solvable"); solvable.current;
         solvable.next()) {
        // Solvables of other types are ignored; only packages can go into the list.
        if (tinybind::getAttributeOrEmpty(solvable.current, "type") != "package")
            continue;
        std::string name = tinybind::getAttributeOrEmpty(solvable.current, "name");
        // The check comes before any use of the name, for installs and removals alike.
        refuseOddName(name, section);
        std::string edition = tinybind::getAttributeOrEmpty(solvable.current, "edition");
        if (!remove) {
            // Only names are compared. If foo was requested and zypper lists foo with edition
            // 1.2-3, the entry already there stays and no second one is added.
            bool listed = false;
            for (const Package* package : neededPackages)
                listed = listed || name == package->getName();
            if (listed)
                continue;
            std::unique_ptr<Package> package(new Package(name, edition));
            package->setType(Package::OFFERED);
            Log::stream(2, true) << "  add to install list " << *package;
            // The list takes a plain pointer while madePackages becomes the owner. Moving the
            // unique_ptr does not move the package, so the pointer stays valid as long as
            // madePackages keeps its entry.
            neededPackages.push_back(package.get());
            madePackages.push_back(std::move(package));
            continue;
        }
        bool removed = false;
        // A removal that was requested is already in the list as a DUMMY package obsoleting this
        // name, and zypper's answer repeats it.
        for (const Package* package : neededPackages)
            removed = removed || (package->getType() == Package::DUMMY && removedName(package) == name);
        if (removed)
            continue;
        // The repository makes the remover, so unlike the packages above it is not added to
        // madePackages.
        Package* remover = checked_pointer<Repository>(repository)->addRemoverFor(name);
        Log::stream(2, true) << "  add to remove list " << *remover;
        neededPackages.push_back(remover);
    }
}

void InstallZypper::installPackages(const cpkgs_t& packages, bool)
{
    // zypper refuses an install of nothing, and a resumed run may have
    // nothing left but its actions.
    if (packages.empty())
        return;
    // /bin/sh need not know pipefail: bash runs the line. The filter's own
    // "nothing left" (status 1) is no failure.
    std::string line = "set -o pipefail; " + globalOptions() +
                       "install --auto-agree-with-licenses --force-resolution " + makePackageArguments(packages) +
                       " | { grep --line-buffered -v '^Retrieving package .* unpacked)$' || [ $? -eq 1 ]; }";
    // Quoting the whole line passes it to bash as one argument, so the pipe and braces are read by
    // bash and not by the outer shell. With pipefail a failure of zypper shows in the status even
    // when the filter after it succeeds. A grep status of 1 is turned into 0, while 2, a real grep
    // error, still fails the line.
    std::string cmd = "bash -c " + shellQuote(line);
    if (ProductsProgress* progress = ProductsProgress::instance())
        progress->markInstallStarted();
    Messages messages;
    int status = 0;
    std::ostringstream output;
    try {
        try {
            // Both output streams go into one buffer, which keeps error texts next to the normal
            // output. It is logged before the status is checked, so a failed run leaves its output
            // in the log too.
            status = runCommand(cmd, false, false, &output, &output);
            Log::stream(2, true) << "zypper install:\n" << output.str();
        } catch (error& e) {
            // A terminated run is passed on without the message about a command that could not be
            // run.
            if (isTerminated())
                throw;
            e.classify(4, 1, 1, 2) << messages.getMessage("err_pkginst_zypper_exec");
            throw;
        }
        if (status != 0)
            throw error(6, 1, 3, 3) << messages.getMessage("err_pkginst_zypper");
    } catch (const error& e) {
        // The report shows the line as bash sees it, without the extra layer of quoting in cmd.
        if (!isTerminated())
            ErrorReportLog(-1) << "Zypper failed to install packages:" << "\n"
                               << "Error: " << e.getText() << "\n"
                               << "Command line: " << line << "\n"
                               << "Return code: " << status << "\n";
        throw;
    }
    // Reached only after success, as the failures above throw; an empty package list returns
    // earlier and leaves the flag unset.
    removeOutputFile = true;
}
