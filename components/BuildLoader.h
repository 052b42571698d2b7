#ifndef COMPONENTS_BUILDLOADER_H
#define COMPONENTS_BUILDLOADER_H

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "catalog/BuildManager.h"
#include "common/error.h"
#include "components/BuildInfFile.h"

class Build;
class ComponentManager;
class FileFetcher;
class InstTypesData;
class ParamManager;
class ProductInf3FileGuard;
class QmComponent;
class QmGroup;
class Release;
class Repository;
class SourceConfig;
class SourceConfigLazyAddon;
class SourceManager;
class TiXmlElement;
namespace Bootstrapper {
class Action;
}

// Turns the releases and add-ons chosen in the catalog into the component
// tree: walked once over the catalog, committed once, then destroyed.
class BuildLoader : public BuildManager::Visitor {
public:
    // A release that cannot be loaded; a copy of the failure, with the release.
    class ErrLoadRelease : public error {
    public:
        ErrLoadRelease() : error() {}
        ErrLoadRelease(int e_class, int rep, int sys, int supp) : error(e_class, rep, sys, supp) {}
        ErrLoadRelease(const error& cause, const std::weak_ptr<Release>& release) : error(cause), release(release) {}

        std::weak_ptr<Release> release;
    };

    enum Mode { RELEASE, ADDON, LAZY_ADDON };

    typedef std::list<std::shared_ptr<ProductInf3FileGuard> > guards_t;
    // Reads one "action" element; the bootstrap actions live with the
    // installation engine, which hands its reader in (readBuildAction).
    typedef std::shared_ptr<const Bootstrapper::Action> (*ActionReader)(const TiXmlElement* action,
                                                                        const std::string& parentName);
    // Reads the patch lists of a loaded release build (the micro-update
    // manager's parseBuildUrls).
    typedef std::function<void(std::weak_ptr<Build>)> PatchListReader;

    // None of the pointers is owned; all must outlive the loader. The
    // default source configuration goes to the source manager, which keeps
    // it for the run.
    BuildLoader(Repository* repository, ComponentManager* components, FileFetcher* fetcher,
                SourceManager* sources, ParamManager* settings, const PatchListReader& patchLists,
                guards_t* guards, ActionReader readAction);
    ~BuildLoader() override;
    BuildLoader(const BuildLoader&) = delete;
    BuildLoader& operator=(const BuildLoader&) = delete;

    void visitRelease(std::shared_ptr<Release> release) override;
    void visitAddon(Addon& addon) override;
    // Builds are chosen by visitRelease.
    void visitBuild(Build& build) override;

    // Groups the loaded components and hands the top-level nodes to the
    // component manager.
    void commit();

    // Records the installation types of a build installed afresh: the
    // declared ones, then "Full" unless declared, then always "Custom".
    static void loadInstTypes(const std::shared_ptr<Build>& build, const BuildInfFile& info,
                              InstTypesData& types);

    // The directory of the build's information file, with "/"; "/" when
    // the path has none.
    static std::string baseDirectory(const std::string& configPath);

    // Set by the caller before the walk.
    bool folimakerSelected;
    bool showHiddenComponents;

    typedef std::vector<std::pair<std::shared_ptr<QmComponent>, bool> > components_t;

    const components_t& getComponents() const { return components; }

private:
    struct Undo;
    struct LoadedInfo;

    void loadBuild(const std::shared_ptr<Build>& build, Mode mode, SourceConfig* config, Undo& undo);
    void loadComponents(const std::shared_ptr<Build>& build, Mode mode, SourceConfig* config, Undo& undo);
    void loadBuildBootstrapper(const std::shared_ptr<Build>& build, SourceConfig* config, Undo& undo);
    void loadBuildData(const std::shared_ptr<Build>& build, Mode mode);
    void makeVessikTemplateNames(QmComponent& component, const std::vector<std::string>& names,
                                 const std::string& prefix);
    std::shared_ptr<QmGroup> makeGroup(const BuildInfFile::group_t& record, const std::shared_ptr<Build>& build);
    // Fetches and reads the build's information file.
    void readInfoFile(const std::shared_ptr<Build>& build);
    void enterPackage(Package* package, SourceConfig* config, Undo& undo);
    // Loads the build; on failure takes back what this build entered into
    // the repository, the source manager and the loader's lists.
    void loadBuildWhole(const std::shared_ptr<Build>& build, Mode mode, SourceConfig* config);
    template <typename List>
    void readActions(List& list, const TiXmlElement* bootstrapper, const std::string& parentName,
                     std::vector<std::shared_ptr<const Bootstrapper::Action> >& owners);

    Repository* repository;
    ComponentManager* componentManager;
    FileFetcher* fetcher;
    SourceManager* sourceManager;
    ParamManager* settingsManager;
    PatchListReader patchLists;
    guards_t* guards;
    ActionReader readAction;
    std::shared_ptr<SourceConfig> defaultConfig;
    std::map<std::weak_ptr<Build>, std::shared_ptr<SourceConfigLazyAddon>, std::owner_less<std::weak_ptr<Build> > >
        lazyConfigs;
    bool committed;
    bool sendFeedback;
    components_t components;
    std::vector<std::shared_ptr<QmGroup> > groupNodes;
    std::set<std::string> removablePackages;
    std::vector<std::shared_ptr<Release> > visitedReleases;
    std::vector<std::shared_ptr<Build> > loadedBuilds;
    // (replaced, replacement) in load order: the settings change hands at
    // commit, when no failed load can take a replacement back.
    std::vector<std::pair<const QmComponent*, QmComponent*> > replacements;
    // The information file each build read last, with its action owners.
    std::map<const Build*, std::shared_ptr<LoadedInfo> > loadedInfos;
};

#endif
