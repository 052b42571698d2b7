// The web interface's request handlers: each checks the request against the
// session, then answers at once or leaves the work to the preparation steps
// of the next pass, whose results go into the same answer.
#include "catalog/BuildManager.h"
#include "fetch/DownloadUrl.h"
#include "fetch/FileFetcher.h"
#include "catalog/Release.h"
#include "fetch/tinybind.h"
#include "common/Environment.h"
#include "common/Interruption.h"
#include "common/Log.h"
#include "fetch/SourceUrl.h"
#include "common/TimeUtils.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "driver/Options.h"
#include "driver/ProxyEnvironment.h"
#include "driver/Run.h"
#include "driver/WebUiState.h"
#include "messages/Messages.h"
#include "messages/Text.h"
#include "reports/ComponentsExamine.h"
#include "reports/ReportError.h"
#include "updates/SelfUpgrade.h"

namespace driver {

namespace {

// Guards the requests that change the session's choices. Its callers ask it before they store
// anything, so a refused request leaves the stored choices as they were.
void refuseWhenJobExists(const WebUiState& state)
{
    if (state.jobExists())
        throw error(ERR_INTERNAL, 1, 1, 3) << "background installation task in progress";
}

// Raises an ordinary error, which handleRequest answers with its text. requirePage and requireJob
// below raise bad_page instead, which is answered with the name of the page the session is on.
void requireTree(const WebUiState& state)
{
    if (!state.work.components.get())
        throw error(ERR_INTERNAL, 1, 1, 3) << "releases not selected yet";
}

// Tests whether the session has reached the page, not whether it is the current one: with the list
// "releases, components, params", a request that belongs to "components" still passes.
void requirePage(const WebUiState& state, const char* page)
{
    if (!state.pages.contains(page))
        throw bad_page();
}

// The reference is good only while bg_installation_job keeps this job; getReleasesList lets go of
// it once the job has finished.
InstallationThread& requireJob(WebUiState& state)
{
    if (!state.jobExists())
        throw bad_page();
    return *state.bg_installation_job.get();
}

// The answer restarts the program; it is sent before the restart.
[[noreturn]] void restartUpgraded(WebUiState& state)
{
    state.protocol.sendStartSelfUpgrade();
    // The answer travels through the web-server child, so it has to go out, and get two seconds to
    // reach the browser, before that child is stopped.
    state.transport.sendAnswer(state.protocol.getAnswer());
    sleepSeconds(2);
    // The transport stops watching the child's end descriptor before the child is brought down, as
    // replaceWebServer does before it reaps one. Otherwise an intended end would look like a
    // crash.
    state.transport.watch(-1);
    stopWebServer(state.web_server_pid);
    // The new program carries on with the source, target, proxy and
    // releases chosen on the pages; the proxy password goes through the
    // environment, never the argument list.
    try {
        SelfUpgrade::restartWithState("webUI", state.current_source, state.current_target, Downloader::proxy,
                                      state.work.catalog);
    } catch (error&) {
        // The web server child is gone: no page is left to show the
        // failure, so the run ends with it.
        reportFlowFailure();
    }
}

// While a self-upgrade job exists every request is answered from it.
bool answeredBySelfUpgrade(WebUiState& state, const std::string& command)
{
    // Returning true tells dispatchRequest that the request is dealt with; the command itself is
    // then not carried out.
    SelfUpgradeJob* job = state.selfUpgradeJob.get();
    if (!job)
        return false;
    // Swallowed while an upgrade job exists: the locale stays as it is and the answer says nothing
    // about the upgrade.
    if (command == "set_locale")
        return true;
    // The acquire load comes before error_text and error_class are read, so what the job wrote
    // before it published its status is visible here. Any status other than 0 and 1 is answered as
    // a failure.
    switch (job->status.load(std::memory_order_acquire)) {
    case 0:
        state.protocol.sendPrepareSelfUpgrade();
        break;
    case 1:
        // Needs no break: restartUpgraded does not return, so control cannot run on into the
        // failure case.
        restartUpgraded(state);
    default:
        state.protocol.sendError(text("err_self_upgrade_failed") + job->error_text, job->error_class);
        break;
    }
    return true;
}

// Without a job this only sets releases_list_requested, and the preparation steps of the next pass
// put the list into the same answer. With a job still running the request is refused; with a
// finished one it first clears away the job and what it worked on, which makes room for another
// installation.
void getReleasesList(WebUiState& state)
{
    Log::stream(3, true) << "DEBUG: web_ui: get_releases_list command arrives.";
    // A recorded failure is raised only when the fetcher or the catalog is missing. With both in
    // hand the list can still be shown, so the failure does not block it.
    if (!state.work.fetcher.get() || !state.work.catalog.get())
        throwPendingError(state.pending);
    // Back on the releases, the operator chooses anew.
    if (state.pendingFromBuilds && !state.jobExists())
        state.clearPending();
    InstallationThread* job = state.bg_installation_job.get();
    if (!job) {
        state.releases_list_requested = true;
        return;
    }
    if (!job->finished.load(std::memory_order_acquire))
        throw bad_page();
    // Makes sure the outcome can be seen before it is thrown away. If no get_progress has met the
    // finished job yet, the first request here is refused and sets the mark, and the second one
    // cleans up. If progress() has already set the mark, the first request cleans up at once.
    if (!job->final_status_asked) {
        job->final_status_asked = true;
        throw bad_page();
    }
    Log::stream(3, true) << "DEBUG: web_ui: clean-up bg_installation_job and all objects.";
    state.pages.reset();
    state.preset_products.clear();
    // From here on the local job pointer must not be used. With the job gone, the requests guarded
    // by refuseWhenJobExists are accepted again.
    state.bg_installation_job = nullptr;
    // Passes true for withRepository, where setPreferences passes false: a finished installation
    // may have changed the installed packages, while new preferences have not.
    state.fullReset(true);
    state.force_reinstall_patches = state.examine_passed = state.patch_confirmed = false;
    state.releases_list_requested = true;
}

// The source of the run settings stays while it is in use, unless it is
// the official server.
bool sourceLocked(const WebUiState& state)
{
    // Example: the run settings name source A, which is not the official server. While A is
    // current it is locked, and setPreferences refuses B. If the settings name the official
    // server, a change to B is accepted, and B is not locked either, because it differs from the
    // run settings.
    const std::string source = state.current_source.str();
    return source == state.options.source.str() && source != DEFAULT_UPDATE_SERVER;
}

// Every chosen release installs its product afresh.
bool firstInstallation(const WebUiState& state)
{
    if (!state.work.catalog.get())
        return false;
    std::vector<std::string> ids = state.work.catalog->getSelectedReleaseIds();
    for (const std::string& id : ids) {
        std::shared_ptr<Release> release = state.work.catalog->findRelease(id);
        if (!release || release->getUpdateMode() != UM_INSTALL)
            return false;
    }
    // An empty selection gets through the loop without a mismatch, so it is ruled out here. A
    // selected id that the catalog cannot find also gives false.
    return !ids.empty();
}

void getPreferences(WebUiState& state)
{
    state.protocol.sendPreferences(state.current_source.str(), sourceLocked(state), state.current_target,
                                   Downloader::proxy, state.options.sourceOnCommandLine);
}

// Works in three stages: parse and check, take over what differs, then reset what was built on the
// old values. The refusals come in the first stage, so a refused request changes neither source,
// target nor proxy.
void setPreferences(WebUiState& state, TiXmlElement* request)
{
    refuseWhenJobExists(state);
    TiXmlElement* element = tinybind::getChild(tinybind::ElementHandle(request), "preferences").element;
    const Downloader::Proxy& proxy = Downloader::proxy;
    // Starts from the settings in force, so a field that parsePreferences leaves untouched
    // compares equal below and causes no reset.
    BackendProtocol::PreferencesRequest values;
    values.source = state.current_source.str();
    values.target = state.current_target;
    values.proxy_host = proxy.host;
    values.proxy_port = proxy.port;
    values.proxy_user = proxy.user;
    values.proxy_password = proxy.password;
    if (!state.protocol.parsePreferences(element, values))
        return;
    // The source may carry a password in its URL. Both passwords are made known to the log before
    // the values are used, so that later messages and errors do not show them.
    keepPasswordsOutOfLog(values.source);
    Log::add_secret(values.proxy_password);
    // An empty source means "no change", and so does an empty target below; neither can be cleared
    // from the page.
    bool sourceChanged = !values.source.empty() && values.source != state.current_source.str();
    if (sourceChanged && sourceLocked(state))
        throw error(ERR_USER, 1, 1, 1) << "The update source was given in the installer's settings "
                                          "(configuration file or command line) and cannot be changed here.";
    if (sourceChanged) {
        state.current_source = SourceUrl(values.source);
        setErrorReportSourceUrl(state.current_source.str());
    }
    // Only a real difference costs the catalog. Moving the proxy port from 3128 to 8080 is enough
    // to drop it, as it was read through the old proxy; sending the same values again keeps it.
    // The confirmations go with the catalog because they were given for its contents.
    bool reset = sourceChanged;
    if (!values.target.empty() && values.target != state.current_target) {
        state.current_target = values.target;
        reset = true;
    }
    if (values.proxy_host != proxy.host || values.proxy_port != proxy.port || values.proxy_user != proxy.user ||
        values.proxy_password != proxy.password)
        reset = true;
    if (reset) {
        state.fullReset(false);
        state.force_reinstall_patches = state.examine_passed = state.patch_confirmed = false;
    }
    Options::ProxySettings settings;
    settings.host = values.proxy_host;
    settings.port = values.proxy_port;
    settings.user = values.proxy_user;
    settings.password = values.proxy_password;
    // Runs without a difference too, as does the page reset after it: accepted preferences always
    // lead back to "releases". It has to follow the comparisons above, which read the live proxy
    // settings through a reference.
    setProxyEnvironment(settings);
    state.pages.reset();
}

// Replaces the operator's release selection with the one that selectInstalledReleases makes, then
// asks the next preparation pass for the component list.
void getComponentsForUpdate(WebUiState& state)
{
    throwPendingError(state.pending);
    if (state.jobExists())
        throw bad_page();
    if (!state.work.catalog.get())
        throw error(ERR_INTERNAL, 1, 1, 3) << "releases not selected yet";
    std::vector<std::string> before = state.work.catalog->getSelectedReleaseIds();
    state.work.catalog->unselectAllReleases();
    selectInstalledReleases(state.work.catalog.get());
    // Compares the ids in order. With {A, B} before and after, the component state and the
    // confirmations survive a repeated request; with {A, B} before and {A} after, they are
    // dropped.
    if (state.work.catalog->getSelectedReleaseIds() != before) {
        state.componentStateReset();
        state.force_reinstall_patches = state.examine_passed = state.patch_confirmed = false;
    }
    state.components_list_requested = true;
}

// Only stores the selection; applying it is left to the preparation steps.
void componentSelection(WebUiState& state, TiXmlElement* request)
{
    refuseWhenJobExists(state);
    if (!state.pages.contains("components") && !state.pages.contains("params"))
        throw bad_page();
    Log::stream(3, true) << "DEBUG: web_ui: component_select = wur.parseComponentSelection(root)  - before";
    state.pending_component_selections = BackendProtocol::parseComponentSelection(request);
    Log::stream(3, true) << "DEBUG: web_ui: component_select = wur.parseComponentSelection(root)  - after";
    if (BackendProtocol::parseConfirmReinstallOldPatch(request, state.force_reinstall_patches))
        state.patch_confirmed = true;
    // Going back needs the reset, because setCurrent skips a name already in the list. From
    // "releases, components, params" the reset leaves "releases", and setCurrent then makes
    // "components" the last and so the current page. Without the reset "params" would stay
    // current.
    if (state.pages.contains("params")) {
        state.pages.reset();
        state.pages.setCurrent("components");
    }
}

void progress(WebUiState& state, bool delta)
{
    Log::stream(3, true) << "DEBUG: web_ui: begin of 'get_progress' command processing.";
    InstallationThread& job = requireJob(state);
    // Read before the console text. If the job ends between the two reads, this answer still says
    // "not finished" and the next one tells the end; read the other way round, the last output
    // could be missed.
    bool finished = job.finished.load(std::memory_order_acquire);
    std::string console = delta ? escapeForScript(job.console.get_new_text()) : nl2br(job.console.get_text());
    // The end is announced only with an answer that has next to no console text, two characters or
    // fewer. A finished job whose delta still holds 500 characters is reported as going on, and
    // the following, empty delta reports the end.
    state.protocol.sendProgress(console, finished && console.size() <= 2, job.succeeded.load(),
                                state.work.catalog.get() ? &state.work.catalog->getReleases() : nullptr,
                                &job.actionNames);
    Log::stream(3, true) << "DEBUG: web_ui: bg_installation_job: finished = " << finished;
    if (finished) {
        resetTermination();
        // The browser has now met the finished job, so getReleasesList may clear it away at the
        // first request.
        job.final_status_asked = true;
        Log::stream(3, true) << "DEBUG: web_ui: bg_installation_job->final_status_asked = true in get_progress.";
    }
    Log::stream(3, true) << "DEBUG: web_ui: end of 'get_progress' command processing.";
}

void productIcon(WebUiState& state, TiXmlElement* request)
{
    if (!state.work.catalog.get())
        throw INTERNAL_ERROR() << "No catalog for the product icon";
    BackendProtocol::ProductIconRequest icon = BackendProtocol::parseProductIconRequest(request);
    std::shared_ptr<Product> product = state.work.catalog->getProduct(icon.product_id);
    if (!product)
        throw error(ERR_USER, 1, 1, 1) << "The catalog has no product '" << icon.product_id << "'.";
    const std::string& url = icon.enabled ? product->active_icon : product->disabled_icon;
    if (url.empty())
        throw error(ERR_INTERNAL, 1, 1, 1) << "A URL for a product icon is not defined.";
    // The icon is fetched while the request waits. The temporary DownloadUrl lives until the end
    // of this statement, so its data stays valid throughout the call.
    state.protocol.sendData(DownloadUrl(url).data);
}

// Asks the job to stop and waits for it inside the request, so no other request is served
// meanwhile. If the job ends in time, the answer carries no error.
void cancel(WebUiState& state)
{
    InstallationThread& job = requireJob(state);
    recordTerminationSignal(0);
    for (int pause = 0;; ++pause) {
        if (job.finished.load(std::memory_order_acquire))
            return;
        // The job is looked at 21 times with 20 sleeps of one second between, so the wait lasts
        // about 20 seconds. After that the operator is told that the job has not ended yet; the
        // request to stop stands.
        if (pause == 20)
            break;
        // A stop signal is answered at once; the loop then ends the job.
        checkStopSignal();
        sleepSeconds(1);
    }
    state.protocol.sendError(text("not_canceled_yet"), "user");
}

// Goes further than the clean-up in getReleasesList: the selections and parameters still waiting
// to be applied are dropped too. The source, target and proxy stay as chosen.
void clear(WebUiState& state)
{
    if (state.jobExists())
        throw bad_page();
    state.fullReset(true);
    state.pending_product_selections.clear();
    state.pending_component_selections.clear();
    state.last_shown_selections.clear();
    state.pending_component_params.clear();
    state.pages.reset();
    state.preset_products.clear();
    state.force_reinstall_patches = state.examine_passed = state.patch_confirmed = false;
    state.components_list_requested = false;
}

}  // namespace

// Each branch either fills the answer or stores what the preparation steps will work on. Failures
// are thrown, and handleRequest turns them into the answer.
void dispatchRequest(WebUiState& state, TiXmlElement* request, const std::string& command)
{
    // Comes before the self-upgrade check, so the session id is set even when the upgrade job
    // answers the request.
    if (command == "get_releases_list") {
        TiXmlElement* element = request->FirstChildElement("command");
        setEnv("QM_WEB_UI_SESSION_ID", tinybind::getAttributeOrEmpty(element, "session_id"));
    }
    if (answeredBySelfUpgrade(state, command))
        return;
    // The wish for a component list holds for one request only. A get_progress that follows
    // get_components_for_update must not bring the list again.
    state.components_list_requested = false;

    // Adds nothing of its own; the pass still runs the preparation steps and sends the answer.
    if (command == "ping") {
    } else if (command == "get_current_page") {
        state.protocol.sendCurrentPage(state.pages.current(), state.jobRunning());
    } else if (command == "set_locale") {
        refuseWhenJobExists(state);
        std::string locale = BackendProtocol::parseSetLocale(request);
        Log::stream(3, true) << "DEBUG: web_ui: set locale command. Try to set new locale: " << locale;
        Messages().setLocale(locale);
    } else if (command == "get_releases_list") {
        getReleasesList(state);
    } else if (command == "get_preferences") {
        getPreferences(state);
    } else if (command == "set_preferences") {
        setPreferences(state, request);
    } else if (command == "product_selection") {
        refuseWhenJobExists(state);
        // An error that came from the builds must not block the selection that may cure it, so it
        // is cleared. Other pending errors are still raised by the next statement.
        if (state.pendingFromBuilds)
            state.clearPending();
        throwPendingError(state.pending);
        state.pending_product_selections = BackendProtocol::parseProductSelection(request);
        state.pages.reset();
    } else if (command == "get_components_list") {
        throwPendingError(state.pending);
        requireTree(state);
        // With a job in place the list is only shown, and the session stays on the job's page.
        // Otherwise the pages are cut back to "releases, components", which drops later ones such
        // as "examine".
        if (!state.jobExists()) {
            state.pages.reset();
            state.pages.setCurrent("components");
        }
        state.protocol.sendComponents(state.work.components.get(), state.preset_products);
    } else if (command == "get_components_for_update") {
        getComponentsForUpdate(state);
    } else if (command == "component_selection") {
        componentSelection(state, request);
    } else if (command == "get_pre_examine") {
        throwPendingError(state.pending);
        requireTree(state);
        requirePage(state, "examine");
        if (!state.work.examination.get())
            throw INTERNAL_ERROR() << "No examination to show";
        state.protocol.sendExamineResults(*state.work.examination.get(), firstInstallation(state));
    } else if (command == "set_pre_examine") {
        throwPendingError(state.pending);
        requireTree(state);
        requirePage(state, "examine");
        if (!state.work.examination.get())
            throw INTERNAL_ERROR() << "No examination to decide on";
        // parseExamine is given the same firstInstallation() value that get_pre_examine sent with
        // the results, so the decision is judged on the terms it was shown under.
        state.examine_passed =
            state.protocol.parseExamine(request, *state.work.examination.get(), firstInstallation(state));
    } else if (command == "get_components_settings") {
        throwPendingError(state.pending);
        requireTree(state);
        if (!state.jobExists()) {
            // Builds "releases, components, params" afresh. "params" must be in the list for
            // set_component_params to be accepted.
            state.pages.reset();
            state.pages.setCurrent("components");
            state.pages.setCurrent("params");
        }
        state.protocol.sendComponentParams(state.work.settings.get());
    } else if (command == "set_component_params") {
        refuseWhenJobExists(state);
        requirePage(state, "params");
        state.pending_component_params = BackendProtocol::parseComponentParams(request);
    } else if (command == "get_progress" || command == "get_progress_delta") {
        progress(state, command == "get_progress_delta");
    } else if (command == "get_log") {
        InstallationThread& job = requireJob(state);
        state.protocol.sendLog(job.console.get_log(BackendProtocol::parseLogRequest(request)));
    } else if (command == "get_product_icon") {
        productIcon(state, request);
    } else if (command == "cancel") {
        cancel(state);
    } else if (command == "clear") {
        clear(state);
    } else if (command == "exit") {
        // Only a running job prevents the exit; a finished one does not. serve() then skips the
        // preparation steps, sends this answer, waits a second and ends the loop.
        if (state.jobRunning())
            throw error(ERR_USER, 1, 1, 1) << "Unable to exit now. Background job is active";
        state.exitRequested = true;
    } else if (command == "another_command") {
        throw error(ERR_INTERNAL, 1, 1, 3) << "not implemented yet";
    } else {
        throw error(ERR_INTERNAL, 1, 1, 3) << "Unknown command '" << command << "'";
    }
}

}  // namespace driver
