/*
 * Gives yum a temporary repository file with a section for each product source, writes a helper
 * script, and answers which package versions yum offers. The configuration reads the sources,
 * imports their keys, writes the repository file and then the script; the check and the list
 * preparation run that script, so they need the configuration first. Since the sections are
 * written disabled, a query that wants them must name them with --enablerepo, using the same id
 * function that made the section names. Answers from "yum info" are parsed into entries, turned
 * into packages and cached by name, null included. A restore removes the repository file.
 */
#include "install/YumConfigurator.h"

#include <sstream>
#include <sys/wait.h>

#include <boost/regex.hpp>

#include "components/SourceManager.h"
#include "common/ChildProcess.h"
#include "common/CommandOutput.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/checked_pointer.h"
#include "common/error.h"
#include "common/fileops.h"
#include "install/GpgKeyManager.h"
#include "install/InstallSettings.h"
#include "install/InstallYum.h"
#include "messages/Messages.h"
#include "packages/Package.h"
#include "components/SourceTarvo.h"

extern const char yumInstallScript[];

namespace {

// A line of "yum info": a key of letters, blanks, ": " and the value.
const boost::regex& infoLinePattern()
{
    // Compiled once and matched against the whole line. "Version     : 1.2" gives "Version" and
    // "1.2"; a key of two words such as "Download size" does not match, nor does a continuation
    // line, which has no key before its colon. The value may hold further colons.
    static const boost::regex pattern("^([[:alpha:]]+) *: (.+)$");
    return pattern;
}

std::string printed(const Package* package)
{
    std::ostringstream out;
    out << *package;
    return out.str();
}

}  // namespace

void refuseControlCharacters(const std::string& what, const std::string& value)
{
    // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative there
    // and count as below 0x20. Tab, line break and DEL are refused; a line break would otherwise
    // start a new line in the repository file.
    for (char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            throw error(ERR_REPOSITORY, 1, 1, 2) << "The " << what << " of a product source holds a control character: "
                                    << escapeString(value);
}

const char* yumSourceKindName(char kind)
{
    switch (kind) {
    case 'b':
        return "dist";
    case 'u':
        return "updates";
    case 't':
        return "thirdparty";
    // Unlisted kinds share one name, so two such sources with the same id get the same repository
    // id, and yumRepositoryFileText writes a section for the first only.
    default:
        return "unkn";
    }
}

std::string yumRepositoryId(const YumProductSource& source)
{
    // Used for the section names and for --enablerepo alike, which have to agree. Id "app-1" of
    // kind 't' gives "app-1-thirdparty".
    return source.id + "-" + yumSourceKindName(source.kind);
}

std::string yumBaseUrl(const YumProductSource& source)
{
    std::string url = source.url + source.subdir;
    if (!url.empty() && url[0] == '/')
        url = "file://" + url;
    return url;
}

std::string yumRepositoryFileText(const std::vector<YumProductSource>& sources, bool skipGpgCheck,
                                  std::set<std::string>& ids)
{
    std::string text = "\n## This is a temporary yum configuration file added by Tarvo Installer.\n"
                       "## It specifies sources of products' packages for yum.\n";
    // An output only: what the caller had in the set is dropped, and afterwards it holds the ids
    // of the sections written.
    ids.clear();
    for (const YumProductSource& source : sources) {
        if (source.kind == 'u')
            continue;
        std::string id = yumRepositoryId(source);
        std::string baseUrl = yumBaseUrl(source);
        // Checked before anything of this source reaches the text. The name line is covered too,
        // because the id checked here contains source.id.
        refuseControlCharacters("id", id);
        refuseControlCharacters("address", baseUrl);
        // The first source with an id wins; a later one is left out, so no section name appears
        // twice.
        if (!ids.insert(id).second)
            continue;
        // enabled=0 keeps the sections out of yum runs that do not ask for them. gpgcheck is 1
        // only when the source wants the check and the run does not skip it.
        text += "[" + id + "]\nname=" + source.id + " " + yumSourceKindName(source.kind) + "\nbaseurl=" + baseUrl +
                "\nenabled=0\ngpgcheck=" + (source.gpgCheck && !skipGpgCheck ? "1" : "0") + "\n\n";
    }
    return text;
}

std::string yumCheckText(int status, const std::string& errors)
{
    // Takes the raw wait status, not an exit code, and WEXITSTATUS has a meaning only after
    // WIFEXITED has held, hence the order of the tests. On Linux an exit with code 2 arrives as
    // 512 and yields the message about missing repositories.
    if (WIFSIGNALED(status))
        return "Failed to check system configuration - Yum utility was terminated by signal " +
               std::to_string(WTERMSIG(status)) + ".\n" + errors;
    if (!WIFEXITED(status))
        return "Failed to check system configuration - Yum utility didn't exit cleanly. Installation may fail.\n" +
               errors;
    int code = WEXITSTATUS(status);
    if (code == 2)
        return Messages().getMessage("err_yum_no_repos");
    if (code != 0)
        return "Failed to check system configuration - Yum utility finished with errors. Installation may fail.\n" +
               errors;
    // After exit code 0 the error output itself is the answer: empty means no problem, while a
    // warning printed by a successful run is still reported.
    return errors;
}

void logYumScriptStatus(int status, const std::string& stage, const std::string& command, const std::string& errors)
{
    // Takes the same raw status as yumCheckText; a clean exit with code 0 logs nothing.
    if (WIFSIGNALED(status))
        Log::stream(2, true) << stage << ": '" << command << "' was terminated by signal " << WTERMSIG(status);
    else if (!WIFEXITED(status))
        Log::stream(2, true) << stage << ": '" << command << "' didn't exit cleanly (status = " << status << ")\n"
                             << errors;
    else if (WEXITSTATUS(status) != 0)
        Log::stream(2, true) << stage << ": '" << command << "' finished with errors (rc = " << WEXITSTATUS(status)
                             << ")\n" << errors;
}

std::vector<YumInfoEntry> parseYumInfo(const std::vector<std::string>& lines)
{
    std::vector<YumInfoEntry> out;
    // True while `current` holds an entry that has not been stored. A "Name" line stores the one
    // before it and starts afresh, so "Name a, Version 1, Name b, Version 2" gives a with 1 and b
    // with 2. Fields ahead of the first "Name" are lost with that reset.
    bool pending = false;
    YumInfoEntry current;
    boost::smatch match;
    for (const std::string& line : lines) {
        if (!boost::regex_match(line, match, infoLinePattern()))
            continue;
        std::string key = match[1], value = match[2];
        if (key == "Name") {
            if (pending)
                out.push_back(current);
            current = YumInfoEntry();
            current.name = value;
            pending = true;
        } else if (key == "Version") {
            current.version = value;
        } else if (key == "Release") {
            current.release = value;
        } else if (key == "Epoch") {
            current.epoch = value;
        }
    }
    // No further "Name" follows the last entry, so it is stored here; input without a "Name" gives
    // an empty list.
    if (pending)
        out.push_back(current);
    return out;
}

std::string yumVersionText(const std::string& version, const std::string& release, const std::string& epoch)
{
    std::string text = version;
    // Builds EPOCH:VERSION-RELEASE and leaves out the parts that are empty: "1.2", "3" and "1"
    // give "1:1.2-3", and without an epoch "1.2-3".
    if (!release.empty())
        text += "-" + release;
    if (!epoch.empty())
        text = epoch + ":" + text;
    return text;
}

std::vector<YumProductSource> yumProductSources(SourceManager* sourceManager)
{
    std::vector<YumProductSource> out;
    for (const std::shared_ptr<Source>& source : checked_pointer<SourceManager>(sourceManager)->getSources()) {
        // The cast gives null for sources of other types, which are passed over just as update
        // sources are.
        const SourceTarvo* product = dynamic_cast<const SourceTarvo*>(source.get());
        if (!product || product->getKind() == 'u')
            continue;
        YumProductSource entry;
        entry.id = product->getReleaseId();
        entry.kind = static_cast<char>(product->getKind());
        entry.gpgCheck = product->getGpgCheck() != 0;
        entry.gpgKey = product->getGpgKey();
        const FileFetcher& fetcher = product->getFetcher();
        // Only the first address of a source is used. The slash after it lets the subdirectory be
        // joined on directly.
        entry.url = fetcher.urls.empty() ? std::string() : fetcher.urls.front();
        appendIfMissing(entry.url, '/');
        entry.subdir = fetcher.subdirs_offset;
        out.push_back(entry);
    }
    return out;
}

// The source reader is called at each use and not here, so sources added to the source manager
// later are seen by the next reconfigure or query.
YumConfigurator::YumConfigurator(const std::string& sourceLocation_, SourceManager* sources_,
                                 Repository* repository_, const YumPaths& paths_)
    : sourceLocation(sourceLocation_),
      sources(sources_),
      repository(repository_),
      paths(paths_),
      readSources([this] { return yumProductSources(sources); }),
      makeKeyManager([] { return GpgKeyManager::create(); }),
      system(Opsys::current()),
      installCatalog([this](const std::string& location) { installYumFromCatalog(location); })
{
}

YumConfigurator::~YumConfigurator() {}

void YumConfigurator::reconfigure()
{
    // Goes past configureSystem, which refuses a second call; the repository file and the script
    // are simply replaced.
    doConfigureSystem();
}

bool YumConfigurator::skipsDowngradeCheck() const
{
    return true;
}

Installer* YumConfigurator::createInstaller(ComponentManager* componentManager)
{
    return new InstallYum(checked_pointer<Repository>(repository).get(), componentManager, this);
}

void YumConfigurator::doConfigureSystem()
{
    // Emptied first and filled as the last step of writeConfiguration, so that after a failure no
    // ids of an earlier configuration remain.
    repoIds.clear();
    // A failed configuration is restored by no one: whatever the file holds
    // then, an earlier run's included, goes with it.
    try {
        writeConfiguration();
    } catch (...) {
        // The removal has its own handler so that an error in it is only logged and the `throw;`
        // below passes on the failure that started this.
        try {
            fileops::remove(paths.repoFile);
        } catch (const error& e) {
            Log::stream(2, true) << e.getText();
        }
        throw;
    }
}

void YumConfigurator::writeConfiguration()
{
    std::vector<YumProductSource> productSources = readSources();
    if (!InstallSettings::skipGpgCheck) {
        // Keys come before the files: an exception from an import ends the configuration before
        // the repository file and the script are written. With skipGpgCheck no key is imported,
        // and the sections get gpgcheck=0 to match.
        std::unique_ptr<GpgKeyManager> keys(makeKeyManager());
        bool imported = false;
        for (const YumProductSource& source : productSources) {
            if (source.kind == 'u')
                continue;
            if (!source.gpgKey.empty()) {
                keys->importKey(source.gpgKey);
                imported = true;
            } else if (source.gpgCheck) {
                Log::stream(3, true) << "DEBUG: gpg public key for source " << source.id
                                     << " is empty but gpgcheck is enabled: assume the key is installed in master product";
            }
        }
        if (!imported)
            Log::stream(2, true) << "Warning: gpg public key was not found in any of product sources: yum checks "
                                    "the signed product repositories against the keys installed already";
    }
    // Collected in a local set and handed to repoIds only when both files are written.
    std::set<std::string> ids;
    std::string text = yumRepositoryFileText(productSources, InstallSettings::skipGpgCheck, ids);
    try {
        fileops::replace_file(paths.repoFile, text, 0644);
    } catch (error& e) {
        e.classify(4, 1, 1, 2);
        throw;
    }
    writeScript();
    repoIds = ids;
}

void YumConfigurator::writeScript()
{
    // Empty when the script path names no directory; there is nothing to create then.
    std::string directory = fileops::dirname(paths.scriptPath);
    if (!directory.empty())
        fileops::create_directory(directory);
    try {
        // doCheckConfiguration and prepareAvailablePackagesList start this file directly as a
        // command, so it needs the execute bit; 0700 gives it to the owner alone.
        fileops::replace_file(paths.scriptPath, yumInstallScript, 0700);
    } catch (error& e) {
        e.classify(4, 1, 1, 2);
        throw;
    }
    // Labelling the script is optional: a chcon that fails or cannot be started is logged and the
    // configuration goes on, as on a system without SELinux.
    std::string cmd = std::string("chcon ") + YUM_SCRIPT_SELINUX_CONTEXT + " " + shellQuote(paths.scriptPath);
    std::stringstream stream;
    try {
        ChildProcess child = ChildProcess::create(cmd, &stream, &stream, &stream);
        int status = runChildProcess(child, true);
        logYumScriptStatus(status, "doConfigureSystem", cmd, stream.str());
    } catch (const error&) {
        Log::stream(2, true) << "doConfigureSystem: " << cmd << "\n" << stream.str();
    }
}

std::string YumConfigurator::doCheckConfiguration()
{
    std::string cmd = shellQuote(paths.scriptPath) + " -l " + shellQuote(Log::get_path());
    std::stringstream streamA;
    // The error output has a stream of its own because yumCheckText turns its text into the
    // reported problem; ordinary output must not get in there.
    std::ostringstream streamB;
    int status;
    try {
        ChildProcess child = ChildProcess::create(cmd, &streamA, &streamA, &streamB);
        status = runChildProcess(child, false);
    } catch (const error&) {
        Log::stream(2, true) << "doCheckConfiguration: '" << cmd << "' failed to run.";
        // A script that could not be started gives the empty text, which checkConfiguration then
        // keeps as its result.
        return std::string();
    }
    logYumScriptStatus(status, "doCheckConfiguration", cmd, streamB.str());
    return yumCheckText(status, streamB.str());
}

void YumConfigurator::prepareAvailablePackagesList(std::vector<std::string>::const_iterator first,
                                                   std::vector<std::string>::const_iterator last)
{
    Log::stream(3, true) << "DEBUG prepareAvailablePackagesList";
    // The script's run comes before the query, but the query does not depend on its success: a bad
    // status or a failed start is logged and the listing is still tried.
    std::string refresh = shellQuote(paths.scriptPath) + " -s -l " + shellQuote(Log::get_path()) +
                          " --tries=" + std::to_string(InstallSettings::downloadRetryCount);
    std::stringstream streamA;
    std::ostringstream streamB;
    try {
        ChildProcess child = ChildProcess::create(refresh, &streamA, &streamA, &streamB);
        int status = runChildProcess(child, true);
        logYumScriptStatus(status, "prepareAvailablePackagesList", refresh, streamB.str());
    } catch (const error&) {
        Log::stream(2, true) << "prepareAvailablePackagesList: '" << refresh << "' failed to run.";
    }
    try {
        // Options and names are appended without a blank in front, so infoCommand has to end with
        // one. The same holds in doGetAvailablePackage.
        std::string query = paths.infoCommand;
        for (const YumProductSource& source : readSources())
            if (source.kind != 'u')
                query += "--enablerepo=" + shellQuote(yumRepositoryId(source)) + " ";
        for (auto name = first; name != last; ++name) {
            // Each name starts as null, so that one yum does not list is remembered as not offered
            // and doGetAvailablePackage does not ask yum for it again.
            availablePackages[*name] = nullptr;
            query += shellQuote(*name) + " ";
        }
        query += "2>/dev/null";
        Log::stream(3, true) << "DEBUG: prepareAvailablePackagesList cmd = " << query;
        for (const YumInfoEntry& entry : parseYumInfo(getCommandOutput(query))) {
            Package* package = makeYumInfoPackage(entry);
            // Replaces the null from above; when yum lists a name more than once, the last entry
            // stays.
            availablePackages[entry.name] = package;
            Log::stream(3, true) << "prepareAvailablePackagesList package found : " << printed(package);
        }
    } catch (const error& e) {
        Log::stream(3, true) << "prepareAvailablePackagesList failed: " << e.getText();
    }
}

Package* YumConfigurator::doGetAvailablePackage(const std::string& name)
{
    auto cached = availablePackages.find(name);
    // A cached null counts as an answer as well: the name was asked for and not found.
    if (cached != availablePackages.end())
        return cached->second;
    Log::stream(3, true) << "DEBUG doGetAvailablePackage package not found in cache : " << name;
    try {
        YumInfoEntry found;
        found.name = name;
        // Unlike the query for the whole list, this one adds no --enablerepo options.
        for (const YumInfoEntry& entry : parseYumInfo(getCommandOutput(paths.infoCommand + shellQuote(name) +
                                                                       " 2>/dev/null"))) {
            // The last listing's fields win, as yum prints the newest last.
            if (!entry.version.empty())
                found.version = entry.version;
            if (!entry.release.empty())
                found.release = entry.release;
            if (!entry.epoch.empty())
                found.epoch = entry.epoch;
        }
        // No entry carried a version. This null is not cached, nor is the one after an error
        // below, so a later call asks yum again.
        if (found.version.empty()) {
            Log::stream(2, true) << "Package " << name << " was not found in enabled yum repos";
            return nullptr;
        }
        Package* package = makeYumInfoPackage(found);
        availablePackages[name] = package;
        return package;
    } catch (const error& e) {
        Log::stream(3, true) << "Most probably new version of package '" << name
                             << "' is not available from enabled repos: " << e.getText();
        return nullptr;
    }
}

Package* YumConfigurator::makeYumInfoPackage(const YumInfoEntry& entry)
{
    // `made` owns the package; callers get a plain pointer that they must not delete. When `made`
    // grows, its smart pointers may move but the packages do not, so pointers given out earlier
    // stay good.
    made.emplace_back(new Package(entry.name, yumVersionText(entry.version, entry.release, entry.epoch)));
    Package* package = made.back().get();
    package->setFileName("package_from_yum_info");
    package->setType(Package::OFFERED);
    return package;
}

void YumConfigurator::doRestoreSystem()
{
    RestoreFailures failures;
    // Only the repository file is undone here; the script and the imported keys are left in place.
    // A failed removal is collected with its advice and thrown by raise.
    failures.removeAdded(paths.repoFile);
    failures.raise();
}
