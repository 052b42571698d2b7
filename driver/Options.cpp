/*
 * Builds the process-wide settings object and turns the running program's settings into a restart
 * of itself. The full constructor lets each source write over the defaults in turn, and the
 * setters refuse options that contradict each other by throwing an error naming both.
 * saveProgramArguments has to run before the first instance() call, because instance() parses the
 * saved copy. For a restart, makeRestartCommand drops the arguments that must not be seen,
 * exportRestartSecrets puts their values into the environment, and the started copy picks them up
 * in readRestartSecrets while it builds its own Options.
 */
#include "driver/Options.h"

#include <cstdlib>
#include <memory>

#include "fetch/Downloader.h"
#include "common/Environment.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "driver/CommandLine.h"
#include "messages/Text.h"

const char* const DEFAULT_UPDATE_SERVER = "https://autoinstall.tarvo.example/";
const char* const PASSWORD_MASK = "********";

bool noClearScreen = false;

std::function<std::string()> Options::selfSignedCertificatePath;

namespace {

// Both are shared without a lock. Clearing theInstance leaves savedArguments alone, so the next
// instance() call parses the same arguments again.
std::unique_ptr<Options> theInstance;
std::vector<std::string> savedArguments;

// Where the restart command's left-out settings wait for the started copy.
const char* const RESTART_PROXY_PASSWORD_VAR = "QUILLOMAT_RESTART_PROXY_PASSWORD";
const char* const RESTART_SET_OPTIONS_VAR = "QUILLOMAT_RESTART_SET_OPTIONS";
// Where a self-upgrade restart hands over the proxy password.
const char* const SELF_UPGRADE_PASSWORD_VAR = "QM_PROXY_PASSWORD";

// Returns the error instead of throwing it, so that the throw stays visible at each caller.
error cmdOverride(const std::string& given, const std::string& earlier)
{
    error e(ERR_USER, 1, 1, 2);
    e << formatText("err_cmd_override", {given, earlier});
    return e;
}

// Backslash escapes for the restart records: one record a line, the product
// and the text parted by a tab.
std::string escapeField(const std::string& text)
{
    std::string out;
    // The backslash must be escaped too, or a text already holding a backslash and an n would come
    // back as a line end.
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

// Reverses escapeField and splits the records. With a real tab after p, the line p, tab, a,
// backslash, t, b gives the product p and the text a, tab, b.
std::vector<std::pair<std::string, std::string> > parseRestartRecords(const std::string& text)
{
    std::vector<std::pair<std::string, std::string> > records;
    std::string fields[2];
    int field = 0;
    // Runs one step past the last character, so a final record without a line end is still stored.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n') {
            // A line without a tab is dropped. This also discards the empty piece after the last
            // line end.
            if (field == 1)
                records.emplace_back(fields[0], fields[1]);
            fields[0].clear();
            fields[1].clear();
            field = 0;
        } else if (text[i] == '\t') {
            field = 1;
        } else if (text[i] == '\\' && i + 1 < text.size()) {
            // Any character other than n or t stands for itself, which turns a doubled backslash
            // into one. A lone backslash at the very end of the text is kept as it is by the last
            // branch.
            char next = text[++i];
            fields[field] += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else {
            fields[field] += text[i];
        }
    }
    return records;
}

}  // namespace

Options::Options()
    : workMode(WM_TEXT_UI),
      command(CMD_NONE),
      source(DEFAULT_UPDATE_SERVER),
      useProductSysUpdates(true),
      tiers{"stable", "release", "current"},
      tiersAreDefault(true),
      truncateLog(false),
      separateLogs(false),
      debug(false),
      checkDiskSpace(true),
      noDaemon(false),
      skipCleanup(false),
      selfUpgrade(true),
      showHiddenComponents(false),
      skipComponentsCheck(false),
      allowKernelInstall(false),
      disableMajorUpdates(false),
      installSystemOnly(false),
      allowUp2date(true),
      useExistingPorts(false),
      upgradeSystemPackages(false),
      removePackagesTree(false),
      showOptions(false),
      removeEverything(false),
      interactiveUninstall(false),
      useYum(2),
      withoutSsl(false),
      openBrowser(true),
      reinstallPatch(false),
      skipPatch(false),
      interactionModeGiven(false),
      downloadRetryCount(3),
      skipGpgCheck(false)
{
    // The slash is added only when missing: a home of /root and one of /root/ both give
    // /root/quintarel.
    targetDir = get_home_dir();
    appendIfMissing(targetDir, '/');
    targetDir += "quintarel";
}

// The order of the reads is the order of precedence: a later source can replace what an earlier
// one set. Delegating to the default constructor first gives every setting a value before any
// source is read.
Options::Options(int argc, char** argv) : Options()
{
    try {
        readRcFile();
    } catch (error& e) {
        e.classify(ERR_USER, 1, 1, 2) << text("err_rc_syntax");
        throw;
    }
    readEnvironment();
    readComponentSettings();
    readRestartSecrets();
    parseCommandLine(argc, argv);
    // Needs the command line read first, since tiers chosen there must win over the service ones.
    // The checks come last because they judge the final combination.
    applyServiceTiers();
    validate();
    // Every transfer of the run retries as often as the settings say.
    Downloader::retryCount = downloadRetryCount;
}

Options& Options::instance()
{
    if (!theInstance) {
        std::vector<std::string> args = savedArguments;
        // Parsing expects a program name in the first place, so one is supplied when no arguments
        // were saved.
        if (args.empty())
            args.push_back("quintarel_installer");
        // The pointers lead into the strings of args, a private copy, so args must not grow or
        // change from here on.
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        try {
            theInstance.reset(new Options(static_cast<int>(args.size()), argv.data()));
        } catch (error&) {
            // Later calls then return these defaults and do not parse, and fail, a second time.
            // Code that handles the error can therefore still ask for settings.
            theInstance.reset(new Options());
            throw;
        }
    }
    return *theInstance;
}

void Options::saveProgramArguments(int argc, char** argv)
{
    savedArguments.assign(argv, argv + argc);
}

const std::vector<std::string>& Options::programArguments()
{
    return savedArguments;
}

void Options::resetInstance()
{
    theInstance.reset();
}

bool Options::isProdIDSelected(const std::string& productId) const
{
    bool found = false;
    for (const ReleaseChoice& choice : releaseChoices)
        if (choice.productId == productId)
            found = true;
    Log::stream(3, true) << "Options::isProdIDSelected: " << productId << ' '
                         << (found ? "true" : "false");
    return found;
}

// A mode is accepted only while workMode still has its starting value. Mirror is the exception and
// may be repeated.
void Options::setWorkMode(const std::string& option, int mode)
{
    if (mode == WM_MIRROR && workMode == WM_MIRROR)
        return;
    if (workMode != WM_TEXT_UI)
        throw cmdOverride(option, modeOption);
    workMode = mode;
    modeOption = option;
}

void Options::setCommand(const std::string& option, int newCommand)
{
    // A mirror run installs nothing: a command after it must not turn it
    // into an installation that drops the mirror request.
    if (workMode == WM_MIRROR)
        throw cmdOverride(option, modeOption);
    workMode = WM_COMMAND_LINE;
    modeOption = option;
    // The package listing shows what the installation would do.
    if (command == CMD_INSTALL && newCommand == CMD_SHOW_PACKAGES) {
        command = CMD_SHOW_PACKAGES;
        return;
    }
    // Together with the case above, this makes the listing win in whichever order the two options
    // come.
    if (command == CMD_SHOW_PACKAGES && newCommand == CMD_INSTALL)
        return;
    if (command != CMD_NONE && command != newCommand)
        throw cmdOverride(option, commandOption);
    command = newCommand;
    commandOption = option;
}

// Looking up the product creates an entry of kind PR_NONE when there is none. Repeating the same
// kind is allowed; a different kind for the same product is a conflict.
void Options::setProductRequest(const std::string& productId, const std::string& option, int kind)
{
    ProductRequest& request = productRequests[productId];
    if (request.kind != PR_NONE && request.kind != kind)
        throw cmdOverride(option, requestOptions[productId]);
    request.kind = kind;
    requestOptions[productId] = option;
}

void Options::addReleaseChoice(const std::string& productId, int kind, const std::string& releaseId)
{
    ReleaseChoice choice;
    choice.kind = kind;
    if (kind == RC_BY_ID) {
        if (releaseId.empty())
            throw error(ERR_USER, 1, 1, 2) << text("err_empty_release_id");
        choice.productId = productId;
        choice.releaseId = releaseId;
    } else {
        choice.productId = productId.empty() ? DEFAULT_PRODUCT_ID : productId;
    }
    releaseChoices.push_back(choice);
}

// Replaces the whole list: "stable,release" gives two tiers, "a,,b" three with an empty one in the
// middle, and an empty text none. Even an empty text counts as an explicit choice.
void Options::setTiers(const std::string& text)
{
    tiers.clear();
    if (!text.empty()) {
        size_t start = 0;
        for (;;) {
            size_t comma = text.find(',', start);
            // For the last tier comma is npos, so the length is huge and substr stops at the end
            // of the text.
            tiers.push_back(text.substr(start, comma - start));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    tiersAreDefault = false;
}

void Options::setUserInteractionMode(const std::string& option, const std::string& value)
{
    if (value == "textUI")
        workMode = WM_TEXT_UI;
    else if (value == "webUI")
        workMode = WM_WEB_UI;
    else
        throw error(ERR_USER, 1, 1, 2)
            << formatText("err_interaction_mode", {option, value});
    interactionModeGiven = true;
}

// A non-empty WEB_SECRET selects the narrower tiers, but only when no source has set tiers.
// setTiers clears the flag, so a second call changes nothing.
void Options::applyServiceTiers()
{
    if (tiersAreDefault && !getEnv("WEB_SECRET").empty())
        setTiers("stable,release");
}

void Options::validate()
{
    if (showOptions && command != CMD_SHOW_COMPONENTS)
        throw error(ERR_USER, 1, 1, 2) << text("err_show_options_only");
    if (workMode == WM_WEB_UI) {
        if (!sslCert.empty()) {
            if (!fileops::exists(sslCert))
                throw error(ERR_USER, 2, 1, 2)
                    << formatText("err_misfile", {sslCert});
        } else if (!withoutSsl) {
            try {
                // Thrown inside the try so that a missing maker is reported with the same
                // classification and advice as a maker that fails.
                if (!selfSignedCertificatePath)
                    throw INTERNAL_ERROR() << " no certificate maker set";
                sslCert = selfSignedCertificatePath();
            } catch (error& e) {
                e.classify(ERR_USER, 2, 1, 2) << text("err_ssl_strong_recomended");
                throw;
            }
        }
    }
    if (reinstallPatch && skipPatch)
        throw error(ERR_USER, 1, 1, 2) << text("err_patch_options_exclusive");
    if (interactiveUninstall && !removeEverything)
        throw error(ERR_USER, 1, 1, 2) << text("err_interactive_uninstall_only");
}

// A variable with nothing to carry is removed, not left alone, so that the copy cannot pick up a
// stale value. This changes the environment of this process, which the child inherits.
void Options::exportRestartSecrets() const
{
    if (proxy.password.empty())
        unsetEnv(RESTART_PROXY_PASSWORD_VAR);
    else
        setEnv(RESTART_PROXY_PASSWORD_VAR, proxy.password);
    std::string records;
    for (const auto& setting : commandLineSettings)
        records += escapeField(setting.first) + "\t" + escapeField(setting.second) + "\n";
    if (records.empty())
        unsetEnv(RESTART_SET_OPTIONS_VAR);
    else
        setEnv(RESTART_SET_OPTIONS_VAR, records);
}

void Options::clearRestartSecrets()
{
    unsetEnv(RESTART_PROXY_PASSWORD_VAR);
    unsetEnv(RESTART_SET_OPTIONS_VAR);
}

// When both password variables are set, the restart one is read second and wins.
void Options::readRestartSecrets()
{
    // Read once and removed, so that no later child process inherits them.
    if (std::getenv(SELF_UPGRADE_PASSWORD_VAR)) {
        proxy.password = getEnv(SELF_UPGRADE_PASSWORD_VAR);
        unsetEnv(SELF_UPGRADE_PASSWORD_VAR);
    }
    if (std::getenv(RESTART_PROXY_PASSWORD_VAR)) {
        proxy.password = getEnv(RESTART_PROXY_PASSWORD_VAR);
        unsetEnv(RESTART_PROXY_PASSWORD_VAR);
    }
    if (std::getenv(RESTART_SET_OPTIONS_VAR)) {
        std::string records = getEnv(RESTART_SET_OPTIONS_VAR);
        unsetEnv(RESTART_SET_OPTIONS_VAR);
        for (const auto& record : parseRestartRecords(records)) {
            setComponentOption(record.first, record.second);
            // Kept as well as applied, so that a further restart from this copy passes the
            // settings on again.
            commandLineSettings.push_back(record);
        }
    }
}

// classifyArguments has to give one role per argument, as roles is indexed by the same i. Quoting
// keeps an argument with blanks or shell characters a single word.
std::string makeRestartCommand()
{
    const std::vector<std::string>& args = Options::programArguments();
    std::vector<ArgumentRole> roles = classifyArguments(args);
    std::string command;
    for (size_t i = 0; i < args.size(); ++i) {
        if (roles[i] != ARG_PLAIN)
            continue;
        command += shellQuote(args[i]);
        command += ' ';
    }
    command += " --web-interface --with-ssl --disable-browser";
    return command;
}
