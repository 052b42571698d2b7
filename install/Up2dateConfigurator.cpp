/*
 * Adds the product sources as channel lines to up2date's sources file and later brings the file
 * back to its former state. Two marks on disk tell restoreSourcesFile what to undo: a backup means
 * the file was there before, a note without a backup means the run made it. The constructor and
 * reconfigure restore first and doConfigureSystem adds its lines afterwards, so a backup is not
 * taken of a file that still holds an earlier run's lines. Two separate checks tell whether the
 * system is a registered RedHat one and whether its release is 4 or older.
 */
#include "install/Up2dateConfigurator.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "install/InstallSettings.h"
#include "install/InstallUp2date.h"
#include "messages/Messages.h"

// A const object has internal linkage by default, so the definition must be extern as well for
// this to link.
extern const char up2dateConfigureScript[];

namespace {

// The configure script as a private file, gone again however the run ends.
void writeConfigureScript(fileops::PrivateTempFile& file, const std::string& nameTemplate)
{
    int err = file.create(nameTemplate, up2dateConfigureScript);
    // An empty path tells a file that was never made from one that was made but could not be
    // filled.
    if (err != 0 && file.path().empty())
        throw error(4, 1, 1, 2) << "Can not create the up2date configure script " << nameTemplate << ": "
                                << std::strerror(err);
    if (err != 0)
        throw error(4, 1, 1, 2) << "Can not write the up2date configure script " << file.path() << ": "
                                << std::strerror(err);
}

}  // namespace

std::string up2dateChannelLine(const YumProductSource& source, const std::string& sourceLocation)
{
    // The word goes by the run's source location, not by the source's own address. With location
    // "/mnt/dist", id "app-1", kind 'b', url "/mnt/dist/" and subdir "rpms" the line is "dir
    // app-1-dist-rpms /mnt/dist/rpms".
    bool local = !sourceLocation.empty() && sourceLocation[0] == '/';
    std::string line = std::string(local ? "dir" : "yum") + " " + source.id + "-" + yumSourceKindName(source.kind) +
                       "-rpms " + source.url + source.subdir;
    // The sources file holds one channel per line, so a line break in a value would split the
    // entry in two.
    refuseControlCharacters("channel line", line);
    return line;
}

Up2dateConfigurator::Up2dateConfigurator(const std::string& sourceLocation_, SourceManager* sources_,
                                         Repository* repository_, const Up2datePaths& paths_)
    : sourceLocation(sourceLocation_),
      sources(sources_),
      repository(repository_),
      paths(paths_),
      readSources([this] { return yumProductSources(sources); }),
      system(Opsys::current()),
      sourcesCreated(false)
{
    // Has to come before any configuration: doConfigureSystem deletes an existing backup, which
    // after a cut-short run is the only copy of the system's own file. A failed restore throws,
    // and no configurator is made.
    restoreSourcesFile();
}

void Up2dateConfigurator::reconfigure()
{
    // Without this the new backup would contain the lines this run added before. It calls
    // doConfigureSystem directly because configureSystem refuses a second call.
    restoreSourcesFile();
    doConfigureSystem();
}

Installer* Up2dateConfigurator::createInstaller(ComponentManager* componentManager)
{
    return new InstallUp2date(repository, componentManager, this);
}

Package* Up2dateConfigurator::doGetAvailablePackage(const std::string&)
{
    return nullptr;
}

void Up2dateConfigurator::restoreSourcesFile()
{
    // The flag covers this run, the note a run that ended before it could restore.
    bool created = sourcesCreated || fileops::exists(paths.createdNote);
    // The sources file is the system's own where a backup of it was taken:
    // the operator must put that back, never remove the file.
    RestoreFailures failures;
    // Stays true when there is nothing to undo, so that a leftover note is cleared as well.
    bool done = true;
    if (fileops::exists(paths.sourcesBackup))
        done = failures.putBack(paths.sourcesBackup, paths.sourcesFile);
    else if (created)
        done = failures.removeAdded(paths.sourcesFile);
    // The note stays with a file the run made and could not remove, so
    // that a later run removes it.
    if (done) {
        if (fileops::exists(paths.createdNote))
            failures.removeAdded(paths.createdNote);
        sourcesCreated = false;
    }
    failures.raise();
}

std::string Up2dateConfigurator::configureCommand(const std::string& scriptFile) const
{
    std::string cmd = paths.python + " " + shellQuote(scriptFile);
    if (system->environment == "korvane")
        cmd += " skip-dummy-selinux";
    if (InstallSettings::debug)
        cmd += " debug";
    return cmd;
}

void Up2dateConfigurator::runConfigureScript()
{
    // Must live until runCommand returns, since the file goes away with this object.
    fileops::PrivateTempFile script;
    writeConfigureScript(script, paths.scriptTemplate);
    runCommand(configureCommand(script.path()), true, true);
}

void Up2dateConfigurator::doConfigureSystem()
{
    try {
        // Runs before the sources file is looked at, so the existence test and the backup see the
        // state the script left.
        runConfigureScript();
        bool existed = fileops::exists(paths.sourcesFile);
        std::string content;
        std::set<std::string> present;
        mode_t mode = 0644;
        if (existed) {
            // What an older backup held has been put back by the constructor or by reconfigure, so
            // it can go.
            fileops::remove(paths.sourcesBackup);
            fileops::copy_file(paths.sourcesFile, paths.sourcesBackup);
            std::ifstream in(paths.sourcesFile.c_str(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            content = text.str();
            std::istringstream lines(content);
            // Both sides of the comparison are trimmed, so a channel that is merely indented
            // differently is not added again.
            for (std::string line; std::getline(lines, line);)
                present.insert(trim(line));
            struct stat st;
            // The new file keeps the permission bits of the old one; 0644 serves a file that did
            // not exist or could not be examined.
            if (::stat(paths.sourcesFile.c_str(), &st) == 0)
                mode = st.st_mode & 07777;
        }
        std::vector<std::string> added;
        for (const YumProductSource& source : readSources())
            if (source.kind != 'u') {
                std::string line = trim(up2dateChannelLine(source, sourceLocation));
                if (!present.count(line))
                    added.push_back(line);
            }
        // The sources file is then not rewritten; a backup made above stays until
        // restoreSourcesFile moves it back.
        if (added.empty())
            return;
        // Completes a last line that has no line end, so that the blank line of the header below
        // really is blank.
        if (!content.empty() && content.back() != '\n')
            content += "\n";
        content += "\n## This is temporary appended by Quillomat in order to \n"
                   "## specify source of product's packages for up2date.\n";
        for (const std::string& line : added) {
            Log::stream(1, true) << "add line '" << line << "' to up2date's sources";
            content += line + "\n";
        }
        if (!existed) {
            // A kill after the file is made must not leave its channels.
            std::string noteDir = fileops::dirname(paths.createdNote);
            if (!noteDir.empty() && !fileops::exists(noteDir))
                fileops::create_directory(noteDir);
            // The note holds the path, but restoreSourcesFile tests only that the note exists.
            fileops::replace_file(paths.createdNote, paths.sourcesFile + "\n", 0600);
            // Set before the sources file is written, so that a failed write still leaves both
            // marks for restoreSourcesFile.
            sourcesCreated = true;
        }
        fileops::replace_file(paths.sourcesFile, content, mode);
    } catch (error& e) {
        e << Messages().getMessage("err_up2date_configure_failed");
        throw;
    }
}

void Up2dateConfigurator::doRestoreSystem()
{
    restoreSourcesFile();
}

namespace RHNChecker {

void check(bool& result, const Opsys& system, const std::string& systemIdFile)
{
    // Set first, so that the early return and a caught error both leave the caller a definite
    // false.
    result = false;
    try {
        if (system->vendor != "RedHat") {
            Log::stream(3, true) << "DEBUG: RHNChecker: os vendor not RedHat: " << system->vendor;
            return;
        }
        if (fileops::exists(systemIdFile)) {
            Log::stream(2, true) << "Notice: seems up2date is configured and ready to use.";
            result = true;
        } else {
            Log::stream(2, true) << "Notice: seems up2date is not configured: absent " << systemIdFile;
        }
    } catch (const error& e) {
        Log::stream(2, true) << "Error in check RedHat Network up2date configuration: " << e.getText();
    }
}

}  // namespace RHNChecker

bool isRedHat(const Opsys& system)
{
    const std::string& version = system->version;
    if (system->vendor != "RedHat" || version.size() <= 2 || version.compare(0, 2, "el") != 0)
        return false;
    // Collects the digits after "el": "el4" gives 4 and passes, "el10" gives 10 and does not, and
    // "elx" has none and is refused below.
    size_t end = 2;
    while (end < version.size() && isdigit(static_cast<unsigned char>(version[end])))
        ++end;
    // Six digits at most keep the number within the range atoi can return.
    if (end == 2 || end - 2 > 6)
        return false;
    return std::atoi(version.substr(2, end - 2).c_str()) <= 4;
}
