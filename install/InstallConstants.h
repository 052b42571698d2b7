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

// zypper: the program, the vendor file that makes the maker's two vendor
// names one, the note of the repositories a run has registered (what a
// killed run left is removed by the next one), and the template of the
// private file that keeps a dry run's XML answer.
constexpr const char* ZYPPER_PROGRAM = "/usr/bin/zypper";
constexpr const char* ZYPPER_VENDOR_FILE = "/etc/zypp/vendors.d/quintarel.vendor";
constexpr const char* ZYPPER_REPO_RECORD = "/var/quintarel/zypper-repos";
// Logins of product repositories, one private file each, never in a URL
// that zypper writes into its repository files.
constexpr const char* ZYPPER_CREDENTIALS_DIRECTORY = "/etc/zypp/credentials.d";
constexpr const char* ZYPPER_OUTPUT_TEMPLATE = "/tmp/qm3_zypper_output.XXXXXX";

#endif
