/*
 * Holds a set of alternative components and answers which one is chosen, which one stands in when
 * none is, and which ones may replace the installed one. The answers come from the member list,
 * and where several members qualify the first wins, so the order of addMember calls matters.
 * Switch rules narrow that list through drop_not_allowed_switches, after which the other methods
 * see only what is left.
 */
#include "components/QmRadioGroup.h"

#include <algorithm>

#include "common/Log.h"
#include "common/error.h"
#include "components/ComponentsChangeset.h"
#include "components/QmComponent.h"

QmRadioGroup::QmRadioGroup(const std::string& name_, const std::string& description_,
                           const std::shared_ptr<Build>& build_)
    : QmGroup(name_, description_, build_), hasSwitchRules(false)
{
}

QmRadioGroup::~QmRadioGroup()
{
    Log::stream(3, true) << "DEBUG: ~QmRadioGroup: " << name << " (" << static_cast<const void*>(this) << ")";
}

char QmRadioGroup::getMark() const
{
    return hasSelected() ? '*' : ' ';
}

bool QmRadioGroup::empty() const
{
    return members.empty();
}

void QmRadioGroup::addMember(QmComponent* component)
{
    component->radioGroup = this;
    members.push_back(component);
    // The member list holds plain pointers; the owner kept here keeps the component alive after
    // drop_not_allowed_switches has erased it from the list.
    owners.push_back(QmCompNode::share(component));
}

void QmRadioGroup::addSwitchRule(const std::string& from, const std::string& to)
{
    // Stores the pair only. hasSwitchRules is separate and decides whether the rules are applied.
    switchRules.emplace_back(from, to);
}

QmComponent* QmRadioGroup::getSelected(const ComponentsChangeset* changeset) const
{
    const ComponentsChangeset* plan = ComponentsChangeset::getEmpty(changeset);
    for (QmComponent* member : members)
        if (!member->legacy && plan->willBeInstalled(member))
            return member;
    return nullptr;
}

bool QmRadioGroup::hasSelected(const ComponentsChangeset* changeset) const
{
    return getSelected(changeset) != nullptr;
}

QmComponent* QmRadioGroup::getDefaultMember() const
{
    // The fallback. With members A (legacy), B and C, the default name C returns C; the default
    // name A, or one that matches nothing, returns B.
    QmComponent* first = nullptr;
    for (QmComponent* member : members) {
        if (member->legacy)
            continue;
        if (!first)
            first = member;
        if (member->name == defaultMemberName)
            return member;
    }
    // Reached when no non-legacy member exists, an empty group included, so the result is never
    // null.
    if (!first)
        throw internalError("QmRadioGroup.cpp", 129);
    return first;
}

QmComponent* QmRadioGroup::getSelectedOrDefault() const
{
    QmComponent* selected = getSelected();
    return selected ? selected : getDefaultMember();
}

void QmRadioGroup::drop_not_allowed_switches()
{
    if (!hasSwitchRules)
        return;
    QmComponent* installed = nullptr;
    for (QmComponent* member : members) {
        int mode = member->getInstallMode();
        if (mode == QmComponent::MODE_UPGRADE || mode == QmComponent::MODE_UP2DATE) {
            installed = member;
            break;
        }
    }
    // Without an installed member the name stays empty and nothing is dropped: a first
    // installation may pick any member.
    const std::string from = installed ? installed->name : std::string();
    Log::stream(3, true) << "DEBUG: drop_not_allowed_switches: from=" << from;
    if (from.empty())
        return;
    // Erasing invalidates the iterator, so each removal ends the scan and a new one starts at the
    // front, until a pass removes nothing. With A installed, members A, B, C and the rule (A, B),
    // the first pass erases C and the second ends the loop.
    bool erased = true;
    while (erased) {
        erased = false;
        for (auto it = members.begin(); it != members.end(); ++it) {
            QmComponent* member = *it;
            if (member == installed)
                continue;
            const std::string& to = member->name;
            Log::stream(3, true) << "DEBUG: drop_not_allowed_switches: to=" << to;
            // Rules have a direction: (A, B) permits going from A to B, not from B to A.
            bool allowed = std::find(switchRules.begin(), switchRules.end(), std::make_pair(from, to)) !=
                           switchRules.end();
            Log::stream(3, true) << "DEBUG: drop_not_allowed_switches: allowed=" << allowed;
            if (!allowed) {
                Log::stream(3, true) << "DEBUG: drop_not_allowed_switches: erase component "
                                     << static_cast<const void*>(member) << " " << member->name;
                members.erase(it);
                erased = true;
                break;
            }
        }
    }
}
