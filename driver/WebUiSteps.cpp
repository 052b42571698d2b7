// The web interface's preparation steps: the work the requests only asked
// for, run at the top of every pass before the answer goes out.
#include <algorithm>
#include <limits>
#include <sstream>

#include "catalog/BuildManager.h"
#include "fetch/FileFetcher.h"
#include "catalog/Release.h"
#include "catalog/ReleasesCompatibilityChecker.h"
#include "components/SourceManager.h"
#include "common/HostUtils.h"
#include "common/Interruption.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "components/BuildLoader.h"
#include "components/ComponentManager.h"
#include "components/ComponentsChangeset.h"
#include "components/LazyAddonProcessor.h"
#include "components/ParamManager.h"
#include "components/QmComponent.h"
#include "driver/ConfiguratorChoice.h"
#include "driver/FlowHelpers.h"
#include "driver/InstallSteps.h"
#include "driver/Options.h"
#include "driver/WebUiState.h"
#include "install/BuildActions.h"
#include "install/Installer.h"
#include "install/SystemSpecificConfigurator.h"
#include "messages/Text.h"
#include "packages/Repository.h"
#include "reports/ComponentsExamine.h"
#include "common/ErrorReportLog.h"
#include "reports/ReportError.h"
#include "updates/MicroUpdateManager.h"
#include "updates/SelfUpgrade.h"

namespace driver {

namespace {

// Writes to the log and nothing else. The page learns of a failure only through recordPending() or
// answerError(), which the callers add as their step needs.
void logFailure(const error& e)
{
    Log::stream(0, true) << "Error: " << e.getText();
}

// Logs, keeps and answers a failure of a step.
void failStep(WebUiState& state, const error& e)
{
    logFailure(e);
    state.recordPending(e.getText());
    state.answerError(e.getText(), e.className());
}

// Walks the settings with a visitor that gathers the ids of the confidential ones, then hands the
// set over in one call. The set is built anew each time the settings are loaded, so ids from an
// earlier choice of components are not carried along.
void collectSecretSettingIds(WebUiState& state)
{
    std::set<std::string> ids;
    class Collector : public ParamManager::Visitor {
    public:
        explicit Collector(std::set<std::string>& ids) : ids(ids) {}
        void visitParam(const ParamPtr& setting) override
        {
            if (setting->isConfidential())
                ids.insert(setting->getId());
        }
        // Refers to the function's own set, which is declared before the collector and so outlives
        // it.
        std::set<std::string>& ids;
    } collector(ids);
    state.work.settings->accept(collector, ParamPtr(), false);
    setSecretSettingIds(ids);
}

// 1: the repository of installed and offered packages.
void createRepository(WebUiState& state)
{
    // The repository is kept from pass to pass and made again only after it was dropped.
    if (state.work.repository.get())
        return;
    Log::stream(3, true) << "DEBUG: web_ui: initialization: create repository.";
    // Once per session: a job's own dpkg is finished by the job itself.
    if (!state.packageManagerChecked) {
        removeLeftParameterFiles();
        finishInterruptedPackageManager();
        // Set only after both calls have returned: if one of them throws, the next pass tries
        // again.
        state.packageManagerChecked = true;
    }
    state.work.repository = new Repository;
    createSystemReader(state.work.repository.get(), false);
    state.work.repository->readBriefInfo();
}

// 2: the catalog of the current source, at start and after a reset.
void initialize(WebUiState& state)
{
    // An existing fetcher means the step was done, so what follows runs only at the start and
    // after a reset that dropped the fetcher.
    if (state.work.fetcher.get())
        return;
    // What belonged to the former source goes first; its error, choices and pages would otherwise
    // be applied to the new catalog.
    state.clearPending();
    state.pending_component_selections.clear();
    state.pending_component_params.clear();
    state.pages.reset();
    state.preset_products.clear();
    state.progress.stage(0, 0);
    // Applied after the pages were reset, which would wipe it, and then emptied so that a later
    // initialization does not use it again.
    if (!state.page_override.empty()) {
        state.pages.setCurrent(state.page_override);
        state.page_override.clear();
    }
    state.componentStateReset();
    try {
        Log::stream(3, true) << "DEBUG: web_ui: create FileFetcher, source=" << state.current_source.str();
        loadCatalog(state.current_source, state.current_target, state.work.repository, state.work.fetcher,
                    state.work.catalog);
        Log::stream(3, true) << "DEBUG: web_ui: select current releases";
        selectInstalledReleases(state.work.catalog.get());
    } catch (SelfUpgrade::NeedSelfUpgrade&) {
        // The need for a newer program is not kept as a pending error; its download just starts in
        // the background.
        startSelfUpgrade(state);
    } catch (error& e) {
        // Not answered here: the requests that need the catalog answer it.
        logFailure(e);
        state.recordPending(e.getText());
    }
}

// 4: the releases the operator chose; true when the steps start over.
bool selectReleases(WebUiState& state)
{
    if (!state.work.catalog.get() || state.pending_product_selections.empty())
        return false;
    BuildManager& catalog = *state.work.catalog.get();
    // Taken before anything is unselected. It serves the comparison below, and the handler at the
    // end puts this selection back when the choice fails while components are still loaded.
    std::vector<std::string> before = catalog.getSelectedReleaseIds();
    try {
        state.last_shown_selections.clear();
        Log::stream(3, true) << "DEBUG: web_ui: select requested releases";
        // The request holds the whole selection, not a change to it, so the marks start from none.
        catalog.unselectAllReleases();
        for (const BackendProtocol::ProductSelection& selection : state.pending_product_selections)
            catalog.checkProductAndReleaseIds(selection.id, selection.release_id);
        std::vector<std::string> after = catalog.getSelectedReleaseIds();
        // Choosing the same releases again keeps the loaded component tree. The pending choice is
        // left in place, since presetsAndReleases() still reads it for the installation types and
        // clears it afterwards.
        if (after == before) {
            Log::stream(3, true) << "DEBUG: web_ui:  builds selection not changed";
            return false;
        }
        Log::stream(3, true) << "DEBUG: web_ui: builds selection changed: new selection is " << joined(after, " ")
                             << ", re-create objects";
        // loadBuilds() returns early while a tree exists, so without this reset the new choice
        // would not be loaded.
        state.componentStateReset();
        // Confirmations and examination results were given for the former builds and do not carry
        // over to the new ones.
        state.force_reinstall_patches = false;
        state.examine_passed = state.patch_confirmed = false;
        state.work.repository->keepSystemPackagesOnly();
        ReleasesCompatibilityChecker checker(state.work.catalog.get(), state.work.repository.get());
        catalog.accept(checker);
        // Notices are tested before the error and so win over it. With notices or cautions the
        // releases stay selected: if their builds load, the same choice sent once more finds
        // `after` equal to `before` and passes, which makes the second request the operator's
        // consent.
        if (!checker.getBestWithNotices().empty()) {
            state.protocol.sendReleasesList(state.work.catalog.get(), state.work.fetcher.get());
            state.protocol.sendBestwithInfo(checker.getBestWithNotices());
        } else if (checker.isError()) {
            // Unlike notices, an error leaves nothing selected, so loadBuilds() has nothing to
            // load in the next round and repeating the choice meets the same check again.
            catalog.unselectAllReleases();
            state.protocol.sendReleasesList(state.work.catalog.get(), state.work.fetcher.get());
            state.protocol.addAnswerWarning(checker.getErrorText());
        } else {
            CautionCollector cautions;
            catalog.accept(cautions);
            if (cautions.texts.empty())
                return false;
            state.protocol.sendReleasesList(state.work.catalog.get(), state.work.fetcher.get());
            for (const std::string& caution : cautions.texts)
                state.protocol.addAnswerWarning(caution);
        }
        // Left pending, a choice that drew only notices or cautions would match the marks in the
        // next round and move on to the components page before the operator had read them.
        state.pending_product_selections.clear();
        return true;
    } catch (error& e) {
        // Answered but not recorded as pending: a bad choice spoils only itself, and the later
        // steps of this round still run.
        state.answerError(e.getText(), e.className());
        state.pending_product_selections.clear();
        // An unknown id leaves the selection the loaded components belong to.
        if (!state.work.components.get())
            return false;
        // Part of the choice may have been marked before the failure, so all marks are taken off
        // before the former ones are set. A former id the catalog does not find is passed over.
        catalog.unselectAllReleases();
        for (const std::string& id : before)
            if (std::shared_ptr<Release> release = catalog.findRelease(id))
                release->selected = true;
    }
    return false;
}

// The package manager for the loaded builds; a failure says what could
// not be done before why, and that the operator may choose again.
void configurePackageSystem(WebUiState& state)
{
    try {
        state.work.configurePackageSystem(state.current_source.str());
    } catch (error& e) {
        // The reason is set into another message, so its closing dots, spaces and line ends are
        // cut: "No such file.\n" becomes "No such file".
        std::string reason = e.getText();
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ' || reason.back() == '.'))
            reason.pop_back();
        // Only the text is replaced. The bare throw passes on the same object, so loadBuilds()
        // still sees the original error class when it answers.
        e.lines.assign(1, formatText("err_sysconf_not_configured", {reason}));
        throw;
    }
}

// 5: the builds of the selected releases become the component tree, the
// package manager is configured for them and their state marked.
void loadBuilds(WebUiState& state)
{
    // An existing tree is kept as it is; selectReleases() and the failure handler below drop it
    // when the builds must be loaded anew.
    if (!state.work.catalog.get() || state.work.components.get() || state.work.catalog->getSelectedReleaseIds().empty())
        return;
    BuildManager& catalog = *state.work.catalog.get();
    try {
        Log::stream(3, true) << "DEBUG: web_ui: load builds from selected releases: "
                             << joined(catalog.getSelectedReleaseIds(), " ");
        // Done before the loading, so that a failure in it is reported with the versions chosen.
        for (const std::shared_ptr<Release>& release : catalog.getReleases())
            if (release->selected)
                ReportError::set_product_version(release->product->id, release->version.getVersionString());
        if (!state.work.fetcher.get())
            throw INTERNAL_ERROR() << "No file fetcher to load builds with";
        // Away from the maker's server, an installed release the source
        // lacks must not keep the operator from the others.
        state.work.loadBuilds(state.current_source.str() != DEFAULT_UPDATE_SERVER);
        configurePackageSystem(state);
        std::string check = checkConfigurationCached(state.work.configurator.get());
        // A text is queued only when it differs from the last one queued, so reloading builds does
        // not repeat it. An empty result leaves the memory alone: the sequence A, empty, A queues
        // A once.
        if (!check.empty() && check != state.lastConfigurationCheck) {
            state.protocol.addWarning(check);
            state.lastConfigurationCheck = check;
        }
        ComponentManager* components = state.work.components.get();
        // Read a second time, because createRepository() read it before the package manager was
        // configured for these builds. The component states are marked after it.
        state.work.repository->readBriefInfo();
        state.work.markComponentState();
        components->selectBaseComponent();
        {
            // Upgrades are marked first; the walk for required components follows in its own scope
            // and works on the tree with those marks set.
            ComponentManager::MarkComponentsForUpgrade upgrade;
            components->accept(upgrade);
            upgrade.apply(components);
        }
        {
            ComponentManager::MarkNeedForRequired required(components);
            components->accept(required);
        }
        setErrorReportToInstall(state.work.catalog.get(), components);
    } catch (SelfUpgrade::NeedSelfUpgrade&) {
        startSelfUpgrade(state);
    } catch (error& e) {
        logFailure(e);
        sendErrorReport(e);
        // A half-loaded tree would answer the next steps in its own words
        // and keep the next choice from loading the builds again.
        state.componentStateReset();
        state.pending_product_selections.clear();
        // Nor is the choice kept: a pass without one must not load again.
        catalog.unselectAllReleases();
        state.recordPending(e.getText());
        state.pendingFromBuilds = true;
        state.answerError(e.getText(), e.className());
    }
}

// What a cut-short run left, taken over once the operator's choice is
// marked; read afresh, since the operator may choose more than once.
void takeOverEarlierRun(WebUiState& state)
{
    const EarlierRun& earlier = state.work.takeOverEarlierRun();
    if (!earlier.notice.empty())
        Log::stream(2, true) << earlier.notice;
}

// 6: installation-type presets and the release list.
void presetsAndReleases(WebUiState& state)
{
    // Runs only for a fresh choice of releases. The choice is cleared below whether or not the
    // presets succeed, so a later pass does not apply them over what the operator has marked
    // since.
    if (state.work.components.get() && !state.pending_product_selections.empty()) {
        try {
            Log::stream(3, true) << "DEBUG: web_ui: select components by product install types preset";
            state.preset_products.clear();
            bool custom = false;
            for (const BackendProtocol::ProductSelection& selection : state.pending_product_selections) {
                // Installation types are a first installation's: for an
                // installed product (one a cut-short run left, too) the
                // choice is an update of what is there.
                if (!selection.installation_type.empty() &&
                    !state.work.catalog->getInstalledVersion(selection.id).empty())
                    Log::stream(2, true) << "Installation type '" << selection.installation_type << "' of "
                                         << selection.id << " ignored: the product is installed";
                else if (!selection.installation_type.empty())
                    selectInstallationType(state.work.components.get(), selection.installation_type, selection.id);
                // One customized product makes the whole choice custom. With A as a preset and B
                // customized, preset_products holds only A, and components_selected is not set
                // here, so the operator still has to confirm the components.
                if (selection.customize || selection.installation_type == "Custom")
                    custom = true;
                else
                    state.preset_products.push_back(selection.id);
            }
            state.pages.setCurrent("components");
            if (!custom) {
                // With presets alone there is nothing left to choose, so the earlier run and the
                // addons are handled here in the same order as in selectComponents(). Setting
                // components_selected then lets the examination start in this very round.
                takeOverEarlierRun(state);
                LazyAddonProcessor addons(state.work.repository.get(), state.work.fetcher.get(),
                                          state.work.sources.get(), state.work.configurator.get());
                state.work.components->accept(addons);
                addons.finish();
                state.components_selected = true;
            }
            setErrorReportToInstall(state.work.catalog.get(), state.work.components.get());
        } catch (error& e) {
            state.recordPending(e.getText());
            state.answerError(e.getText(), e.className());
        }
        state.pending_product_selections.clear();
        // After a failed preset the release list is not sent; a request for it stays set for a
        // later pass.
        if (!state.pending.text.empty())
            return;
    }
    if (state.releases_list_requested) {
        // Cleared before the work, so a list that fails is answered once and not tried again on
        // each pass.
        state.releases_list_requested = false;
        try {
            Log::stream(3, true) << "DEBUG: web_ui: cmd_get_releases, send release list.";
            if (!state.work.fetcher.get() || !state.work.catalog.get())
                throw INTERNAL_ERROR() << "No catalog to list";
            // The list reads the build files for their installation types.
            state.work.askSourceAgain();
            state.protocol.sendReleasesList(state.work.catalog.get(), state.work.fetcher.get());
            for (const std::string& warning : state.work.catalog->getUpgradeWarningsList())
                state.protocol.addAnswerWarning(warning);
        } catch (SelfUpgrade::NeedSelfUpgrade&) {
            startSelfUpgrade(state);
            // A request is waiting for the list, and startSelfUpgrade() itself sends nothing, so
            // the answer is given here.
            state.protocol.sendPrepareSelfUpgrade();
        } catch (error& e) {
            state.recordPending(e.getText());
            state.answerError(e.getText(), e.className());
        }
    }
}

// 7: the component list of get_components_for_update.
void componentList(WebUiState& state)
{
    if (!state.components_list_requested)
        return;
    try {
        // runStepsOnce() calls this step even with an error pending; raising it here makes that
        // failure the answer to the waiting request instead of a list.
        throwPendingError(state.pending);
        if (!state.work.components.get())
            throw error(ERR_INTERNAL, 1, 1, 3) << "releases not selected yet";
        state.protocol.sendComponents(state.work.components.get(), state.preset_products);
        // While a job exists, the pages reached belong to its installation and are not wound back
        // to the component list.
        if (!state.jobExists()) {
            state.pages.reset();
            state.pages.setCurrent("components");
        }
    } catch (error& e) {
        state.recordPending(e.getText());
        state.answerError(e.getText(), e.className());
    }
}

// An error recorded after the components page was reached can be met by choosing components again,
// so it does not block the choice; an earlier one does. With the recorded pages "components" and
// "examine" the answer is true, and without "components" among them it is false.
bool pendingAllowsSelection(const WebUiState& state)
{
    if (state.pending.text.empty())
        return true;
    return std::find(state.pending.pages.begin(), state.pending.pages.end(), "components") !=
           state.pending.pages.end();
}

// 8: the components the operator chose; true when the steps start over.
bool selectComponents(WebUiState& state)
{
    if (!state.work.components.get() || state.pending_component_selections.empty() || !pendingAllowsSelection(state))
        return false;
    ComponentManager* components = state.work.components.get();
    try {
        // The new choice replaces the error of the former one. It is cleared before the work,
        // since runStepsOnce() stops after this step if an error is pending.
        state.clearPending();
        Log::stream(3, true) << "DEBUG: web_ui: select specified components";
        for (const BackendProtocol::ComponentSelection& selection : state.pending_component_selections) {
            // All marks of the product go back to REQ_LEAVE first, so that those of an earlier
            // choice do not linger beside the new names.
            components->markComponents(components->topNodes.begin(), components->topNodes.end(), REQ_LEAVE,
                                       selection.product_id, false);
            {
                ComponentManager::MarkSpecifiedNamesComponents install(components, selection.product_id,
                                                                       selection.install_names, REQ_INSTALL);
                components->accept(install);
            }
            ComponentManager::MarkSpecifiedNamesComponents remove(components, selection.product_id,
                                                                  selection.remove_names, REQ_REMOVE);
            components->accept(remove);
        }
        takeOverEarlierRun(state);
        ComponentsChangeset changes;
        // The changeset begins with what the marks ask for, and resolveComponents() then works out
        // what follows from them. The result is held in the changeset until applyChangeset()
        // below, so the operator can be asked first.
        components->getCurrentChanges(&changes);
        bool resolved = components->resolveComponents(&changes);
        {
            LazyAddonProcessor addons(state.work.repository.get(), state.work.fetcher.get(), state.work.sources.get(),
                                      state.work.configurator.get());
            components->accept(addons);
            addons.finish();
        }
        // A trial installer, made only to resolve the packages. It is dropped right after use,
        // because the component marks can still change.
        state.work.installer = makeInstaller(state.work.repository.get(), components, state.work.configurator.get(),
                                        state.work.sources.get());
        // Components named by needAlsoRemove() for the resolved packages join the changeset as
        // removals. A component that already has a request there keeps it.
        for (QmComponent* removed :
             components->needAlsoRemove(state.work.installer->resolve(), state.work.repository.get()))
            if (!changes.requests.count(removed))
                changes.requests[removed] = REQ_REMOVE;
        state.work.installer = nullptr;

        bool conflict = !resolved || !changes.conflicting.empty();
        if (changes.hasImpliedChanges() || conflict) {
            // Implied changes are shown once, and the same selection sent again counts as consent:
            // choosing A, which brings in B, shows the page, and choosing A again applies both.
            // Additional removals and conflicts are shown however often the selection is repeated,
            // so the operator has to change it.
            if (!changes.getAlsoRemoved().empty() || conflict ||
                state.pending_component_selections != state.last_shown_selections) {
                state.protocol.sendComponents(components, state.preset_products);
                state.protocol.sendComponentsDependenciesInfo(components, changes);
                state.last_shown_selections = state.pending_component_selections;
                state.pending_component_selections.clear();
                // The list has just been sent. With the request still set, the restarted round
                // would send it once more.
                state.components_list_requested = false;
                return true;
            }
            components->applyChangeset(&changes);
        }
        state.pending_component_selections.clear();
        state.last_shown_selections.clear();
        // An answered question is not put twice: with patch_confirmed set the trial is skipped.
        // selectReleases() clears the flag when other releases are chosen.
        if (!state.patch_confirmed) {
            Log::stream(3, true)
                << "DEBUG: web_ui: pre-resolve packages to check for conflicts and whether patch is needed";
            state.work.installer = makeInstaller(state.work.repository.get(), components, state.work.configurator.get(),
                                            state.work.sources.get());
            bool ask = false;
            if (!state.work.installer->resolve().empty()) {
                // Asked with forced reinstallation off, whatever was set before, so the result
                // tells how things stand without it. startInstallation() turns it on when
                // force_reinstall_patches is set.
                state.work.microUpdates->setForceReinstall(false);
                ask = !state.work.microUpdates->needsPatch(std::string()) && state.work.microUpdates->isPatchUnsafe();
            }
            // Dropped before asking or going on; startInstallation() makes its own installer from
            // the marks of that moment.
            state.work.installer = nullptr;
            if (ask) {
                state.protocol.sendConfirmReinstallOldPatch(true);
                state.components_list_requested = false;
                return true;
            }
        }
        state.components_selected = true;
    } catch (error& e) {
        // An error can leave the block while a trial installer is still set, and it must not stay
        // behind.
        state.work.installer = nullptr;
        state.pending_component_selections.clear();
        failStep(state, e);
    }
    return false;
}

// 9 to 12: examination and settings; false ends the steps.
bool examineAndSettings(WebUiState& state)
{
    if (state.components_selected) {
        try {
            // A choice that marks nothing is raised as an error, which the handler below logs,
            // keeps and answers like any failure of the examination.
            if (!state.work.components->isAnySelected()) {
                error e(ERR_USER, 1, 1, 1);
                e << text("components_allready_installed");
                e.flags.insert(1);
                throw e;
            }
            state.work.examination = new ComponentsExamine(state.work.components.get(), state.work.fetcher.get());
            state.pages.setCurrent("examine");
            // A failed examination leaves the session on the examine page, with the results logged
            // and examine_passed not set here. A passed or skipped one goes straight on to the
            // settings in this same call.
            if (state.options.skipComponentsCheck) {
                state.examine_passed = true;
            } else if (!state.work.examination->doPreExamine()) {
                std::string results = ExamineResultFormatter().format(state.work.examination->preResults);
                ErrorReportLog(-1) << text("examine_unpassed") << "\n" << results << "\n";
                ReportError::send(text("examine_unpassed") + "\n");
            } else {
                state.examine_passed = true;
            }
        } catch (error& e) {
            failStep(state, e);
            // The flag is spent on failure too, so a later pass examines only after it has been
            // set anew.
            state.components_selected = false;
            return false;
        }
    }
    if (state.examine_passed) {
        try {
            Log::stream(3, true) << "DEBUG: web_ui: pre examine passed, go to params page.";
            state.work.settings->prepareLoad();
            // Answers given in the options are loaded before the count, so a run whose settings
            // are all answered skips the params page.
            state.work.settings->loadFromOptions();
            collectSecretSettingIds(state);
            if (state.work.settings->countComponentsWithParams() < 1) {
                Log::stream(3, true) << "DEBUG: web_ui: all comp params have answer, jump to installation.";
                state.params_done = true;
            } else {
                state.pages.setCurrent("params");
            }
        } catch (error& e) {
            failStep(state, e);
            state.components_selected = state.examine_passed = false;
            return false;
        }
    }
    if (!state.pending_component_params.empty()) {
        try {
            Log::stream(3, true) << "DEBUG: web_ui: apply 'component_params' values from user.";
            BackendProtocol::ComponentParams values;
            // Swapping empties the pending values, so each set is applied once and a faulty one
            // does not return on the next pass.
            values.swap(state.pending_component_params);
            // A password field comes back empty: the stored value stays.
            for (const ParamPtr& setting : state.work.settings->getSettings())
                if (setting->isConfidential() && setting->holdsValue() && !setting->getComponents().empty()) {
                    // Values are grouped by product, then by setting id; the product is that of
                    // the setting's first component. Erasing the entry keeps the loader from
                    // putting an empty text over the stored value: {"p": {"pw": ""}} becomes {"p":
                    // {}}. A setting that holds no value yet keeps its empty entry, which the
                    // loader then judges.
                    auto product = values.find(setting->getComponents().front()->getProductId());
                    if (product != values.end()) {
                        auto entry = product->second.find(setting->getId());
                        if (entry != product->second.end() && entry->second.empty())
                            product->second.erase(entry);
                    }
                }
            std::string errors;
            {
                ParamManager::ParamLoader loader(values);
                state.work.settings->accept(loader);
                errors = loader.getErrors();
            }
            // On errors the form goes out again and params_done is not set here;
            // startInstallation() does nothing without that flag.
            if (!errors.empty()) {
                Log::stream(3, true) << "DEBUG: web_ui: error while processing component_params, stay on params page.";
                state.protocol.sendComponentParams(state.work.settings.get());
            } else {
                state.params_done = true;
            }
        } catch (error& e) {
            state.pending_component_params.clear();
            failStep(state, e);
            state.components_selected = state.examine_passed = false;
            return false;
        }
    }
    // Both flags have done their work; from here params_done or the page reached carries the
    // session on. An existing job ends the steps.
    state.components_selected = state.examine_passed = false;
    return !state.jobExists();
}

// Logs how the space needed compares with the disks. It returns nothing, so the caller goes on to
// the installation whatever the report says.
void reportDiskSpace(WebUiState& state)
{
    std::map<std::string, int64_t> needs;
    state.work.components->getDiskSpaceNeeds(needs);
    if (needs.empty())
        return;
    DiskSpaceRequirements required;
    // The needs are signed 64-bit numbers and the requirements unsigned 32-bit ones, so values are
    // held at the limits instead of wrapping: -5 becomes 0 and 5000000000 becomes 4294967295.
    for (const auto& need : needs)
        required[need.first] = static_cast<uint32_t>(
            std::min<int64_t>(std::max<int64_t>(need.second, 0), std::numeric_limits<uint32_t>::max()));
    std::ostringstream report;
    diskSpaceReport(required, report);
    Log::stream(0, true) << report.str();
}

// 13: the background installation.
void startInstallation(WebUiState& state)
{
    // A job object bars a new start even when its thread has ended, until the object is released.
    if (!state.pending.text.empty() || state.jobExists() || !state.params_done)
        return;
    // Cleared first, so that a start that fails is not repeated by the next pass.
    state.params_done = false;
    try {
        Log::stream(3, true) << "DEBUG: web_ui: start background installation job here.";
        setErrorReportToInstall(state.work.catalog.get(), state.work.components.get());
        state.progress.stage(2, 3);
        if (state.options.checkDiskSpace)
            reportDiskSpace(state);
        // The trial in selectComponents() may have turned this off; it is turned on before the
        // installer of the real run is made.
        if (state.force_reinstall_patches)
            state.work.microUpdates->setForceReinstall(true);
        // Unlike the trial installers this one is kept in state.work, which the job works on, so
        // it has to be there before the job is made.
        state.work.installer = makeInstaller(state.work.repository.get(), state.work.components.get(),
                                             state.work.configurator.get(), state.work.sources.get());
        if (!state.work.record)
            state.work.record.reset(new RunRecord);
        // A cancel of the previous installation whose end was never polled
        // must not stop this one; a signal not acted on yet still counts.
        if (isTerminated())
            resetTermination();
        state.bg_installation_job = new InstallationThread(state.work);
        // Set before start(), since the thread may use it from its first moment.
        state.bg_installation_job->progress = &state.progress;
        state.bg_installation_job->start();
        Log::stream(0, true) << "Installation started in background";
        // Reached only when start() has returned, so a failed start leaves the session on its
        // current page.
        state.pages.setCurrent("installation");
    } catch (error& e) {
        logFailure(e);
        state.recordPending(e.getText());
    }
}

// One run through the steps; true when they must start over.
bool runStepsOnce(WebUiState& state)
{
    try {
        // The later steps build on the repository, so a failure here ends the round at once.
        createRepository(state);
    } catch (error& e) {
        logFailure(e);
        state.recordPending(e.getText());
        return false;
    }
    initialize(state);
    // An error from initialize() or an earlier pass skips the release steps only. The next two
    // still run: componentList() answers a waiting request with that error, and selectComponents()
    // may accept a new choice that replaces it.
    if (state.pending.text.empty()) {
        if (selectReleases(state))
            return true;
        loadBuilds(state);
        presetsAndReleases(state);
    }
    componentList(state);
    if (selectComponents(state))
        return true;
    if (!state.pending.text.empty() || !state.work.components.get()) {
        // A flag left set here would start an examination in a later pass without a new choice.
        state.components_selected = false;
        return false;
    }
    if (!examineAndSettings(state))
        return false;
    startInstallation(state);
    return false;
}

}  // namespace

// Does nothing when a job is already there, so the steps that can each find a newer program needed
// share one download.
void startSelfUpgrade(WebUiState& state)
{
    if (state.selfUpgradeJob.get())
        return;
    state.selfUpgradeJob = new SelfUpgradeJob(&state.current_source);
    // The thread works on the job through a bare pointer, so the state takes ownership of the job
    // before the thread is made.
    state.selfUpgradeJob->thread = new boost::thread(bg_self_upgrade_task(state.selfUpgradeJob.get()));
}

// Repeats the round until one ends without asking for a restart. A release choice that draws a
// caution takes two: the first sends the caution and clears the choice, the second finds no choice
// and runs on.
void runPreparationSteps(WebUiState& state)
{
    // Each restart drops what made it, so a few are all there can be.
    for (int round = 0; round < 8 && runStepsOnce(state); ++round) {
    }
}

}  // namespace driver
