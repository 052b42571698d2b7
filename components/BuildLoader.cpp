/*
 * Turns the chosen releases and addons into components, packages, package sources and settings for
 * the installer. Each visit picks the best build for the running system, fetches and parses its
 * information file, then enters the contents through loadBuildWhole, which takes the entries back
 * if loading throws. Releases have to be visited before addons, because an addon attaches only to
 * a release already visited. Components gather in one list shared by all builds, where an addon
 * may replace an earlier component of the same name. A single commit at the end moves settings to
 * the replacing components, builds the groups and hands the finished nodes to the component
 * manager.
 */
#include "components/BuildLoader.h"

#include <algorithm>
#include <sstream>

#include <tinyxml.h>

#include "catalog/Addon.h"
#include "catalog/Build.h"
#include "fetch/FileFetcher.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "components/SourceManager.h"
#include "common/Log.h"
#include "common/fileops.h"
#include "common/Opsys.h"
#include "components/ComponentManager.h"
#include "components/InstTypesData.h"
#include "components/ParamManager.h"
#include "components/QmComponent.h"
#include "components/QmRadioGroup.h"
#include "components/QmSubGroup.h"
#include "components/SendFeedback.h"
#include "messages/Messages.h"
#include "packages/PkgManager.h"
#include "packages/Repository.h"
#include "packages/SourceConfig.h"
#include "packages/SourceConfigLazyAddon.h"
#include "packages/Version.h"

// The information file of a build together with the build-level actions
// read from it: the build keeps both through its build_info for the run.
struct BuildLoader::LoadedInfo {
    // The path is where the fetched copy lies on disk, while config is the name the build goes by
    // in the catalog.
    LoadedInfo(const std::string& path, const std::string& config) : file(path, config) {}
    BuildInfFile file;
    // Owns the build-level actions, since build->actions holds only bare pointers to them.
    std::vector<std::shared_ptr<const Bootstrapper::Action> > actions;
};

namespace {

template <typename T>
void appendAll(std::list<T>& to, const std::vector<T>& from)
{
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

// What one build load entered, so that a failure can take it back.
struct BuildLoader::Undo {
    // Only packages for which addPackage returned true, so a rollback leaves the rest of the
    // repository alone.
    std::vector<Package*> packages;
    // Set just before the sources are added, so that a throw halfway through still has them
    // dropped.
    bool sources = false;
    // Length of the shared component list before the load; whatever lies beyond it belongs to this
    // load.
    size_t componentCount = 0;
    // Index in the component list and the component that stood there before it was replaced.
    std::vector<std::pair<size_t, std::shared_ptr<QmComponent> > > replaced;
    // Components made by this load, with whatever settings were made for them.
    std::vector<const QmComponent*> created;
    size_t buildPackages = 0;
    size_t buildExamines = 0;
    // A full copy rather than a length, because the load hands the build a new action list.
    std::vector<const Bootstrapper::Action*> buildActions;
};

BuildLoader::BuildLoader(Repository* repository_, ComponentManager* components_, FileFetcher* fetcher_,
                         SourceManager* sources_, ParamManager* settings_, const PatchListReader& patchLists_,
                         guards_t* guards_, ActionReader readAction_)
    : folimakerSelected(false),
      showHiddenComponents(false),
      repository(repository_),
      componentManager(components_),
      fetcher(fetcher_),
      sourceManager(sources_),
      settingsManager(settings_),
      patchLists(patchLists_),
      guards(guards_),
      readAction(readAction_),
      committed(false),
      sendFeedback(false)
{
    // The pointers are used later without further checks, so a missing one is refused here, before
    // anything is registered.
    if (!repository || !componentManager || !fetcher || !sourceManager || !settingsManager || !guards ||
        !readAction || !patchLists)
        throw INTERNAL_ERROR() << " BuildLoader: a collaborator is missing.";
    Log::stream(3, true) << "DEBUG: BuildLoader::BuildLoader() entry";
    // One source configuration serves all releases and ordinary addons; only lazy addons get their
    // own. It is registered at once, before any build is read.
    defaultConfig = std::make_shared<SourceConfig>(repository);
    sourceManager->addSystemExtensionSource(defaultConfig);
}

// Leaving without a commit is only logged. Nothing is undone here, since rollback is done build by
// build in loadBuildWhole.
BuildLoader::~BuildLoader()
{
    if (!committed)
        Log::stream(2, true) << "Warning: BuildLoader finish with unsuccess.";
}

// Does nothing on purpose of loading: a build is read when its release or addon is visited, after
// the best one has been picked.
void BuildLoader::visitBuild(Build&) {}

// Returns the directory part of the path, with a trailing slash. For example "a/b/x.inf3" gives
// "a/b/", while both "x.inf3" and "/x.inf3" give "/", because an empty directory also gets the
// slash.
std::string BuildLoader::baseDirectory(const std::string& configPath)
{
    std::string::size_type slash = configPath.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : configPath.substr(0, slash);
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

// Fetches and parses the build's information file and attaches the result to the build. It must
// run before loadBuildWhole, which reads build_info and looks the build up in loadedInfos.
void BuildLoader::readInfoFile(const std::shared_ptr<Build>& build)
{
    std::shared_ptr<ProductInf3FileGuard> guard = std::make_shared<ProductInf3FileGuard>(*fetcher, build->config);
    // The guard is stored before parsing, so the shared list keeps it even if the parser throws.
    guards->push_back(guard);
    std::shared_ptr<LoadedInfo> info = std::make_shared<LoadedInfo>(guard->local_path, build->config);
    // The old actions go with the old file.
    build->actions.clear();
    // This pointer addresses the file but shares ownership of the whole LoadedInfo. Whoever holds
    // build_info therefore keeps the actions alive too, and the bare pointers in build->actions
    // stay valid.
    build->build_info = std::shared_ptr<BuildInfFile>(info, &info->file);
    loadedInfos[build.get()] = info;
}

void BuildLoader::visitRelease(std::shared_ptr<Release> release)
{
    if (!release->selected)
        return;
    try {
        Log::stream(3, true) << "DEBUG: BuildLoader: visit release " << release->id;
        // Recorded before loading, so that addons can find the release and commit can count it.
        visitedReleases.push_back(release);
        const Opsys system = Opsys::current();
        std::shared_ptr<Build> build = release->SelectBestBuild(system);
        if (!build) {
            Log::stream(1, true) << "unable to find suitable to installation build from release " << release->id;
            throw error(ERR_USER, 1, 1, 2) << Messages().getMessage("err_rel_notsupp");
        }
        // A build being returned does not settle that it fits the system, so this is checked
        // separately and reported with its own message.
        if (!build->fitsOs(system)) {
            std::ostringstream os;
            system->print(os);
            std::ostringstream b;
            b << *build;
            Log::stream(1, true) << "This build is not compatible with current OS: Current OS is " << os.str()
                                 << "\n but this build for " << b.str();
            throw error(ERR_USER, 1, 1, 1) << Messages().getMessage("err_build_incomp");
        }
        {
            std::ostringstream b;
            b << *build;
            Log::stream(3, true) << "BuildLoader: load " << b.str();
        }
        readInfoFile(build);
        const BuildInfFile& info = *build->build_info;
        build->os_release_name = info.build.os_release_name;
        build->parameters_file = info.product.parameters_file;
        // Each loaded release overwrites this, so the last one decides; commit passes the value
        // on.
        sendFeedback = info.build.send_feedback;
        // Installation types are read only when the release is being installed, not in other
        // update modes.
        if (release->getUpdateMode() == UM_INSTALL)
            loadInstTypes(build, info, componentManager->installationTypes);
        loadBuildWhole(build, RELEASE, defaultConfig.get());
        patchLists(std::weak_ptr<Build>(build));
    } catch (const ErrLoadRelease&) {
        throw;
    } catch (const error& e) {
        throw ErrLoadRelease(e, release);
    } catch (...) {
        Log::stream(3, true) << "DEBUG: BuildLoader: release visit failed (throwing an exception).";
        throw;
    }
}

void BuildLoader::visitAddon(Addon& addon)
{
    try {
        {
            std::ostringstream a;
            a << addon;
            Log::stream(3, true) << "DEBUG: BuildLoader: visit addon " << a.str();
        }
        std::shared_ptr<Release> release;
        // The first visited release the addon applies to wins, in the order of the visits. With no
        // match the addon is quietly left out, which is not an error.
        for (const std::shared_ptr<Release>& r : visitedReleases)
            if (addon.applicableTo(*r)) {
                release = r;
                break;
            }
        if (!release)
            return;
        const Opsys system = Opsys::current();
        std::shared_ptr<Build> build = addon.builds.getBestBuild(system);
        // Unlike a release, an addon without a build for this system is skipped with a warning,
        // and the run goes on.
        if (!build) {
            Log::stream(2, true) << "Addon " << addon << " have no build for current OS";
            return;
        }
        Log::stream(2, true) << "Attach addon " << addon << " to release "
                             << (release->name.empty() ? release->id : release->name);
        // The build is put under the release before its file is read, so that later steps asking
        // the build for its release get this one.
        build->changeParent(release);
        try {
            readInfoFile(build);
            if (addon.lazy) {
                // This is a reference into the map, so assigning to it below stores the new
                // configuration. A build visited again finds its configuration there and does not
                // register a second one.
                std::shared_ptr<SourceConfigLazyAddon>& config = lazyConfigs[std::weak_ptr<Build>(build)];
                if (!config) {
                    config = std::make_shared<SourceConfigLazyAddon>(repository, std::weak_ptr<Build>(build));
                    sourceManager->addSystemExtensionSource(config);
                }
                loadBuildWhole(build, LAZY_ADDON, config.get());
            } else {
                loadBuildWhole(build, ADDON, defaultConfig.get());
            }
        } catch (const ErrLoadRelease&) {
            throw;
        } catch (const error& e) {
            throw ErrLoadRelease(e, release);
        }
    } catch (...) {
        Log::stream(3, true) << "DEBUG: BuildLoader: addon visit failed (throwing an exception).";
        throw;
    }
}

// Loads one build entirely or leaves the shared lists as they were. The sizes and the action list
// are noted first, loadBuild records what it enters in undo, and on an exception the entries are
// taken back before it is rethrown.
void BuildLoader::loadBuildWhole(const std::shared_ptr<Build>& build, Mode mode, SourceConfig* config)
{
    Undo undo;
    undo.componentCount = components.size();
    undo.buildPackages = build->packages.size();
    undo.buildExamines = build->examines.size();
    undo.buildActions = build->actions;
    try {
        loadBuild(build, mode, config, undo);
    } catch (...) {
        // Settings must not outlive the components they point at.
        for (const QmComponent* component : undo.created) {
            settingsManager->dropComponentSettings(component);
            // In every recorded pair the second component is the new one, so this removes the
            // pairs added by this load and keeps those of earlier builds.
            replacements.erase(std::remove_if(replacements.begin(), replacements.end(),
                                              [component](const std::pair<const QmComponent*, QmComponent*>& r) {
                                                  return r.second == component;
                                              }),
                               replacements.end());
        }
        // Runs backwards because one slot may have been replaced twice in a load. If slot 2 went
        // from A to B and then to C, the records are (2, A) and (2, B); restoring B first and A
        // last leaves A.
        for (auto it = undo.replaced.rbegin(); it != undo.replaced.rend(); ++it)
            components[it->first].first = it->second;
        // Cutting the list comes after the restoring, since a restored index may itself lie in the
        // part that is cut off.
        components.resize(undo.componentCount);
        // Packages are only marked here; a single purge below then removes all the marked ones.
        for (Package* package : undo.packages)
            package->setType(Package::DROPPED);
        if (!undo.packages.empty())
            repository->purgeDroppedPackages();
        if (undo.sources)
            sourceManager->dropBuildSources(build);
        build->packages.resize(undo.buildPackages);
        build->examines.resize(undo.buildExamines);
        build->actions = undo.buildActions;
        throw;
    }
    // Reached only on success, so commit makes no groups for a build that failed.
    loadedBuilds.push_back(build);
}

void BuildLoader::enterPackage(Package* package, SourceConfig* config, Undo& undo)
{
    if (repository->addPackage(package, config))
        undo.packages.push_back(package);
}

template <typename List>
void BuildLoader::readActions(List& list, const TiXmlElement* bootstrapper, const std::string& parentName,
                              std::vector<std::shared_ptr<const Bootstrapper::Action> >& owners)
{
    if (!bootstrapper)
        return;
    for (const TiXmlElement* child = bootstrapper->FirstChildElement("action"); child;
         child = child->NextSiblingElement("action")) {
        // The list receives a bare pointer and owners the shared one. The caller must store owners
        // somewhere that lives at least as long as the list.
        std::shared_ptr<const Bootstrapper::Action> action = readAction(child, parentName);
        owners.push_back(action);
        list.push_back(action.get());
    }
}

void BuildLoader::loadBuild(const std::shared_ptr<Build>& build, Mode mode, SourceConfig* config, Undo& undo)
{
    const BuildInfFile& info = *build->build_info;
    loadComponents(build, mode, config, undo);
    loadBuildBootstrapper(build, config, undo);
    build->gpgcheck = info.build.gpgcheck;
    build->gpg_public_key = info.build.gpg_public_key;
    // A lazy addon adds no build sources here; its packages are entered under its own
    // configuration instead.
    if (mode != LAZY_ADDON) {
        undo.sources = true;
        sourceManager->addBuildSources(*fetcher, build);
    }
    loadBuildData(build, mode);
    build->uninstall_support = info.build.uninstall_support;
    const std::string base = baseDirectory(build->config);
    // Entries are copied because the parsed file is read-only here, and each copy gets the
    // directory of the build file as its prefix.
    for (ExamineEntry entry : info.build.examines) {
        entry.prefix = base;
        build->examines.push_back(entry);
    }
    for (const std::vector<Package*>* list : {&info.update_packages, &info.thirdparty_packages,
                                              &info.ext_catalog_packages})
        for (Package* package : *list)
            enterPackage(package, config, undo);
}

void BuildLoader::loadComponents(const std::shared_ptr<Build>& build, Mode mode, SourceConfig* config, Undo& undo)
{
    const BuildInfFile& info = *build->build_info;
    Log::stream(3, true) << "Load components from build " << build->config;
    Log::stream(3, true) << "Debug: from inf " << info.components.size() << " components";
    for (const std::shared_ptr<BuildInfFile::component_t>& record : info.components)
        Log::stream(3, true) << record->name;
    const std::string base = baseDirectory(build->config);

    for (const std::shared_ptr<BuildInfFile::component_t>& recordPtr : info.components) {
        const BuildInfFile::component_t& record = *recordPtr;
        if (record.name == BuildInfFile::includeComponentName) {
            fetcher->getFile(record.description, "");
            throw error() << "  included components inside .build.inf3 temporary not supported";
        }
        if (folimakerSelected && info.product.id == "tarvo" && record.name == "folimaker") {
            Log::stream(3, true) << "Skip component " << record.name << " by some hack";
            continue;
        }
        // The search goes by name alone over everything loaded so far, including earlier records
        // of this same file. On a match a release keeps the existing component, while an addon of
        // either kind replaces it in the same slot.
        components_t::iterator same = components.end();
        for (auto it = components.begin(); it != components.end(); ++it)
            if (it->first->name == record.name) {
                same = it;
                break;
            }
        if (same != components.end() && mode == RELEASE) {
            Log::stream(2, true) << "Skip component " << record.name << " - it is already come from <include> product";
            continue;
        }

        std::shared_ptr<QmComponent> component =
            std::make_shared<QmComponent>(build, record.name, record.description, record.environment, record.keypackages);
        if (mode == LAZY_ADDON)
            component->lazyAddonBuild = build;
        // Checked before any package or setting is entered, so a skipped component leaves nothing
        // behind to undo.
        if (!component->fitsEnvironment()) {
            Log::stream(2, true) << "Skip component " << record.name << " because incompatible environment";
            continue;
        }
        appendAll(component->requires, record.requires);
        appendAll(component->hardwiredWith, record.hardwired_with);
        appendAll(component->conflicts, record.conflicts);
        component->legacy = record.legacy;
        component->fromComponent1 = record.is_component_1;
        component->uninstallSupport = record.uninstall_support;
        // The showHiddenComponents switch overrides the file and makes hidden components visible.
        component->hidden = record.hidden && !showHiddenComponents;
        component->showInstalledHidden = record.show_installed_hidden;
        if (!info.build.vessik_template_suffix.empty())
            makeVessikTemplateNames(*component, record.vessik_templates, info.build.vessik_template_prefix);
        component->portOptions = record.port_options;
        component->packages.insert(component->packages.end(), record.packages.begin(), record.packages.end());
        appendAll(component->exPackages, record.expackages);
        appendAll(component->rmPackages, record.rmpackages);
        for (ExamineEntry entry : record.examines) {
            entry.prefix = base;
            component->examines.push_back(entry);
        }
        component->classes.insert(record.classes.begin(), record.classes.end());
        for (Package* package : record.packages)
            enterPackage(package, config, undo);
        for (Package* package : record.bootstrap_packages) {
            component->bootstrapperPackages.push_back(package);
            enterPackage(package, config, undo);
        }
        if (record.bootstrapper) {
            std::vector<std::shared_ptr<const Bootstrapper::Action> > owners;
            readActions(component->actions, record.bootstrapper.get(), component->name, owners);
            // component->actions holds bare pointers, so the owners go into treeData and live as
            // long as the component.
            for (const std::shared_ptr<const Bootstrapper::Action>& owner : owners)
                component->treeData.push_back(std::const_pointer_cast<Bootstrapper::Action>(owner));
        }
        // Noted before the settings are made, so that a throw while making them still leaves the
        // component on the rollback list.
        undo.created.push_back(component.get());
        if (record.settings)
            settingsManager->createComponentSettings(component.get(), record.settings.get());

        if (same == components.end()) {
            components.push_back(std::make_pair(component, false));
        } else {
            Log::stream(2, true) << "Overwrite component " << record.name << " with component from <include>";
            // The old component lives on with the one that replaces it, so
            // that nothing made for it dangles before commit.
            component->treeData.push_back(same->first);
            replacements.push_back(std::make_pair(same->first.get(), component.get()));
            undo.replaced.push_back(std::make_pair(static_cast<size_t>(same - components.begin()), same->first));
            same->first = component;
        }
        component->denyImplicitRemoval = record.deny_implicit_removal;
    }
    Log::stream(3, true) << "Debug: after create QmComponent objects: " << components.size() << " components";
    for (const auto& entry : components)
        Log::stream(3, true) << entry.first->name;
}

void BuildLoader::makeVessikTemplateNames(QmComponent& component, const std::vector<std::string>& names,
                                          const std::string& prefix)
{
    // Names given in the file replace the generated one altogether. Otherwise the name is the
    // prefix plus the component name: with an empty prefix, "web" gives "tarvo8-web" and "base"
    // gives plain "tarvo8".
    if (!names.empty()) {
        component.vessikTemplates.assign(names.begin(), names.end());
        return;
    }
    std::string name = prefix.empty() ? std::string("tarvo8") : prefix;
    if (component.name != "base")
        name += "-" + component.name;
    Log::stream(3, true) << "Vessik template name for component " << component.name << " was generated: " << name;
    component.vessikTemplates.assign(1, name);
}

void BuildLoader::loadBuildBootstrapper(const std::shared_ptr<Build>& build, SourceConfig* config, Undo& undo)
{
    const BuildInfFile& info = *build->build_info;
    std::shared_ptr<LoadedInfo> loaded = loadedInfos[build.get()];
    std::vector<const Bootstrapper::Action*> actions;
    if (info.build.bootstrapper) {
        std::shared_ptr<Release> release = build->getRelease();
        std::vector<std::shared_ptr<const Bootstrapper::Action> > owners;
        readActions(actions, info.build.bootstrapper.get(), release ? release->id : std::string(), owners);
        // The owners go to the LoadedInfo that build_info keeps alive, because the build itself
        // gets only bare pointers.
        if (loaded)
            loaded->actions.insert(loaded->actions.end(), owners.begin(), owners.end());
    }
    build->setPackages(info.build.bootstrap_packages.begin(), info.build.bootstrap_packages.end(), actions);
    for (Package* package : info.build.bootstrap_packages)
        enterPackage(package, config, undo);
}

void BuildLoader::loadBuildData(const std::shared_ptr<Build>& build, Mode mode)
{
    const BuildInfFile& info = *build->build_info;
    PkgManager::preferredPackages.insert(info.preferred_packages.begin(), info.preferred_packages.end());
    // These names only collect here; commit asks the repository for the removers once all builds
    // are in.
    removablePackages.insert(info.removable_packages.begin(), info.removable_packages.end());
    for (const std::string& name : info.force_remove_packages)
        addUnique(sourceManager->getForceRemovePackages(), name);
    const std::string baseLocation = fetcher->urls.empty() ? std::string() : fetcher->urls.front();
    sourceManager->setPortsArchive(baseLocation + fileops::dirname(build->config) + "/" + info.updates_location.dir +
                                       "/ports.tgz",
                                   "");
    for (const auto& port : info.port_options)
        sourceManager->setPortOptions(port.first, port.second);
    // Only releases can turn this on, and once it is true no later build turns it off.
    if (mode == RELEASE && !sourceManager->repodata)
        sourceManager->repodata = info.build.repodata;
    if (!info.build.vessik_template_suffix.empty())
        sourceManager->setOsTemplateName(info.build.vessik_template_suffix);
    else
        Log::stream(2, true) << "Warning: vessik_template_suffix is NOT defined in  " << build->config;
    if (!info.build.yum_source.empty()) {
        const Version current(sourceManager->yumMinimalVersion.empty() ? std::string("0.0.0")
                                                                        : sourceManager->yumMinimalVersion);
        // The source with the highest minimal version wins, and source and version change
        // together. If nothing is set yet, the comparison starts from 0.0.0; after a build with
        // 3.2, one with 3.1 or again 3.2 changes nothing.
        if (Version(info.build.yum_minimal_version) > current) {
            sourceManager->yumMinimalVersion = info.build.yum_minimal_version;
            sourceManager->yumSource = info.build.yum_source;
        }
    }
    for (const auto& need : info.diskspace)
        componentManager->addDiskSpace(need.first, need.second);
}

void BuildLoader::commit()
{
    Log::stream(3, true) << "DEBUG: BuildLoader::commit() entry";
    // A second commit would put every node into the tree twice.
    if (committed)
        throw INTERNAL_ERROR() << " BuildLoader::commit called twice.";
    // Replacements run in the order they were recorded. If A was replaced by B and B by C,
    // settings go from A to B first and then on to C.
    for (const auto& replacement : replacements)
        settingsManager->moveComponentSettings(replacement.first, replacement.second);
    // Groups must be made before the components are added, because makeGroup marks the components
    // it takes in.
    for (const std::shared_ptr<Build>& build : loadedBuilds)
        for (const BuildInfFile::group_t& record : build->build_info->groups)
            groupNodes.push_back(makeGroup(record, build));
    // The flag is true for a component that sits in a group; only the others become nodes of their
    // own at this level.
    for (const auto& entry : components)
        if (!entry.second)
            componentManager->addNode(entry.first.get());
    // A group whose listed components were all skipped can end up empty and is not shown.
    for (const std::shared_ptr<QmGroup>& group : groupNodes)
        if (!group->empty())
            componentManager->addNode(group.get());
    for (const std::string& name : removablePackages)
        repository->addRemoverFor(name);
    if (visitedReleases.empty())
        Log::stream(0, true) << "Warning: no any release selected!";
    Log::stream(2, true) << "BuildLoader: " << visitedReleases.size() << " releases processed";
    setSendFeedback(sendFeedback);
    committed = true;
}

std::shared_ptr<QmGroup> BuildLoader::makeGroup(const BuildInfFile::group_t& record, const std::shared_ptr<Build>& build)
{
    const std::string productId = productIdOf(build);
    auto find = [&](const std::string& name) -> components_t::value_type* {
        // The product must match as well as the name, so a group does not take in a component of
        // the same name from another product. The returned pointer stays valid because the list
        // does not change during commit.
        for (auto& entry : components)
            if (entry.first->name == name && entry.first->getProductId() == productId)
                return &entry;
        return nullptr;
    };
    // A radio group is filled from the component names only; subgroups in its record are not read.
    if (record.radio) {
        std::shared_ptr<QmRadioGroup> group = std::make_shared<QmRadioGroup>(record.name, record.description, build);
        group->defaultMemberName = record.default_component;
        if (record.has_switch_rules) {
            group->hasSwitchRules = true;
            for (const auto& rule : record.allowed_switches)
                group->addSwitchRule(rule.first, rule.second);
        }
        for (const std::string& name : record.components) {
            components_t::value_type* entry = find(name);
            // A missing component is normal, for instance when its environment did not fit, so it
            // is logged and the group goes on without it.
            if (!entry) {
                Log::stream(3, true) << "components group warning: unable to find specified component " << name
                                     << " for group " << group->name << ", ignore";
                continue;
            }
            group->addMember(entry->first.get());
            entry->second = true;
        }
        return group;
    }
    std::shared_ptr<QmSubGroup> group = std::make_shared<QmSubGroup>(record.name, record.description, build);
    for (const std::string& name : record.components) {
        components_t::value_type* entry = find(name);
        if (!entry) {
            Log::stream(3, true) << "Components grouping warning: unable to find component with name " << name
                                 << " for group '" << group->name << "'";
            continue;
        }
        group->addChild(entry->first.get());
        entry->second = true;
    }
    for (const BuildInfFile::group_t& sub : record.subgroups)
        group->addChild(makeGroup(sub, build).get());
    return group;
}

void BuildLoader::loadInstTypes(const std::shared_ptr<Build>& build, const BuildInfFile& info,
                                InstTypesData& types)
{
    bool hasFull = false;
    for (const BuildInfFile::insttype_t& t : info.installation_types) {
        types.add(build, InstallationType(t.name, t.description, InstallationType::DECLARED, t.components));
        // The name is compared exactly. A file that declares "Full" keeps its own version, while
        // one that declares "full" gets the built-in "Full" in addition.
        hasFull = hasFull || t.name == "Full";
    }
    if (!hasFull)
        types.add(build, InstallationType("Full", "Install all components.", InstallationType::FULL));
    // Added last and without a check, whatever the file declares.
    types.add(build, InstallationType("Custom",
                                      "Custom components selection. Recommended only for experienced users.",
                                      InstallationType::CUSTOM));
}
