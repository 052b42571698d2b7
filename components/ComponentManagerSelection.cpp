// The request marking and the resolution of inter-component dependencies.
#include <algorithm>
#include <deque>

#include "catalog/Build.h"
#include "common/Log.h"
#include "common/checked_pointer.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "components/ComponentsChangeset.h"
#include "components/QmComponent.h"
#include "components/QmRadioGroup.h"
#include "components/QmSubGroup.h"
#include "messages/Text.h"

// Decides which request each component carries and keeps those requests consistent with one
// another. Simple marking walks write requests directly, whereas a changeset is first extended by
// Resolver with the consequences of its entries, then checked for contradictions, and at last
// carried over to the components by name through MarkSpecifiedNamesComponents. Resolution writes
// to the changeset alone, so a failed one leaves the components' own requests as they were. The
// order is therefore fixed: resolve, check, apply.
void ComponentManager::markComponents(nodes_t::const_iterator first, nodes_t::const_iterator last, int request,
                                      const std::string& productId, bool hiddenFilter)
{
    for (; first != last; ++first) {
        QmCompNode* node = first->get();
        if (!node)
            throw internalError("ComponentManager.cpp", 1208);
        if (!productId.empty() && node->getProductId() != productId)
            continue;
        QmComponent* c = nullptr;
        if (QmSubGroup* sub = dynamic_cast<QmSubGroup*>(node)) {
            // The group itself has passed the product test, so its children are marked without a
            // product filter. The hidden filter still applies to them.
            markComponents(sub->children.begin(), sub->children.end(), request, std::string(), hiddenFilter);
            continue;
        } else if (QmRadioGroup* radio = dynamic_cast<QmRadioGroup*>(node)) {
            // A radio group has one member marked, the selected one or else the default; marking
            // several would ask for alternatives that exclude each other.
            c = radio->getSelectedOrDefault();
        } else if ((c = dynamic_cast<QmComponent*>(node))) {
            if (c->legacy)
                continue;
        } else {
            throw internalError("ComponentManager.cpp", 1208);
        }
        // With the filter on, a hidden component is still marked if it is installed and flagged to
        // be shown in that case.
        if (hiddenFilter && c->hidden && !(c->showInstalledHidden && c->isInstalled()))
            continue;
        if (c->getInstallMode() == QmComponent::MODE_ERROR)
            continue;
        // A required component keeps its request when the others are set to REQ_LEAVE; otherwise a
        // blanket deselection would undo markAllAsRequired.
        if (request == REQ_LEAVE && c->required)
            continue;
        c->request = request;
    }
}

void ComponentManager::markAllAsRequired(const std::string& productId)
{
    class MarkAllAsRequired : public Visitor {
    public:
        explicit MarkAllAsRequired(const std::string& productId) : productId(productId) {}
        std::string productId;
        void visitComponent(QmComponent* c) override
        {
            if (!productId.empty() && c->getProductId() != productId)
                return;
            c->requestInstall();
            c->markAsRequired();
        }
    } visitor(productId);
    accept(visitor);
}

// A build with uninstall_support leaves its base component optional; without it, the base is
// requested and made required.
void ComponentManager::selectBaseComponent()
{
    QmComponent* base = getBaseComponent(std::string());
    if (base->build->uninstall_support)
        return;
    base->requestInstall();
    base->markAsRequired();
}

// The names become a checklist for one walk: a name is crossed off when its component or radio
// group is met, and the destructor reports the rest. Mode 1 requests leave, 2 install and 3
// remove.
ComponentManager::MarkSpecifiedNamesComponents::MarkSpecifiedNamesComponents(ComponentManager* manager_,
                                                                           const std::string& productId_,
                                                                           const std::vector<std::string>& names,
                                                                           int mode_)
    : manager(manager_), productId(productId_), mode(mode_), pendingNames(names.begin(), names.end())
{
}

void ComponentManager::MarkSpecifiedNamesComponents::visitComponent(QmComponent* c)
{
    auto it = pendingNames.find(c->name);
    if (it == pendingNames.end() || (!productId.empty() && c->getProductId() != productId))
        return;
    // Crossed off before the availability test, so an unavailable component gets its own message
    // and is not also reported as not found. A match in a different product returns earlier and
    // leaves the name pending.
    pendingNames.erase(it);
    int installMode = c->getInstallMode();
    if (installMode == QmComponent::MODE_ERROR) {
        Log::stream(2, true) << " skip component " << c->name << ": not available";
        return;
    }
    switch (mode) {
    case 1:
        c->requestLeave();
        break;
    case 2:
        // Recorded even if the component is up to date and ends up with a leave request: direct
        // selection is a separate fact, which checkRadioGroupSelection relies on.
        c->setDirectlySelected();
        if (installMode == QmComponent::MODE_UP2DATE)
            c->requestLeave();
        else
            c->requestInstall();
        break;
    case 3:
        // A component in MODE_INSTALL has nothing to remove, so the removal just cancels the
        // installation.
        if (installMode == QmComponent::MODE_INSTALL)
            c->requestLeave();
        else
            c->requestRemove();
        break;
    default:
        throw error(3, 1, 1, 3);
    }
}

// Lets a group be addressed by its own name, acting on one member. Installing respects a selection
// already made, and removing needs one to act on; mode 1 crosses the name off and changes nothing.
void ComponentManager::MarkSpecifiedNamesComponents::enterRadioGroup(QmRadioGroup* g)
{
    auto it = pendingNames.find(g->name);
    if (it == pendingNames.end() || (!productId.empty() && g->getProductId() != productId))
        return;
    pendingNames.erase(it);
    if (mode == 2) {
        if (g->hasSelected())
            return;
        QmComponent* m = g->getSelectedOrDefault();
        if (m->getInstallMode() != QmComponent::MODE_ERROR)
            m->requestInstall();
    } else if (mode == 3) {
        if (!g->hasSelected())
            return;
        QmComponent* m = g->getSelectedOrDefault();
        if (m->getInstallMode() != QmComponent::MODE_ERROR)
            m->requestRemove();
    }
}

// The report comes when the marker goes out of scope, so the marker has to outlive its walk and
// should not be destroyed before accept() has run; an unused one would report its whole list.
ComponentManager::MarkSpecifiedNamesComponents::~MarkSpecifiedNamesComponents()
{
    if (pendingNames.empty())
        return;
    Log::stream line(2, true);
    if (productId.empty())
        line << "Warning: following component(s) not found: ";
    else
        line << "Warning: following component(s) not found in product " << productId << ": ";
    for (const std::string& name : pendingNames)
        line << " '" << name << "'";
}

ComponentManager::MarkComponentsForUpgrade::MarkComponentsForUpgrade(const std::vector<std::string>& classNames_)
    : classNames(classNames_), changeset(new ComponentsChangeset())
{
}

ComponentManager::MarkComponentsForUpgrade::~MarkComponentsForUpgrade() {}

// Gathers upgradable components that are not legacy. An empty class list accepts them all;
// otherwise one matching class is enough.
void ComponentManager::MarkComponentsForUpgrade::visitComponent(QmComponent* c)
{
    if (c->legacy || c->getInstallMode() != QmComponent::MODE_UPGRADE)
        return;
    if (!classNames.empty() && std::none_of(classNames.begin(), classNames.end(), [c](const std::string& name) {
            return c->classes.count(name) != 0;
        }))
        return;
    // Noted in the changeset instead of being requested at once, so that apply(), called after the
    // walk, can resolve the upgrades together.
    changeset->requests[c] = REQ_INSTALL;
}

void ComponentManager::MarkComponentsForUpgrade::apply(ComponentManager* manager)
{
    manager->resolveAndApply(changeset.get());
}

namespace {

// Runs inside another walk's visitComponent and starts two complete walks of its own, one to find
// the needs and one to mark them. Marking is limited to the product of c.
void requestWhatIsNeeded(ComponentManager* manager, QmComponent* c, const char* who)
{
    std::vector<std::string> names = manager->getComponentsForCheckWith(c);
    {
        // The block ends this log line before the marker's walk writes its own messages.
        Log::stream line(3, true);
        line << who << ": for " << c->name << " " << c->description << " also need: ";
        for (const std::string& name : names)
            line << " '" << name << "'";
    }
    ComponentManager::MarkSpecifiedNamesComponents marker(manager, c->getProductId(), names, 2);
    manager->accept(marker);
}

} // namespace

ComponentManager::MarkNeedForRequired::MarkNeedForRequired(ComponentManager* manager_) : manager(manager_) {}

void ComponentManager::MarkNeedForRequired::visitComponent(QmComponent* c)
{
    if (c->required)
        requestWhatIsNeeded(checked_pointer<ComponentManager>(manager).operator->(), c, "MarkNeedForRequired");
}

ComponentManager::MarkNeedForChecked::MarkNeedForChecked(ComponentManager* manager_) : manager(manager_) {}

void ComponentManager::MarkNeedForChecked::visitComponent(QmComponent* c)
{
    if (c->request == REQ_INSTALL)
        requestWhatIsNeeded(checked_pointer<ComponentManager>(manager).operator->(), c, "MarkNeedForChecked");
}

// Returns what must be installed along with a component, including indirect needs. x.isBrokenBy(y)
// is used in the sense that x cannot do without y.
std::vector<std::string> ComponentManager::getComponentsForCheckWith(QmComponent* component)
{
    typedef std::map<QmComponent*, bool, ComponentOrder> candidates_t;
    class ComponentsForCheckWith : public Visitor {
    public:
        explicit ComponentsForCheckWith(QmComponent* component) : component(component) {}
        QmComponent* component;
        std::vector<QmComponent*> found;
        candidates_t candidates;
        void visitComponent(QmComponent* x) override
        {
            if (x == component || x->getInstallMode() == QmComponent::MODE_UP2DATE)
                return;
            if (component->isBrokenBy(x))
                found.push_back(x);
            else
                candidates[x] = true;
        }
    } visitor(component);
    accept(visitor);

    std::vector<std::string> names;
    // The vector grows while it is read, hence the index instead of iterators, which push_back
    // could invalidate. If A needs B and B needs C, found starts as B, C is appended at index 0
    // and examined at index 1. Clearing the candidate's flag adds it once, so mutual needs cannot
    // loop forever.
    for (size_t i = 0; i < visitor.found.size(); ++i) {
        QmComponent* f = visitor.found[i];
        for (auto& candidate : visitor.candidates)
            if (candidate.second && f->isBrokenBy(candidate.first)) {
                visitor.found.push_back(candidate.first);
                candidate.second = false;
            }
        // Filtered at this point and not earlier, so the needs of a component already requested
        // are still followed.
        if (f->request != REQ_INSTALL)
            names.push_back(f->name);
    }
    return names;
}

namespace {

// Spreads changes breadth first: a changed component is queued, and its effect on the undecided
// ones is examined when its turn comes.
class Resolver : public ComponentManager::Visitor {
public:
    explicit Resolver(ComponentsChangeset* changeset) : changeset(changeset), conflict(false) {}

    void visitComponent(QmComponent* c) override
    {
        // Components with an entry in the changeset are not candidates, so the dependency rules
        // cannot override what the caller asked for. This holds only if the walk runs before
        // propagate() adds entries.
        if (c->getInstallMode() != QmComponent::MODE_ERROR && !changeset->requests.count(c))
            candidates[c] = true;
    }

    void change(QmComponent* x, int request, bool initialChange)
    {
        changeset->requests[x] = request;
        queue.push_back(x);
        if (initialChange)
            changeset->initialChanges.insert(x->name);
    }

    void propagate()
    {
        const ComponentsChangeset* s = changeset;
        while (!queue.empty()) {
            QmComponent* k = queue.front();
            if (k->radioGroup && s->willBeInstalled(k)) {
                std::vector<QmComponent*> members = k->radioGroup->members;
                // An installed member excludes the rest of its group. This overwrites earlier
                // requests too: if A and B of one group are both to be installed and A is queued
                // first, B is turned to REQ_REMOVE.
                for (QmComponent* m : members) {
                    if (m == k)
                        continue;
                    bool f = m->willBeInstalled() ? initial.count(k) != 0 : true;
                    change(m, REQ_REMOVE, f);
                    auto it = candidates.find(m);
                    if (it != candidates.end())
                        it->second = false;
                }
            }
            // A candidate's flag is cleared with its first change, so the dependency rules decide
            // it once and the queue runs empty. Until then it has no entry in the changeset, which
            // is why its own state is asked without s.
            for (auto& candidate : candidates) {
                if (!candidate.second)
                    continue;
                QmComponent* y = candidate.first;
                int request = REQ_UNSPECIFIED;
                // The first rule that fits wins, and conflicts come first. If k is to be removed
                // and an installed y needs it, the last rule removes y, and y's turn in the queue
                // then removes what needs y.
                if (s->willBeInstalled(k) && k->conflictsWith(y) && y->willBeInstalled())
                    request = REQ_REMOVE;
                else if (s->willBeInstalledOlder(k) && y->isHeldBackBy(k, s) && y->willBeInstalledNew())
                    request = y->getInstallMode() == QmComponent::MODE_UPGRADE ? REQ_LEAVE : REQ_REMOVE;
                else if (s->willBeInstalledNew(k) && k->isHeldBackBy(y, s) && y->willBeInstalledOlder())
                    request = REQ_INSTALL;
                else if (s->willBeInstalled(k) && k->isBrokenBy(y, s) && y->willBeNotInstalled())
                    request = REQ_INSTALL;
                else if (s->willBeNotInstalled(k) && y->isBrokenBy(k, s) && y->willBeInstalled())
                    request = REQ_REMOVE;
                if (request != REQ_UNSPECIFIED) {
                    change(y, request, false);
                    candidate.second = false;
                }
            }
            queue.pop_front();
        }
    }

    bool conflicts(QmComponent* x, QmComponent* y) const
    {
        const ComponentsChangeset* s = changeset;
        if (x->isBrokenBy(y, s) && s->willBeInstalled(x) && s->willBeNotInstalled(y))
            return true;
        if (y->isBrokenBy(x, s) && s->willBeInstalled(y) && s->willBeNotInstalled(x))
            return true;
        // Asked in one direction, unlike the two tests above, which suffices because check()
        // passes a pair in both orders.
        if (x->conflictsWith(y) && s->willBeInstalled(x) && s->willBeInstalled(y))
            return true;
        return x->radioGroup && x->radioGroup == y->radioGroup && s->willBeInstalled(x) && s->willBeInstalled(y);
    }

    // Catches contradictions that propagation cannot mend because both sides are already decided,
    // such as a request to remove A together with one to install B, which needs A. The first pair
    // found ends the search, so conflicting receives two names.
    void check()
    {
        for (const auto& a : changeset->requests)
            for (const auto& b : changeset->requests) {
                if (a.first == b.first || !conflicts(a.first, b.first))
                    continue;
                conflict = true;
                changeset->conflicting.insert(a.first->name);
                changeset->conflicting.insert(b.first->name);
                warn(a.first, b.first);
                return;
            }
    }

    void warn(QmComponent* x, QmComponent* y) const
    {
        const ComponentsChangeset* s = changeset;
        Log::stream line(2, true);
        line << "Warning: found inter-component dependencies conflict between "
             << "'" << x->name << "' (will be installed: " << (s->willBeInstalled(x) ? 1 : 0)
             << ", request = " << requestName(s->getRequest(x)) << ") and "
             << "'" << y->name << "' (will be installed: " << (s->willBeInstalled(y) ? 1 : 0)
             << ", request = " << requestName(s->getRequest(y)) << ") "
             << "while trying to resolve ";
        if (initial.empty()) {
            line << "unknown (empty) initial component change";
            return;
        }
        QmComponent* first = *initial.begin();
        line << requestName(s->getRequest(first)) << " of component '" << first->name << "'";
        // The component named above is not counted again: three initial changes print "and 2 more
        // change(s)".
        if (initial.size() > 1)
            line << " and " << static_cast<unsigned long>(initial.size() - 1) << " more change(s)";
    }

    ComponentsChangeset* changeset;
    bool conflict;
    std::deque<QmComponent*> queue;
    // True marks a component still open to a change by the rules in propagate().
    std::map<QmComponent*, bool, ComponentOrder> candidates;
    std::set<QmComponent*, ComponentOrder> initial;
};

} // namespace

// Extends the caller's changeset in place, also when the result is false. The entries are queued
// before propagation starts, so initial holds just those the caller supplied, which warn() needs
// to name the cause.
bool ComponentManager::resolveComponents(ComponentsChangeset* changeset_)
{
    checked_pointer<ComponentsChangeset> changeset(changeset_);
    Resolver resolver(changeset.operator->());
    accept(resolver);
    for (const auto& entry : changeset->requests) {
        resolver.queue.push_back(entry.first);
        resolver.initial.insert(entry.first);
        changeset->initialChanges.insert(entry.first->name);
    }
    resolver.propagate();
    resolver.check();
    return !resolver.conflict;
}

void ComponentManager::applyChangeset(ComponentsChangeset* changeset)
{
    if (!changeset || changeset->requests.empty())
        return;
    // Each product's components are marked by their own product's walks;
    // marking every name under the first entry's product would leave the
    // other products' changes undone.
    std::vector<std::string> products;
    // Keyed by product, then by request, while products keeps the order in which they were first
    // met.
    std::map<std::string, std::map<int, std::vector<std::string> > > names;
    for (const auto& entry : changeset->requests) {
        std::string product = entry.first->getProductId();
        if (!names.count(product))
            products.push_back(product);
        names[product][entry.second].push_back(entry.first->name);
    }
    for (const std::string& product : products) {
        // Looking up a request without entries creates an empty list, and a marker with no names
        // changes nothing and reports nothing.
        std::map<int, std::vector<std::string> >& lists = names[product];
        MarkSpecifiedNamesComponents removed(this, product, lists[REQ_REMOVE], 3);
        accept(removed);
        MarkSpecifiedNamesComponents installed(this, product, lists[REQ_INSTALL], 2);
        accept(installed);
        MarkSpecifiedNamesComponents kept(this, product, lists[REQ_LEAVE], 1);
        accept(kept);
    }
}

namespace {

// Points to the log because the two components in conflict are named there by Resolver::warn(),
// not in the error itself.
error unresolvedError(const std::string& head)
{
    error e(5, 1, 1, 2);
    e << head << "Check '" << Log::get_path() << "' for more details.";
    return e;
}

} // namespace

void ComponentManager::resolveAndApply(ComponentsChangeset* changeset)
{
    if (!resolveComponents(changeset))
        throw unresolvedError("Unable to resolve components request mode changeset due to inter-component "
                              "dependencies. You possibly need to remove some of the conflicting components. ");
    applyChangeset(changeset);
}

// Changes a single component, with whatever else has to change along with it. The throw comes
// before anything is applied.
void ComponentManager::changeComponentState(QmComponent* component, int request)
{
    ComponentsChangeset changeset;
    changeset.requests[component] = request;
    if (!resolveComponents(&changeset))
        throw unresolvedError(formatMessage(
            "Unable to change state for %s due to inter-component dependencies. ", {component->getFullName()}));
    applyChangeset(&changeset);
}

// Rejects a changeset that installs one member of a radio group while another was selected
// directly. Resolution would settle this silently by removing the other member, against an
// explicit choice.
void ComponentManager::checkRadioGroupSelection(const ComponentsChangeset* changeset)
{
    const ComponentsChangeset* s = ComponentsChangeset::getEmpty(changeset);
    for (const auto& entry : s->requests) {
        QmComponent* x = entry.first;
        if (!x->radioGroup || !s->willBeInstalled(x))
            continue;
        for (QmComponent* m : x->radioGroup->members)
            if (m != x && m->isDirectlySelected())
                throw error(5, 1, 1, 2) << formatText("err_radiogroup_multiselect",
                                                      {x->name, m->name});
    }
}
