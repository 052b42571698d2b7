#ifndef DRIVER_OPTIONS_H
#define DRIVER_OPTIONS_H

#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "components/SourceManager.h"
#include "fetch/SourceUrl.h"
#include "common/Constants.h"

// The address the product catalog is read from when nothing else is given.
extern const char* const DEFAULT_UPDATE_SERVER;
// What stands in the log in place of a password value.
extern const char* const PASSWORD_MASK;

// Process-wide settings that live beside Options; the command line and the rc
// file set them while Options is built.
extern bool xmlOutput;
extern bool noClearScreen;
extern std::string xmlStatusPrefix;

// Every setting of one run, filled once at start: defaults, the rc file, the
// environment, options.ini, the command line, then checks of combinations.
class Options {
public:
    struct ReleaseChoice {
        std::string productId;
        int kind;
        std::string releaseId;
    };
    enum { RC_LATEST = 0, RC_CURRENT = 1, RC_BY_ID = 2 };

    struct ProductRequest {
        int kind = PR_NONE;
        std::vector<std::string> installList;
        std::vector<std::string> removeList;
        std::vector<std::string> classList;
        std::string installationType;
    };
    enum {
        PR_NONE = 0,
        PR_INSTALL_EVERYTHING = 1,
        PR_REMOVE_EVERYTHING = 2,
        PR_UPGRADE_INSTALLED = 3,
        PR_INSTALLATION_TYPE = 4,
        PR_COMPONENT_LIST = 5
    };

    // One --add-source, as the source manager takes it.
    typedef ::AdditionalSource AdditionalSource;

    struct ProxySettings {
        std::string host;
        int port = 3128;
        std::string user;
        std::string password;
    };

    enum WorkMode {
        WM_TEXT_UI = 0,
        WM_COMMAND_LINE = 1,
        WM_WEB_UI = 2,
        WM_MIRROR = 3,
        WM_SERVICE = 4,
        WM_VERSION = 5,
        WM_BINARY_VERSION = 6,
        WM_HELP = 7,
        WM_SOURCE_TYPES = 8,
        WM_SOURCES = 9,
        WM_QUERY_STATUS = 10
    };

    enum Command {
        CMD_NONE = 0,
        CMD_CHECK_UPDATES = 1,
        CMD_SHOW_ALL_RELEASES = 2,
        CMD_SHOW_OS_LIST = 3,
        CMD_SHOW_RELEASES = 4,
        CMD_SHOW_INSTALLATION_TYPES = 5,
        CMD_SHOW_COMPONENTS = 6,
        CMD_SHOW_PACKAGES = 7,
        CMD_INSTALL = 8,
        CMD_ENABLE_FEEDBACK = 9,
        CMD_DISABLE_FEEDBACK = 10,
        CMD_SET_FEEDBACK_PRODUCT = 11,
        CMD_SET_FEEDBACK_GROUP = 12
    };

    std::map<std::string, std::map<std::string, std::string> > componentSettings;
    // What options.ini held when it was read; its next save keeps these.
    std::map<std::string, std::map<std::string, std::string> > savedComponentSettings;
    int workMode;
    int command;
    std::vector<ReleaseChoice> releaseChoices;
    std::map<std::string, ProductRequest> productRequests;
    SourceUrl source;
    // The source came with --source, not from the rc file.
    bool sourceOnCommandLine = false;
    bool useProductSysUpdates;
    std::vector<AdditionalSource> additionalSources;
    std::string freebsdPortsUrl;
    std::string freebsdPortsIndexUrl;
    std::string freebsdMasterSite;
    std::string freebsdPkgSites;
    std::string cvsupHost;
    std::string portupgradeArgs;
    std::string targetDir;
    std::vector<std::string> tiers;
    bool tiersAreDefault;
    std::vector<std::string> releaseIds;
    ProxySettings proxy;
    bool truncateLog;
    bool separateLogs;
    std::string notifyEmail;
    bool debug;
    bool checkDiskSpace;
    bool noDaemon;
    std::string webDefaultPage;
    bool skipCleanup;
    bool selfUpgrade;
    bool showHiddenComponents;
    std::string extCatalogUrl;
    std::vector<std::string> holdPackages;
    bool skipComponentsCheck;
    bool allowKernelInstall;
    bool disableMajorUpdates;
    bool installSystemOnly;
    bool allowUp2date;
    bool useExistingPorts;
    bool upgradeSystemPackages;
    bool removePackagesTree;
    bool showOptions;
    bool removeEverything;
    bool interactiveUninstall;
    unsigned useYum;
    std::string sslCert;
    bool withoutSsl;
    bool openBrowser;
    std::vector<std::pair<std::string, std::string> > mirrorTargets;
    std::vector<std::string> packagesToRemove;
    bool reinstallPatch;
    bool skipPatch;
    std::string feedbackProduct;
    std::string feedbackGroupId;
    std::string statusCookie;
    bool interactionModeGiven;
    int downloadRetryCount;
    bool skipGpgCheck;

    // Defaults only.
    Options();
    // The full construction from the program's arguments.
    Options(int argc, char** argv);

    // The process-wide settings, built on first use from the saved program
    // arguments; a failed build leaves the defaults in place and rethrows.
    static Options& instance();
    // The driver saves the program's arguments here before the first
    // instance() call; the restart command is rebuilt from them.
    static void saveProgramArguments(int argc, char** argv);
    static const std::vector<std::string>& programArguments();
    // Tests only: forget the process-wide object.
    static void resetInstance();

    bool isProdIDSelected(const std::string& productId) const;

    void setWorkMode(const std::string& option, int mode);
    void setCommand(const std::string& option, int command);
    void setProductRequest(const std::string& productId, const std::string& option, int kind);
    void addReleaseChoice(const std::string& productId, int kind, const std::string& releaseId);
    void setTiers(const std::string& text);
    void setUserInteractionMode(const std::string& option, const std::string& value);

    void parseCommandLine(int argc, char** argv);

    std::string findRcFile() const;
    void readRcFile();
    // Reads one setting line; false at the end of the stream. With hexEscapes
    // a quoted "\xNN" stands for that byte (the form options.ini is saved in).
    // With settingIds the name may be any component setting id (letters,
    // digits, "_" and "-", in any order). With secretValues every value may be
    // a password: a malformed line's error shows the key only.
    static bool readRcLine(std::istream& in, std::string& key, std::string& value,
                           bool hexEscapes = false, bool settingIds = false,
                           bool secretValues = false);
    static bool parseBoolValue(const std::string& key, const std::string& value);
    void readEnvironment();

    void readComponentSettings();
    void setComponentOption(const std::string& productId, const std::string& text);
    void addAdditionalSource(const std::string& text, bool passwordFromEnvironment);

    void applyServiceTiers();
    void validate();

    // Makes the web interface's self-signed certificate when missing and
    // gives its path; the driver points it at the web interface's maker.
    static std::function<std::string()> selfSignedCertificatePath;

    // Settings the restart command leaves out travel to the started copy
    // through its environment; exportRestartSecrets puts them there.
    void exportRestartSecrets() const;
    // Takes them out again once the restarted copy has its own environment.
    static void clearRestartSecrets();

private:
    void applyRcSetting(const std::string& key, const std::string& value);
    void readRestartSecrets();

    std::string modeOption;
    std::string commandOption;
    std::map<std::string, std::string> requestOptions;
    // The --set-option texts of the command line with their product, in order.
    std::vector<std::pair<std::string, std::string> > commandLineSettings;
};

// The command line that starts this program again as the web interface; safe
// to hand to /bin/sh, without any password value on it.
std::string makeRestartCommand();

// The program's arguments joined by blanks with every password value masked,
// for the start banner.
std::string maskedCommandLine(const std::vector<std::string>& args);


#endif
