/*
 * Turns the program's arguments into settings on Options, and tells other code which arguments
 * carry secrets. One macro list feeds both the option numbers and the table, and getoptTable adds
 * 256 to each table index, so a code returned by getopt_long leads straight back to its option.
 * parseCommandLine acts on the options as they come, while scanArguments runs the same parser on
 * copies merely to label each argument; classifyArguments, maskedCommandLine and
 * withoutProxyPassword build on those labels. Both scans use getopt's global state and restart it,
 * so neither may run in the middle of the other.
 */
#include "driver/CommandLine.h"

#include <getopt.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/Environment.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/error.h"
#include "driver/Options.h"
#include "messages/Text.h"

namespace {

// One line per long option: identifier, name, argument kind.
#define TARVO_LONG_OPTIONS(X)                                             \
    X(SOURCE_TYPE, "source-type", required_argument)                      \
    X(SOURCE, "source", required_argument)                                \
    X(TARGET, "target", required_argument)                                \
    X(ADD_SOURCE, "add-source", required_argument)                        \
    X(DISABLE_SYS_UPDATES, "disable-tarvo-sys-updates", no_argument)      \
    X(PROXY_HOST, "proxy-host", required_argument)                        \
    X(PROXY_PORT, "proxy-port", required_argument)                        \
    X(PROXY_USER, "proxy-user", required_argument)                        \
    X(PROXY_PASSWORD, "proxy-password", required_argument)                \
    X(QUERY_STATUS, "query-status", no_argument)                          \
    X(CHECK_UPDATES, "check-updates", no_argument)                        \
    X(SHOW_ALL_RELEASES, "show-all-releases", no_argument)                \
    X(SHOW_OS_LIST, "show-os-list", no_argument)                          \
    X(SHOW_RELEASES, "show-releases", no_argument)                        \
    X(SHOW_INSTALLATION_TYPES, "show-installation-types", no_argument)    \
    X(SHOW_COMPONENTS, "show-components", no_argument)                    \
    X(SHOW_OPTIONS, "show-options", no_argument)                          \
    X(SHOW_PACKAGES, "show-packages", no_argument)                        \
    X(SHOW_SOURCE_TYPES, "show-additional-source-types", no_argument)     \
    X(SHOW_SOURCES, "show-additional-sources", no_argument)               \
    X(MIRROR_OS, "mirror-os", required_argument)                          \
    X(INSTALLATION_TYPE, "installation-type", required_argument)          \
    X(INSTALL_COMPONENT, "install-component", required_argument)          \
    X(INSTALL_EVERYTHING, "install-everything", no_argument)              \
    X(UPGRADE_INSTALLED, "upgrade-installed-components", no_argument)     \
    X(INCLUDE_CLASS, "include-components-from-class", required_argument)  \
    X(REMOVE_COMPONENT, "remove-component", required_argument)            \
    X(REMOVE_PACKAGE, "remove-package", required_argument)                \
    X(REMOVE_TREE, "force-remove-packages-tree", no_argument)             \
    X(REMOVE_EVERYTHING, "remove-everything", no_argument)                \
    X(INTERACTIVE_UNINSTALL, "interactive-uninstall", no_argument)        \
    X(SELECT_PRODUCT, "select-product-id", required_argument)             \
    X(SET_OPTION, "set-option", required_argument)                        \
    X(SELECT_RELEASE_ID, "select-release-id", required_argument)          \
    X(SELECT_RELEASE_LATEST, "select-release-latest", no_argument)        \
    X(SELECT_RELEASE_CURRENT, "select-release-current", no_argument)      \
    X(XML_OUTPUT, "enable-xml-output", no_argument)                       \
    X(OS_NAME, "override-os-name", required_argument)                     \
    X(OS_VENDOR, "override-os-vendor", required_argument)                 \
    X(OS_VERSION, "override-os-version", required_argument)               \
    X(OS_ARCH, "override-os-arch", required_argument)                     \
    X(OS_ENVIRONMENT, "override-environment", required_argument)          \
    X(INSTALL_SYSTEM_ONLY, "install-system-only", no_argument)            \
    X(ALLOW_KERNEL, "allow-kernel-install", no_argument)                  \
    X(DISABLE_MAJOR, "disable-major-updates", no_argument)                \
    X(UPGRADE_SYSTEM, "upgrade-system-packages", no_argument)             \
    X(EXISTING_PORTS, "use-existing-ports", no_argument)                  \
    X(NO_CVSUP, "no-cvsup", no_argument)                                  \
    X(SUPFILE, "supfile-or-url", required_argument)                       \
    X(CVSUP_HOST, "cvsup-host", required_argument)                        \
    X(WEB_INTERFACE, "web-interface", no_argument)                        \
    X(SSL_CERT, "ssl-cert", required_argument)                            \
    X(WITHOUT_SSL, "without-ssl", no_argument)                            \
    X(CONSOLE_INTERFACE, "console-interface", no_argument)                \
    X(DISABLE_BROWSER, "disable-browser", no_argument)                    \
    X(WITH_SSL, "with-ssl", no_argument)                                  \
    X(SERVICE_MODE, "service-mode", optional_argument)                    \
    X(REINSTALL_PATCH, "reinstall-patch", no_argument)                    \
    X(SKIP_PATCH, "skip-patch", no_argument)                              \
    X(RETRY_COUNT, "download-retry-count", required_argument)             \
    X(SKIP_GPG, "skip-gpg-check", no_argument)                            \
    X(NO_CLEAR, "no-clear", no_argument)                                  \
    X(TRUNCATE_LOG, "truncate-log", no_argument)                          \
    X(SEPARATE_LOGS, "separate-logs", no_argument)                        \
    X(NO_DAEMON, "no-daemon", no_argument)                                \
    X(NOTIFY_EMAIL, "notify-email", required_argument)                    \
    X(SKIP_CHECK, "skip-components-check", no_argument)                   \
    X(VERSION, "version", no_argument)                                    \
    X(BINARY_VERSION, "print-version-of-this-binary", no_argument)        \
    X(INTERACTION_MODE, "set-user-interaction-mode", required_argument)   \
    X(SKIP_CLEANUP, "skip-cleanup", no_argument)                          \
    X(DISABLE_SELF_UPGRADE, "disable-self-upgrade", no_argument)          \
    X(USAGE, "usage", no_argument)                                        \
    X(HELP, "help", no_argument)                                          \
    X(DEBUG, "debug", no_argument)                                        \
    X(NO_SPACE_CHECK, "no-space-check", no_argument)                      \
    X(ENABLE_FEEDBACK, "enable-feedback", no_argument)                    \
    X(DISABLE_FEEDBACK, "disable-feedback", no_argument)                  \
    X(BRANCH, "branch", required_argument)                                \
    X(TIER, "tier", required_argument)                                    \
    X(SKIP_BRANCH_FILTER, "skip-branch-filter", no_argument)              \
    X(ALL_VERSIONS, "all-versions", no_argument)                          \
    X(FEEDBACK_PRODUCT, "set-feedback-product", required_argument)        \
    X(FEEDBACK_GROUP, "set-feedback-group-id", required_argument)         \
    X(SHOW_HIDDEN, "show-hidden-components", no_argument)                 \
    X(EXT_CATALOG_URL, "ext-catalog-url", required_argument)

// Numbers the options from 0 in list order, which is also the order of longOptionTable: OPT_SOURCE
// is 1 here and "source" sits at index 1 there. OPTION_COUNT comes last and so equals the table's
// size. A new line in the list needs a case in parseCommandLine as well; the switch there has no
// default, so an option without a case would be accepted and do nothing.
enum OptionId {
#define TARVO_OPTION_ID(id, name, arg) OPT_##id,
    TARVO_LONG_OPTIONS(TARVO_OPTION_ID)
#undef TARVO_OPTION_ID
    OPTION_COUNT
};

// getopt_long returns these for the long options, clear of the short letters.
const int LONG_OPTION_BASE = 256;

// Returned by value so that a caller can append its text with << and throw the result in one
// statement.
error userError()
{
    return error(ERR_USER, 1, 1, 2);
}

// A deprecated option is logged, not refused, so a command line that still carries it goes on
// being parsed.
void warnDeprecated(const std::string& name)
{
    Log::stream(1, true) << formatText("warn_deprecated_option", {name});
}

}  // namespace

// Takes digits only, without sign or space, and writes port only on success, so the caller's
// earlier value survives a refusal.
bool parseProxyPortValue(const std::string& text, int& port)
{
    // Leading zeros change no number: "000080" is port 80.
    const size_t significant = std::min(text.find_first_not_of('0'), text.size() - 1);
    // For an empty text size() - 1 wraps round, which is harmless because empty() is tested first.
    // At most five characters may follow the leading zeros, so value stays at or below 99999 and
    // cannot overflow. For "000080" significant is 4 and two characters remain; for "000" it is
    // capped at 2, one zero remains and the range test below refuses the 0.
    if (text.empty() || text.size() - significant > 5)
        return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535)
        return false;
    port = value;
    return true;
}

// Unlike the port, one leading sign is allowed and the length has no limit: "+5" and "0005" both
// give 5. A refusal leaves count untouched.
bool parseRetryCountValue(const std::string& text, int& count)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Catches both an empty text and a sign with nothing after it.
    if (i == text.size())
        return false;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
        // Tested after each digit, so value is at most INT_MAX before the next multiplication and
        // the result fits a long long however long the text is. "2147483648" is refused at its
        // last digit.
        if (value > INT_MAX)
            return false;
    }
    if (negative || value < 1)
        return false;
    count = static_cast<int>(value);
    return true;
}

// Built on the first call and kept until the program ends, so the returned reference stays valid,
// and so do the names, which are string literals.
const std::vector<LongOptionEntry>& longOptionTable()
{
    static const std::vector<LongOptionEntry> table = {
#define TARVO_OPTION_ENTRY(id, name, arg) {name, arg},
        TARVO_LONG_OPTIONS(TARVO_OPTION_ENTRY)
#undef TARVO_OPTION_ENTRY
    };
    return table;
}

namespace {

// The null flag field makes getopt_long return the entry's number instead of storing it somewhere.
// With the base of 256, "--source" at index 1 comes back as 257.
std::vector<struct option> getoptTable()
{
    const std::vector<LongOptionEntry>& table = longOptionTable();
    std::vector<struct option> longOptions;
    for (size_t k = 0; k < table.size(); ++k)
        longOptions.push_back({table[k].name, table[k].argument, nullptr,
                               LONG_OPTION_BASE + static_cast<int>(k)});
    // getopt_long finds the end of the table by this all-zero entry; without it the search would
    // run past the vector.
    longOptions.push_back({nullptr, 0, nullptr, 0});
    return longOptions;
}

}  // namespace

// Compares whole names without the leading dashes. Unlike getopt_long it takes no prefix, so
// "targ" gives -1.
int longOptionIndex(const char* name)
{
    const std::vector<LongOptionEntry>& table = longOptionTable();
    for (size_t k = 0; k < table.size(); ++k)
        if (std::strcmp(table[k].name, name) == 0)
            return static_cast<int>(k);
    return -1;
}

// The result keeps the indexes of args even though getopt_long moves non-options towards the end
// of its own vector. {"prog", "x", "--target", "/srv", "--debug"} yields OTHER, OTHER, OPTION,
// VALUE, OPTION.
std::vector<ArgumentUse> scanArguments(const std::vector<std::string>& args)
{
    std::vector<ArgumentUse> uses(args.size());
    if (args.empty())
        return uses;
    // The parser itself decides, on private copies: it reorders the vector
    // and its optarg points into the copies, which tells the arguments apart.
    std::vector<std::string> copies(args);
    // These pointers lead into the strings of copies, so copies must not change from here on. For
    // an empty string &copy[0] is the terminator, which getopt reads as an empty argument.
    std::vector<char*> argv;
    for (std::string& copy : copies)
        argv.push_back(&copy[0]);
    argv.push_back(nullptr);
    // Finds an argument by address and not by text, so two equal arguments stay distinct. The end
    // of the string counts as inside, because an empty value, as in "--target=", points at the
    // terminator.
    auto indexOf = [&](const char* p) -> int {
        for (size_t j = 0; j < copies.size(); ++j)
            if (p >= copies[j].data() && p <= copies[j].data() + copies[j].size())
                return static_cast<int>(j);
        return -1;
    };
    std::vector<struct option> longOptions = getoptTable();
    int argc = static_cast<int>(args.size());
    int savedOpterr = opterr;
    // Keeps getopt quiet: this scan also labels command lines that are refused, and it is not the
    // place to report them. The caller's setting is put back after the loop.
    opterr = 0;
    // With glibc, 0 also discards the place inside a group of short letters and the record of
    // moved non-options, which a restart at 1 would keep.
    optind = 0;
    for (;;) {
        int c = getopt_long(argc, argv.data(), "hv", longOptions.data(), nullptr);
        if (c == -1)
            break;
        // Short letters and the '?' of a refused option lie below the base. They keep the initial
        // OTHER and -1, and the scan goes on to the next argument.
        if (c < LONG_OPTION_BASE || c >= LONG_OPTION_BASE + OPTION_COUNT)
            continue;
        int option = c - LONG_OPTION_BASE;
        int at = -1;
        if (optarg) {
            int holder = indexOf(optarg);
            // A separate value begins exactly where its copy begins, while an attached one begins
            // after the "=", inside the copy. Once a separate value is consumed optind stands
            // behind both words, so the option is found at optind - 2.
            if (holder >= 0 && optarg == copies[holder].data() && optind >= 2) {
                at = indexOf(argv[optind - 2]);
                uses[holder] = {ArgumentUse::VALUE, option};
                if (at >= 0)
                    uses[at] = {ArgumentUse::OPTION, option};
                continue;
            }
            // Option and value share one argument here, as in "--target=/srv", so a single label
            // covers both.
            if (holder >= 0)
                uses[holder] = {ArgumentUse::OPTION_WITH_VALUE, option};
            continue;
        }
        // With no value consumed, the option is the word just before optind. An optional value
        // counts only when attached: in "--service-mode update" the first word gets OPTION and the
        // second stays OTHER.
        if (optind >= 1 && (at = indexOf(argv[optind - 1])) >= 0)
            uses[at] = {ArgumentUse::OPTION, option};
    }
    opterr = savedOpterr;
    optind = 0;
    return uses;
}

// Narrows the labels to the two options treated as carrying secrets, --proxy-password and
// --set-option; the rest stay ARG_PLAIN. {"prog", "--set-option", "a=b"} yields ARG_PLAIN,
// ARG_SECRET_OPTION, ARG_SETTING_VALUE.
std::vector<ArgumentRole> classifyArguments(const std::vector<std::string>& args)
{
    std::vector<ArgumentUse> uses = scanArguments(args);
    std::vector<ArgumentRole> roles(args.size(), ARG_PLAIN);
    for (size_t i = 0; i < uses.size(); ++i) {
        bool password = uses[i].option == OPT_PROXY_PASSWORD;
        if (!password && uses[i].option != OPT_SET_OPTION)
            continue;
        switch (uses[i].kind) {
        case ArgumentUse::OTHER:
            break;
        case ArgumentUse::OPTION:
            // Only an option whose value follows hides anything.
            if (i + 1 < uses.size() && uses[i + 1].kind == ArgumentUse::VALUE)
                roles[i] = ARG_SECRET_OPTION;
            break;
        case ArgumentUse::OPTION_WITH_VALUE:
            roles[i] = password ? ARG_PASSWORD_ATTACHED : ARG_SETTING_ATTACHED;
            break;
        case ArgumentUse::VALUE:
            roles[i] = password ? ARG_PASSWORD_VALUE : ARG_SETTING_VALUE;
            break;
        }
    }
    return roles;
}

// A separate value is labelled with the index of its option, so one test drops both words:
// {"prog", "--proxy-password", "x", "--debug"} keeps "prog" and "--debug". Values of --set-option
// are kept as they are.
std::vector<std::string> withoutProxyPassword(const std::vector<std::string>& args)
{
    std::vector<ArgumentUse> uses = scanArguments(args);
    std::vector<std::string> kept;
    for (size_t i = 0; i < args.size(); ++i)
        if (uses[i].option != OPT_PROXY_PASSWORD)
            kept.push_back(args[i]);
    return kept;
}

// Joins the arguments with single spaces and no quoting, so the line is meant for reading and
// cannot be split back reliably.
std::string maskedCommandLine(const std::vector<std::string>& args)
{
    std::vector<ArgumentRole> roles = classifyArguments(args);
    std::string line;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (i)
            line += ' ';
        switch (roles[i]) {
        case ARG_PLAIN:
        case ARG_SECRET_OPTION:
            line += arg;
            break;
        case ARG_PASSWORD_VALUE:
            line += PASSWORD_MASK;
            break;
        case ARG_PASSWORD_ATTACHED:
            // Cuts after the first "=", so the option appears as it was typed: "--proxy-pa=x"
            // becomes "--proxy-pa=" and the mask.
            line += arg.substr(0, arg.find('=') + 1) + PASSWORD_MASK;
            break;
        case ARG_SETTING_VALUE:
        case ARG_SETTING_ATTACHED: {
            // Any setting may be a password: keep its name only.
            size_t start = roles[i] == ARG_SETTING_ATTACHED ? arg.find('=') + 1 : 0;
            // Searching from start skips the "=" that ends the option's own name.
            // "--set-option=name=v" keeps "--set-option=name=", and a separate "name=v" keeps
            // "name=". Without a further "=" name and value cannot be told apart, so the whole
            // value is masked.
            size_t eq = arg.find('=', start);
            if (eq == std::string::npos)
                line += arg.substr(0, start) + PASSWORD_MASK;
            else
                line += arg.substr(0, eq + 1) + PASSWORD_MASK;
            break;
        }
        }
    }
    return line;
}

// Options take effect in the order given, and some lean on an earlier one through product and
// lastReleaseId. What was set before a throw stays set, so a refused command line leaves the
// object partly filled.
void Options::parseCommandLine(int argc, char** argv)
{
    const std::vector<LongOptionEntry>& table = longOptionTable();
    std::vector<struct option> longOptions = getoptTable();

    // getopt_long reorders its vector; the caller's stays as it was.
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);

    // The product named last, empty until the first --select-product-id. In "--select-product-id a
    // --install-component b --select-product-id c --install-everything" the component b goes to a
    // and the second request to c.
    std::string product;
    std::string lastReleaseId;
    // Lets getopt print its own message about the refused option to stderr, as the error thrown
    // below does not name it.
    opterr = 1;
    optind = 0;  // a full restart of getopt's scan
    for (;;) {
        int c = getopt_long(argc, args.data(), "hv", longOptions.data(), nullptr);
        if (c == -1)
            break;
        if (c == 'h') {
            setWorkMode("h", WM_HELP);
            continue;
        }
        if (c == 'v') {
            setWorkMode("v", WM_VERSION);
            continue;
        }
        if (c < LONG_OPTION_BASE || c >= LONG_OPTION_BASE + OPTION_COUNT)
            throw userError() << text("err_unkn_option");
        // The full name from the table even when a unique prefix was typed, so the setters below
        // receive one spelling for each option.
        const std::string name = table[c - LONG_OPTION_BASE].name;
        // optarg is null for an option without a value, and a std::string must not be built from
        // null. From here on a missing and an empty value look the same.
        const std::string arg = optarg ? optarg : "";
        switch (c - LONG_OPTION_BASE) {
        case OPT_SOURCE_TYPE:
            break;
        case OPT_SOURCE:
            source = SourceUrl(arg);
            sourceOnCommandLine = true;
            break;
        case OPT_TARGET:
            targetDir = arg;
            break;
        case OPT_ADD_SOURCE:
            addAdditionalSource(arg, true);
            break;
        case OPT_DISABLE_SYS_UPDATES:
            useProductSysUpdates = false;
            break;
        case OPT_PROXY_HOST:
            proxy.host = arg;
            break;
        case OPT_PROXY_PORT:
            if (!parseProxyPortValue(arg, proxy.port))
                throw userError() << formatText("err_proxy_port_arg", {arg, "--proxy-port"});
            break;
        case OPT_PROXY_USER:
            proxy.user = arg;
            break;
        case OPT_PROXY_PASSWORD:
            proxy.password = arg;
            break;
        case OPT_QUERY_STATUS:
            setWorkMode(name, WM_QUERY_STATUS);
            xmlStatusPrefix = "query_";
            break;
        case OPT_CHECK_UPDATES:
            setCommand(name, CMD_CHECK_UPDATES);
            // Registers the current release together with the command, because
            // CommandLineRun::selectReleases refuses a run whose releaseChoices is empty. The
            // other listing and removing commands that pass RC_CURRENT do so for the same check.
            addReleaseChoice(product, RC_CURRENT, "");
            break;
        case OPT_SHOW_ALL_RELEASES:
            setCommand(name, CMD_SHOW_ALL_RELEASES);
            addReleaseChoice(product, RC_CURRENT, "");
            break;
        case OPT_SHOW_OS_LIST:
            setCommand(name, CMD_SHOW_OS_LIST);
            break;
        case OPT_SHOW_RELEASES:
            setCommand(name, CMD_SHOW_RELEASES);
            addReleaseChoice(product, RC_CURRENT, "");
            break;
        case OPT_SHOW_INSTALLATION_TYPES:
            setCommand(name, CMD_SHOW_INSTALLATION_TYPES);
            break;
        case OPT_SHOW_COMPONENTS:
            setCommand(name, CMD_SHOW_COMPONENTS);
            break;
        case OPT_SHOW_OPTIONS:
            showOptions = true;
            break;
        case OPT_SHOW_PACKAGES:
            setCommand(name, CMD_SHOW_PACKAGES);
            break;
        case OPT_SHOW_SOURCE_TYPES:
            setWorkMode(name, WM_SOURCE_TYPES);
            break;
        case OPT_SHOW_SOURCES:
            setWorkMode(name, WM_SOURCES);
            break;
        case OPT_MIRROR_OS:
            setWorkMode(name, WM_MIRROR);
            // The mirror belongs to the release selected before it, so --select-release-id has to
            // come first. One id can serve several --mirror-os options after it, each adding a
            // pair of its own.
            if (lastReleaseId.empty())
                throw userError() << text("err_mirror_order");
            mirrorTargets.emplace_back(lastReleaseId, arg);
            break;
        case OPT_INSTALLATION_TYPE:
            setCommand(name, CMD_INSTALL);
            setProductRequest(product, name, PR_INSTALLATION_TYPE);
            productRequests[product].installationType = arg;
            break;
        case OPT_INSTALL_COMPONENT:
            setCommand(name, CMD_INSTALL);
            setProductRequest(product, name, PR_COMPONENT_LIST);
            productRequests[product].installList.push_back(arg);
            xmlStatusPrefix = "install_";
            break;
        case OPT_INSTALL_EVERYTHING:
            setCommand(name, CMD_INSTALL);
            setProductRequest(product, name, PR_INSTALL_EVERYTHING);
            xmlStatusPrefix = "install_";
            break;
        case OPT_UPGRADE_INSTALLED:
            setCommand(name, CMD_INSTALL);
            setProductRequest(product, name, PR_UPGRADE_INSTALLED);
            break;
        case OPT_INCLUDE_CLASS:
            setCommand(name, CMD_INSTALL);
            // Records the same kind of request as --upgrade-installed-components and adds the
            // class to the product's list; repeating the option appends further classes.
            setProductRequest(product, name, PR_UPGRADE_INSTALLED);
            productRequests[product].classList.push_back(arg);
            break;
        case OPT_REMOVE_COMPONENT:
            setCommand(name, CMD_INSTALL);
            addReleaseChoice(product, RC_CURRENT, "");
            // Shares its request kind with --install-component; only the separate removeList tells
            // removals from installations.
            setProductRequest(product, name, PR_COMPONENT_LIST);
            productRequests[product].removeList.push_back(arg);
            xmlStatusPrefix = "install_";
            break;
        case OPT_REMOVE_PACKAGE:
            setCommand(name, CMD_INSTALL);
            addReleaseChoice(product, RC_CURRENT, "");
            packagesToRemove.push_back(arg);
            break;
        case OPT_REMOVE_TREE:
            removePackagesTree = true;
            break;
        case OPT_REMOVE_EVERYTHING:
            setCommand(name, CMD_INSTALL);
            addReleaseChoice(product, RC_CURRENT, "");
            setProductRequest(product, name, PR_REMOVE_EVERYTHING);
            removeEverything = true;
            break;
        case OPT_INTERACTIVE_UNINSTALL:
            interactiveUninstall = true;
            break;
        case OPT_SELECT_PRODUCT:
            product = arg;
            break;
        case OPT_SET_OPTION:
            setComponentOption(product, arg);
            // Besides being applied, the text is kept unparsed with the product in force at this
            // point, in the order given.
            commandLineSettings.emplace_back(product, arg);
            break;
        case OPT_SELECT_RELEASE_ID:
            addReleaseChoice(product, RC_BY_ID, arg);
            // Only the newest id is remembered for --mirror-os, while releaseIds collects all of
            // them for CommandLineRun::run, which passes them on when it narrows the catalog.
            lastReleaseId = arg;
            releaseIds.push_back(arg);
            break;
        case OPT_SELECT_RELEASE_LATEST:
            addReleaseChoice(product, RC_LATEST, "");
            break;
        case OPT_SELECT_RELEASE_CURRENT:
            addReleaseChoice(product, RC_CURRENT, "");
            break;
        case OPT_XML_OUTPUT:
            xmlOutput = true;
            break;
        case OPT_OS_NAME:
            // This and the four overrides after it go to Opsys and not to this object, so they
            // hold for the whole process.
            Opsys::override_name = arg;
            break;
        case OPT_OS_VENDOR:
            Opsys::override_vendor = arg;
            break;
        case OPT_OS_VERSION:
            Opsys::override_version = arg;
            break;
        case OPT_OS_ARCH:
            Opsys::override_arch = arg;
            break;
        case OPT_OS_ENVIRONMENT:
            Opsys::override_environment = arg;
            break;
        case OPT_INSTALL_SYSTEM_ONLY:
            installSystemOnly = true;
            break;
        case OPT_ALLOW_KERNEL:
            allowKernelInstall = true;
            break;
        case OPT_DISABLE_MAJOR:
            disableMajorUpdates = true;
            break;
        case OPT_UPGRADE_SYSTEM:
            upgradeSystemPackages = true;
            break;
        case OPT_EXISTING_PORTS:
            useExistingPorts = true;
            break;
        case OPT_NO_CVSUP:
        case OPT_SUPFILE:
            // The value of --supfile-or-url is still consumed, since the table marks it as
            // required; otherwise it would be left over and refused after the loop.
            warnDeprecated(name);
            break;
        case OPT_CVSUP_HOST:
            cvsupHost = arg;
            break;
        case OPT_WEB_INTERFACE:
            setWorkMode(name, WM_WEB_UI);
            break;
        case OPT_SSL_CERT:
            sslCert = arg;
            break;
        case OPT_WITHOUT_SSL:
            withoutSsl = true;
            break;
        case OPT_CONSOLE_INTERFACE:
            setWorkMode(name, WM_TEXT_UI);
            break;
        case OPT_DISABLE_BROWSER:
            openBrowser = false;
            break;
        case OPT_WITH_SSL:
            // Takes back an earlier --without-ssl; of the two options the later one wins.
            withoutSsl = false;
            break;
        case OPT_SERVICE_MODE:
            // The started copy of service mode finds its secret set and runs
            // as the web interface its other options ask for.
            if (!getEnv("WEB_SECRET").empty())
                Log::stream(2, true) << "DEBUG: ignore option --service-mode because environment "
                                        "variable WEB_SECRET is already set.";
            else
                setWorkMode(name, WM_SERVICE);
            // Stands outside the choice above, so the start page is set whether or not the work
            // mode was. "update" becomes "update_components"; another value, or none, leaves the
            // page alone without an error.
            if (arg == "update" || arg == "components") {
                webDefaultPage = arg == "update" ? "update_components" : "components";
                setEnv("QM_WEB_UI_DEFAULT_PAGE_OVERRIDE", webDefaultPage);
            }
            break;
        case OPT_REINSTALL_PATCH:
            reinstallPatch = true;
            break;
        case OPT_SKIP_PATCH:
            skipPatch = true;
            break;
        case OPT_RETRY_COUNT:
            // The parser writes the field only when it accepts the text, so a refused count never
            // reaches downloadRetryCount.
            if (!parseRetryCountValue(arg, downloadRetryCount))
                throw userError() << text("err_retry_arg");
            break;
        case OPT_SKIP_GPG:
            skipGpgCheck = true;
            break;
        case OPT_NO_CLEAR:
            noClearScreen = true;
            break;
        case OPT_TRUNCATE_LOG:
            truncateLog = true;
            break;
        case OPT_SEPARATE_LOGS:
            separateLogs = true;
            break;
        case OPT_NO_DAEMON:
            noDaemon = true;
            break;
        case OPT_NOTIFY_EMAIL:
            notifyEmail = arg;
            break;
        case OPT_SKIP_CHECK:
            skipComponentsCheck = true;
            break;
        case OPT_VERSION:
            setWorkMode(name, WM_VERSION);
            break;
        case OPT_BINARY_VERSION:
            setWorkMode(name, WM_BINARY_VERSION);
            break;
        case OPT_INTERACTION_MODE:
            setUserInteractionMode(name, arg);
            break;
        case OPT_SKIP_CLEANUP:
            skipCleanup = true;
            break;
        case OPT_DISABLE_SELF_UPGRADE:
            selfUpgrade = false;
            break;
        case OPT_USAGE:
        case OPT_HELP:
            setWorkMode(name, WM_HELP);
            break;
        case OPT_DEBUG:
            debug = true;
            break;
        case OPT_NO_SPACE_CHECK:
            checkDiskSpace = false;
            break;
        case OPT_ENABLE_FEEDBACK:
            setCommand(name, CMD_ENABLE_FEEDBACK);
            break;
        case OPT_DISABLE_FEEDBACK:
            setCommand(name, CMD_DISABLE_FEEDBACK);
            break;
        case OPT_BRANCH:
        case OPT_TIER:
            setTiers(arg);
            break;
        case OPT_SKIP_BRANCH_FILTER:
        case OPT_ALL_VERSIONS:
            setTiers("");
            break;
        case OPT_FEEDBACK_PRODUCT:
            setCommand(name, CMD_SET_FEEDBACK_PRODUCT);
            feedbackProduct = arg;
            break;
        case OPT_FEEDBACK_GROUP:
            setCommand(name, CMD_SET_FEEDBACK_GROUP);
            feedbackGroupId = arg;
            break;
        case OPT_SHOW_HIDDEN:
            showHiddenComponents = true;
            break;
        case OPT_EXT_CATALOG_URL:
            extCatalogUrl = arg;
            break;
        }
    }
    // By now getopt has moved the non-options behind the options, and words after "--" end up
    // there too. The names must therefore come from args, the reordered vector; argv at the same
    // index may hold something else.
    if (optind < argc) {
        error e;
        e << text("err_unkn_arg");
        for (int i = optind; i < argc; ++i)
            e << args[i] << "\n";
        throw e;
    }
}
