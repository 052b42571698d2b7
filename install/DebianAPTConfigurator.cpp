/*
 * Makes a product's package sources known to APT for an installation and answers which package
 * versions APT offers. The sources become lines of one list file, accompanied by keyrings and a
 * login file where needed; then the index is refreshed and APT's policy output is checked. Those
 * files are the state the methods share: writing starts by clearing what an earlier run left, and
 * the restore removes them again. Calculating lines and parsing text is done in free functions, so
 * the methods mostly order the steps and handle failures.
 */
#include "install/DebianAPTConfigurator.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "fetch/Downloader.h"
#include "fetch/SourceUrl.h"
#include "common/ChildProcess.h"
#include "common/CommandOutput.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/StringUtils.h"
#include "common/SystemCmd.h"
#include "common/error.h"
#include "common/fileops.h"
#include "install/GpgKeyManager.h"
#include "install/InstallDeb.h"
#include "install/InstallSettings.h"
#include "messages/Messages.h"
#include "messages/Text.h"
#include "packages/DebPackage.h"
#include "packages/DebVersion.h"

// The constructor binds this into readSources, and both writeSourcesList and
// checkSignedRepositories get the product sources through that function.
std::vector<AptProductSource> aptProductSources(SourceManager* sourceManager);

namespace {

// Makes the package object for a name and version that APT reported. The file name is a fixed
// marker text, since apt-cache policy names no package file.
Package* aptCachePackage(const std::string& name, const std::string& candidate)
{
    Package* package = new DebPackage(name, new DebVersion(candidate));
    // The object is registered before it is handed out; the code here passes the bare pointer on
    // and does not delete it.
    keepAptPackage(package);
    package->setFileName("package_from_apt_cache");
    package->setType(Package::OFFERED);
    return package;
}

// A key from a build information file is outside input: only an armored
// public key goes into a keyring APT reads.
bool isArmoredPublicKey(const std::string& key)
{
    // Both marks have to be there, so a key cut off before its end line is refused. The data
    // between them is not examined.
    return key.find("-----BEGIN PGP PUBLIC KEY BLOCK-----") != std::string::npos &&
           key.find("-----END PGP PUBLIC KEY BLOCK-----") != std::string::npos;
}

// A release id made safe as a part of a file name.
std::string fileNamePart(const std::string& text)
{
    // A slash in the id would otherwise lead into another directory: "10.1/beta 2" becomes
    // "10.1_beta_2". An empty id gives "source", so the file name still has this part.
    std::string out;
    for (char c : text)
        out += (isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-') ? c : '_';
    return out.empty() ? "source" : out;
}

// Reads a command's output lines as they come, without a check of its status.
std::vector<std::string> readCommandLines(const std::string& cmd)
{
    std::vector<std::string> lines;
    SystemCmd command(cmd, SystemCmd::READ, false);
    // A line longer than 4095 characters arrives in several pieces. The line ends are kept, which
    // parseAptPolicyReleases allows for.
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, command.file))
        lines.push_back(buffer);
    return lines;
}

// A file that cannot be opened gives an empty text, which settleSignedBy then finds different from
// the product's key.
std::string fileText(const std::string& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

std::string normalizedUri(const std::string& uri)
{
    std::string out = withoutCredentials(uri);
    appendIfMissing(out, '/');
    return out;
}

std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// The deb822 stanzas of a ".sources" file: each key's value, continuation
// lines joined; only the first line of a multi-line value is kept.
std::vector<AptListedSource> readDeb822(const std::string& path, std::istream& in)
{
    std::vector<AptListedSource> out;
    std::map<std::string, std::string> fields;
    // Ends a stanza. One whose types include "deb" gives an entry for each pairing of address and
    // suite, so two addresses with three suites make six entries. A stanza with only "deb-src"
    // gives none.
    auto flush = [&] {
        if (!fields.empty() && words(fields["types"]).size() > 0) {
            bool deb = false;
            for (const std::string& type : words(fields["types"]))
                deb = deb || type == "deb";
            if (deb) {
                // The lookups with [] below may insert empty fields. This iterator stays valid all
                // the same, because inserting into a std::map does not invalidate iterators.
                auto signedBy = fields.find("signed-by");
                for (const std::string& uri : words(fields["uris"]))
                    for (const std::string& suite : words(fields["suites"])) {
                        AptListedSource entry;
                        entry.file = path;
                        entry.uri = normalizedUri(uri);
                        entry.suite = suite;
                        // Presence is kept apart from the value, so an empty Signed-By field still
                        // differs from a missing one.
                        entry.hasSignedBy = signedBy != fields.end();
                        if (entry.hasSignedBy)
                            entry.signedBy = trim(signedBy->second);
                        out.push_back(entry);
                    }
            }
        }
        fields.clear();
    };
    std::string key;
    for (std::string line; std::getline(in, line);) {
        if (trim(line).empty()) {
            flush();
            key.clear();
            continue;
        }
        if (line[0] == '#')
            continue;
        if (line[0] == ' ' || line[0] == '\t')
            continue;
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // Field names in this format ignore case, so they are stored in lower case, the form in
        // which flush looks them up.
        key = lowered(trim(line.substr(0, colon)));
        fields[key] = trim(line.substr(colon + 1));
    }
    // The last stanza may end with the file instead of a blank line. After a closing blank line
    // the fields are empty and this call adds nothing.
    flush();
    return out;
}

}  // namespace

// Reads one line of the classic list format. It gives false for blank lines, comments and lines
// without both an address and a suite. The entry may be partly changed by then, so it is to be
// used only after true. Setting the entry's file is left to the caller.
bool parseAptSourceLine(const std::string& raw, AptListedSource& entry)
{
    std::string line = trim(raw.substr(0, raw.find('#')));
    // The blank or tab belongs to the test, because "deb-src" starts with the same three letters.
    if (line.compare(0, 4, "deb ") != 0 && line.compare(0, 4, "deb\t") != 0)
        return false;
    std::string rest = trim(line.substr(4));
    entry.hasSignedBy = false;
    entry.signedBy.clear();
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos)
            return false;
        // "[arch=amd64 signed-by=/k.asc]" splits into two options, and the second one sets
        // signedBy to "/k.asc". Other options are passed over.
        for (const std::string& option : words(rest.substr(1, close - 1))) {
            size_t eq = option.find('=');
            if (eq != std::string::npos && lowered(option.substr(0, eq)) == "signed-by") {
                entry.hasSignedBy = true;
                entry.signedBy = option.substr(eq + 1);
            }
        }
        rest = rest.substr(close + 1);
    }
    std::vector<std::string> parts = words(rest);
    if (parts.size() < 2)
        return false;
    entry.uri = normalizedUri(parts[0]);
    entry.suite = parts[1];
    return true;
}

// The file's ending picks the format: ".sources" is read as stanzas, anything else line by line. A
// file that cannot be opened gives an empty list and no error, so it plays no part in the
// comparison settleSignedBy makes.
std::vector<AptListedSource> readAptSourceFile(const std::string& path)
{
    std::ifstream in(path.c_str());
    if (!in)
        return {};
    if (endsWith(path, ".sources"))
        return readDeb822(path, in);
    std::vector<AptListedSource> out;
    for (std::string line; std::getline(in, line);) {
        AptListedSource entry;
        if (parseAptSourceLine(line, entry)) {
            entry.file = path;
            out.push_back(entry);
        }
    }
    return out;
}

// With the list file name "product.list" the prefix is "product-", and without its dash the result
// is "product.conf" in the login directory. The prefix ends in a dash in any case, so there is a
// character to drop.
std::string AptPaths::authFile() const
{
    std::string stem = keyringPrefix();
    stem.pop_back();
    return authDirectory + "/" + stem + ".conf";
}

// removeStaleFiles deletes whatever in the keyring directory starts with this text, so a change
// here also changes what gets deleted. The closing dash keeps the prefix of "product.list" from
// matching a file such as "product2.asc".
std::string AptPaths::keyringPrefix() const
{
    std::string stem = listFileName;
    if (endsWith(stem, ".list"))
        stem.erase(stem.size() - 5);
    return stem + "-";
}

void replaceFileContents(const std::string& path, const std::string& content, unsigned mode)
{
    try {
        fileops::replace_file(path, content, static_cast<mode_t>(mode));
    } catch (error& e) {
        // The path is put into the message here, so the operator learns which of the files could
        // not be written.
        throw error(4, 1, 1, 2) << "Can't write " << path << ": " << e.getText();
    }
    Log::stream(3, true) << "DEBUG: written " << path;
}

// Builds the list line of one product source, still without options in brackets, which
// writeSourcesList adds. apt_source wins over the deprecated apt_repository. With neither of them
// the result is empty, and the caller skips that source.
std::string aptSourceLine(const std::string& sourceLocation, const std::string& apt_repository,
                          const std::string& apt_source, const std::string& productDirectory,
                          const std::string& vendor)
{
    bool local = !sourceLocation.empty() && sourceLocation[0] == '/';
    size_t lastSlash = sourceLocation.rfind('/');
    // "/srv/up/index.xml" gives "/srv/up"; a location without a slash gives an empty text.
    std::string upToSlash = lastSlash == std::string::npos ? std::string() : sourceLocation.substr(0, lastSlash);
    std::string line;
    if (apt_source.empty() && apt_repository.empty()) {
        Log::stream(1, true) << "Warning: a product source names neither apt_source nor apt_repository, skipped";
        return line;
    }
    if (!apt_source.empty()) {
        line = "deb ";
        if (local)
            line += "file://";
        std::string base = upToSlash + "/";
        Log::stream(3, true) << "DEBUG: getSourceLine: src 1 = " << base;
        std::string last = lastSlash == std::string::npos ? sourceLocation : sourceLocation.substr(lastSlash + 1);
        size_t firstSlash = apt_source.find('/');
        if (!last.empty() && firstSlash != std::string::npos) {
            size_t start = firstSlash + 1;
            size_t blank = apt_source.find(' ');
            std::string stop = (blank == std::string::npos || blank < start) ? apt_source.substr(start)
                                                                             : apt_source.substr(start, blank - start);
            Log::stream(3, true) << "DEBUG: getSourceLine: variable stop_before=" << stop;
            // Only a whole path component cuts: a short name must not cut
            // the host name or another directory's name.
            if (stop.empty()) {
                base.clear();
            } else {
                size_t at = base.find("/" + stop + "/");
                if (at != std::string::npos)
                    base.erase(at + 1);
            }
        }
        line += base;
        if (!productDirectory.empty())
            line += productDirectory + "/";
        line += apt_source;
    } else {
        Log::stream(2, true) << "Warning: deprecated attribute from config used: apt_repository";
        std::string word = vendor == "Ubuntu" ? "ubuntu" : "debian";
        if (local) {
            line = "deb file://" + upToSlash + "/" + word + " " + apt_repository + "/";
        } else {
            std::string base = sourceLocation;
            appendIfMissing(base, '/');
            line = "deb " + base + word + " " + apt_repository + "/";
        }
    }
    Log::stream(2, true) << "Calculated source line is '" << line << "'";
    return line;
}

// True only on x86_64, for Debian from 7 and Ubuntu from 14. Just the part before the first dot is
// compared: Ubuntu 13.10 counts as 13 and fails, 14.04 counts as 14 and passes.
bool registersI386(const Opsys& system)
{
    if (system->arch != "x86_64")
        return false;
    std::string major = beforeFirstDot(system->version);
    // atoi would turn a version made of letters into 0 without any sign of it, so such a version
    // is sorted out first and logged.
    if (major.empty() || major.find_first_not_of("0123456789") != std::string::npos) {
        Log::stream(2, true) << "Warning: system version '" << system->version
                             << "' is not numeric, no foreign architecture registered";
        return false;
    }
    int number = std::atoi(major.c_str());
    return (system->vendor == "Debian" && number > 6) || (system->vendor == "Ubuntu" && number > 13);
}

// Reads APT's answer about several packages: a header line sets the current name, and the
// Candidate line after it makes the package object. "libc6:i386:" is filed under both "libc6" and
// "libc6:i386", with the same object behind both keys.
std::map<std::string, Package*> parseAptCachePolicy(const std::vector<std::string>& lines)
{
    // The name may hold no blank, which keeps the line "Version table:" from being taken for a
    // package header.
    static const std::regex header("(\\S+):");
    static const std::regex candidateLine("Candidate: (.+)");
    std::map<std::string, Package*> found;
    std::string current;
    for (const std::string& raw : lines) {
        std::string line = trim(raw);
        std::smatch m;
        if (std::regex_match(line, m, header)) {
            current = m[1];
            continue;
        }
        if (!std::regex_match(line, m, candidateLine))
            continue;
        std::string candidate = m[1];
        // No entry is made for a package without a candidate, so the null that
        // prepareAvailablePackagesList stored for the name is left in place.
        if (candidate == "(none)") {
            current.clear();
            continue;
        }
        if (current.empty())
            continue;
        std::string name = current.substr(0, current.find(':'));
        Package* package = aptCachePackage(name, candidate);
        found[name] = package;
        Log::stream(3, true) << "prepareAvailablePackagesList package found (" << name << ") : " << *package;
        if (current != name) {
            found[current] = package;
            Log::stream(3, true) << "prepareAvailablePackagesList package found (" << current << ") : " << *package;
        }
    }
    return found;
}

AptReleaseCheck parseAptPolicyReleases(const std::vector<std::string>& lines, const Opsys& system)
{
    // Lines come with their line end; "." never meets it, so the rest
    // group runs to the end of the line just the same.
    static const std::regex release("\\s*release.+v=(.+?),(.*)\n?");
    AptReleaseCheck check;
    std::set<std::string> sections;
    for (const std::string& line : lines) {
        if (!check.cdromSeen && line.find("cdrom://") != std::string::npos)
            check.cdromSeen = true;
        // For "release v=12.4,o=Debian,a=stable,n=bookworm,l=Debian,c=main,b=amd64" the first
        // group is "12.4" and the second starts at "o=Debian". The section cut from the second
        // group below is "main".
        std::smatch m;
        if (!std::regex_match(line, m, release))
            continue;
        std::string version = m[1];
        Log::stream(3, true) << "DEBUG: checkSourceForCurrentRelease: " << version;
        if (system.matches(Opsys("", "", version, "", ""), true))
            check.compatibleFound = true;
        std::string rest = m[2];
        size_t c = rest.find("c=");
        if (c == std::string::npos)
            continue;
        std::string section = rest.substr(c + 2);
        section = section.substr(0, section.find_first_of(",\n"));
        Log::stream(3, true) << "DEBUG: checkSourceForCurrentRelease: add found section '" << section << "'";
        // The set lets each section in once, and the vector keeps the order in which they were
        // found.
        if (sections.insert(section).second)
            check.sections.push_back(section);
    }
    return check;
}

DebianAPTConfigurator::DebianAPTConfigurator(const std::string& sourceLocation_, ComponentManager*,
                                             SourceManager* sourceManager_, Repository* repository_,
                                             const AptPaths& paths_)
    : sourceManager(sourceManager_), apt_conf_d_used(false), cdromSource(false), repository(repository_),
      allReposSigned(true), paths(paths_)
{
    // The login is taken out of the address at once, so the source lines and their log messages
    // are built without it. The user name and password are used by writeAuthFile only.
    sourceLocation = withoutCredentials(sourceLocation_, &sourceUser, &sourcePassword);
    // The function holds a plain pointer and asks the source manager anew on each call, so the
    // manager has to live as long as the sources are read.
    SourceManager* manager = sourceManager;
    readSources = [manager] { return aptProductSources(manager); };
}

DebianAPTConfigurator::~DebianAPTConfigurator() {}

bool DebianAPTConfigurator::skipsDowngradeCheck() const
{
    return true;
}

// Repeats the part of doConfigureSystem that depends on the product sources. The proxy, the
// foreign architecture and the release check are left out here.
void DebianAPTConfigurator::reconfigure()
{
    writeSourcesList();
    checkSignedRepositories();
    updatePackageIndex();
}

Installer* DebianAPTConfigurator::createInstaller(ComponentManager* componentManager)
{
    return new InstallDeb(repository, componentManager, this);
}

std::string DebianAPTConfigurator::getSourceLine(const std::string& apt_repository, const std::string& apt_source,
                                                 const std::string& productDirectory) const
{
    return aptSourceLine(sourceLocation, apt_repository, apt_source, productDirectory, Opsys::current()->vendor);
}

// The order matters. The proxy has to be in the environment before apt-get starts, and the list
// file must be written before the index is fetched. i386 has to be registered before that fetch
// too, so that its package lists come along. The release check reads APT's policy and therefore
// follows the update.
void DebianAPTConfigurator::doConfigureSystem()
{
    setProxyVariable();
    writeSourcesList();
    // From here on a failure still leaves the list file to the restore.
    configured = true;
    checkSignedRepositories();
    if (registersI386(Opsys::current()))
        registerArchitecture("i386");
    updatePackageIndex();
    checkSourceForCurrentRelease();
}

// Sets the variable in this process, from which child processes started later inherit it, and
// replaces a value that is already there. Without a proxy host the environment stays as it is. A
// failure is logged and does not stop the run.
void DebianAPTConfigurator::setProxyVariable()
{
    const Downloader::Proxy& proxy = Downloader::proxy;
    if (proxy.host.empty())
        return;
    std::string value = "http://";
    if (!proxy.user.empty())
        value += proxy.user + ":" + proxy.password + "@";
    value += proxy.host + ":" + std::to_string(proxy.port);
    if (::setenv("http_proxy", value.c_str(), 1) != 0)
        Log::stream(0, true) << Messages().getMessage("err_set_proxyvar");
}

// The main list is removed only when its backup is there to take its place. After the rename the
// backup is gone, so a second call does nothing.
void DebianAPTConfigurator::restoreOldSourcesList()
{
    if (!fileops::exists(paths.mainListBackup))
        return;
    fileops::remove(paths.mainList);
    fileops::rename(paths.mainListBackup, paths.mainList);
}

void DebianAPTConfigurator::removeKeyrings(RestoreFailures& failures)
{
    // The ones that stay are tried again by a later restore.
    std::vector<std::string> left;
    for (const std::string& keyring : keyrings)
        if (!failures.removeAdded(keyring))
            left.push_back(keyring);
    // A keyring that is already removed leaves the list, so a later restore does not try it again.
    keyrings.swap(left);
}

// Clears the files of an earlier run, or of an earlier write in this one. The list file goes
// first, so stopping midway does not leave a list whose keyrings are gone.
void DebianAPTConfigurator::removeStaleFiles()
{
    if (fileops::exists(paths.listFile())) {
        Log::stream(2, true) << "Removing the APT list file " << paths.listFile() << " left by an earlier run";
        fileops::remove(paths.listFile());
    }
    if (fileops::exists(paths.authFile()))
        fileops::remove(paths.authFile());
    keyrings.clear();
    DIR* dir = ::opendir(paths.keyringDirectory.c_str());
    if (!dir)
        return;
    // The names are collected first and the files removed after the walk, because what readdir
    // reports is not defined for entries that change while the directory is being read.
    std::vector<std::string> stale;
    std::string prefix = paths.keyringPrefix();
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) == 0)
            stale.push_back(paths.keyringDirectory + "/" + name);
    }
    ::closedir(dir);
    for (const std::string& path : stale)
        fileops::remove(path);
}

// Names the products in the list file's first line, each one once and in the order of the sources.
// A release without a name is shown by its id. The line ends in "to" because the text
// writeSourcesList adds next continues the sentence.
std::string aptListHeadLine(const std::vector<AptProductSource>& sources)
{
    std::vector<std::string> names;
    for (const AptProductSource& source : sources) {
        std::string name = source.releaseName.empty() ? source.releaseId : source.releaseName;
        // The name comes from the catalog: it must not start a line of its own.
        for (char& c : name)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                c = ' ';
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    std::string line = "## This is temporary appended by Quillomat for ";
    for (size_t i = 0; i < names.size(); ++i)
        line += (i ? ", " : "") + names[i];
    if (names.empty())
        line += "the product";
    return line + ", to\n";
}

void DebianAPTConfigurator::writeSourcesList()
{
    restoreOldSourcesList();
    // The sources are read and their lines calculated before removeStaleFiles runs, so an error up
    // to that point leaves the existing list file in place.
    std::vector<AptProductSource> sources = readSources();
    std::vector<std::string> lines;
    for (const AptProductSource& source : sources)
        lines.push_back(getSourceLine(source.apt_repository, source.apt_source, source.directory));
    if (!fileops::is_directory(paths.listDirectory))
        throw error() << "Can't configure APT sources: " << paths.listDirectory << " not found.";
    // Set before the first file is touched, because doRestoreSystem does nothing without it.
    apt_conf_d_used = true;
    removeStaleFiles();
    try {
        std::string text = aptListHeadLine(sources) + "## specify source of product's packages for APT.\n";
        for (size_t i = 0; i < sources.size(); ++i) {
            const AptProductSource& source = sources[i];
            std::string line = lines[i];
            // A skipped source still uses up its index, so the number in a keyring's name is the
            // source's place in the list and not a count of the lines written.
            if (line.empty())
                continue;
            // Signature trust is lowered for the product's own lines only,
            // never for the distribution's sources.
            std::string options;
            // Three cases: with checking off, for the run or for this source, the line is marked
            // trusted; with a key it names a keyring; with checking on but no key it gets no
            // option, and APT relies on the keys the system already has.
            if (InstallSettings::skipGpgCheck || !source.gpgCheck) {
                options = "trusted=yes";
            } else if (!source.gpgKey.empty()) {
                if (!isArmoredPublicKey(source.gpgKey))
                    throw error(1, 1, 1, 2) << "The gpg public key of the product source " << source.releaseId
                                            << " is not an ASCII-armored public key.";
                const std::string own = paths.keyringDirectory + "/" + paths.keyringPrefix() +
                                        std::to_string(i + 1) + "-" + fileNamePart(source.releaseId) + ".asc";
                // Goes in as the product's own file and may come back as the keyring of another
                // entry that holds the same key. Only the own file is written and remembered for
                // removal: the other one belongs to the system's configuration and must outlive
                // the restore.
                std::string keyring = own;
                settleSignedBy(line, keyring, source.gpgKey);
                if (keyring == own) {
                    AptGpgKeyManager(keyring).importKey(source.gpgKey);
                    keyrings.push_back(keyring);
                }
                options = "signed-by=" + keyring;
            } else {
                // There is no keyring to name and no key to compare, so this call serves only to
                // raise the error when another entry lists the same repository with a signed-by.
                std::string none;
                settleSignedBy(line, none, std::string());
            }
            if (!options.empty() && line.compare(0, 4, "deb ") == 0)
                line = "deb [" + options + "] " + line.substr(4);
            Log::stream(1, true) << "add line '" << line << "' to source list";
            text += line + "\n";
        }
        // The login is in place before the list that needs it. When either write fails, the
        // handler below takes back the keyrings and the login file.
        writeAuthFile();
        replaceFileContents(paths.listFile(), text, 0644);
    } catch (...) {
        // The error at hand is the one to report.
        RestoreFailures ignored;
        removeKeyrings(ignored);
        ignored.removeAdded(paths.authFile());
        throw;
    }
}

void DebianAPTConfigurator::writeAuthFile()
{
    // Without a login there is no file; one from an earlier run is already gone through
    // removeStaleFiles.
    if (sourceUser.empty() && sourcePassword.empty())
        return;
    // The login file is a list of blank-separated words.
    for (const std::string* word : {&sourceUser, &sourcePassword})
        for (char c : *word)
            if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
                throw error(2, 1, 1, 2) << "The user name or password of the update source holds a blank or a "
                                           "control character, which APT cannot take from its login file.";
    size_t scheme = sourceLocation.find("://");
    size_t hostEnd = sourceLocation.find_first_of("/?#", scheme + 3);
    std::string machine = sourceLocation.substr(0, hostEnd);
    fileops::create_directory(paths.authDirectory);
    // Created with its final mode: the password is never readable by others.
    replaceFileContents(paths.authFile(),
                        "machine " + machine + " login " + sourceUser + " password " + sourcePassword + "\n", 0600);
}

// Looks through the system's other list files for the product's repository, since APT refuses one
// repository and suite listed with different signed-by values. Either signedBy stays as it is, or
// it is replaced by another entry's keyring with the same key, or an error names the entry in the
// way.
void DebianAPTConfigurator::settleSignedBy(const std::string& line, std::string& signedBy,
                                           const std::string& key) const
{
    AptListedSource product;
    if (!parseAptSourceLine(line, product))
        return;
    std::vector<std::string> files{paths.mainList};
    if (DIR* dir = ::opendir(paths.listDirectory.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != paths.listFileName && (endsWith(name, ".list") || endsWith(name, ".sources")))
                files.push_back(paths.listDirectory + "/" + name);
        }
        ::closedir(dir);
    }
    // readdir promises no order. Sorting makes the files be examined, and a clash be reported, in
    // the same order on each run; the main list keeps its first place.
    std::sort(files.begin() + 1, files.end());
    for (const std::string& file : files)
        for (const AptListedSource& other : readAptSourceFile(file)) {
            // Both addresses have been normalized, so a closing slash or a login makes no
            // difference. The same address with another suite is no clash.
            if (other.uri != product.uri || other.suite != product.suite)
                continue;
            // Both entries lack a signed-by, or both name the same keyring: APT accepts that. Once
            // a keyring has been taken over below, the entries that follow are compared with that
            // one.
            if (other.hasSignedBy == !signedBy.empty() && other.signedBy == signedBy)
                continue;
            // The other entry's keyring may hold just the product's key:
            // taking it keeps the trust where it was.
            if (!key.empty() && other.hasSignedBy && other.signedBy[0] == '/' &&
                trim(fileText(other.signedBy)) == trim(key)) {
                Log::stream(2, true) << "The product's repository " << product.uri << " " << product.suite
                                     << " is also listed in " << file << ": its keyring " << other.signedBy
                                     << " is used";
                signedBy = other.signedBy;
                continue;
            }
            throw error(4, 2, 1, 2) << "The product's repository " << product.uri << " " << product.suite
                                    << " is also listed in " << file << " with "
                                    << (other.hasSignedBy ? "signed-by=" + other.signedBy : "no signed-by")
                                    << ", which APT refuses beside the product's own key. Remove that entry "
                                       "and run the installer again.";
        }
}

// Works the flag out anew on each call: it is true when checking is not switched off for the run
// and no source has its check off. An empty list of sources counts as signed. A source that is
// checked but has no key only gets a log line.
void DebianAPTConfigurator::checkSignedRepositories()
{
    allReposSigned = true;
    if (InstallSettings::skipGpgCheck) {
        allReposSigned = false;
    } else {
        for (const AptProductSource& source : readSources()) {
            if (!source.gpgCheck)
                Log::stream(3, true) << "DEBUG: repository for source " << source.releaseId << " is not signed";
            allReposSigned = allReposSigned && source.gpgCheck;
            if (source.gpgKey.empty() && source.gpgCheck)
                Log::stream(3, true) << "DEBUG: gpg public key for source " << source.releaseId
                                     << " is empty but gpgcheck is enabled: assume the key is installed in master "
                                        "product";
        }
    }
    Log::stream(3, true) << "DEBUG: all products repos are signed: " << boolText(allReposSigned);
}

// A command that cannot be run raises an error, while one that ends with a bad status only brings
// a warning. A single unreachable repository therefore does not end the installation here.
void DebianAPTConfigurator::updatePackageIndex()
{
    Log::stream(0, true) << Messages().getMessage("process_apt_get_update");
    std::ostringstream output;
    int status;
    try {
        status = runCommand("apt-get update", false, false, &output, &output);
    } catch (error& e) {
        // The error is caught by reference, so the class and text added here travel on with the
        // plain throw.
        e.classify(4, 1, 1, 2) << Messages().getMessage("err_aptget_update_exec");
        throw;
    }
    Log::stream(2, true) << "apt-get update:\n" << output.str();
    if (status != 0)
        Log::stream(0, true) << "Warning: there are errors in 'apt-get update'";
}

// Unlike in updatePackageIndex, a bad status is an error here. A repeated call does no harm, as
// dpkg accepts an architecture it already knows.
void DebianAPTConfigurator::registerArchitecture(const std::string& architecture)
{
    Log::stream(0, true) << formatText("dpkg_register_new_arch", {architecture});
    int status;
    try {
        status = runCommand("/usr/bin/dpkg --add-architecture " + shellQuote(architecture), false, false);
    } catch (error& e) {
        e.classify(4, 2, 1, 2) << formatText("err_exec_dpkg_arch_register", {architecture});
        throw;
    }
    if (status != 0)
        throw error(4, 2, 1, 2) << formatText("err_dpkg_arch_register",
                                              {architecture, architecture});
}

// Raises an error when APT knows no source for the running system's release, since the system
// packages could then not be found. Missing repository sections bring only warnings, and only on
// Ubuntu and Debian.
void DebianAPTConfigurator::checkSourceForCurrentRelease()
{
    std::vector<std::string> lines = readCommandLines("apt-cache policy");
    Opsys system = Opsys::current();
    Log::stream(3, true) << "DEBUG: checkSourceForCurrentRelease: find source compatible with OS release "
                         << system->version;
    AptReleaseCheck check = parseAptPolicyReleases(lines, system);
    // Only ever set here, so a later check without a cdrom line does not take it back.
    if (check.cdromSeen)
        cdromSource = true;
    if (!check.compatibleFound) {
        error e;
        e << "Not found source for system packages (release " << system->version
          << ") in APT software sources configuration:\n";
        // The lines still carry their line ends, so they go into the message without any being
        // added.
        for (const std::string& line : readCommandLines("apt-cache policy"))
            e << line;
        throw e;
    }
    auto has = [&check](const char* section) {
        for (const std::string& s : check.sections)
            if (s == section)
                return true;
        return false;
    };
    std::vector<const char*> wanted;
    if (system->vendor == "Ubuntu")
        wanted = {"universe", "multiverse"};
    else if (system->vendor == "Debian")
        wanted = {"contrib", "non-free"};
    for (const char* section : wanted)
        if (!has(section))
            Log::stream(0, true) << "Warning: not connected '" << section << "' repository section";
}

void DebianAPTConfigurator::prepareAvailablePackagesList(std::vector<std::string>::const_iterator first,
                                                         std::vector<std::string>::const_iterator last)
{
    Log::stream(2, true) << "DebianAPTConfigurator::prepareAvailablePackagesList()";
    // parseAptCachePolicy looks for the English word "Candidate", so the answer must not come in
    // the operator's language.
    std::string cmd = "env LANG=C LC_ALL=C apt-cache policy ";
    for (auto it = first; it != last; ++it) {
        // Each name starts with a null, which doGetAvailablePackage reads as "asked for, not
        // offered". The answers below replace it where APT has a candidate, and may add further
        // keys such as "libc6:i386".
        availableCache[*it] = nullptr;
        cmd += shellQuote(*it) + " ";
    }
    cmd += "2>/dev/null";
    Log::stream(3, true) << "DEBUG: prepareAvailablePackagesList cmd = " << cmd;
    try {
        for (const auto& answer : parseAptCachePolicy(getCommandOutput(cmd)))
            availableCache[answer.first] = answer.second;
    } catch (const error& e) {
        Log::stream(3, true) << "prepareAvailablePackagesList failed: " << e.getText();
    }
}

// The presence of a cache entry decides and not its value: a null there is a final answer. A name
// that was not prepared is asked for with a command of its own, and that result is not stored, so
// asking again runs the command again. The C locale set on this path stays in the environment for
// later child processes.
Package* DebianAPTConfigurator::doGetAvailablePackage(const std::string& name)
{
    auto cached = availableCache.find(name);
    if (cached != availableCache.end()) {
        if (cached->second) {
            Log::stream(3, true) << "DEBUG DebianAPTConfigurator package '" << name
                                 << "' is available from cache: " << *cached->second;
        } else {
            Log::stream(3, true) << "DEBUG DebianAPTConfigurator package '" << name << "' is present in cache but NULL";
        }
        return cached->second;
    }
    Log::stream(3, true) << "DEBUG doGetAvailablePackage package not found in cache : " << name;
    ::setenv("LC_ALL", "C", 1);
    ::setenv("LANG", "C", 1);
    std::vector<std::string> lines;
    try {
        lines = getCommandOutput("apt-cache policy " + shellQuote(name) + " 2>/dev/null");
    } catch (const error&) {
        throw error(4, 1, 1, 2) << formatText("err_deb_info_apt_cache", {name});
    }
    static const std::regex candidateLine("Candidate: (.+)");
    std::string candidate;
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, candidateLine)) {
            candidate = m[1];
            break;
        }
    }
    // Stays empty when no Candidate line was found, as for a name APT does not know; "(none)"
    // means a known name without an installable version.
    if (candidate.empty() || candidate == "(none)") {
        Log::stream(2, true) << "Package " << name << " not found in apt-cache";
        return nullptr;
    }
    Log::stream(2, true) << "Package " << name << " with version '" << candidate << "' is available from apt";
    return aptCachePackage(name, candidate);
}

void DebianAPTConfigurator::doRestoreSystem()
{
    Log::stream(3, true) << "~DebianAPTConfigurator: apt_conf_d_used=" << boolText(apt_conf_d_used);
    // This object has not begun to write, so files that happen to be there from an earlier run are
    // left alone.
    if (!apt_conf_d_used)
        return;
    // A list that cannot go must not keep the source's password behind,
    // but it keeps the keyrings its lines name: without them "apt-get
    // update" fails on the list. Every file is tried.
    RestoreFailures failures;
    bool listGone = failures.removeAdded(paths.listFile(), keyrings);
    failures.removeAdded(paths.authFile());
    if (listGone)
        removeKeyrings(failures);
    // The collected failures are raised last, so trouble with one file does not keep the others
    // from being removed.
    failures.raise();
}
