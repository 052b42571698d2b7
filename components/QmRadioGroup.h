#ifndef COMPONENTS_QMRADIOGROUP_H
#define COMPONENTS_QMRADIOGROUP_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/QmGroup.h"

class ComponentsChangeset;
class QmComponent;

// A group whose members exclude each other: at most one is installed.
class QmRadioGroup : public QmGroup {
public:
    QmRadioGroup(const std::string& name, const std::string& description, const std::shared_ptr<Build>& build);
    ~QmRadioGroup() override;

    // "*" while a member is selected in the current state, " " otherwise.
    char getMark() const override;
    bool empty() const override;

    // Sets the member's back pointer and appends it.
    void addMember(QmComponent* component);
    void addSwitchRule(const std::string& from, const std::string& to);

    // The first non-legacy member that will be installed under the
    // changeset (the members' own states when none is given), or null.
    QmComponent* getSelected(const ComponentsChangeset* changeset = nullptr) const;
    bool hasSelected(const ComponentsChangeset* changeset = nullptr) const;
    // The non-legacy member named as default, else the first non-legacy one.
    QmComponent* getDefaultMember() const;
    QmComponent* getSelectedOrDefault() const;
    // Keeps the installed member and the members it may be switched to.
    void drop_not_allowed_switches();

    // Not owned through this list (see owners).
    std::vector<QmComponent*> members;
    std::string defaultMemberName;
    std::vector<std::pair<std::string, std::string> > switchRules;
    bool hasSwitchRules;

private:
    // Members have no other owner until the tree takes one over; their
    // shared owner is kept here, also for members dropped from the list.
    std::vector<std::shared_ptr<QmCompNode> > owners;
};

#endif
