#ifndef COMMON_CONSTANTS_H
#define COMMON_CONSTANTS_H

// Fixed system paths, keys, ports and program names. Classes that touch
// them take them as constructor arguments defaulting to these values, so
// tests can point them elsewhere.

// The installer lock file with its numbered record locks.
constexpr const char* LOCK_FILE_PATH = "/tmp/vdx-installer.lock";

// System V key of the shared-memory progress record.
constexpr int PROGRESS_SHM_KEY = 0x4E7B0;

// The program's own version and build date (the revision is PROGRAM_REVISION
// of common/error.h).
constexpr const char* PROGRAM_VERSION = "3.17.24";
constexpr const char* PROGRAM_BUILD_DATE = "2015-09-16 16:31";

// The log directory and the log file names in it; a link of the same name in
// LOG_COMPAT_DIR keeps the old place working.
constexpr const char* LOG_DIRECTORY = "/var/log/tarvo/install";
constexpr const char* LOG_FILE_NAME = "quillomat3.log";
// strftime pattern of the name with --separate-logs.
constexpr const char* SEPARATE_LOG_FILE_PATTERN = "quillomat3_%F_%H%M.log";
constexpr const char* LOG_COMPAT_DIR = "/tmp";

// The product the command line assumes without --select-product-id.
constexpr const char* DEFAULT_PRODUCT_ID = "tarvo";

// Where a downloaded newer copy of the program waits for the next start.
constexpr const char* SELF_UPGRADE_CACHE_DIR = "/var/cache/quintarel_installer";

// Control-group tree the installer leaves when it goes to the background.
constexpr const char* CGROUP_ROOT = "/sys/fs/cgroup";

// The bootstrap-action vocabulary of the build information files, compared
// byte for byte with their "sequence", "operation" and "stage" attributes.
constexpr const char* SEQUENCE_VALIDATE = "validate";
constexpr const char* SEQUENCE_PREP = "prep";
constexpr const char* SEQUENCE_PKGS = "pkgs";
constexpr const char* SEQUENCE_POST = "post";
constexpr const char* SEQUENCE_POST_PATCH = "post-patch";
constexpr const char* OPERATION_INSTALL = "install";
constexpr const char* OPERATION_REMOVE = "remove";
constexpr const char* STAGE_EXECUTE = "execute";
constexpr const char* STAGE_ROLLBACK = "rollback";
constexpr const char* STAGE_COMMIT = "commit";

// TCP port of the status server for remote monitors.
constexpr int STATUS_SERVER_PORT = 10108;

// Where the maker's error-report sender is written and run from.
constexpr const char* ERROR_REPORT_SENDER_PATH = "/usr/local/vdx/admin/bin/send-error-report";

// Directory of the customer-feedback flag files.
constexpr const char* FEEDBACK_DIRECTORY = "/var/quintarel";

// Micro-updates: the installed-patches database under the home directory,
// its one-line summary, the product's service script restarted after
// patching, and the tree patch file items may write into.
constexpr const char* MU_INSTALLED_DB_FILE = ".quillomat/microupdates.xml";
constexpr const char* MU_INSTALLED_SUMMARY = "/var/quintarel/installed-patches";
constexpr const char* PRODUCT_SERVICE_SCRIPT = "/etc/init.d/vdx";
constexpr const char* MU_PATCH_TARGET_ROOT = "/";

// The note of an installation run that is changing the system (root only);
// a run that finds it finishes what an earlier run left undone.
constexpr const char* RUN_RECORD_PATH = "/var/quintarel/installer-run";
// restorecon, in the order its places are tried.
constexpr const char* RESTORECON_PATH = "/sbin/restorecon";
constexpr const char* RESTORECON_FALLBACK_PATH = "/usr/sbin/restorecon";

// The installed-package records of a full read on RPM systems; other steps
// remove it by this name.
constexpr const char* SYSTEM_PACKAGES_CACHE_PATH = "/tmp/quillomat_system_packages.cache";
// Start of the diagnostic list of a repository's packages (suffix, ".txt").
constexpr const char* PACKAGE_NAMES_DUMP_PREFIX = "/tmp/diziz3_package_names_";
// The package database queries of the installed-system sources.
constexpr const char* RPM_COMMAND = "rpm";
constexpr const char* DPKG_QUERY_COMMAND = "dpkg-query";

// APT: the run's list file in the list directory, the main list and the
// backup older versions left of it, and the directory of the product
// sources' own keyrings (each named after the list file and its source).
constexpr const char* APT_LIST_DIRECTORY = "/etc/apt/sources.list.d";
constexpr const char* APT_LIST_FILE_NAME = "50xa_quillomat.list";
constexpr const char* APT_MAIN_LIST = "/etc/apt/sources.list";
constexpr const char* APT_MAIN_LIST_BACKUP = "/etc/apt/sources.list.qm_back";
constexpr const char* APT_KEYRING_DIRECTORY = "/etc/apt/keyrings";
// APT's login files: the run's one, named after the list file, holds the
// update source's credentials, which the world-readable list must not.
constexpr const char* APT_AUTH_DIRECTORY = "/etc/apt/auth.conf.d";
// apt-get, which the APT back-end needs, and the directory of its private
// debconf answers file.
constexpr const char* APT_GET_PROGRAM = "/usr/bin/apt-get";
constexpr const char* DEBCONF_ANSWERS_DIRECTORY = "/tmp";
// The web interface: the back-end socket the web-server child asks the
// installer through, the idle limit between two requests, the limits of one
// request (bytes, seconds from connect to the last byte) and the port of the
// pages.
// The socket lives in a directory of root's own, so that no other local
// user can plant something at its path.
constexpr const char* WEBUI_SOCKET_PATH = "/var/quintarel/webui/socket";
constexpr int WEBUI_IDLE_LIMIT_SECONDS = 1800;
constexpr unsigned WEBUI_MAX_REQUEST_BYTES = 1048576;
constexpr int WEBUI_REQUEST_SECONDS = 10;
constexpr int WEBUI_PORT = 8447;
// The web interface's self-signed certificate (key and certificate in one
// PEM file under the home directory) and the maker's name in its subject.
constexpr const char* WEBUI_CERTIFICATE_FILE = "/.quillomat/quillomat.pem";
constexpr const char* CERTIFICATE_COUNTRY = "CH";
constexpr const char* CERTIFICATE_STATE = "Zurich";
constexpr const char* CERTIFICATE_CITY = "Zurich";
constexpr const char* CERTIFICATE_EMAIL = "support@velk.example";
// How long after its start a web-server child accepts, once, the session id
// that the installer kept from the child before it (a self-upgrade restart).
constexpr int WEBUI_PREAUTHORISED_SECONDS = 60;
// The PAM configuration the web login picks its service by.
constexpr const char* PAM_CONFIG_DIR = "/etc/pam.d";
// How long a download may receive nothing before it counts as a lost
// connection (and is retried as one).
constexpr int DOWNLOAD_STALL_SECONDS = 60;
// The product's extension tool: installs, upgrades, removes and reports
// extensions of the extension catalog.
constexpr const char* EXTENSION_TOOL_PATH = "/usr/local/vdx/bin/extension";
// Set for the extension tool's runs only.
constexpr const char* EXTENSION_TOOL_ENV = "TARVO_INTERNAL_PHP_EXEC";
// The up2date registration file.
constexpr const char* RHN_SYSTEMID_PATH = "/etc/sysconfig/rhn/systemid";
// libcurl, loaded by the first transfer rather than linked.
constexpr const char* CURL_LIBRARY_FILE = "libcurl.so.4";

#endif
