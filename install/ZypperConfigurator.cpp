/*
 * Registers the product build directories as zypper repositories, asks zypper which packages it
 * offers, and undoes the registration on restore. doConfigureSystem writes the vendor file,
 * removes repositories left by an earlier run, reads the sources, imports signing keys and lets
 * synchronizeRepos bring zypper in line with them. The repos list holds what this object
 * registered, and a record file repeats those ids on disk so that a later run can clean up after
 * one that was killed. Ids, URLs and package names pass through zypperWord before they enter a
 * command, and packageCache spares repeated "zypper info" queries.
 */
#include "install/ZypperConfigurator.h"

#include <cctype>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "catalog/Build.h"
#include "components/SourceManager.h"
#include "fetch/SourceUrl.h"
#include "common/ChildProcess.h"
#include "common/Interruption.h"
#include "common/Log.h"
#include "common/StringPool.h"
#include "common/StringUtils.h"
#include "common/checked_pointer.h"
#include "common/error.h"
#include "common/fileops.h"
#include "install/GpgKeyManager.h"
#include "install/InstallSettings.h"
#include "install/InstallZypper.h"
#include "messages/Messages.h"
#include "packages/RPMPackage.h"
#include "packages/Repository.h"
#include "components/SourceTarvo.h"
#include "packages/Version.h"
#include "common/ErrorReportLog.h"

namespace {

const char* const MINIMUM_ZYPPER_VERSION = "0.11.6";

// Unregistering must finish even when the operator interrupts meanwhile:
// the child is not cancelable, and its status is only logged.
int runUncancelable(const std::string& cmd)
{
    std::istringstream in;
    std::ostringstream output;
    try {
        // Normal and error output share one stream, so the log shows them together.
        ChildProcess child = ChildProcess::create(cmd, &in, &output, &output);
        int status = runChildProcess(child, false);
        Log::stream(3, true) << "DEBUG: " << cmd << ": status " << status << "\n" << output.str();
        return status;
    } catch (const error& e) {
        Log::stream(2, true) << "Warning: " << cmd << ": " << e.getText();
        // Stands for a child that could not be run or waited for; the error goes no further than
        // the log.
        return -1;
    }
}

std::string removeRepoCommand(const std::string& id)
{
    return "zypper --non-interactive removerepo " + zypperWord(id, "repository id");
}

Package* zypperPackage(const std::string& name, const std::string& version)
{
    // Component lists and the install lists keep these to the end of the run.
    Package* package = keepAptPackage(new RPMPackage(name, version));
    package->setFileName("package_from_zypper_info");
    package->setType(Package::OFFERED);
    return package;
}

// Trimming matters to infoField, whose pattern starts at the first character: an indented line
// would not match.
std::vector<std::string> outputLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(trim(line));
    return lines;
}

const char* kindWord(int kind)
{
    switch (kind) {
    case Package::BUILD:
        return "dist";
    case Package::THIRDPARTY:
        return "thirdparty";
    default:
        return "unkn";
    }
}

// One "Field : value" line of zypper info.
bool infoField(const std::string& line, std::string& field, std::string& value)
{
    // The field name is letters only, and a space and some text must follow the colon. "Version
    // : 1.2-3" gives "Version" and "1.2-3", while "Installed Size : 5 MiB" is passed over because
    // its name has a space inside.
    static const std::regex pattern("^([[:alpha:]]+) *: (.+)$");
    std::smatch m;
    if (!std::regex_match(line, m, pattern))
        return false;
    field = m[1];
    value = m[2];
    return true;
}

}  // namespace

// Makes a value fit for a shell command line: control characters are refused, the rest is quoted.
// The cast to unsigned keeps bytes from 0x80 up, as in UTF-8 text, from counting as negative and
// so as below 0x20.
std::string zypperWord(const std::string& value, const char* what)
{
    for (char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            throw error(1, 1, 1, 2) << "The " << what << " '" << escapeString(value)
                                    << "' holds a control character: it cannot be handed to zypper.";
    return shellQuote(value);
}

// A Name line opens an entry and a Version line fills the latest one. "Name : foo", "Version :
// 1.2-3", "Name : bar" gives (foo, 1.2-3) and (bar, empty); a Version ahead of the first Name is
// dropped.
std::vector<std::pair<std::string, std::string> > parseZypperInfo(const std::vector<std::string>& lines)
{
    std::vector<std::pair<std::string, std::string> > found;
    std::string field, value;
    for (const std::string& line : lines) {
        if (!infoField(line, field, value))
            continue;
        if (field == "Name")
            found.emplace_back(value, std::string());
        else if (field == "Version" && !found.empty())
            found.back().second = value;
    }
    return found;
}

std::vector<ZypperRepoSource> zypperRepoSources(SourceManager* sourceManager)
{
    std::vector<ZypperRepoSource> out;
    for (const std::shared_ptr<Source>& source : checked_pointer<SourceManager>(sourceManager)->getSources()) {
        const SourceTarvo* tarvo = dynamic_cast<const SourceTarvo*>(source.get());
        if (!tarvo || tarvo->getKind() == Package::OFFERED)
            continue;
        ZypperRepoSource repo;
        // The kind word keeps two directories of one release apart: release "abc-1.0" gives
        // "abc-1.0-dist" and "abc-1.0-thirdparty". synchronizeRepos refuses equal ids.
        repo.id = tarvo->getReleaseId() + "-" + kindWord(tarvo->getKind());
        const FileFetcher& fetcher = tarvo->getFetcher();
        repo.url = fetcher.urls.front() + fetcher.subdirs_offset;
        // The thirdparty directory is signed as its build is.
        if (std::shared_ptr<Build> build = tarvo->getBuild().lock()) {
            repo.gpgCheck = build->gpgcheck;
            repo.gpgKey = build->gpg_public_key;
        }
        out.push_back(repo);
    }
    return out;
}

// Constructing the object is what registers the repository: it either ends with zypper having
// accepted the id or throws, and then synchronizeRepos cleans up.
ZypperConfigurator::Repo::Repo(const std::string& id_, const std::string& url, bool gpgCheck) : id(id_)
{
    Log::stream(3, true) << "DEBUG: try to add " << id << " to zypper repos.";
    Messages messages;
    std::string add = "zypper --non-interactive addrepo -t rpm-md ";
    if (!gpgCheck)
        add += "--no-gpgcheck ";
    add += zypperWord(url, "repository URL") + " " + zypperWord(id, "repository id");
    int code;
    try {
        code = runCommand(add, false, false);
        if (code != 0) {
            Log::stream(2, true) << "Info: zypper return non-zero code: try to remove this ID and add it again.";
            // An id zypper already knows makes addrepo fail, so it is removed and added once more.
            // The status of the removal does not matter; the second addrepo decides.
            runCommand(removeRepoCommand(id), false, true);
            code = runCommand(add, false, false);
        }
    } catch (error& e) {
        // An interruption by the operator passes on unchanged instead of being reported as a
        // failed addrepo.
        if (isTerminated())
            throw;
        e.classify(4, 1, 1, 2) << messages.getMessage("err_addrepo_zypper");
        throw;
    }
    if (code != 0) {
        Log::stream(3, true) << "DEBUG: Unable to add " << id << " to zypper: exit code is " << code << ".";
        throw error(4, 1, 1, 2) << messages.getMessage("err_addrepo_zypper");
    }
}

ZypperConfigurator::ZypperConfigurator(const std::string&, SourceManager* sourceManager_, Repository* repository_,
                                       const ZypperPaths& paths_)
    : sourceManager(sourceManager_), repository(repository_), paths(paths_)
{
    // The lambda captures this local copy of the pointer, not the configurator itself, so the
    // manager has to live as long as the reader is used.
    SourceManager* manager = sourceManager;
    readSources = [manager] { return zypperRepoSources(manager); };
}

ZypperConfigurator::~ZypperConfigurator() {}

bool ZypperConfigurator::skipsDowngradeCheck() const
{
    return true;
}

void ZypperConfigurator::checkZypperUsable()
{
    Messages messages;
    if (!fileops::exists(paths.program))
        throw error(4, 1, 1, 2) << messages.getMessage("err_zypper_not_found");
    checked_pointer<Repository> repo(repository);
    const Package* installed = repo->findSystemPackage(StringPool::intern("zypper"));
    // When the system has no package named zypper the version check is skipped, and the program
    // being there is enough.
    if (installed && *installed->getVersion() < Version(MINIMUM_ZYPPER_VERSION)) {
        ErrorReportLog(2) << "Info: zypper version is " << installed->getVersion()->toString() << "\n";
        throw error(4, 1, 1, 2) << messages.getMessage("err_zypper_version_unsupported");
    }
    Log::stream(2, true) << "Notice: seems zypper is ready to use";
}

void ZypperConfigurator::reconfigure()
{
    doConfigureSystem();
}

Installer* ZypperConfigurator::createInstaller(ComponentManager* componentManager)
{
    return new InstallZypper(checked_pointer<Repository>(repository).get(), componentManager, this);
}

// libzypp treats vendors listed together as equivalent, so a package of one may replace a package
// of the other without being held back as a vendor change.
void ZypperConfigurator::writeVendorFile()
{
    try {
        fileops::create_directory(fileops::dirname(paths.vendorFile));
        fileops::replace_file(paths.vendorFile, "[main]\nvendors = quintarel,zentra\n", 0644);
    } catch (const error& e) {
        throw error(4, 1, 1, 2) << "Can't write the zypper vendor file " << paths.vendorFile << ": " << e.getText();
    }
}

void ZypperConfigurator::importKeys(const std::vector<ZypperRepoSource>& sources)
{
    if (InstallSettings::skipGpgCheck)
        return;
    std::set<std::string> imported;
    std::unique_ptr<GpgKeyManager> keys;
    for (const ZypperRepoSource& source : sources) {
        // The order of the tests matters: a key enters the set only for a source that asks for
        // checking, so an unchecked source cannot suppress the import for a later one with the
        // same key. Two checked sources with one key import it once.
        if (!source.gpgCheck || source.gpgKey.empty() || !imported.insert(source.gpgKey).second)
            continue;
        // Created at the first key to import, so a run with none needs no key manager.
        if (!keys)
            keys.reset(GpgKeyManager::create());
        Log::stream(2, true) << "Importing the signing key of the repository " << source.id;
        keys->importKey(source.gpgKey);
    }
}

// Rewrites the whole record: the ids in repos, one per line, then the pending id if given. With a
// and b registered and c pending it holds a, b, c. With nothing to note the file is deleted, so
// its presence means there may be something to clean up.
void ZypperConfigurator::writeRepoRecord(const std::string& pending)
{
    std::string text;
    for (const std::shared_ptr<Repo>& repo : repos)
        text += repo->getId() + "\n";
    if (!pending.empty())
        text += pending + "\n";
    try {
        if (text.empty()) {
            if (fileops::exists(paths.repoRecord))
                fileops::remove(paths.repoRecord);
            return;
        }
        fileops::create_directory(fileops::dirname(paths.repoRecord));
        fileops::replace_file(paths.repoRecord, text, 0600);
    } catch (const error& e) {
        throw error(4, 1, 1, 2) << "Can't write the note of the zypper repositories " << paths.repoRecord << ": "
                                << e.getText();
    }
}

void ZypperConfigurator::removeRecordedRepos()
{
    std::ifstream in(paths.repoRecord.c_str());
    if (!in)
        return;
    for (std::string id; std::getline(in, id);) {
        if (id.empty())
            continue;
        bool ours = false;
        // On a reconfiguration the record also lists what this object registered itself; those ids
        // must stay.
        for (const std::shared_ptr<Repo>& repo : repos)
            ours = ours || repo->getId() == id;
        if (ours)
            continue;
        Log::stream(2, true) << "Removing the zypper repository " << id << " left by an earlier run";
        unregister(id);
    }
    // The file is closed before it is replaced or deleted. The rewrite drops the ids just handled
    // and keeps those in repos.
    in.close();
    writeRepoRecord();
}

// Works in two passes: first registers sources whose id is not in repos, then removes repositories
// whose id no source uses. With a and b registered and sources b and c, b is left alone, c is
// added and a is removed.
void ZypperConfigurator::synchronizeRepos(const std::vector<ZypperRepoSource>& sources)
{
    std::set<std::string> used;
    for (const ZypperRepoSource& source : sources) {
        // Sources ahead of a duplicate are already registered when this throws; on a first
        // configuration doConfigureSystem takes them out again.
        if (!used.insert(source.id).second)
            throw error(1, 1, 1, 3)
                << "Unable to configure sources to zypper: Used Release and Addons have not uniq IDs.";
        bool registered = false;
        for (const std::shared_ptr<Repo>& repo : repos)
            registered = registered || repo->getId() == source.id;
        if (registered)
            continue;
        // Noted before zypper hears of it: a kill in between leaves a note
        // of a repository that is not there, which costs one removerepo.
        writeRepoRecord(source.id);
        std::shared_ptr<Repo> repo;
        try {
            // registeredUrl may write a credentials file before zypper is called; unregister in
            // the handler below deletes that file too.
            repo = std::make_shared<Repo>(source.id, registeredUrl(source),
                                          source.gpgCheck && !InstallSettings::skipGpgCheck);
        } catch (...) {
            // An interruption can end the run right after zypper took it.
            unregister(source.id);
            try {
                // A failure to rewrite the note is swallowed so that the rethrow below still
                // reports the original error.
                writeRepoRecord();
            } catch (...) {
            }
            throw;
        }
        Log::stream(2, true) << "Registered the zypper repository " << source.id << " for "
                             << maskUrlPassword(source.url);
        repos.push_back(repo);
    }
    for (auto it = repos.begin(); it != repos.end();) {
        if (used.count((*it)->getId())) {
            ++it;
            continue;
        }
        // The copy keeps the object alive after its list entry is erased. Leaving the list first
        // also lets writeRepoRecord drop the id, and writing after the removal means that a kill
        // in between leaves a surplus note, not an unnoted repository.
        std::shared_ptr<Repo> gone = *it;
        it = repos.erase(it);
        removeRepo(*gone);
        writeRepoRecord();
    }
}

void ZypperConfigurator::doConfigureSystem()
{
    writeVendorFile();
    Log::stream(0, true) << Messages().getMessage("process_configure_zypper_sources");
    // Done before the new sources are read and registered, so that leftovers of an earlier run are
    // gone from zypper first.
    removeRecordedRepos();
    std::vector<ZypperRepoSource> sources = readSources();
    // A value zypper could misread stops the run before anything is registered.
    for (const ZypperRepoSource& source : sources) {
        // Called only for its check; the quoted result is dropped, and the words are quoted again
        // when the commands are built.
        zypperWord(source.id, "repository id");
        zypperWord(source.url, "repository URL");
    }
    // Taken before the work starts. When the system was configured before, a failure leaves the
    // registered repositories in repos for a later restore.
    bool first = !configured;
    try {
        importKeys(sources);
        synchronizeRepos(sources);
    } catch (...) {
        // A first configuration that fails is never restored: what it
        // registered goes here.
        if (first)
            doRestoreSystem();
        throw;
    }
}

void ZypperConfigurator::removeRepo(const Repo& repo)
{
    unregister(repo.getId());
}

// Removes the repository and its credentials file, logging errors instead of throwing them.
// Callers rely on this: synchronizeRepos calls it while another exception is under way, and
// doRestoreSystem must go on to the next repository. A nonzero status from zypper does not stop
// the credentials file from being deleted.
void ZypperConfigurator::unregister(const std::string& id)
{
    try {
        runUncancelable(removeRepoCommand(id));
        std::string credentials = paths.credentialsDirectory + "/" + credentialsFileName(id);
        if (fileops::exists(credentials))
            fileops::remove(credentials);
    } catch (const error& e) {
        Log::stream(2, true) << "Warning: " << e.getText();
    }
}

std::string ZypperConfigurator::credentialsFileName(const std::string& id) const
{
    // The id comes from the catalog: no path of its own.
    std::string name = "quintarel-";
    // Characters other than letters, digits, "." and "-" become "_", so an id "a/b" adds "a_b" and
    // cannot lead into another directory. The name depends on the id alone, which lets unregister
    // find the file that registeredUrl wrote.
    for (char c : id)
        name += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
    return name;
}

// Moves a password out of the URL into a credentials file, so that it does not appear on the
// zypper command line. A URL without a password, or without "://", is returned as it is and no
// file is written.
std::string ZypperConfigurator::registeredUrl(const ZypperRepoSource& source) const
{
    std::string user, password;
    withoutCredentials(source.url, &user, &password);
    if (password.empty() || source.url.find("://") == std::string::npos)
        return source.url;
    // The file has one "key=value" per line, so a line break in either word would cut it or add a
    // line.
    for (const std::string* word : {&user, &password})
        for (char c : *word)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                throw error(2, 1, 1, 2) << "The user name or password of the update source holds a control "
                                           "character, which zypper cannot take from its credentials file.";
    std::string name = credentialsFileName(source.id);
    try {
        fileops::create_directory(paths.credentialsDirectory);
        // Created with its final mode: the password is never readable by others.
        fileops::replace_file(paths.credentialsDirectory + "/" + name,
                              "username=" + user + "\npassword=" + password + "\n", 0600);
    } catch (const error& e) {
        throw error(4, 1, 1, 2) << "Can't write the zypper credentials of " << source.id << ": " << e.getText();
    }
    // zypper matches the file's login by the user the URL keeps.
    std::string url = source.url;
    size_t start = url.find("://") + 3;
    size_t at = url.rfind('@', url.find('/', start));
    size_t colon = url.find(':', start);
    if (colon < at)
        url.erase(colon, at - colon);
    // The file is named in the query, joined with "&" when the URL already has one: the example
    // above ends in "/repo?credentials=" and the file name.
    return url + (url.find('?') == std::string::npos ? "?" : "&") + "credentials=" + name;
}

void ZypperConfigurator::doRestoreSystem()
{
    Log::stream(0, true) << Messages().getMessage("process_restore_zypper_sources");
    std::vector<std::shared_ptr<Repo> > registered;
    // Emptying repos first makes writeRepoRecord below find nothing to note and delete the record.
    registered.swap(repos);
    for (const std::shared_ptr<Repo>& repo : registered)
        removeRepo(*repo);
    try {
        writeRepoRecord();
    } catch (const error& e) {
        // Only logged, because doConfigureSystem calls this from its handler, where a new
        // exception would replace the one that made the configuration fail.
        Log::stream(2, true) << "Warning: " << e.getText();
    }
}

std::string ZypperConfigurator::infoCommand() const
{
    // The C locale keeps the field names in English; infoField's callers look for "Name" and
    // "Version" literally.
    std::string cmd = "env LANG=C LC_ALL=C zypper --non-interactive ";
    if (InstallSettings::skipGpgCheck)
        cmd += "--no-gpg-checks ";
    return cmd + "info ";
}

// Asks about all the names with one command and fills packageCache, so that doGetAvailablePackage
// need not start zypper for each of them. Errors are logged and not passed on.
void ZypperConfigurator::prepareAvailablePackagesList(std::vector<std::string>::const_iterator first,
                                                      std::vector<std::string>::const_iterator last)
{
    Log::stream(3, true) << "DEBUG prepareAvailablePackagesList";
    try {
        std::string cmd = infoCommand();
        for (auto it = first; it != last; ++it) {
            cmd += zypperWord(*it, "package name") + " ";
            // A null entry means the name was asked about but not found: doGetAvailablePackage
            // returns it without a query of its own. Names that zypper lists get their package
            // below.
            packageCache[*it] = nullptr;
        }
        Log::stream(3, true) << "DEBUG: prepareAvailablePackagesList cmd = " << cmd;
        std::ostringstream output;
        int status = runCommand(cmd, false, false, &output);
        // A nonzero status does not discard the output; packages that were listed are still taken.
        if (status != 0)
            Log::stream(3, true) << "DEBUG: zypper info exited with code " << status;
        for (const auto& found : parseZypperInfo(outputLines(output.str()))) {
            Package* package = zypperPackage(found.first, found.second);
            packageCache[found.first] = package;
            Log::stream(3, true) << "prepareAvailablePackagesList package found : " << *package;
        }
    } catch (const error& e) {
        Log::stream(3, true) << "prepareAvailablePackagesList failed: " << e.getText();
    }
}

// Answers from the cache, null entries included, and runs zypper only for a name that was never
// prepared. Null covers both a package that is not offered and a query that failed; the log tells
// them apart.
Package* ZypperConfigurator::doGetAvailablePackage(const std::string& name)
{
    auto cached = packageCache.find(name);
    if (cached != packageCache.end())
        return cached->second;
    Log::stream(3, true) << "DEBUG doGetAvailablePackage package not found in cache : " << name;
    std::string version;
    try {
        std::ostringstream output;
        runCommand(infoCommand() + zypperWord(name, "package name"), false, false, &output);
        std::string field, value;
        for (const std::string& line : outputLines(output.str())) {
            Log::stream(3, true) << "Zypper output: " << line;
            // When the output has several Version lines, the last one counts.
            if (infoField(line, field, value) && field == "Version")
                version = value;
        }
    } catch (const error& e) {
        Log::stream(2, true) << "Error: " << e.getText();
        return nullptr;
    }
    if (version.empty()) {
        Log::stream(2, true) << "Package " << name << " is not found in zypper repos";
        return nullptr;
    }
    // An error while the package is built from zypper's version text also ends as null, so the
    // caller sees a package that is not available.
    try {
        return zypperPackage(name, version);
    } catch (const error& e) {
        Log::stream(2, true) << "Error: " << e.getText();
        return nullptr;
    }
}
