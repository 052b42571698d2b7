// The flow of the work mode "web interface": the back end that the web-server
// child asks over its socket. Every pass runs the preparation steps, sends
// the answer to the previous request, then waits for the next one.
#include "catalog/BuildManager.h"
#include "fetch/FileFetcher.h"
#include "components/SourceManager.h"
#include "fetch/tinybind.h"
#include "common/Interruption.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/TimeUtils.h"
#include "common/error.h"
#include "messages/Text.h"
#include "components/ComponentManager.h"
#include "components/ParamManager.h"
#include "driver/Flows.h"
#include "driver/InstallSteps.h"
#include "driver/InstallationThread.h"
#include "driver/Options.h"
#include "driver/WebUiState.h"
#include "install/Installer.h"
#include "packages/Repository.h"
#include "reports/ComponentsExamine.h"
#include "reports/ReportError.h"
#include "reports/Reporter.h"
#include "updates/MicroUpdateManager.h"

#include <algorithm>
#include <chrono>
#include <iostream>

namespace driver {

namespace {

WebInterfaceAddress addressOf(const Options& options)
{
    WebInterfaceAddress address;
    address.certificatePath = options.withoutSsl ? std::string() : options.sslCert;
    address.browserAllowed = options.openBrowser;
    address.xmlOutput = xmlOutput;
    return address;
}

}  // namespace

void PageList::reset()
{
    pages.assign(1, "releases");
    Log::stream(3, true) << "web_ui: pages: reset";
}

void PageList::setCurrent(const std::string& name)
{
    bool present = contains(name);
    if (!present)
        pages.push_back(name);
    Log::stream(3, true) << "web_ui: pages: set current: " << name << (present ? " skipped (" : " (")
                         << joined(pages, ", ") << ")";
}

bool PageList::contains(const std::string& name) const
{
    for (const std::string& page : pages)
        if (page == name)
            return true;
    return false;
}

std::string PageList::current() const
{
    return pages.empty() ? std::string() : pages.back();
}

WebUiState::WebUiState(const WebUiPlaces& places)
    : options(Options::instance()),
      system(Opsys::current()),
      protocol(DEFAULT_UPDATE_SERVER),
      transport(WebUiTransport::MODE_SERVER, places.socketPath),
      current_source(Options::instance().source),
      current_target(Options::instance().targetDir),
      page_override(Options::instance().webDefaultPage)
{
    protocol.releaseFiltering = !options.tiers.empty();
    handDownSettings(options);
    startWebInterface(web_server_pid, addressOf(options));
    transport.watch(web_server_pid.endFd);
    setErrorReportSourceUrl(current_source.str());
}

WebUiState::~WebUiState()
{
    // However the loop ended, a job still running is stopped before its
    // thread is joined with the installer lock held.
    try {
        if (jobRunning())
            bg_installation_job->stop(false);
    } catch (...) {
    }
}

bool WebUiState::jobRunning() const
{
    return bg_installation_job.get() && !bg_installation_job->finished.load(std::memory_order_acquire);
}

void WebUiState::componentStateReset()
{
    std::string warning = work.releaseBuilds(true);
    if (!warning.empty())
        protocol.addWarning(warning);
}

void WebUiState::fullReset(bool withRepository)
{
    std::string warning = work.releaseCatalog(withRepository);
    if (!warning.empty())
        protocol.addWarning(warning);
}

void WebUiState::recordPending(const std::string& text)
{
    pendingFromBuilds = false;
    pending.pages = pages.list();
    pending.text = text;
}

void WebUiState::clearPending()
{
    pendingFromBuilds = false;
    pending.pages.assign(1, "releases");
    pending.text.clear();
}

void WebUiState::answerError(const std::string& text, const std::string& className)
{
    if (protocol.hasAnswer())
        protocol.sendError(text, className);
}

namespace {

// One request: parsed, dispatched, its failure turned into the answer.
void handleRequest(WebUiState& state, const std::string& text)
{
    Log::stream(3, true) << "DEBUG: web_ui: command arrives:\n" << maskedForLog(text);
    Log::stream(3, true) << "  =======";
    try {
        TiXmlDocument document;
        TiXmlElement* root = parseRequest(document, text);
        TiXmlElement* command = tinybind::getChild(tinybind::ElementHandle(root), "command").element;
        dispatchRequest(state, root, tinybind::getAttributeOrEmpty(command, "value"));
    } catch (bad_page&) {
        state.protocol.sendBadPage(state.pages.current());
    } catch (tinybind::err& e) {
        state.protocol.sendError(e.message, "user");
    } catch (error& e) {
        state.protocol.sendError(e.getText(), e.className());
    }
}

// A child that served this long is followed by the next at once; children
// that end sooner wait before each start twice as long as the last did, up
// to the longest pause.
constexpr std::chrono::seconds SERVED_A_WHILE(60);
constexpr int FIRST_RESTART_PAUSE = 2;
constexpr int LONGEST_RESTART_PAUSE = 60;

int nextRestartPause(int pause, std::chrono::steady_clock::duration served)
{
    if (served >= SERVED_A_WHILE)
        return 0;
    return pause == 0 ? FIRST_RESTART_PAUSE : std::min(2 * pause, LONGEST_RESTART_PAUSE);
}

// The interface ends without a web-server child, saying why once. A job
// that ran has the last word: its result is the run's, and its exit code.
std::string endWithoutWebServer(WebUiState& state, const std::string& why)
{
    std::string message = formatText("web_server_restart_failed", {why});
    const InstallationThread* job = state.bg_installation_job.get();
    if (!job)
        throw error(ERR_SYSTEM, 2, 1, 2) << message;
    if (job->failed) {
        error e = *job->failed;
        // Logged by the job; the report tells it again, with the reason the
        // interface ended.
        e.newline() << message;
        e.flags.erase(0);
        throw e;
    }
    Log::stream(1, true) << "WARNING: " << message;
    if (!xmlOutput)
        Reporter(Reporter::STATUS_OK, message, "").put(std::cout);
    return message;
}

// Waits the pause, a job going on meanwhile; false when asked to end with
// the job and it has ended.
bool pauseFor(WebUiState& state, int seconds, bool endWithJob)
{
    for (int waited = 0; waited < seconds * 10; ++waited) {
        checkStopSignal();
        if (endWithJob && !state.jobRunning())
            return false;
        sleepMillis(100);
    }
    checkStopSignal();
    return !endWithJob || state.jobRunning();
}

// The web-server child ended by itself (killed, crashed): a new one serves
// the pages, after a pause that grows while children keep ending soon. One
// that cannot be started ends the interface, but only once no job runs: a
// job under way finishes first, and the starts go on meanwhile. Empty when
// a child serves again, else what the interface ended with.
std::string replaceWebServer(WebUiState& state)
{
    state.transport.watch(-1);
    pid_t pid = state.web_server_pid.pid;
    std::string how = reapWebServer(state.web_server_pid);
    state.restartPause =
        nextRestartPause(state.restartPause, std::chrono::steady_clock::now() - state.webServerStarted);
    Log::stream(1, true) << "WARNING: the web server (PID " << pid << ") ended (" << how << "); starting a new one"
                         << (state.restartPause ? " in " + std::to_string(state.restartPause) + " s" : "");
    pauseFor(state, state.restartPause, false);
    for (;;) {
        try {
            startWebServer(state.web_server_pid, addressOf(state.options));
            break;
        } catch (error& e) {
            std::string why = e.getText();
            while (!why.empty() && why.back() == '\n')
                why.pop_back();
            if (!state.jobRunning())
                return endWithoutWebServer(state, why);
            state.restartPause = std::max(FIRST_RESTART_PAUSE, std::min(2 * state.restartPause, LONGEST_RESTART_PAUSE));
            Log::stream(1, true) << "WARNING: " << why << "; the installation goes on, the next start in "
                                 << state.restartPause << " s";
            if (!pauseFor(state, state.restartPause, true))
                return endWithoutWebServer(state, why);
        }
    }
    state.webServerStarted = std::chrono::steady_clock::now();
    state.transport.watch(state.web_server_pid.endFd);
    return std::string();
}

// What the interface ended with (empty: nothing to tell).
std::string serve(WebUiState& state)
{
    for (;;) {
        checkStopSignal();
        if (!state.exitRequested)
            runPreparationSteps(state);
        // A step takes an interruption for a failure of its own and goes
        // on; the program must end all the same.
        checkStopSignal();
        if (state.protocol.hasAnswer())
            state.transport.sendAnswer(state.protocol.getAnswer());
        if (state.exitRequested) {
            sleepSeconds(1);
            return std::string();
        }
        state.protocol.newAnswer();
        try {
            while (!state.transport.waitRequest()) {
                std::string ended = replaceWebServer(state);
                if (!ended.empty())
                    return ended;
            }
        } catch (WebUiTransport::timeout&) {
            state.components_list_requested = false;
            if (!state.jobRunning())
                throw;
            continue;
        }
        handleRequest(state, state.transport.getRequest());
    }
}

}  // namespace

std::string web_ui()
{
    WebUiState state;
    try {
        return serve(state);
    } catch (error&) {
        // A signal: the job stops as a command-line run would, its
        // children and its rollback, before the program ends. An
        // interruption the job raised itself (a cancel) is under way.
        if (state.jobRunning())
            state.bg_installation_job->stop(raisedByThisThread());
        throw;
    }
}

}  // namespace driver
