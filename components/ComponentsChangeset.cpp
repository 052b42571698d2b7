/*
 * Answers what a planned change will do to components, and lists the plan by request. The willBe
 * queries look a component up in requests and combine the request found with its install mode; an
 * unlisted component answers from its own state. The name lists come from namesWith, and
 * impliedWith takes the initial changes off them to show what was added. Requests are keyed by
 * component, while initial and conflicting changes are matched by name.
 */
#include "components/ComponentsChangeset.h"

#include <algorithm>
#include <cassert>

// The empty changeset is built on first use and not deleted, so the pointer returned for null
// stays good until the process ends.
const ComponentsChangeset* ComponentsChangeset::getEmpty(const ComponentsChangeset* changeset)
{
    static const ComponentsChangeset* empty = new ComponentsChangeset();
    return changeset ? changeset : empty;
}

int ComponentsChangeset::getRequest(const QmComponent* component) const
{
    // The cast only fits the map's key type; the lookup does not alter the component.
    auto it = requests.find(const_cast<QmComponent*>(component));
    return it == requests.end() ? REQ_UNSPECIFIED : it->second;
}

bool ComponentsChangeset::isInitialChange(const QmComponent* component) const
{
    return component && initialChanges.count(component->name) != 0;
}

bool ComponentsChangeset::isConflicting(const QmComponent* component) const
{
    return component && conflicting.count(component->name) != 0;
}

namespace {

bool installedMode(int mode)
{
    return mode == QmComponent::MODE_UPGRADE || mode == QmComponent::MODE_UP2DATE;
}

} // namespace

// The component must have been checked before this is asked, as the mode decides the answer.
// REQ_REMOVE and requests not named in the switch give false without falling back to the
// component's own state.
bool ComponentsChangeset::willBeInstalled(const QmComponent* comp) const
{
    assert(comp && comp->getInstallMode() != QmComponent::NOT_CHECKED);
    auto it = requests.find(const_cast<QmComponent*>(comp));
    if (it == requests.end())
        return comp->willBeInstalled();
    int mode = comp->getInstallMode();
    switch (it->second) {
    case REQ_INSTALL:
        return mode != QmComponent::MODE_ERROR;
    case REQ_LEAVE:
        return installedMode(mode);
    }
    return false;
}

// For a listed component, older means that an upgrade exists but the request leaves the component
// as it is.
bool ComponentsChangeset::willBeInstalledOlder(const QmComponent* comp) const
{
    assert(comp && comp->getInstallMode() != QmComponent::NOT_CHECKED);
    auto it = requests.find(const_cast<QmComponent*>(comp));
    if (it == requests.end())
        return comp->willBeInstalledOlder();
    return it->second == REQ_LEAVE && comp->getInstallMode() == QmComponent::MODE_UPGRADE;
}

bool ComponentsChangeset::willBeInstalledNew(const QmComponent* comp) const
{
    assert(comp && comp->getInstallMode() != QmComponent::NOT_CHECKED);
    auto it = requests.find(const_cast<QmComponent*>(comp));
    if (it == requests.end())
        return comp->willBeInstalledNew();
    int mode = comp->getInstallMode();
    switch (it->second) {
    case REQ_INSTALL:
        return mode != QmComponent::MODE_ERROR;
    case REQ_LEAVE:
        // Left alone, a component in MODE_UP2DATE is already the new one, while MODE_UPGRADE
        // belongs to willBeInstalledOlder.
        return mode == QmComponent::MODE_UP2DATE;
    }
    return false;
}

// Not the exact opposite of willBeInstalled: for REQ_INSTALL on a component in MODE_ERROR both
// return false.
bool ComponentsChangeset::willBeNotInstalled(const QmComponent* comp) const
{
    assert(comp && comp->getInstallMode() != QmComponent::NOT_CHECKED);
    auto it = requests.find(const_cast<QmComponent*>(comp));
    if (it == requests.end())
        return comp->willBeNotInstalled();
    switch (it->second) {
    case REQ_LEAVE:
        return !installedMode(comp->getInstallMode());
    case REQ_REMOVE:
        return true;
    }
    return false;
}

std::vector<QmComponent*> ComponentsChangeset::getDeniedImplicitRemovals() const
{
    std::vector<QmComponent*> out;
    for (const auto& entry : requests)
        if (entry.second == REQ_REMOVE && entry.first->denyImplicitRemoval &&
            initialChanges.count(entry.first->name) == 0)
            out.push_back(entry.first);
    return out;
}

std::vector<std::string> ComponentsChangeset::namesWith(int request) const
{
    std::vector<std::string> names;
    for (const auto& entry : requests)
        if (entry.second == request)
            names.push_back(entry.first->name);
    // The map runs in ComponentOrder, so the names need sorting, also for set_difference in
    // impliedWith.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> ComponentsChangeset::impliedWith(int request) const
{
    std::vector<std::string> names = namesWith(request), out;
    // Copies are counted: names a, a, b less an initial a leave a, b.
    std::set_difference(names.begin(), names.end(), initialChanges.begin(), initialChanges.end(),
                        std::back_inserter(out));
    return out;
}

std::vector<std::string> ComponentsChangeset::getKept() const
{
    return namesWith(REQ_LEAVE);
}

std::vector<std::string> ComponentsChangeset::getInstalled() const
{
    return namesWith(REQ_INSTALL);
}

std::vector<std::string> ComponentsChangeset::getRemoved() const
{
    return namesWith(REQ_REMOVE);
}

std::vector<std::string> ComponentsChangeset::getAlsoKept() const
{
    return impliedWith(REQ_LEAVE);
}

std::vector<std::string> ComponentsChangeset::getAlsoInstalled() const
{
    return impliedWith(REQ_INSTALL);
}

std::vector<std::string> ComponentsChangeset::getAlsoRemoved() const
{
    return impliedWith(REQ_REMOVE);
}

bool ComponentsChangeset::hasImpliedChanges() const
{
    return !getAlsoRemoved().empty() || !getAlsoInstalled().empty() || !getAlsoKept().empty();
}
