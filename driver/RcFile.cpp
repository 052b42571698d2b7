/*
 * Finds the administrator's settings file, parses it line by line and stores the settings in
 * Options or, for the OVERRIDE_ keys, in Opsys. readRcFile drives the path: findRcFile picks one
 * file, readRcLine turns the next meaningful line into a key and a value, and applyRcSetting acts
 * on it before the next line is read. So a later line replaces an earlier one for settings with a
 * single value, and an error leaves the settings before it applied. Values are logged through
 * rcTraceValue, which masks passwords.
 */
#include "driver/RcFile.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <istream>

#include "fetch/SourceUrl.h"
#include "common/Environment.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "driver/CommandLine.h"
#include "driver/Options.h"
#include "messages/Text.h"
#include "packages/Component.h"

const char* const RC_FILE_NAME = ".didevovuzer";

namespace {

// White space as the C library's isspace sees it in the default locale.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Keys whose value is, or carries, a password of its own.
bool holdsPassword(const std::string& key)
{
    return key == "PROXY_PASSWORD" || key == "ADDITIONAL_SOURCE";
}

// A malformed line as its error shows it: for a key with a secret value,
// whatever follows from valueAt on may be the password, so only the key
// part stays.
error lineError(const char* id, const std::string& line, bool secret, size_t valueAt)
{
    std::string shown = line;
    // For "PROXY_PASSWORD abc", which lacks the "=", valueAt is 15, so the key and its blank are
    // shown and abc is masked. When valueAt is the end of the line, nothing follows that needs
    // hiding.
    if (secret && valueAt < line.size())
        shown = line.substr(0, valueAt) + PASSWORD_MASK;
    error e(ERR_USER, 1, 1, 2);
    e << formatText(id, {maskUrlPassword(shown, PASSWORD_MASK)});
    return e;
}

std::string passwordsMasked(const std::string& key, const std::string& value)
{
    if (key == "PROXY_PASSWORD")
        return PASSWORD_MASK;
    if (key == "ADDITIONAL_SOURCE") {
        // The fifth value is the password (a malformed list may hold more
        // values; everything from the fifth on is masked). A list that cannot
        // be read is not shown at all.
        try {
            std::vector<std::string> values = splitCsvFields(value);
            if (values.size() < 5)
                return value;
            std::string shown;
            // T,1,URL,u,pw comes out with pw replaced by the mask. The values are joined without
            // quoting, so the result is for display and not for parsing again.
            for (size_t i = 0; i < values.size(); ++i)
                shown += (i ? "," : "") + (i < 4 ? values[i] : std::string(PASSWORD_MASK));
            return shown;
        } catch (error&) {
        }
        return PASSWORD_MASK;
    }
    return value;
}

}  // namespace

std::string rcTraceValue(const std::string& key, const std::string& value)
{
    // Two passes: the first hides values by key, the second goes over the result whatever the key,
    // so a URL under SOURCE is covered as well.
    return maskUrlPassword(passwordsMasked(key, value), PASSWORD_MASK);
}

std::string Options::findRcFile() const
{
    std::string home = get_home_dir();
    std::string configDir;
    // With /root as home, an unset XDG_CONFIG_HOME gives /root/.config, an absolute /etc/x is used
    // as it is and a relative cfg becomes /root/cfg.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (!xdg)
        configDir = home + "/.config";
    else if (xdg[0] == '/')
        configDir = xdg;
    else
        configDir = home + "/" + xdg;
    std::string path = configDir + "/" + RC_FILE_NAME;
    if (fileops::is_file(path))
        return path;
    path = home + "/" + RC_FILE_NAME;
    if (fileops::is_file(path))
        return path;
    return std::string();
}

void Options::readRcFile()
{
    Log::stream(1, true) << "Try to find rcfile...";
    std::string path = findRcFile();
    if (path.empty()) {
        Log::stream(1, true) << "Quillomat rcfile not found.";
        return;
    }
    Log::stream(1, true) << "Quillomat found rcfile at " << path;
    std::ifstream in(path.c_str(), std::ios::binary);
    // A file that was found but cannot be opened is an error, unlike a missing one, which just
    // leaves the settings as they were.
    if (!in)
        throw error(ERR_SYSTEM, 1, 1, 2)
            << formatText("err_rcfile_open", {path});
    std::string key, value;
    while (readRcLine(in, key, value)) {
        Log::stream(2, true) << "Option from rc file:: '" << key << "' = '"
                             << rcTraceValue(key, value) << "'";
        applyRcSetting(key, value);
    }
}

// Reads one setting per call. It returns false at the end of the input, with key and value empty,
// and throws on a malformed line; both outputs are filled only after the whole line has been
// parsed. hexEscapes turns on \xNN inside quotes, settingIds widens the characters allowed in
// names, and secretValues masks the value in error texts whatever the key is.
bool Options::readRcLine(std::istream& in, std::string& key, std::string& value, bool hexEscapes,
                         bool settingIds, bool secretValues)
{
    key.clear();
    value.clear();
    std::string line;
    for (;;) {
        if (!std::getline(in, line))
            return false;
        size_t p = 0;
        while (p < line.size() && isBlank(line[p]))
            ++p;
        if (p == line.size() || line[p] == '#')
            continue;
        auto isNameChar = [settingIds](char c) {
            return isLetter(c) || isDigit(c) || c == '_' || (settingIds && c == '-');
        };
        // Without settingIds a name must start with a letter; with it, a digit, an underscore or a
        // hyphen may come first too.
        if (!(settingIds ? isNameChar(line[p]) : isLetter(line[p])))
            throw error(ERR_USER, 1, 1, 2) << text("err_rc_param");
        size_t start = p;
        while (p < line.size() && isNameChar(line[p]))
            ++p;
        std::string name = line.substr(start, p - start);
        // Settled before the checks below, because their errors quote the line.
        const bool secret = secretValues || holdsPassword(name);
        while (p < line.size() && isBlank(line[p]))
            ++p;
        if (p == line.size() || line[p] == '#')
            throw lineError("err_rc_line", line, secret, p);
        if (line[p] != '=')
            throw lineError("err_rc_eqsign", line, secret, p);
        ++p;
        while (p < line.size() && isBlank(line[p]))
            ++p;
        // KEY= alone is refused; an empty value has to be written KEY="".
        if (p == line.size() || line[p] == '#')
            throw lineError("err_rc_value", line, secret, p);

        std::string text;
        // Joins pieces, quoted or bare, until only blanks or a comment remain. Each round starts
        // on a character that is neither a blank nor "#". For example, a  "b # c" # note gives a
        // b # c: the two blanks between the pieces stay, the one before the comment goes.
        for (;;) {
            if (line[p] == '"') {
                ++p;
                bool closed = false;
                while (p < line.size()) {
                    char c = line[p++];
                    if (c == '"') {
                        closed = true;
                        break;
                    }
                    if (c == '\\' && p < line.size()) {
                        // \x41 becomes 4 * 16 + 1 = 65, the letter A. If two hex digits do not
                        // follow, the other branch drops the backslash and keeps the x.
                        if (hexEscapes && line[p] == 'x' && p + 2 < line.size() &&
                            hexDigitValue(line[p + 1]) >= 0 && hexDigitValue(line[p + 2]) >= 0) {
                            text += static_cast<char>(hexDigitValue(line[p + 1]) * 16 +
                                                      hexDigitValue(line[p + 2]));
                            p += 3;
                        } else {
                            text += line[p++];
                        }
                        continue;
                    }
                    if (c == '\\')
                        break;  // a backslash at the line end escapes nothing
                    text += c;
                }
                // Also reached after a backslash at the line end, since a quoted value cannot run
                // on into the next line.
                if (!closed)
                    throw error(ERR_UNKNOWN, 1, 1, 0) << ::text("err_noquote_closed");
            } else {
                // A quote inside a bare piece is ordinary text, so ab"c keeps it.
                while (p < line.size() && !isBlank(line[p]) && line[p] != '#')
                    text += line[p++];
            }
            size_t blanks = p;
            // A carriage return counts as a blank, so files with CRLF line ends give the same
            // values.
            while (p < line.size() && isBlank(line[p]))
                ++p;
            if (p == line.size() || line[p] == '#')
                break;
            text.append(line, blanks, p - blanks);
        }
        key = name;
        value = text;
        return true;
    }
}

bool Options::parseBoolValue(const std::string& key, const std::string& value)
{
    // Only these spellings are accepted; Yes, true or 1 end in the error below.
    if (value == "yes" || value == "YES")
        return true;
    if (value == "no" || value == "NO")
        return false;
    throw error(ERR_USER, 1, 1, 2) << formatText("err_bool_val", {value, key});
}

void Options::applyRcSetting(const std::string& key, const std::string& value)
{
    // The empty branch accepts the key without effect; without it the key would be reported as
    // unknown at the end of the chain. SEND_EXECUTION_SUMMARY is treated likewise.
    if (key == "SOURCE_TYPE") {
    } else if (key == "SOURCE") {
        source = SourceUrl(value);
    } else if (key == "USE_TARVO_UPDATES") {
        useProductSysUpdates = parseBoolValue(key, value);
    } else if (key == "ADDITIONAL_SOURCE") {
        addAdditionalSource(value, false);
    } else if (key == "FREEBSD_PORTS_URL") {
        freebsdPortsUrl = value;
    } else if (key == "FREEBSD_PORTS_INDEX_URL") {
        freebsdPortsIndexUrl = value;
    } else if (key == "FREEBSD_MASTER_SITE") {
        freebsdMasterSite = value;
    } else if (key == "FREEBSD_PKG_SITES") {
        freebsdPkgSites = value;
    } else if (key == "PORTUPGRADE_ARGS") {
        portupgradeArgs = value;
    } else if (key == "TARGET") {
        targetDir = value;
    } else if (key == "PROXY_HOST") {
        proxy.host = value;
    } else if (key == "PROXY_PORT") {
        if (!parseProxyPortValue(value, proxy.port))
            throw error(ERR_USER, 1, 1, 2) << formatText("err_proxy_port_arg", {value, key});
    } else if (key == "PROXY_USER") {
        proxy.user = value;
    } else if (key == "PROXY_PASSWORD") {
        proxy.password = value;
    } else if (key == "ALLOW_KERNEL_INSTALL") {
        allowKernelInstall = parseBoolValue(key, value);
    } else if (key == "UPGRADE_SYSTEM_PACKAGES") {
        upgradeSystemPackages = parseBoolValue(key, value);
    } else if (key == "REMOVE_PACKAGES_TREE") {
        removePackagesTree = parseBoolValue(key, value);
    } else if (key == "SKIP_EXAMINE") {
        skipComponentsCheck = parseBoolValue(key, value);
    } else if (key == "DO_CVSUP" || key == "SUPFILE_OR_URL") {
        Log::stream(1, true) << formatText("warn_deprecated_option", {key});
    } else if (key == "CVSUP_HOST") {
        cvsupHost = value;
    } else if (key == "NOTIFY_EMAIL") {
        notifyEmail = value;
    } else if (key == "HOLD_PACKAGES") {
        // Names are appended, so several HOLD_PACKAGES lines add up. splitCsvFields finishes
        // before the loop starts, so a list it rejects adds nothing.
        try {
            // An empty item holds nothing.
            for (const std::string& name : splitCsvFields(value))
                if (!name.empty())
                    holdPackages.push_back(name);
        } catch (error& e) {
            e.classify(ERR_USER, 1, 1, 2) << text("err_holdpkgs_list");
            throw;
        }
    } else if (key == "CLEAR_SCREEN") {
        // Stored inverted: CLEAR_SCREEN=no sets noClearScreen to true.
        noClearScreen = !parseBoolValue(key, value);
    } else if (key == "TRUNCATE_LOG") {
        truncateLog = parseBoolValue(key, value);
    } else if (key == "SEPARATE_LOGS") {
        separateLogs = parseBoolValue(key, value);
    } else if (key == "SEND_EXECUTION_SUMMARY") {
    } else if (key == "ALLOW_TO_USE_UP2DATE") {
        allowUp2date = parseBoolValue(key, value);
    } else if (key == "USE_EXISTING_PORTS") {
        useExistingPorts = parseBoolValue(key, value);
    } else if (key == "DEBUG") {
        debug = parseBoolValue(key, value);
    } else if (key == "USE_YUM") {
        useYum = parseBoolValue(key, value) ? 1 : 0;
    } else if (key == "CHECK_DISK_SPACE") {
        checkDiskSpace = parseBoolValue(key, value);
    } else if (key == "OVERRIDE_OS_NAME") {
        Opsys::override_name = value;
    } else if (key == "OVERRIDE_OS_VENDOR") {
        Opsys::override_vendor = value;
    } else if (key == "OVERRIDE_OS_VERSION") {
        Opsys::override_version = value;
    } else if (key == "OVERRIDE_OS_ARCH") {
        Opsys::override_arch = value;
    } else if (key == "OVERRIDE_ENVIRONMENT") {
        Opsys::override_environment = value;
    } else if (key == "RELEASE_TIERS_FILTER") {
        setTiers(value);
    } else if (key == "SHOW_HIDDEN_COMPONENTS") {
        showHiddenComponents = parseBoolValue(key, value);
    } else if (key == "SHOW_ALL_RELEASES" || key == "SHOW_ALL_VERSIONS" ||
               key == "DISABLE_RELEASE_TIERS_FILTER") {
        // A "no" leaves the tiers as an earlier line set them, but the value is still checked.
        if (parseBoolValue(key, value))
            setTiers("");
    } else if (key == "DOWNLOAD_RETRY_COUNT") {
        if (!parseRetryCountValue(value, downloadRetryCount))
            throw error(ERR_USER, 1, 1, 2) << text("err_retry_arg");
    } else if (key == "SKIP_GPG_CHECK") {
        skipGpgCheck = parseBoolValue(key, value);
    } else if (key == "EXT_CATALOG_URL") {
        extCatalogUrl = value;
    } else {
        // An unknown key is logged and skipped, so one foreign line does not stop the run.
        Log::stream(0, true) << text("err_rc_param") << "'" << key << "' = '"
                             << rcTraceValue(key, value) << "'";
    }
}

void Options::readEnvironment()
{
    // Presence alone counts: TARVO_INSTALLER_DEBUG=0 turns debugging on as well, and nothing here
    // turns it off.
    if (std::getenv("TARVO_INSTALLER_DEBUG"))
        debug = true;
    // The test keeps an unset variable from overwriting the present value.
    if (std::getenv("QM_WEB_UI_DEFAULT_PAGE_OVERRIDE"))
        webDefaultPage = getEnv("QM_WEB_UI_DEFAULT_PAGE_OVERRIDE");
    if (std::getenv("QUILLOMAT_STATUS_COOKIE"))
        statusCookie = getEnv("QUILLOMAT_STATUS_COOKIE");
}
