/*
 * Turns one toggle of a component into a request that the component manager resolves and then
 * applies. toggleComponent classifies the component with kindOf, finds its mark in that kind's
 * cycle and steps to the next entry, whose state class fixes the request to send.
 * ChangeState::request resolves dependencies in a changeset of its own, asks about implied changes
 * through confirm and applies the set only on agreement. A component that cannot move gets a
 * ChangeStateInvalid, whose apply always throws.
 */
#include "messages/Text.h"
#include "textui/DlgComponents.h"

#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "catalog/Build.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "components/ComponentsChangeset.h"
#include "components/QmComponent.h"
#include "textui/TextDlgMaker.h"

namespace {

// One state of one component, made for a single toggle.
class ChangeState {
public:
    // A factory behind a common base, so that one table can hold makers for different state
    // classes.
    class BaseInstantiator {
    public:
        virtual ~BaseInstantiator() {}
        virtual ChangeState* instantiate(int kind, char mark, QmComponent* component) const = 0;
    };
    template <class State>
    class Instantiator : public BaseInstantiator {
    public:
        ChangeState* instantiate(int kind, char mark, QmComponent* component) const override
        {
            return new State(kind, mark, component);
        }
    };

    ChangeState(int kind, char mark, QmComponent* component) : kind(kind), mark(mark), component(component) {}
    virtual ~ChangeState() {}

    // Returns true once the changeset was applied and false when confirm refused it; a change that
    // is impossible throws instead.
    virtual bool apply(ComponentManager* manager) = 0;
    virtual bool confirm(const ComponentsChangeset& changes);

    // With advance false this gives the state that mark stands for, with advance true the one
    // after it in the cycle. The caller owns the new object, which keeps the mark passed in even
    // after advancing.
    static ChangeState* create(int kind, char mark, QmComponent* component, bool advance);

    int kind;
    char mark;
    QmComponent* component;

protected:
    bool request(ComponentManager* manager, int value);
};

// The request is part of the type, so the table entry alone decides what is sent. Several states
// share REQ_LEAVE and differ only in the place they take in a cycle.
template <int Request>
class RequestState : public ChangeState {
public:
    using ChangeState::ChangeState;
    bool apply(ComponentManager* manager) override { return request(manager, Request); }
};

struct ChangeStateLeaveInstalled : RequestState<REQ_LEAVE> {
    using RequestState::RequestState;
};
struct ChangeStateLeaveNotInstalled : RequestState<REQ_LEAVE> {
    using RequestState::RequestState;
};
struct ChangeStateNoUpdate : RequestState<REQ_LEAVE> {
    using RequestState::RequestState;
};
struct ChangeStateInstall : RequestState<REQ_INSTALL> {
    using RequestState::RequestState;
};
struct ChangeStateUpdate : RequestState<REQ_INSTALL> {
    using RequestState::RequestState;
};
struct ChangeStateRemove : RequestState<REQ_REMOVE> {
    using RequestState::RequestState;
};

// No change is possible: apply says why.
class ChangeStateInvalid : public ChangeState {
public:
    using ChangeState::ChangeState;
    bool apply(ComponentManager* manager) override;
};

// The order of the entries is the order of the cycle, and the last one leads back to the first.
typedef std::vector<std::pair<char, std::shared_ptr<const ChangeState::BaseInstantiator> > > table_t;

template <class State>
std::pair<char, std::shared_ptr<const ChangeState::BaseInstantiator> > entry(char mark)
{
    return {mark, std::make_shared<const ChangeState::Instantiator<State> >()};
}

// One cycle per kind: current, upgradable, not installed.
const table_t& transitions(int kind)
{
    // Marks must be unique within one table, because create finds its position by mark. Kind 1,
    // for example, runs '*', ' ', 'X' and then '*' again.
    static const table_t tables[3] = {
        {entry<ChangeStateLeaveInstalled>('='), entry<ChangeStateRemove>('X')},
        {entry<ChangeStateUpdate>('*'), entry<ChangeStateNoUpdate>(' '), entry<ChangeStateRemove>('X')},
        {entry<ChangeStateLeaveNotInstalled>(' '), entry<ChangeStateInstall>('*')},
    };
    // The kind is used as an index unchecked, so it must be 0 to 2; create handles kind 3 before
    // it calls this.
    return tables[kind];
}

int kindOf(const QmComponent* component)
{
    switch (component->getInstallMode()) {
    case QmComponent::MODE_INSTALL:
        return 2;
    case QmComponent::MODE_UPGRADE:
        return 1;
    case QmComponent::MODE_UP2DATE:
        return 0;
    default:
        return 3;
    }
}

bool removalAllowed(const QmComponent* component)
{
    // The build pointer is tested first because a component may have no build. Both the build and
    // the component itself must support removal.
    return component->build && component->build->uninstall_support && component->uninstallSupport;
}

ChangeState* ChangeState::create(int kind, char mark, QmComponent* component, bool advance)
{
    if (kind == 3 || mark == '!')
        return new ChangeStateInvalid(kind, mark, component);
    const table_t& table = transitions(kind);
    size_t i = 0;
    while (i < table.size() && table[i].first != mark)
        ++i;
    // A mark that its kind's cycle does not contain is an inconsistent tree, not a mistake of the
    // operator.
    if (i == table.size())
        throw internalError("DlgComponents", 306);
    if (advance) {
        size_t j = (i + 1) % table.size();
        // Steps over a removal that is not allowed. For kind 1 at ' ' the index goes from 2 on to
        // 0, so the toggle alternates between '*' and ' '. For kind 0 at '=' it goes from 1 back
        // to 0, the starting mark, and the next test reports that no move is left.
        if (table[j].first == 'X' && !removalAllowed(component))
            j = (j + 1) % table.size();
        if (table[j].first == mark)
            return new ChangeStateInvalid(kind, mark, component);
        i = j;
    }
    return table[i].second->instantiate(kind, mark, component);
}

bool ChangeState::request(ComponentManager* manager, int value)
{
    // The request is built in a local changeset, so a refusal simply drops it before
    // applyChangeset is reached.
    ComponentsChangeset changes;
    changes.requests[component] = value;
    if (!manager->resolveComponents(&changes))
        throw error(ERR_DEPENDENCIES, 1, 1, 2)
            << "Unable to change state for " << component->getFullName() << " due to inter-component dependencies";
    // What is not installed cannot be removed: resolution's removal of a
    // selected new component only deselects it.
    for (auto& entry : changes.requests)
        if (entry.second == REQ_REMOVE && entry.first->getInstallMode() == QmComponent::MODE_INSTALL)
            entry.second = REQ_LEAVE;
    if (!confirm(changes))
        return false;
    manager->applyChangeset(&changes);
    return true;
}

bool ChangeState::confirm(const ComponentsChangeset& changes)
{
    const std::vector<std::string> lists[] = {changes.getAlsoInstalled(), changes.getAlsoRemoved(),
                                              changes.getAlsoKept()};
    if (lists[0].empty() && lists[1].empty() && lists[2].empty())
        return true;
    TextDlgMaker maker;
    std::vector<QmComponent*> denied = changes.getDeniedImplicitRemovals();
    std::ostringstream question;
    // Denied removals are only reported, not offered as a question, and the whole toggle is given
    // up.
    if (!denied.empty()) {
        question << text("components_deny_implicit_remove") << "\n";
        const char* separator = "";
        for (const QmComponent* c : denied) {
            question << separator << c->getDescription() << " (" << c->name << ")";
            separator = ", ";
        }
        question << "\n";
        runOnce(maker.makeMessage(question.str()));
        return false;
    }
    const char* heads[] = {"components_install_also", "components_remove_also", "components_unmark_also"};
    question << text("components_toggle_also") << "\n";
    for (int n = 0; n < 3; ++n)
        if (!lists[n].empty())
            question << text(heads[n]) << joined(lists[n], ", ") << "\n";
    question << "\n" << text("components_install_remove_them");
    return runOnce(maker.makeYesNo(question.str())) == Dialog::YES;
}

bool ChangeStateInvalid::apply(ComponentManager*)
{
    if (kind == 3 || mark == '!')
        throw error(ERR_REPOSITORY, 1, 1, 2) << formatText("err_comp_notavail", {component->getFullName()});
    if (!component->build || !component->build->uninstall_support)
        throw error(ERR_USER, 1, 1, 1) << formatText("err_comp_instalr", {component->getDescription()});
    // The build is known to support removal here, so the one expected case left is an installed
    // component, marked '=', that does not support it itself.
    if (mark != '=' || component->uninstallSupport) {
        Log::stream(2, true) << "Warning: components state machine reached ChangeStateInvalid with unrecognized state";
        throw internalError("DlgComponents", 288);
    }
    throw error(ERR_USER, 1, 1, 1) << formatText("err_comp_uninstall_not_supported", {component->getDescription()});
}

}  // namespace

DlgComponents::DlgComponents(ComponentManager* components_) : components(components_)
{
    QmComponent* base = components->getBaseComponent(std::string());
    // The base component is selected before the visitor below runs, so that its request is already
    // in place when the needs of required components are marked.
    if (base && base->getInstallMode() == QmComponent::MODE_INSTALL)
        components->selectBaseComponent();
    ComponentManager::MarkNeedForRequired needed(components);
    components->accept(needed);
}

void DlgComponents::toggleComponent(QmComponent* component)
{
    // This state is never applied. Creating it checks that the present mark belongs to the cycle,
    // and its values are the starting point for the step to the next state.
    std::unique_ptr<ChangeState> current(ChangeState::create(kindOf(component), component->getMark(), component, false));
    std::unique_ptr<ChangeState> next(ChangeState::create(current->kind, current->mark, current->component, true));
    // A false result needs no handling, as a declined toggle has applied nothing.
    next->apply(components);
}
