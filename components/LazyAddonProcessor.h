#ifndef COMPONENTS_LAZYADDONPROCESSOR_H
#define COMPONENTS_LAZYADDONPROCESSOR_H

#include <map>
#include <memory>

#include "components/ComponentManager.h"

class Build;
class FileFetcher;
class Repository;
class SourceManager;
class SystemPackages;

// After a change of the component selection: adds the product sources of
// the lazily activated add-on builds that now have a component requested
// for installation, drops those of builds that no longer have one, and has
// the package manager's configuration rewritten when anything changed.
// Walk the tree with it, then call finish(), which passes on the errors of
// adding sources and of reconfiguring. A visitor's destructor cannot throw:
// one destroyed unfinished does the work there and can only log a failure.
class LazyAddonProcessor : public ComponentManager::Visitor {
public:
    // configurator may be null: sources change, nothing is reconfigured.
    LazyAddonProcessor(Repository* repository, FileFetcher* fetcher, SourceManager* sourceManager,
                       SystemPackages* configurator);
    ~LazyAddonProcessor() override;

    void visitComponent(QmComponent* component) override;
    // What visitComponent takes of a component: the add-on build it was
    // loaded from (empty for ordinary builds) and its request.
    void noteComponent(const std::weak_ptr<Build>& lazyAddonBuild, int request);
    // Decides and acts, once.
    void finish();

private:
    typedef std::map<std::weak_ptr<Build>, bool, std::owner_less<std::weak_ptr<Build> > > builds_t;

    Repository* repository;
    FileFetcher* fetcher;
    SourceManager* sourceManager;
    SystemPackages* configurator;
    builds_t builds;
    bool finished;
};

#endif
