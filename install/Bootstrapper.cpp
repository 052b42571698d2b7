#include "install/Bootstrapper.h"

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>

#include <tinyxml.h>

#include "catalog/Build.h"
#include "fetch/tinybind.h"
#include "common/checked_pointer.h"
#include "components/ComponentManager.h"
#include "components/QmComponent.h"
#include "common/ChildProcess.h"
#include "common/Constants.h"
#include "common/Interruption.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/TimeUtils.h"
#include "common/error.h"
#include "install/RunRecord.h"

namespace Bootstrapper {

Action::Action() : sequence_order(0), critical(true) {}

Action::~Action() {}

bool Action_ExecCmd::execute() const
{
    std::string description = describe();
    Log::stream(3, true) << " Execute bootstrapper action: " << exec_cmd;
    Stopwatch watch;
    watch.start();
    std::ostringstream output;
    int status = runCommand(exec_cmd, true, false, &output, nullptr);
    double seconds = watch.elapsed();
    // One piece, so an empty output stays empty in the log; the output is
    // filtered as its streamed copy was.
    const std::string text = output.str();
    std::ostringstream line;
    line << "Bootstrapper has finished action (exec time: " << static_cast<long>(seconds)
         << " sec.): " << description << ", output: " << Log::stream::strip_control(text.data(), text.size());
    Log::stream(2, true) << line.str();
    return status == 0;
}

std::string Action_ExecCmd::describe() const
{
    std::ostringstream out;
    out << "parent_name='" << parent_name << "', sequence='" << sequence << "', stage='" << stage
        << "', sequence_order='" << sequence_order << "', operation='" << operation << "', exec_cmd='"
        << exec_cmd << "', m_arch='" << arch << "'";
    return out.str();
}

Action* Action_ExecCmd::clone() const
{
    return new Action_ExecCmd(*this);
}

void Action_ExecCmd::replace(const std::string& what, const std::string& with)
{
    if (what.empty())
        return;
    std::string result;
    size_t from = 0;
    for (size_t at; (at = exec_cmd.find(what, from)) != std::string::npos; from = at + what.size())
        result.append(exec_cmd, from, at - from).append(with);
    result.append(exec_cmd, from, std::string::npos);
    exec_cmd = result;
}

bool SequenceMatch::matches(const Action& action) const
{
    return action.sequence == sequence && action.stage == stage && action.operation == operation;
}

namespace {

std::string optionalAttribute(const TiXmlElement* element, const char* name, const char* fallback)
{
    const char* value = element->Attribute(name);
    return value ? value : fallback;
}

}  // namespace

Action* readAction(const TiXmlElement* element, const std::string& parent_name)
{
    std::unique_ptr<Action_ExecCmd> action(new Action_ExecCmd);
    action->sequence = tinybind::getAttribute(element, "sequence");
    action->stage = optionalAttribute(element, "stage", STAGE_EXECUTE);
    // An empty order is no order given: the default one.
    const std::string order = optionalAttribute(element, "sequence-order", "");
    action->sequence_order = order.empty() ? 0 : parseNumber(order);
    action->operation = optionalAttribute(element, "operation", OPERATION_INSTALL);
    action->parent_name = parent_name;
    const char* critical = element->Attribute("critical");
    action->critical = !(critical && std::string(critical) == "false");
    action->exec_cmd = tinybind::getAttribute(element, "exec-cmd");
    action->arch = optionalAttribute(element, "arch", "");
    Log::stream(3, true) << " add action sequence: " << action->sequence
                         << ", sequence_order:" << action->sequence_order
                         << ", operation:" << action->operation << ", stage:" << action->stage
                         << ", exec_cmd: " << action->exec_cmd;
    return action.release();
}

void forEachActionElement(const TiXmlElement* bootstrapper,
                          const std::function<void(const TiXmlElement*)>& visit)
{
    if (!bootstrapper)
        return;
    for (const TiXmlElement* child = bootstrapper->FirstChildElement("action"); child;
         child = child->NextSiblingElement("action"))
        visit(child);
}

ActionTree::~ActionTree() {}

void getComponentActions(const ActionTree::ComponentEntry& component, SequenceMatch& match, actions_t& list)
{
    if (!component.requestedInstall || !component.actions || component.actions->empty())
        return;
    match.operation = OPERATION_INSTALL;
    Log::stream(3, true) << component.name << ": get component specific actions for " << match.sequence
                         << "/" << match.stage << "/" << match.operation;
    for (const Action* action : *component.actions)
        if (match.matches(*action))
            list.push_back(action);
}

void getActionsSequence(const ActionTree& tree, const SequenceMatch& given, actions_t& list)
{
    enum { REMOVE = 1, INSTALL = 2 };
    SequenceMatch match = given;
    std::map<std::string, int> products;
    actions_t collected;
    tree.forEachComponent([&](const ActionTree::ComponentEntry& component) {
        getComponentActions(component, match, collected);
        if (component.willBeInstalled)
            products[component.productId] = INSTALL;
        else if (component.willBeRemoved)
            products.emplace(component.productId, REMOVE);
    });
    for (const auto& product : products) {
        match.operation = product.second == INSTALL ? OPERATION_INSTALL : OPERATION_REMOVE;
        Log::stream(3, true) << product.first << ": get build specific actions for " << match.sequence << "/"
                             << match.stage << "/" << match.operation;
        const std::vector<const Action*>* actions = tree.buildActions(product.first);
        if (!actions)
            continue;
        for (const Action* action : *actions)
            if (match.matches(*action))
                collected.push_back(action);
    }
    list.insert(list.end(), collected.begin(), collected.end());
    std::stable_sort(list.begin(), list.end(),
                     [](const Action* a, const Action* b) { return a->sequence_order < b->sequence_order; });
}

bool performActions(const actions_t& list)
{
    RunRecord* record = RunRecord::current();
    for (const Action* action : list) {
        // An undo is never done for good: the next run may need it again.
        RunRecord* tracking = action->stage == STAGE_ROLLBACK ? nullptr : record;
        // An earlier run that was cut short finished it already.
        if (tracking && tracking->isDone(*action)) {
            Log::stream(2, true) << "Bootstrapper: skip the action done by the earlier run: " << action->parent_name
                                 << ", sequence '" << action->sequence << "', stage '" << action->stage
                                 << "', sequence_order '" << action->sequence_order << "'";
            continue;
        }
        // A further signal ends the run here, rollback or not: the record
        // stays, so the next run finishes what this one began.
        checkFurtherStopSignal();
        bool ok;
        try {
            ok = action->execute();
        } catch (error&) {
            checkFurtherStopSignal();
            throw;
        }
        checkFurtherStopSignal();
        if (!ok && action->critical)
            return false;
        if (tracking)
            tracking->markDone(*action);
    }
    return true;
}

namespace {

// A rollback stage is taken to undo its own phase, and only that: what it
// undoes has to be done again by the next run, even when this one is killed
// during the undo, so the record forgets those marks before the undo
// starts. Where nothing was undone the marks stay, as they are back when
// the undo failed: an action done twice may fail the second time (a user
// or a database that is there already), and the operator could never
// finish. Returns the actions whose marks were forgotten.
actions_t forgetPhase(const ActionTree& tree, const std::string& phase, const actions_t& executed)
{
    actions_t marked;
    RunRecord* record = RunRecord::current();
    if (!record)
        return marked;
    actions_t phaseActions = executed;
    getActionsSequence(tree, SequenceMatch(phase, STAGE_COMMIT, ""), phaseActions);
    for (const Action* action : phaseActions)
        if (record->isDone(*action))
            marked.push_back(action);
    record->forgetDone(marked);
    return marked;
}

}  // namespace

bool performSequenceActions(const ActionTree& tree, const std::string& phase, Rollback* rollback)
{
    SequenceMatch match(phase, STAGE_EXECUTE, "");
    actions_t list;
    getActionsSequence(tree, match, list);
    bool ok = performActions(list);
    actions_t executed;
    executed.swap(list);
    match.stage = ok ? STAGE_COMMIT : STAGE_ROLLBACK;
    getActionsSequence(tree, match, list);
    Rollback outcome = Rollback::NONE;
    if (ok || list.empty()) {
        performActions(list);
    } else {
        // Other phases keep theirs: their own undo, if any, has not run.
        actions_t forgotten = forgetPhase(tree, phase, executed);
        outcome = performActions(list) ? Rollback::DONE : Rollback::FAILED;
        RunRecord* record = RunRecord::current();
        if (outcome == Rollback::FAILED && record)
            for (const Action* action : forgotten)
                record->markDone(*action);
    }
    if (rollback)
        *rollback = outcome;
    return ok;
}

bool performPkgsFailureActions(const ActionTree& tree)
{
    actions_t list;
    getActionsSequence(tree, SequenceMatch(SEQUENCE_PKGS, STAGE_ROLLBACK, ""), list);
    // It undoes the packages, not what prep did: prep's marks stay.
    return performActions(list);
}

namespace {

class EntryVisitor : public ComponentManager::Visitor {
public:
    explicit EntryVisitor(const std::function<void(const ActionTree::ComponentEntry&)>& visit) : visit(visit) {}
    void visitComponent(QmComponent* component) override
    {
        ActionTree::ComponentEntry entry;
        entry.name = component->name;
        entry.actions = &component->actions;
        entry.requestedInstall = component->request == REQ_INSTALL;
        entry.willBeInstalled = component->willBeInstalled();
        entry.willBeRemoved = !entry.willBeInstalled && component->willBeRemoved();
        entry.productId = component->getProductId();
        visit(entry);
    }

private:
    const std::function<void(const ActionTree::ComponentEntry&)>& visit;
};

}  // namespace

void ComponentManagerTree::forEachComponent(const std::function<void(const ComponentEntry&)>& visit) const
{
    EntryVisitor visitor(visit);
    // The walk changes nothing; the manager's accept is not const only by
    // its signature.
    const_cast<ComponentManager&>(components).accept(visitor);
}

const std::vector<const Action*>* ComponentManagerTree::buildActions(const std::string& productId) const
{
    checked_pointer<QmComponent> base(components.getBaseComponent(productId));
    checked_pointer<Build> build(base->build.get());
    return &build->actions;
}

bool performSequenceActions(const ComponentManager* components, const std::string& phase, Rollback* rollback)
{
    checked_pointer<const ComponentManager> manager(components);
    return performSequenceActions(ComponentManagerTree(*manager), phase, rollback);
}

bool performPkgsFailureActions(const ComponentManager* components)
{
    checked_pointer<const ComponentManager> manager(components);
    return performPkgsFailureActions(ComponentManagerTree(*manager));
}

}  // namespace Bootstrapper
