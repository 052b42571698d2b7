#ifndef COMPONENTS_COMPONENTMANAGER_H
#define COMPONENTS_COMPONENTMANAGER_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "components/InstTypesData.h"
#include "packages/Package.h"

class ComponentsChangeset;
class QmCompNode;
class QmComponent;
class QmGroup;
class QmRadioGroup;
class QmSubGroup;
class Release;
class Repository;
class SystemPackages;

// Owns the component tree of the builds chosen in one run; visitors walk it.
class ComponentManager {
public:
    typedef std::vector<std::shared_ptr<QmCompNode> > nodes_t;

    // A walk over the tree. By the convention of this subsystem a visitor
    // collects during the walk and does its final work in its destructor.
    class Visitor {
    public:
        virtual void visitComponent(QmComponent* component) = 0;
        // Never called by the walk.
        virtual void visitNode(QmCompNode* node);
        virtual void enterRadioGroup(QmRadioGroup* group);
        virtual void enterSubGroup(QmSubGroup* group);
        virtual void leaveSubGroup(QmSubGroup* group);
        virtual void leaveRadioGroup(QmRadioGroup* group);
        virtual ~Visitor();
    };

    // Thrown by find_and_edit once it has edited, to leave the recursion.
    class done {};

    // Works out the installed state of every component it visits.
    class CheckInstalled : public Visitor {
    public:
        // Announces the progress step "checking_comps_status" and logs it.
        CheckInstalled(Repository* repository, SystemPackages* configurator);
        void visitComponent(QmComponent* component) override;

    private:
        Repository* repository;
        SystemPackages* configurator;
    };

    // Folds radio groups left with one member into that member, named as the
    // group, and removes those left with none; the edits run at destruction.
    class ShriveledRadioGroupsRemover : public Visitor {
    public:
        explicit ShriveledRadioGroupsRemover(ComponentManager* manager);
        void visitComponent(QmComponent* component) override;
        void enterRadioGroup(QmRadioGroup* group) override;
        ~ShriveledRadioGroupsRemover() override;

    private:
        ComponentManager* manager;
        QmRadioGroup* pendingGroup;
        std::vector<QmRadioGroup*> emptyGroups;
        std::vector<std::pair<QmRadioGroup*, QmComponent*> > singleMemberGroups;
    };

    // Counts the choices of one product: components outside radio groups
    // and whole radio groups.
    class SelectedCounter : public Visitor {
    public:
        explicit SelectedCounter(const std::string& productId);
        void visitComponent(QmComponent* component) override;
        void enterRadioGroup(QmRadioGroup* group) override;
        void leaveRadioGroup(QmRadioGroup* group) override;

        std::string productId;
        uint32_t total;
        uint32_t selected;
        bool insideRadioGroup;
    };

    // Requests the named components and radio groups: mode 1 leave,
    // 2 install, 3 remove. Names never met are logged at destruction.
    class MarkSpecifiedNamesComponents : public Visitor {
    public:
        MarkSpecifiedNamesComponents(ComponentManager* manager, const std::string& productId,
                                     const std::vector<std::string>& names, int mode);
        void visitComponent(QmComponent* component) override;
        void enterRadioGroup(QmRadioGroup* group) override;
        ~MarkSpecifiedNamesComponents() override;
        // The names no component or radio group of the walk carried.
        const std::set<std::string>& namesNotFound() const { return pendingNames; }

    private:
        ComponentManager* manager;
        std::string productId;
        int32_t mode;
        std::set<std::string> pendingNames;
    };

    // Collects the upgradable components (of the given classes, all when
    // none are given); apply resolves and applies the upgrade.
    class MarkComponentsForUpgrade : public Visitor {
    public:
        explicit MarkComponentsForUpgrade(const std::vector<std::string>& classNames = std::vector<std::string>());
        ~MarkComponentsForUpgrade() override;
        void visitComponent(QmComponent* component) override;
        virtual void apply(ComponentManager* manager);

    private:
        std::vector<std::string> classNames;
        std::unique_ptr<ComponentsChangeset> changeset;
    };

    // Requests what the required (or the requested) components need.
    class MarkNeedForRequired : public Visitor {
    public:
        explicit MarkNeedForRequired(ComponentManager* manager);
        void visitComponent(QmComponent* component) override;

    private:
        ComponentManager* manager;
    };

    class MarkNeedForChecked : public Visitor {
    public:
        explicit MarkNeedForChecked(ComponentManager* manager);
        void visitComponent(QmComponent* component) override;

    private:
        ComponentManager* manager;
    };

    ComponentManager();
    ~ComponentManager();
    ComponentManager(const ComponentManager&) = delete;
    ComponentManager& operator=(const ComponentManager&) = delete;

    // Walk: every top-level node in order; radio-group members are visited
    // between the group's enter and leave, sub-groups are walked nested.
    void accept(Visitor& visitor);

    // Filling, by the build loader: ungrouped components first, then groups.
    // The node's existing owner is reused when it has one.
    void addNode(QmCompNode* node);
    void addDiskSpace(const std::string& directory, int64_t size);

    // The product's "base" component at the top level, else its first
    // top-level component (any product for an empty id).
    QmComponent* getBaseComponent(const std::string& productId) const;
    bool isAllInstalled();
    bool isAnySelected();
    // "PRODUCT/NAME" of every component requested for installation.
    std::vector<std::string> getSelection();
    bool isSelectedFromRelease(const Release* release);
    // Adds the current install and remove requests to the changeset.
    void getCurrentChanges(ComponentsChangeset* changeset);
    // Copies the non-zero needs into the map; entries there are kept.
    void getDiskSpaceNeeds(std::map<std::string, int64_t>& needs) const;
    std::vector<std::string> getVessikTemplListToInstall();

    // Tree edits; a group that is not in the tree is only logged.
    void edit_components_tree_remove(QmGroup* group);
    // The tree takes the component, with its existing owner, in the group's place.
    void edit_components_tree_replace(QmGroup* group, QmComponent* component);
    void find_and_edit(nodes_t& nodes, QmGroup* group, QmComponent* replacement);

    // Sets one request on a range of nodes, without the request checks.
    void markComponents(nodes_t::const_iterator first, nodes_t::const_iterator last, int request,
                        const std::string& productId, bool hiddenFilter);
    void markAllAsRequired(const std::string& productId);
    void selectBaseComponent();
    // Names of what the component needs, directly or through what it
    // needs, that is not yet requested for installation.
    std::vector<std::string> getComponentsForCheckWith(QmComponent* component);
    // Completes the changeset with what the relations between components
    // imply; false when a conflict remains.
    bool resolveComponents(ComponentsChangeset* changeset);
    // Applies a resolved changeset to the tree, product by product.
    void applyChangeset(ComponentsChangeset* changeset);
    void resolveAndApply(ComponentsChangeset* changeset);
    void changeComponentState(QmComponent* component, int request);
    // Fails when a member that will be installed shares its radio group
    // with a directly selected one.
    void checkRadioGroupSelection(const ComponentsChangeset* changeset);

    // Package lists for the installation engine.
    void getPackagesToInstall(cpkgs_t& packages, Repository* repository, SystemPackages* configurator);
    void getBootstrapperPackagesToInstall(cpkgs_t& packages, Repository* repository);
    // Sorted names of not selected components whose packages the list pulls in.
    std::vector<std::string> needAlsoInstall(const cpkgs_t& packages);
    // Installed components whose key packages the list's removers take away;
    // with a flag, only those that refuse it when there are any.
    std::vector<QmComponent*> needAlsoRemove(const cpkgs_t& packages, Repository* repository,
                                             bool* refused = nullptr);
    // Appends the repository's copies of the packages, skipping those the
    // list holds and those installed at the same or a newer version.
    static void schedulePackages(QmComponent* component, const cpkgs_t& packages, Repository* repository,
                                 cpkgs_t& list);

    // Called for every package scheduled for installation with the release
    // it belongs to; the installation engine sets it to feed its per-product
    // progress, since that lives above this subsystem.
    static std::function<void(const std::shared_ptr<Release>& release, const std::string& package)>
        packageScheduled;

    InstTypesData installationTypes;
    nodes_t topNodes;
    cpkgs_t extraRemovers;
    std::map<std::string, int64_t> diskSpace;

private:
    void walk(const std::shared_ptr<QmCompNode>& node, Visitor& visitor);
    // Nodes taken out of the tree by edits live on with the manager, so
    // that nothing pointing at them dangles during the run.
    nodes_t retired;
};

#endif
