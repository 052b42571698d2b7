#ifndef INSTALL_GPGKEYMANAGER_H
#define INSTALL_GPGKEYMANAGER_H

#include <string>
#include <vector>

#include "install/InstallConstants.h"

// Hands a package-signing key text to the package manager of the running
// system. Configurators make one, import each product source's key, and
// destroy it.
class GpgKeyManager {
public:
    virtual ~GpgKeyManager();
    // The importer of the running system, owned by the caller: APT on
    // Debian and Ubuntu, rpm on CentOS, RedHat, CloudLinux and SuSE; any other
    // system raises (1,1,1,3) "GpgKeyManager is not implemented for current OS".
    static GpgKeyManager* create();
    // Imports the key; a key file that cannot be made or written, or an
    // import command that fails, raises error (4,1,1,2). The key file is
    // gone when this returns or throws.
    virtual void importKey(const std::string& key) = 0;
};

// APT trusts a key for the sources whose lines name its keyring file
// ("signed-by"), so a product's key signs nothing else on the system.
class AptGpgKeyManager : public GpgKeyManager {
public:
    explicit AptGpgKeyManager(const std::string& keyringPath = APT_PRODUCT_KEYRING);
    // Writes the key, with a line end, as the keyring file (mode 0644),
    // replacing the file through a temporary one beside it.
    void importKey(const std::string& key) override;

private:
    std::string keyringPath;
};

class YumGpgKeyManager : public GpgKeyManager {
public:
    explicit YumGpgKeyManager(const std::string& keyFileTemplate = GPG_KEY_FILE_TEMPLATE,
                              const std::string& importCommand = RPM_IMPORT_COMMAND,
                              const std::vector<std::string>& makerIdentities = {MAKER_KEY_IDENTITY_1,
                                                                                 MAKER_KEY_IDENTITY_2});
    // Imports the key, then removes the maker's older keys: the new key is
    // in place before the old ones go, and a failed import removes nothing.
    void importKey(const std::string& key) override;

    // Labels (name-version-release) of the installed keys of the maker's
    // identities; a failed query is logged and gives what was read.
    std::vector<std::string> findInstalledTarvoKeys() const;
    // Erases the keys of those labels; failures are logged, never thrown.
    void removeKeys(const std::vector<std::string>& labels) const;

private:
    std::string keyFileTemplate;
    std::string importCommand;
    std::vector<std::string> makerIdentities;
};

// Whether an imported key's rpm summary names that user id: "gpg(" ID ")"
// as older rpm writes it, or ID " public key" as rpm 4.18 does; exact and
// case-sensitive.
bool keySummaryNames(const std::string& summary, const std::string& identity);

// The rpm package version ("gpg-pubkey" VERSION) of an armored public key:
// the last four bytes of its key id in lower-case hexadecimal; empty when
// the text is no key rpm can read.
std::string rpmKeyVersion(const std::string& armoredKey);

#endif
