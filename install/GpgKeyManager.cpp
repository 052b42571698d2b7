/*
 * Installs a package-signing key where the running system's package manager looks for it.
 * GpgKeyManager::create picks the way by vendor: the APT manager writes a keyring file, the other
 * one passes a temporary key file to the rpm importer. On rpm systems importKey first notes the
 * maker's installed keys, then imports, and last erases the noted keys that are not the new one.
 * This order keeps a failed import from costing the system the keys it already had.
 */
#include "install/GpgKeyManager.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <unistd.h>

#include <rpm/rpmpgp.h>

#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "common/fileops.h"

namespace {

std::string systemReason(int code)
{
    return std::strerror(code);
}

// Writes the key and a line end into a new private file made from the
// template; the file goes again however the import ends.
void writeKeyFile(const std::string& keyFileTemplate, const std::string& key, fileops::PrivateTempFile& file)
{
    // The path tells the two failures apart: an error with an empty path means the file was not
    // created, an error with a path means the key was not written.
    int err = file.create(keyFileTemplate, key + "\n");
    if (err != 0 && file.path().empty())
        throw error(4, 1, 1, 2) << "Can not create temporary file to store gpg public key: " << systemReason(err);
    if (err != 0)
        throw error(4, 1, 1, 2) << "Can not write temporary file to store gpg public key: " << file.path() << ": "
                                << systemReason(err);
}

// Runs the importer on the key file, its output echoed into the log; a
// failed import is an error that carries that output.
void runImport(const std::string& importCommand, const std::string& path)
{
    // The path is appended directly, so importCommand must end with a blank, as the default does.
    std::string cmd = importCommand + shellQuote(path);
    std::istringstream in;
    std::ostringstream output;
    ChildProcess child = ChildProcess::create(cmd, &in, &output, &output);
    int status = runChildProcess(child, true);
    if (status != 0) {
        error e(4, 1, 1, 2);
        e << "Unable to import gpg public key: command '" << cmd << "' ended with status " << status;
        if (!output.str().empty())
            e.newline() << "Output: " << output.str();
        throw e;
    }
}

void importWith(const std::string& keyFileTemplate, const std::string& importCommand, const std::string& key)
{
    fileops::PrivateTempFile file;
    writeKeyFile(keyFileTemplate, key, file);
    runImport(importCommand, file.path());
}

}  // namespace

GpgKeyManager::~GpgKeyManager() {}

GpgKeyManager* GpgKeyManager::create()
{
    Opsys system = Opsys::current();
    const std::string& vendor = system->vendor;
    if (vendor == "Debian" || vendor == "Ubuntu")
        return new AptGpgKeyManager;
    // SuSE's zypper trusts the keys of the rpm database.
    if (vendor == "CentOS" || vendor == "RedHat" || vendor == "CloudLinux" || vendor == "SuSE")
        return new YumGpgKeyManager;
    throw error(1, 1, 1, 3) << "GpgKeyManager is not implemented for current OS";
}

AptGpgKeyManager::AptGpgKeyManager(const std::string& keyringPath) : keyringPath(keyringPath) {}

void AptGpgKeyManager::importKey(const std::string& key)
{
    std::string text = key;
    appendIfMissing(text, '\n');
    try {
        fileops::create_directory(fileops::dirname(keyringPath));
        // APT checks signatures as an unprivileged user, which must be able to read the keyring;
        // hence mode 0644.
        fileops::replace_file(keyringPath, text, 0644);
    } catch (const error& e) {
        throw error(4, 1, 1, 2) << "Can't write the keyring " << keyringPath << ": " << e.getText();
    }
    Log::stream(3, true) << "DEBUG: written " << keyringPath;
}

YumGpgKeyManager::YumGpgKeyManager(const std::string& keyFileTemplate, const std::string& importCommand,
                                   const std::vector<std::string>& makerIdentities)
    : keyFileTemplate(keyFileTemplate), importCommand(importCommand), makerIdentities(makerIdentities)
{
}

void YumGpgKeyManager::importKey(const std::string& key)
{
    // Taken before the import, so the list holds just keys that were there already, possibly
    // including the one being imported again.
    std::vector<std::string> old = findInstalledTarvoKeys();
    importWith(keyFileTemplate, importCommand, key);
    // Re-importing a key that is installed already keeps its label: that
    // one must stay.
    std::string version = rpmKeyVersion(key);
    // Without the new key's version there is no telling which old label is the same key, so none
    // is erased.
    if (version.empty()) {
        Log::stream(2, true) << "removeInstalledTarvoKeys: the imported key's id is unknown, old keys are kept";
        return;
    }
    // The release part is left out of the comparison. For version 1a2b3c4d the prefix is
    // gpg-pubkey-1a2b3c4d-, so gpg-pubkey-1a2b3c4d-5e6f7a8b stays and gpg-pubkey-99887766-5e6f7a8b
    // is stale. The closing hyphen makes the whole version count.
    std::string newLabel = "gpg-pubkey-" + version + "-";
    std::vector<std::string> stale;
    for (const std::string& label : old)
        if (label.compare(0, newLabel.size(), newLabel) != 0)
            stale.push_back(label);
    removeKeys(stale);
}

std::vector<std::string> YumGpgKeyManager::findInstalledTarvoKeys() const
{
    // Single quotes keep the shell from expanding the pattern and the tags; rpm itself turns the
    // backslash and n into a line end.
    const std::string query =
        "rpm -qa 'gpg-pubkey*' --queryformat '%{Name}-%{Version}-%{Release} %{Summary}\\n'";
    std::vector<std::string> labels;
    // Errors are collected apart from the output, so that a warning from rpm is not parsed as a
    // label.
    std::ostringstream errors;
    try {
        std::istringstream in;
        std::ostringstream output;
        ChildProcess child = ChildProcess::create(query, &in, &output, &errors);
        int status = runChildProcess(child, true);
        // Thrown to the handler below before a line is parsed: a failed query gives no labels, and
        // importKey then erases nothing.
        if (status != 0)
            throw error(4, 1, 1, 2) << "Unable to query installed rpm keys: " << status;
        std::istringstream lines(output.str());
        for (std::string line; std::getline(lines, line);) {
            // Labels hold no blank but summaries do, so the first blank is the divider.
            size_t blank = line.find(' ');
            if (blank == std::string::npos) {
                Log::stream(3, true) << "Unable to find whitespace delimeter in line: " << line;
                continue;
            }
            std::string summary = line.substr(blank + 1);
            for (const std::string& maker : makerIdentities)
                if (keySummaryNames(summary, maker)) {
                    labels.push_back(line.substr(0, blank));
                    break;
                }
        }
    } catch (const error& e) {
        Log::stream(2, true) << "removeInstalledTarvoKeys" << ": " << query << "\n" << errors.str() << e.getText();
    }
    return labels;
}

void YumGpgKeyManager::removeKeys(const std::vector<std::string>& labels) const
{
    if (labels.empty())
        return;
    // One rpm call erases all the labels; the early return above keeps it from starting without a
    // package name.
    std::string cmd = "rpm -e --allmatches";
    for (const std::string& label : labels)
        cmd += " " + shellQuote(label);
    std::ostringstream collected;
    try {
        std::istringstream in;
        ChildProcess child = ChildProcess::create(cmd, &in, &collected, &collected);
        runChildProcess(child, true);
    } catch (const error& e) {
        Log::stream(2, true) << "removeInstalledTarvoKeys" << ": " << cmd << "\n" << collected.str() << e.getText();
    }
}

bool keySummaryNames(const std::string& summary, const std::string& identity)
{
    return summary == "gpg(" + identity + ")" || summary == identity + " public key";
}

std::string rpmKeyVersion(const std::string& armoredKey)
{
    uint8_t* packet = nullptr;
    size_t length = 0;
    if (pgpParsePkts(armoredKey.c_str(), &packet, &length) != PGPARMOR_PUBKEY) {
        // The parser allocates packet, so both ways out free it; free accepts the null that is
        // left when nothing was decoded.
        std::free(packet);
        return std::string();
    }
    pgpKeyID_t id;
    int failed = pgpPubkeyKeyID(packet, length, id);
    std::free(packet);
    if (failed)
        return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string version;
    // A key id has eight bytes, and bytes 4 to 7 give eight digits. A byte 0x0a adds 0 and then a,
    // so leading zeros are kept.
    for (size_t i = 4; i < sizeof(id); ++i) {
        version += digits[id[i] >> 4];
        version += digits[id[i] & 0xf];
    }
    return version;
}
