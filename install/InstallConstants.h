#ifndef INSTALL_INSTALLCONSTANTS_H
#define INSTALL_INSTALLCONSTANTS_H

// Fixed paths and program names of the installation engine. Classes take
// them as constructor arguments defaulting to these values.

// mkstemp template of a package-signing key handed to the package manager.
constexpr const char* GPG_KEY_FILE_TEMPLATE = "/tmp/gpg.public.key.XXXXXXXX";
// The rpm key importer; the key file's path follows.
constexpr const char* RPM_IMPORT_COMMAND = "/bin/rpm --import ";
// The keyring file of a product's key on APT systems.
constexpr const char* APT_PRODUCT_KEYRING = "/etc/apt/keyrings/50xa_quillomat-product.asc";
// The user ids of the maker's package-signing keys.
constexpr const char* MAKER_KEY_IDENTITY_1 = "Tarvo Team <packages@tarvo.example>";
constexpr const char* MAKER_KEY_IDENTITY_2 = "Tarvo Team <security@tarvo.example>";

#endif
