/*
 * Takes the program from its raw arguments to an exit code. runMain wraps run, which registers
 * secrets with the log, refuses a caller other than root, reads the options, serves one-shot
 * modes, checks for another run and may move to the background. runLocked then takes the installer
 * lock and carries out the flow for the chosen work mode. Planned exits travel up as SystemExit
 * exceptions, so broader handlers on the way must let them pass. Failures of a flow become a
 * printed status and an error exit in reportFlowFailure.
 */
#include "driver/Run.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <typeinfo>

#include "catalog/BuildManager.h"
#include "fetch/Downloader.h"
#include "fetch/SourceUrl.h"
#include "fetch/http_error.h"
#include "fetch/tinybind.h"
#include "common/CommandOutput.h"
#include "common/Constants.h"
#include "common/Environment.h"
#include "common/Interruption.h"
#include "common/Lock.h"
#include "common/Log.h"
#include "common/Progress.h"
#include "common/error.h"
#include "components/BuildInfFile.h"
#include "components/ParamManager.h"
#include "driver/CommandLine.h"
#include "driver/ExitRoutines.h"
#include "driver/Flows.h"
#include "driver/InstallSteps.h"
#include "driver/LogSetup.h"
#include "driver/OneShotModes.h"
#include "driver/Options.h"
#include "driver/ProxyEnvironment.h"
#include "messages/Text.h"
#include "packages/PkgManager.h"
#include "common/ErrorReportLog.h"
#include "updates/ExtCatalogFeed.h"
#include "updates/ExtCatalogInstaller.h"
#include "reports/ReportError.h"
#include "reports/Reporter.h"
#include "webui/SelfSignedCertificate.h"
#include "reports/VersionBanner.h"
#include "updates/SelfUpgrade.h"
#include "webui/WebUiTransport.h"

namespace driver {

namespace {

// Everything after the fourth comma outside double quotes: the password
// field of an --add-source text.
std::string maskAddSourcePassword(const std::string& value)
{
    // Scans the raw text instead of splitting it, so a list with wrong fields can be masked too.
    // T,1,URL,u,pw is cut after the fourth comma, before pw; a text with fewer commas comes back
    // unchanged.
    int commas = 0;
    bool quoted = false;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        // Skips the escaped character, so that \" inside quotes does not end them and upset the
        // comma count.
        if (quoted && c == '\\' && i + 1 < value.size()) {
            ++i;
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted && ++commas == 4)
            return value.substr(0, i + 1) + PASSWORD_MASK;
    }
    return value;
}

std::string maskForLog(const std::vector<std::string>& args)
{
    return bannerArguments(args);
}

[[noreturn]] void refuseNonRoot()
{
    Log::stream(0, true) << text("err_not_root");
    // The exit routine reads the options; with XML output the caller needs
    // the status document to see the refusal.
    try {
        Options::instance();
    } catch (error&) {
    }
    if (xmlOutput)
        printStatus(Reporter::STATUS_ERROR, text("err_not_root"), "user");
    exitWithError();
}

[[noreturn]] void reportAndExit(const error& e, const std::string& errorClass)
{
    // Flag 0 suppresses just the log line; the status is printed either way.
    if (!e.flags.count(0))
        Log::stream(1, true) << "Error: " << e.getReport();
    printStatus(Reporter::STATUS_ERROR, e.getReport(), errorClass);
    exitWithError();
}

void refuseWhenAnotherRuns(const Options& options)
{
    // Gets its value only in the try. The handler does not return, so the test below never reads
    // it unset.
    int holder;
    try {
        holder = Lock::is_locked(0);
    } catch (error& e) {
        e.classify(ERR_SYSTEM, 1, 1, 2) << text("err_chk_exclusive");
        reportAndExit(e, "");
    }
    if (!holder)
        return;
    // A release listing gets an error status where the other commands get the busy one.
    if (options.command == Options::CMD_SHOW_RELEASES)
        printStatus(Reporter::STATUS_ERROR, "Installer is busy.");
    else
        printStatus(Reporter::STATUS_BUSY, text("status_locked_by_another"));
    exitWithError();
}

// With XML output an installation goes on in the background; the caller
// only learns that it started.
void startInBackgroundWhenAsked(const Options& options)
{
    if (options.noDaemon || options.command != Options::CMD_INSTALL || !xmlOutput)
        return;
    printStatus(Reporter::STATUS_OK, "Installation started");
    // daemon ends the calling process and points standard output at /dev/null, so text still
    // buffered here would never reach the caller.
    std::cout.flush();
    Log::stream(2, true) << "Installer was successfully started. The packages are being installed "
                            "in the background mode.";
    if (::daemon(0, 0) != 0) {
        Log::stream(2, true) << "Warning: can't go to the background (" << std::strerror(errno)
                             << "), the installation goes on in the foreground";
        return;
    }
    // Else the system may kill the installation together with the group
    // of the service it was started from.
    detachFromCgroups(CGROUP_ROOT);
}

// A status query after the run must see that it ended, and how.
void markEnd(const SystemExit& e, Progress& progress)
{
    if (e.success)
        progress.finish();
    else
        progress.fail("");
}

std::string runCommandLineFlow(Progress& progress)
{
    try {
        return work_command_line();
    } catch (SystemExit& e) {
        // A requested exit settles the progress but sends no error report, unlike the handlers for
        // real errors below.
        markEnd(e, progress);
        throw;
    } catch (error& e) {
        sendErrorReport(e);
        progress.fail(e.getReport());
        throw;
    } catch (...) {
        progress.fail("An unknown internal error has occurred.");
        throw;
    }
}

// What a flow that ended well still warns of (empty: nothing).
std::string runFlow(int workMode, Progress& progress)
{
    std::string warning;
    switch (workMode) {
    case Options::WM_TEXT_UI:
        try {
            work_interactive();
        } catch (SystemExit& e) {
            markEnd(e, progress);
            throw;
        }
        progress.finish();
        break;
    case Options::WM_COMMAND_LINE:
        warning = runCommandLineFlow(progress);
        progress.finish();
        break;
    case Options::WM_WEB_UI:
        try {
            // Two levels are needed: exitWithSuccess raises SystemExit from within the inner
            // handler, and only an outer try can catch that to settle the progress.
            try {
                warning = web_ui();
            } catch (WebUiTransport::timeout&) {
                Log::stream(0, true) << text("webinterface_exit_by_timeout");
                exitWithSuccess();
            }
        } catch (SystemExit& e) {
            if (e.success)
                progress.finishUnlessFailed();
            else
                progress.fail("");
            throw;
        }
        progress.finishUnlessFailed();
        break;
    case Options::WM_MIRROR:
        Log::stream(0, true) << text("mirroring_mode_is_deprecated");
        mirror();
        break;
    default:
        throw error(ERR_INTERNAL, 1, 1, 3) << text("err_undef_wmode");
    }
    return warning;
}

// The success status; the XML document carries a warning as the back
// end's answers do, in a `warning` element (the console had it already).
void printSuccess(const std::string& warning)
{
    if (!xmlOutput || warning.empty()) {
        printStatus(Reporter::STATUS_OK, "");
        return;
    }
    TiXmlElement element("warning");
    // The element takes over the text node and deletes it with itself, so the node must not be
    // deleted here.
    element.LinkEndChild(new TiXmlText(warning));
    Reporter(Reporter::STATUS_OK, "", "").writeXml(std::cout, &element);
}

// Steps with the installer lock held; every way out of the flow releases
// the lock before a handler reports.
[[noreturn]] void runLocked(const Options& options, time_t start)
{
    try {
        std::string warning;
        {
            // Declared before progress, so it is released after progress is destroyed. The block
            // ends before printSuccess, so the lock is free by the time the caller reads the
            // result.
            Lock lock(0, false);
            setupLogFile(start);
            setProxyEnvironment(options.proxy);
            Progress progress;
            installSignalHandlers();
            warning = runFlow(options.workMode, progress);
        }
        printSuccess(warning);
        exitWithSuccess();
    } catch (SystemExit&) {
        throw;
    } catch (...) {
        reportFlowFailure();
    }
}

}  // namespace

void reportFlowFailure()
{
    // Works only when called from a catch block: the bare throw raises the current exception again
    // to sort it by type, and with none active the program would terminate. The first matching
    // handler wins, so std::exception and the catch-all have to stay last.
    try {
        throw;
    } catch (SystemExit&) {
        throw;
    } catch (error& e) {
        markMakersFault(e);
        reportAndExit(e, e.className());
    } catch (tinybind::err& e) {
        Log::stream(1, true) << "An error occurred while parsing XML data: " << e.message;
        printStatus(Reporter::STATUS_ERROR, e.message);
        exitWithError();
    } catch (PkgManager::unhappy&) {
        printStatus(Reporter::STATUS_ERROR, "Unexpected 'unhappy' exception caught");
        exitWithError();
    } catch (SelfUpgrade::NeedSelfUpgrade&) {
        printStatus(Reporter::STATUS_ERROR, "Unexpected 'NeedSelfUpgrade' exception caught");
        exitWithError();
    } catch (std::exception& e) {
        // The name is the implementation's own, for example St13runtime_error with GCC, not the
        // spelling in the source.
        std::string type = typeid(e).name();
        if (!type.empty() && type[0] == '*')
            type.erase(0, 1);
        std::string message = "Unexpected '" + type + "' caught: " + e.what();
        Log::stream(1, true) << message;
        printStatus(Reporter::STATUS_ERROR, message);
        exitWithError();
    } catch (...) {
        Log::stream(1, true) << "Unexpected exception caught";
        printStatus(Reporter::STATUS_ERROR, "Unexpected exception caught");
        exitWithError();
    }
}

// Sets supp to 3 on a 404 whose address begins with DEFAULT_UPDATE_SERVER; other errors stay as
// they are. reportFlowFailure calls it before the report is built.
void markMakersFault(error& e)
{
    const http_error* http = dynamic_cast<const http_error*>(&e);
    if (!http || http->status != 404)
        return;
    std::string server = DEFAULT_UPDATE_SERVER;
    if (http->url.compare(0, server.size(), server) == 0)
        e.supp = 3;
}

// Copies options into process-wide statics and installs the hooks through which other layers are
// called. It has to run before anything that uses them, so run calls it ahead of the one-shot
// modes and the flows.
void applyProcessSettings(const Options& options)
{
    Downloader::retryCount = options.downloadRetryCount;
    BuildInfFile::extCatalogUrlSetting = options.extCatalogUrl;
    BuildInfFile::feedLoader = &ExtCatalog::loadFeedFrom;
    // The catalog reads a build information file given as the source
    // through the component layer's reader.
    BuildManager::buildFileReader = &BuildInfFile::summarize;
    SelfUpgrade::allowed = options.selfUpgrade;
    ExtCatalogInstaller::registerFactory();
}

// Masks a copy in three passes: the password field of add-source values, then URL passwords in
// every argument, then whatever maskedCommandLine hides. scanArguments runs first, on the unmasked
// arguments, and tells by index whether an entry is a separate value or an option with its value
// attached.
std::string bannerArguments(const std::vector<std::string>& given)
{
    std::vector<std::string> args = given;
    std::vector<ArgumentUse> uses = scanArguments(args);
    static const int addSource = longOptionIndex("add-source");
    for (size_t i = 1; i < args.size(); ++i) {
        if (uses[i].option != addSource)
            continue;
        if (uses[i].kind == ArgumentUse::VALUE) {
            args[i] = maskAddSourcePassword(args[i]);
        } else if (uses[i].kind == ArgumentUse::OPTION_WITH_VALUE) {
            // In --add-source=T,1,URL,u,pw the "=" is at index 12, so eq is 13, where the value
            // begins. Without a "=", npos + 1 wraps to 0 and the whole argument is treated as the
            // value.
            size_t eq = args[i].find('=') + 1;
            args[i] = args[i].substr(0, eq) + maskAddSourcePassword(args[i].substr(eq));
        }
    }
    for (std::string& arg : args)
        arg = maskUrlPassword(arg, PASSWORD_MASK);
    std::string line = maskedCommandLine(args);
    // One blank after every argument, the last one included.
    return args.empty() ? line : line + " ";
}

std::string startBanner(time_t start, const std::vector<std::string>& args)
{
    ::tzset();
    struct tm local;
    ::localtime_r(&start, &local);
    // asctime_r needs at least 26 bytes and ends its text with a newline, which is why the
    // arguments start on a new line of the banner.
    char when[64];
    ::asctime_r(&local, when);
    std::string banner = "\n\n";
    banner += text("Quillomat");
    banner += std::string(" ") + PROGRAM_VERSION + " (built on " + PROGRAM_BUILD_DATE +
              " svn rev. " + PROGRAM_REVISION + ") started at ";
    banner += std::string("(timezone ") + ::tzname[0] + ") ";
    banner += when;
    banner += "Command line arguments: ";
    banner += bannerArguments(args);
    return banner;
}

void printStatus(int status, const std::string& message, const std::string& errorClass)
{
    Reporter(status, message, errorClass.c_str()).put(std::cout);
}

// The order matters. Passwords in the arguments are registered before the banner is logged, and
// the busy check comes before the move to the background, while the caller can still read the
// answer.
void run(int argc, char** argv)
{
    setEnv("QUILLOMAT_VERSION", PROGRAM_VERSION);
    // The command line is visible to the run's children (ps): what they
    // print must not bring a password into the log.
    for (int i = 1; i < argc; ++i)
        keepPasswordsOutOfLog(argv[i]);
    Options::saveProgramArguments(argc, argv);
    SelfUpgrade::programArguments.assign(argv, argv + argc);
    SelfUpgrade::restartArguments = withoutProxyPassword(SelfUpgrade::programArguments);
    SelfUpgrade::maskArguments = &maskForLog;
    Options::selfSignedCertificatePath = [] { return SelfSignedCertificate().getPath(); };
    time_t start = ::time(nullptr);
    printVersionBanner(PROGRAM_VERSION, PROGRAM_BUILD_DATE, PROGRAM_REVISION);
    setErrorReportCommandLine(maskedCommandLine(SelfUpgrade::programArguments) + " ");
    Log::stream(1, true) << startBanner(start, SelfUpgrade::programArguments) << "\n";
    ::umask(022);
    // Both ids must be 0, so a set-uid start by an ordinary user is refused too.
    if (::getuid() != 0 || ::geteuid() != 0)
        refuseNonRoot();

    Options* options = nullptr;
    try {
        options = &Options::instance();
        // The passwords from the options are registered before any later step can log them.
        keepPasswordsOutOfLog(options->source.str());
        for (const AdditionalSource& source : options->additionalSources) {
            keepPasswordsOutOfLog(source.url);
            Log::add_secret(source.password);
        }
        Log::add_secret(options->proxy.password);
        // Passes addresses, so both maps in the Options instance must stay in place while
        // ParamManager uses them.
        ParamManager::useOptionValues(&options->componentSettings, &options->savedComponentSettings);
        applyProcessSettings(*options);
        if (options->workMode == Options::WM_BINARY_VERSION)
            printBinaryVersion();
        setupLogFile(start);
        if (options->debug) {
            Log::stream(2, true)
                << "Debug mode is switched on: All output will be written to the log file.";
            Log::file_level = 3;
        }
        // A restart hands the password over in the environment, never on
        // the command line.
        SelfUpgrade::handoverPassword = options->proxy.password;
        if (options->selfUpgrade)
            SelfUpgrade::switchToCachedVersion();
        // Comes before the busy check, so one-shot modes are answered even while another run holds
        // the lock.
        serveOneShotMode(options->workMode);
        refuseWhenAnotherRuns(*options);
        startInBackgroundWhenAsked(*options);
    } catch (error& e) {
        reportAndExit(e, e.className());
    }
    runLocked(*options, start);
}

// The outermost net: SystemExit supplies the exit code, anything else is reported and gives 1. run
// itself always ends by an exception, since runLocked does not return.
int runMain(int argc, char** argv)
{
    try {
        run(argc, argv);
    } catch (SystemExit& e) {
        return e.code;
    } catch (...) {
        Log::stream(1, true) << "Internal error: unexpected exception caught";
        printStatus(Reporter::STATUS_ERROR, "Internal error: unexpected exception caught");
    }
    return 1;
}

}  // namespace driver
