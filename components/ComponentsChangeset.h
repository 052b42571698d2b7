#ifndef COMPONENTS_COMPONENTSCHANGESET_H
#define COMPONENTS_COMPONENTSCHANGESET_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "components/QmComponent.h"

// A planned set of component changes, kept apart from the components' own
// requests. It answers for the components it lists and falls back to each
// component's own state for the others. Does not own the components.
class ComponentsChangeset {
public:
    typedef std::map<QmComponent*, int, ComponentOrder> requests_t;

    requests_t requests;
    // Names of the changes asked for before resolution began.
    std::set<std::string> initialChanges;
    // Names of the components met in a conflict.
    std::set<std::string> conflicting;

    // The changeset, or the process-wide empty one for null.
    static const ComponentsChangeset* getEmpty(const ComponentsChangeset* changeset);

    int getRequest(const QmComponent* component) const;
    bool isInitialChange(const QmComponent* component) const;
    bool isConflicting(const QmComponent* component) const;

    bool willBeInstalled(const QmComponent* component) const;
    bool willBeInstalledOlder(const QmComponent* component) const;
    bool willBeInstalledNew(const QmComponent* component) const;
    bool willBeNotInstalled(const QmComponent* component) const;

    // Removals that resolution alone made of components that deny them.
    std::vector<QmComponent*> getDeniedImplicitRemovals() const;
    // Sorted names with the request; a name listed twice occurs twice.
    std::vector<std::string> getKept() const;
    std::vector<std::string> getInstalled() const;
    std::vector<std::string> getRemoved() const;
    // The same without the initial changes: what the change implies.
    std::vector<std::string> getAlsoKept() const;
    std::vector<std::string> getAlsoInstalled() const;
    std::vector<std::string> getAlsoRemoved() const;
    bool hasImpliedChanges() const;

private:
    std::vector<std::string> namesWith(int request) const;
    std::vector<std::string> impliedWith(int request) const;
};

#endif
