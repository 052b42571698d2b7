#ifndef INSTALL_BOOTSTRAPPER_H
#define INSTALL_BOOTSTRAPPER_H

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

class ComponentManager;
class TiXmlElement;

// Shell commands of a build or a component that an installation runs at
// fixed points around its package steps: by phase ("sequence"), stage and
// operation, in the order of their "sequence-order".
namespace Bootstrapper {

class Action {
public:
    Action();
    virtual ~Action();
    virtual bool execute() const = 0;
    // A new action of the same kind with equal fields, owned by the caller.
    virtual Action* clone() const = 0;
    // Replaces every occurrence of `what` in the command; "" changes nothing.
    virtual void replace(const std::string& what, const std::string& with) = 0;

    std::string sequence;
    std::string stage;
    int32_t sequence_order;
    std::string operation;
    std::string parent_name;
    bool critical;
};

class Action_ExecCmd : public Action {
public:
    bool execute() const override;
    Action* clone() const override;
    void replace(const std::string& what, const std::string& with) override;
    // The text the finished-action log line describes the action with.
    std::string describe() const;

    std::string exec_cmd;
    std::string arch;
};

typedef std::vector<const Action*> actions_t;

// Selects actions by exact, case-sensitive equality of all three fields.
struct SequenceMatch {
    SequenceMatch(const std::string& sequence, const std::string& stage, const std::string& operation)
        : sequence(sequence), stage(stage), operation(operation)
    {
    }
    bool matches(const Action& action) const;

    std::string sequence;
    std::string stage;
    std::string operation;
};

// One "action" element of a "bootstrapper" element; the caller owns the
// result. A missing "sequence" or "exec-cmd" raises tinybind::err, a bad
// "sequence-order" the error "err_non_digit".
Action* readAction(const TiXmlElement* element, const std::string& parent_name);

// Appends one new action per "action" child of `bootstrapper`, in document
// order; the list's owner (a build or a component) keeps them for the run.
// On an error the actions read so far stay in the list, the one being read
// is discarded.
template <typename List>
void readActions(List& list, const TiXmlElement* bootstrapper, const std::string& parent_name);
// The "action" children of the element, first to last.
void forEachActionElement(const TiXmlElement* bootstrapper,
                          const std::function<void(const TiXmlElement*)>& visit);

// What collecting actions reads of the component tree. The component
// manager's adapter walks the real tree; anything else that can answer
// these questions (a test's small tree) works too.
class ActionTree {
public:
    struct ComponentEntry {
        std::string name;
        // The component's own action list, in file order; may be null.
        const std::list<const Action*>* actions;
        bool requestedInstall;  // request REQ_INSTALL
        bool willBeInstalled;   // installed and not being removed, or requested
        bool willBeRemoved;
        // Product id of the component's build's release.
        std::string productId;
    };
    virtual ~ActionTree();
    // Calls `visit` for every component, in the tree's walk order.
    virtual void forEachComponent(const std::function<void(const ComponentEntry&)>& visit) const = 0;
    // The action list of the build of the product's base component; null
    // when there is none.
    virtual const std::vector<const Action*>* buildActions(const std::string& productId) const = 0;
};

// Appends the component's matching actions, only while it is requested for
// installation; the match's operation is set to "install".
void getComponentActions(const ActionTree::ComponentEntry& component, SequenceMatch& match, actions_t& list);

// Collects the matching actions of every component and of the builds of the
// products that stay or are being removed, appends them and sorts the whole
// list stably by sequence_order. The caller's match is left as it is.
void getActionsSequence(const ActionTree& tree, const SequenceMatch& match, actions_t& list);

// Runs the list in order; a failed critical action stops it with false.
bool performActions(const actions_t& list);

// What the "rollback" stage of a failed phase came to.
enum class Rollback {
    NONE,    // the phase has no rollback actions: nothing was undone
    DONE,    // its rollback ran to its end
    FAILED,  // a critical action of its rollback failed
};

// The phase's "execute" stage, then its "commit" stage when that succeeded
// or its "rollback" stage when it did not; the result of "execute". Where
// `rollback` is given it says how a failed phase's rollback ended (NONE
// for a phase that succeeded). The run record forgets the phase's done
// marks before its rollback starts and has them back when it fails.
bool performSequenceActions(const ActionTree& tree, const std::string& phase, Rollback* rollback = nullptr);

// The "rollback" stage of the phase "pkgs". The done marks of the other
// phases stay.
bool performPkgsFailureActions(const ActionTree& tree);

// The component manager's tree as collecting actions sees it.
class ComponentManagerTree : public ActionTree {
public:
    explicit ComponentManagerTree(const ComponentManager& components) : components(components) {}
    void forEachComponent(const std::function<void(const ComponentEntry&)>& visit) const override;
    const std::vector<const Action*>* buildActions(const std::string& productId) const override;

private:
    const ComponentManager& components;
};

// The same over a component manager; a null one raises the NULL-pointer
// error.
bool performSequenceActions(const ComponentManager* components, const std::string& phase,
                            Rollback* rollback = nullptr);
bool performPkgsFailureActions(const ComponentManager* components);

template <typename List>
void readActions(List& list, const TiXmlElement* bootstrapper, const std::string& parent_name)
{
    forEachActionElement(bootstrapper, [&](const TiXmlElement* element) {
        list.push_back(readAction(element, parent_name));
    });
}

}  // namespace Bootstrapper

#endif
