/*
 * Keeps the component tree and answers questions about it by walking it with small visitors. A
 * query such as isAnySelected defines a local visitor, hands it to accept, and reads the answer
 * from the visitor's fields once the walk is over. accept goes through topNodes in order, and walk
 * picks the callbacks by each node's dynamic type, descending into sub-groups. Tree edits go
 * through find_and_edit, which parks the removed group in retired. ShriveledRadioGroupsRemover
 * joins the two: it notes groups during the walk and edits in its destructor, so it must be
 * destroyed after accept returns and before the manager.
 */
#include "components/ComponentManager.h"

#include <algorithm>

#include "catalog/Build.h"
#include "common/Log.h"
#include "common/Progress.h"
#include "common/checked_pointer.h"
#include "common/error.h"
#include "components/ComponentsChangeset.h"
#include "components/QmComponent.h"
#include "components/QmRadioGroup.h"
#include "components/QmSubGroup.h"
#include "messages/Messages.h"

// Starts out empty, and calling an empty std::function throws, so a caller needs a target set or a
// test first.
std::function<void(const std::shared_ptr<Release>&, const std::string&)> ComponentManager::packageScheduled;

void ComponentManager::Visitor::visitNode(QmCompNode*) {}
void ComponentManager::Visitor::enterRadioGroup(QmRadioGroup*) {}
void ComponentManager::Visitor::enterSubGroup(QmSubGroup*) {}
void ComponentManager::Visitor::leaveSubGroup(QmSubGroup*) {}
void ComponentManager::Visitor::leaveRadioGroup(QmRadioGroup*) {}
ComponentManager::Visitor::~Visitor() {}

ComponentManager::ComponentManager() {}

ComponentManager::~ComponentManager() {}

void ComponentManager::accept(Visitor& visitor)
{
    // An index and an owning copy of the node survive a reallocation of topNodes during a
    // callback, which iterators would not. Erasing a node at or before i would still make the walk
    // skip the one after it, so removals belong after the walk.
    for (size_t i = 0; i < topNodes.size(); ++i) {
        std::shared_ptr<QmCompNode> node = topNodes[i];
        walk(node, visitor);
    }
}

void ComponentManager::walk(const std::shared_ptr<QmCompNode>& node, Visitor& visitor)
{
    if (!node)
        throw internalError("ComponentManager.cpp", 1086);
    if (QmComponent* component = dynamic_cast<QmComponent*>(node.get())) {
        visitor.visitComponent(component);
    } else if (QmRadioGroup* radio = dynamic_cast<QmRadioGroup*>(node.get())) {
        visitor.enterRadioGroup(radio);
        // The group may have dropped members on entry; visit those left.
        std::vector<QmComponent*> members = radio->members;
        // Iterates over the copy, so a callback may change radio->members without invalidating
        // this loop; the pointers themselves are not owned here.
        for (QmComponent* member : members)
            visitor.visitComponent(member);
        // Runs for an empty group too, which keeps enter and leave paired unless a callback
        // throws.
        visitor.leaveRadioGroup(radio);
    } else if (QmSubGroup* group = dynamic_cast<QmSubGroup*>(node.get())) {
        visitor.enterSubGroup(group);
        for (size_t i = 0; i < group->children.size(); ++i) {
            std::shared_ptr<QmCompNode> child = group->children[i];
            walk(child, visitor);
        }
        visitor.leaveSubGroup(group);
    } else {
        throw internalError("ComponentManager.cpp", 1086);
    }
}

void ComponentManager::addNode(QmCompNode* node)
{
    // Position matters: accept visits in this order, and getBaseComponent returns the first match.
    topNodes.push_back(QmCompNode::share(node));
}

void ComponentManager::addDiskSpace(const std::string& directory, int64_t size)
{
    // A directory seen for the first time starts at zero and later sizes add up. With 500 and then
    // -500 the entry stays at 0, and getDiskSpaceNeeds leaves it out.
    diskSpace[directory] += size;
}

QmComponent* ComponentManager::getBaseComponent(const std::string& productId) const
{
    if (topNodes.empty())
        throw error(3, 1, 1, 3) << Messages().getMessage("err_binf3_nocomps2");
    // The first pass accepts only a component named "base", the second takes the first one of the
    // product. For "client", "base" the result is "base"; for "client", "docs" it is "client".
    // Groups fail the cast, so their members are not considered.
    for (int pass = 0; pass < 2; ++pass)
        for (const std::shared_ptr<QmCompNode>& node : topNodes) {
            QmComponent* component = dynamic_cast<QmComponent*>(node.get());
            if (!component || (!productId.empty() && component->getProductId() != productId))
                continue;
            if (pass == 1 || component->name == "base")
                return component;
        }
    // Reached when the tree has nodes but no top-level component of the product.
    throw internalError("ComponentManager.cpp", 84);
}

bool ComponentManager::isAllInstalled()
{
    class IsAllInstalled : public Visitor {
    public:
        bool result = true;
        // An empty tree counts as all installed. After the first component that is not up to date,
        // the walk goes on but getInstallMode is no longer called.
        void visitComponent(QmComponent* c) override { result = result && c->getInstallMode() == QmComponent::MODE_UP2DATE; }
    } visitor;
    accept(visitor);
    return visitor.result;
}

bool ComponentManager::isAnySelected()
{
    class IsAnySelected : public Visitor {
    public:
        bool result = false;
        void visitComponent(QmComponent* c) override
        {
            result = result || c->request == REQ_INSTALL || c->request == REQ_REMOVE;
        }
    } visitor;
    accept(visitor);
    return visitor.result;
}

std::vector<std::string> ComponentManager::getSelection()
{
    class Selection : public Visitor {
    public:
        std::vector<std::string> names;
        void visitComponent(QmComponent* c) override
        {
            if (c->request == REQ_INSTALL)
                names.push_back(c->getFullName());
        }
    } visitor;
    accept(visitor);
    return visitor.names;
}

bool ComponentManager::isSelectedFromRelease(const Release* release)
{
    class Checker : public Visitor {
    public:
        explicit Checker(const Release* release) : release(release) {}
        const Release* release;
        bool result = false;
        void visitComponent(QmComponent* c) override
        {
            // Releases are compared by address, so an equal but separate Release object does not
            // match.
            if (c->request == REQ_INSTALL && c->build->getRelease().get() == release)
                result = true;
        }
    } visitor(release);
    accept(visitor);
    return visitor.result;
}

void ComponentManager::getCurrentChanges(ComponentsChangeset* changeset_)
{
    class CurrentChanges : public Visitor {
    public:
        explicit CurrentChanges(ComponentsChangeset* changeset) : changeset(changeset) {}
        checked_pointer<ComponentsChangeset> changeset;
        void visitComponent(QmComponent* c) override
        {
            if (c->getInstallMode() == QmComponent::MODE_ERROR)
                return;
            int request;
            // Installation is tested first and wins if both predicates hold; a component with
            // neither adds nothing to the changeset.
            if (c->willBeInstalledOrUpgraded())
                request = REQ_INSTALL;
            else if (c->willBeRemoved())
                request = REQ_REMOVE;
            else
                return;
            // Overwrites a request the changeset already had for this component. Requests are
            // keyed by pointer, while initialChanges receives just the name.
            changeset->requests[c] = request;
            changeset->initialChanges.insert(c->name);
        }
    } visitor(changeset_);
    accept(visitor);
}

void ComponentManager::getDiskSpaceNeeds(std::map<std::string, int64_t>& needs) const
{
    for (const auto& entry : diskSpace)
        if (entry.second != 0)
            needs.insert(entry);
}

std::vector<std::string> ComponentManager::getVessikTemplListToInstall()
{
    class VessikTemplListToInstall : public Visitor {
    public:
        // The set drops templates shared by several components and makes the returned list sorted.
        std::set<std::string> names;
        void visitComponent(QmComponent* c) override
        {
            if (c->request == REQ_INSTALL)
                names.insert(c->vessikTemplates.begin(), c->vessikTemplates.end());
        }
    } visitor;
    accept(visitor);
    return std::vector<std::string>(visitor.names.begin(), visitor.names.end());
}

// Searches depth first and edits the list that holds the group, since nodes refers to the tree's
// own vector. A null replacement means erase. Success leaves by throwing done; a normal return
// means the group is not below this list.
void ComponentManager::find_and_edit(nodes_t& nodes, QmGroup* group, QmComponent* replacement)
{
    for (size_t i = 0; i < nodes.size(); ++i) {
        QmCompNode* node = nodes[i].get();
        if (node == group) {
            // Has to come before the slot is overwritten or erased: this copy keeps the group
            // alive for callers that still hold a raw pointer to it, such as the remover's lists.
            retired.push_back(nodes[i]);
            if (replacement) {
                Log::stream(3, true) << "DEBUG: find_and_edit: replace " << group->name << " ("
                                     << static_cast<const void*>(group) << ") with " << replacement->name << " ("
                                     << static_cast<const void*>(replacement) << ")";
                nodes[i] = QmCompNode::share(replacement);
                // The component now stands on its own; a pointer left here would still tie it to
                // the retired group.
                replacement->radioGroup = nullptr;
                // Components come before the groups of their list: the former
                // member moves in front of the first group before it, and the
                // groups keep their order.
                for (size_t j = 0; j < i; ++j)
                    if (dynamic_cast<QmGroup*>(nodes[j].get())) {
                        // With A, G1, G2, M and M at i = 3, the first group is at j = 1, and the
                        // rotation gives A, M, G1, G2. With no group before i, the component stays
                        // where it is.
                        std::rotate(nodes.begin() + j, nodes.begin() + i, nodes.begin() + i + 1);
                        break;
                    }
            } else {
                Log::stream(3, true) << "DEBUG: find_and_edit: erase " << static_cast<const void*>(group);
                nodes.erase(nodes.begin() + i);
            }
            // Leaves every level of the recursion at once, so no loop continues over a list that
            // has just changed.
            throw done();
        }
        if (QmSubGroup* sub = dynamic_cast<QmSubGroup*>(node))
            find_and_edit(sub->children, group, replacement);
    }
}

// Catching done is the success path; falling out of the try block means that the search found
// nothing.
void ComponentManager::edit_components_tree_remove(QmGroup* group)
{
    try {
        find_and_edit(topNodes, group, nullptr);
    } catch (done&) {
        return;
    }
    Log::stream(3, true) << "DEBUG: edit_components_tree_remove: " << static_cast<const void*>(group) << " not found!";
}

// The component must not be null, because find_and_edit would then erase the group instead.
void ComponentManager::edit_components_tree_replace(QmGroup* group, QmComponent* component)
{
    try {
        find_and_edit(topNodes, group, component);
    } catch (done&) {
        return;
    }
    Log::stream(3, true) << "DEBUG: edit_components_tree_replace: " << static_cast<const void*>(group)
                         << " not found!";
}

ComponentManager::CheckInstalled::CheckInstalled(Repository* repository_,
                                                 SystemPackages* configurator_)
    : repository(repository_), configurator(configurator_)
{
    const std::string& text = Messages().getMessage("checking_comps_status");
    Progress().step("checking_comps_status", text);
    Log::stream(0, true) << text;
}

void ComponentManager::CheckInstalled::visitComponent(QmComponent* component)
{
    component->checkInstalled(repository, configurator);
}

ComponentManager::ShriveledRadioGroupsRemover::ShriveledRadioGroupsRemover(ComponentManager* manager_)
    : manager(manager_), pendingGroup(nullptr)
{
}

void ComponentManager::ShriveledRadioGroupsRemover::enterRadioGroup(QmRadioGroup* group)
{
    // Must precede the size checks, which sort groups by what is left. Of three members, dropping
    // two leaves a group to fold, dropping one leaves it alone.
    group->drop_not_allowed_switches();
    if (group->members.size() == 1)
        pendingGroup = group;
    else if (group->members.empty())
        emptyGroups.push_back(group);
}

void ComponentManager::ShriveledRadioGroupsRemover::visitComponent(QmComponent* component)
{
    // The walk visits a group's members right after entering it, so the first component seen while
    // pendingGroup is set is its sole member. Clearing it keeps later components from being paired
    // with the same group.
    if (pendingGroup) {
        singleMemberGroups.emplace_back(pendingGroup, component);
        pendingGroup = nullptr;
    }
}

ComponentManager::ShriveledRadioGroupsRemover::~ShriveledRadioGroupsRemover()
{
    // Destructors are noexcept by default, so an error escaping from here would end the program;
    // it is logged instead, and the edits still outstanding are skipped.
    try {
        for (QmRadioGroup* group : emptyGroups)
            manager->edit_components_tree_remove(group);
        for (const auto& pair : singleMemberGroups) {
            // Both names are copied because the member's own name is overwritten before the log
            // line needs it. A group "server" left with "server64" ends up as a component named
            // "server".
            const std::string groupName = pair.first->name;
            const std::string former = pair.second->name;
            manager->edit_components_tree_replace(pair.first, pair.second);
            pair.second->name = groupName;
            Log::stream(3, true) << "rename component " << former << "(" << static_cast<const void*>(pair.second)
                                 << ") to " << groupName;
        }
    } catch (error& e) {
        Log::stream(0, true) << e.getText();
    }
}

ComponentManager::SelectedCounter::SelectedCounter(const std::string& productId_)
    : productId(productId_), total(0), selected(0), insideRadioGroup(false)
{
}

void ComponentManager::SelectedCounter::visitComponent(QmComponent* component)
{
    // Members of a radio group are skipped because enterRadioGroup has already counted the group
    // as one choice.
    if (insideRadioGroup || component->getProductId() != productId)
        return;
    ++total;
    if (component->request == REQ_INSTALL)
        ++selected;
}

void ComponentManager::SelectedCounter::enterRadioGroup(QmRadioGroup* group)
{
    // Two free components, one of them requested, plus a radio group of three with one selected
    // give total 3 and selected 2.
    ++total;
    insideRadioGroup = true;
    if (group->hasSelected())
        ++selected;
}

void ComponentManager::SelectedCounter::leaveRadioGroup(QmRadioGroup*)
{
    // A plain flag is enough because radio groups hold components only and so cannot nest.
    insideRadioGroup = false;
}
