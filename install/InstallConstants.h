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

// The yum road: the repository file of the product sources, the
// installation script the installer writes, and yum itself.
constexpr const char* YUM_REPO_FILE = "/etc/yum.repos.d/quillomat-sources.repo";
constexpr const char* YUM_SCRIPT_PATH = "/usr/local/vdx/bin/yum_install";
constexpr const char* YUM_PROGRAM = "/usr/bin/yum";
constexpr const char* YUM_INFO_COMMAND = "env LANG=C LC_ALL=C yum info ";
constexpr const char* YUM_SELF_UPDATE_COMMAND = "yum -y install yum";
constexpr const char* YUM_SCRIPT_SELINUX_CONTEXT = "system_u:object_r:rpm_exec_t:s0";

// The up2date road: its sources file and the copy taken before a run
// changes it, its configuration, and the program that installs.
constexpr const char* UP2DATE_SOURCES_FILE = "/etc/sysconfig/rhn/sources";
constexpr const char* UP2DATE_SOURCES_BACKUP = "/etc/sysconfig/rhn/sources.qmback";
// Beside the run record: the run made the sources file, so putting the
// system back removes it, in this run or after a kill in the next.
constexpr const char* UP2DATE_SOURCES_CREATED_NOTE = "/var/quintarel/up2date-sources-created";
// Written as a private temporary file from this template.
constexpr const char* UP2DATE_CONFIGURE_SCRIPT_TEMPLATE = "/tmp/quillomat_up2date_configure.XXXXXX";
constexpr const char* UP2DATE_PYTHON = "python";
constexpr const char* UP2DATE_PROGRAM = "up2date-nox";

#endif
