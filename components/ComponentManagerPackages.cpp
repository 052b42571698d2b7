// The package lists handed to the installation engine.
#include <cstring>
#include <unordered_set>

#include "catalog/Build.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "common/StringPool.h"
#include "common/checked_pointer.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "components/QmComponent.h"
#include "components/QmRadioGroup.h"
#include "messages/Text.h"
#include "packages/RPMPackage.h"
#include "packages/Repository.h"
#include "packages/Version.h"

namespace {

// A package list with the set of its names beside it, so that "already
// listed" is one lookup and not a scan of the list. Package names are
// interned: equal names are the same pointer.
class ScheduledList {
public:
    // Keeps a reference to the caller's list, so additions land straight in it. Names already on
    // the list are taken over first, which lets several calls build one list without scheduling a
    // package again.
    explicit ScheduledList(cpkgs_t& list) : list(list)
    {
        names.reserve(list.size() * 2 + 16);
        for (const Package* p : list)
            names.insert(p->name);
    }

    // The set compares pointers, not text, so a string that did not come from the pool is reported
    // as absent even when its letters match a listed name.
    bool has(const char* internedName) const { return names.count(internedName) != 0; }
    // Appends without looking for a duplicate; a caller that must not list a name twice asks has()
    // first. An entry pushed to the list alone would be invisible to has(), so list and set change
    // together.
    void add(const Package* package)
    {
        list.push_back(package);
        names.insert(package->name);
    }

    cpkgs_t& list;

private:
    std::unordered_set<const char*> names;
};

// An equal version counts too: with 1.2 installed, a candidate 1.2 compares as 0 and gives true,
// while a candidate 1.3 compares as negative and gives false.
bool sameOrNewer(const Package* installed, const Package* candidate)
{
    return installed->getVersion()->compare(*candidate->getVersion()) >= 0;
}

void reportScheduled(const QmComponent* component, const Package* package)
{
    if (ComponentManager::packageScheduled)
        ComponentManager::packageScheduled(component->build->getRelease(), package->name);
}

// Schedules exactly the packages a component names, using the repository's own entry for each. A
// name already listed or a version the system already covers is passed over, but a package the
// repository lacks ends the run with an error.
void schedule(QmComponent* c, const cpkgs_t& packages, Repository* repository, ScheduledList& list)
{
    for (const Package* p : packages) {
        // Name, version and architecture must all match, so another version in the repository does
        // not do. When the error is thrown, packages added earlier in the loop stay on the
        // caller's list.
        const Package* q = repository->findPackage(p->name, *p->getVersion(), p->arch);
        if (!q) {
            Log::stream(1, true) << "Package " << *p << " from inf3 file not found in build headers (hdr.gz) file.";
            throw error(1, 1, 1, 3) << formatText("err_misheaders", {".inf3", ".hdr.gz"});
        }
        // The name alone decides: if it comes twice with different versions or architectures, the
        // first one scheduled wins.
        if (list.has(q->name))
            continue;
        const std::string& file = q->getFileName();
        const Package* s = repository->findSystemPackage(q->name);
        if (s) {
            // A port option recorded for the file overrides the version test, so such a package is
            // scheduled even over the same or a newer installed version.
            if (!c->portOptions.count(file) && sameOrNewer(s, q)) {
                Log::stream(1, true) << "  skip package '" << *q << "'"
                                     << " from component " << c->name
                                     << " - there is same or newer version of this package is installed (in system "
                                     << *s << ")";
                continue;
            }
            // Warns when the upgrade moves between two architectures starting with 'i', such as
            // i386 to i686; i686 to i686 compares equal and x86_64 fails the first-letter test.
            // Both pointers are tested before a letter is read. The package is scheduled
            // regardless.
            if (dynamic_cast<const RPMPackage*>(q) && q->arch && s->arch && q->arch[0] == 'i' && s->arch[0] == 'i' &&
                std::strcmp(q->arch, s->arch) != 0)
                Log::stream(1, true) << "Warning: The package architecture will be changed during upgrade: "
                                        "Trying to upgrade "
                                     << *s << " to " << *q;
        }
        list.add(q);
        Log::stream(3, true) << "  Scheduling the following package for installation: " << file;
        reportScheduled(c, q);
    }
}

// Works from names instead of exact packages: findLatest picks the version, and the
// installed-version test follows without schedule()'s port option exception. A name that leads to
// nothing is a warning here, and the loop goes on.
void scheduleKeyPackages(QmComponent* c, const std::list<std::string>& names, Repository* repository,
                         SystemPackages* configurator, ScheduledList& list)
{
    for (const std::string& n : names) {
        // Tested before the search, so a name already scheduled is not looked up again. The result
        // of packageBaseName has to be interned because has() compares pool pointers.
        if (list.has(StringPool::intern(packageBaseName(n))))
            continue;
        const Package* k = c->findLatest(n, repository, configurator, false);
        if (!k) {
            Log::stream(1, true) << "Warning: key package " << n << " is not available";
            continue;
        }
        // The repository's entry for the same name, version and architecture is preferred; without
        // one, the package from findLatest is scheduled itself.
        const Package* q = repository->findPackage(k->name, *k->getVersion(), k->arch);
        if (!q)
            q = k;
        const Package* s = repository->findSystemPackage(q->name);
        if (s && sameOrNewer(s, q)) {
            Log::stream(2, true) << "  skip  keypackage '" << *q << "'"
                                 << " from component " << c->name
                                 << " - same or newer version of this package is already installed"
                                 << " (in system " << *s << ")";
            continue;
        }
        list.add(q);
        Log::stream(3, true) << "  add package from keypackage to install list: " << q->getFileName();
        reportScheduled(c, q);
    }
}

// The member that will be kept or installed in the component's radio group.
QmComponent* chosenMember(const QmRadioGroup* group)
{
    if (QmComponent* selected = group->getSelected())
        return selected;
    // One member that is not legacy is enough for the default member to be used. A group without
    // such a member gives null, which remove() takes to mean that nothing replaces the component's
    // packages.
    for (QmComponent* m : group->members)
        if (!m->legacy)
            return group->getDefaultMember();
    return nullptr;
}

void logList(const char* head, const cpkgs_t& list, const char* tail)
{
    {
        Log::stream line(2, true);
        line << head;
        if (list.empty())
            line << "(empty)";
        for (const Package* p : list)
            line << *p << " ";
    }
    Log::stream(2, true) << tail;
}

} // namespace

// Offers the rules of schedule() for a list supplied by the caller; names it holds on entry count
// as scheduled.
void ComponentManager::schedulePackages(QmComponent* component, const cpkgs_t& packages, Repository* repository,
                                        cpkgs_t& list)
{
    ScheduledList scheduled(list);
    schedule(component, packages, checked_pointer<Repository>(repository).operator->(), scheduled);
}

// Collects installations and removals in one list, the latter as remover packages. The visitor's
// list is bound to the packages argument, so the result is in place when the walk ends and logList
// can print it.
void ComponentManager::getPackagesToInstall(cpkgs_t& packages, Repository* repository_,
                                            SystemPackages* configurator_)
{
    Log::stream(2, true) << "Getting packages to installation list:";
    class PackagesToInstall : public Visitor {
    public:
        PackagesToInstall(cpkgs_t& list, Repository* repository, SystemPackages* configurator)
            : list(list), repository(repository), configurator(configurator)
        {
        }

        void visitComponent(QmComponent* c) override
        {
            if (c->willBeInstalledOrUpgraded())
                install(c);
            else if (c->willBeRemoved())
                remove(c);
        }

        // The order matters: the component's own packages go first, then removers for rmPackages,
        // then key packages. As key packages skip listed names, an exact package from the
        // component takes precedence over the latest version found under the same name.
        void install(QmComponent* c)
        {
            Repository* repo = repository.operator->();
            Log::stream(3, true) << "Get packages for installation from selected component " << c->name;
            schedule(c, c->packages, repo, list);
            if (!c->rmPackages.empty()) {
                Log::stream(3, true) << "Get packages for removal from selected component " << c->name
                                     << " (via <rmpackages>)";
                for (const std::string& r : c->rmPackages)
                    if (repo->findSystemPackage(StringPool::intern(r))) {
                        list.add(repo->addRemoverFor(r));
                        Log::stream(3, true) << "  Scheduling the following package for remove: " << r;
                    }
            }
            if (c->keyPackages.empty())
                return;
            // Looks for the first key set that has keyprovides and is installed. With sets A (no
            // keyprovides), B and C, and C alone installed, C is chosen. If no set qualifies,
            // found stays null and the first set, A, supplies the key packages.
            const Component::KeyPackages* found = nullptr;
            for (const Component::KeyPackages& set : c->keyPackages)
                if (!set.keyprovides.empty() && c->isKeySetInstalled(repo, set)) {
                    found = &set;
                    break;
                }
            if (!found) {
                scheduleKeyPackages(c, c->keyPackages.front().keypackages, repo, configurator.get(), list);
                return;
            }
            scheduleKeyPackages(c, found->keypackages, repo, configurator.get(), list);
            std::list<std::string> providers;
            // For an installed set, the packages behind its keyprovides are candidates for an
            // update too. A provide that leads to no package, or to one whose type is not
            // INSTALLED, contradicts the choice of this set and throws.
            for (const std::string& name : found->keyprovides) {
                const Package* p = repo->findNewestProvider(name);
                if (!p)
                    throw error(1, 1, 1, 3) << "Failed to add package to install list by key provide: no packages "
                                               "that provide '"
                                            << name << "' are installed.";
                if (p->type != Package::INSTALLED)
                    throw internalError("ComponentManager.cpp", 753);
                providers.push_back(p->name);
            }
            scheduleKeyPackages(c, providers, repo, configurator.get(), list);
        }

        // Adds a remover per package, unless the radio group brings in another member; package
        // dependencies are then relied on to push the old packages out. A chosen member that is
        // not being installed or upgraded replaces nothing, so removal stays explicit.
        void remove(QmComponent* c)
        {
            Repository* repo = repository.operator->();
            Log::stream(3, true) << "Get packages for removal from selected component " << c->name;
            if (c->radioGroup) {
                QmComponent* m = chosenMember(c->radioGroup);
                if (m && m->willBeInstalledOrUpgraded()) {
                    Log::stream(3, true) << "  Skip packages of component " << c->name << " as it is part of radio group "
                                         << "and packages should be removed via package dependencies "
                                         << "(of packages from component " << m->name << ")";
                    return;
                }
            }
            for (const Package* p : c->packages) {
                list.add(repo->addRemoverFor(p->name));
                Log::stream(3, true) << "  Scheduling the following package for remove: " << p->name;
            }
        }

        ScheduledList list;
        checked_pointer<Repository> repository;
        checked_pointer<SystemPackages> configurator;
    } visitor(packages, repository_, configurator_);
    accept(visitor);

    // Runs after the walk, so these removers follow what the components scheduled. The first
    // obsoleted package alone decides whether a remover is needed, and the emptiness test guards
    // the access to it.
    for (const Package* remover : extraRemovers) {
        if (remover->type != Package::DUMMY || remover->obsoletes.empty())
            continue;
        if (visitor.repository->findSystemPackage(StringPool::intern(remover->getObsolete(0)->getName())))
            visitor.list.add(remover);
    }
    logList("Following packages will be installed: ", packages, " ----------------");
}

void ComponentManager::getBootstrapperPackagesToInstall(cpkgs_t& packages, Repository* repository_)
{
    Log::stream(2, true) << "\nGetting bootstrapper packages to installation list:";
    class PackagesToInstall : public Visitor {
    public:
        PackagesToInstall(cpkgs_t& list, Repository* repository, ComponentManager* manager)
            : list(list), repository(repository), manager(manager)
        {
        }

        void visitComponent(QmComponent* c) override
        {
            if (!c->willBeInstalledOrUpgraded())
                return;
            Repository* repo = repository.operator->();
            Log::stream(3, true) << "Get bootstrapper packages to installation from selected component " << c->name;
            schedule(c, c->bootstrapperPackages, repo, list);
            const std::string product = c->getProductId();
            // insert() gives false for a product met before. With two components of product P, the
            // first brings in P's build packages, while the second stops here after its own
            // bootstrapper packages.
            if (!products.insert(product).second)
                return;
            Log::stream(3, true) << "Get bootstrapper packages to installation from selected product with id "
                                 << product;
            // The build's packages are scheduled on behalf of the base component, so its port
            // options are consulted and its release is reported to packageScheduled.
            QmComponent* base = manager->getBaseComponent(product);
            cpkgs_t own(c->build->packages.begin(), c->build->packages.end());
            schedule(base, own, repo, list);
        }

        ScheduledList list;
        checked_pointer<Repository> repository;
        checked_pointer<ComponentManager> manager;
        std::set<std::string> products;
    } visitor(packages, repository_, this);
    accept(visitor);
    logList("Following bootstrapper packages will be installed: ", packages, " ---------------- ");
}

// Names the unselected components whose packages are about to be installed anyway. One walk sorts
// package names by whether their component is selected, and the given packages are then matched
// against both collections.
std::vector<std::string> ComponentManager::needAlsoInstall(const cpkgs_t& packages)
{
    class NeedAlso : public Visitor {
    public:
        explicit NeedAlso(const cpkgs_t& packages) : packages(packages) {}

        void visitComponent(QmComponent* c) override
        {
            std::vector<std::string> names;
            for (const Package* p : c->packages)
                names.push_back(p->name);
            for (const Component::KeyPackages& set : c->keyPackages)
                names.insert(names.end(), set.keypackages.begin(), set.keypackages.end());
            // A shared package can end up in both collections. If several unselected components
            // list it, the one visited last is reported.
            for (const std::string& name : names)
                if (c->request == REQ_INSTALL)
                    selected.insert(name);
                else
                    notSelected[name] = c->name;
        }

        const cpkgs_t& packages;
        std::set<std::string> selected;
        std::map<std::string, std::string> notSelected;
    } visitor(packages);
    accept(visitor);

    std::set<std::string> result;
    Log::stream line(2, true);
    line << "The following packages from not selected components will be installed because they are required by "
            "other components' packages you selected for installation: ";
    for (const Package* p : packages) {
        // The back-ends hand the packages over as they found them: from the
        // build, or as the package manager offers them.
        const bool installed = p->type == Package::BUILD || p->type == Package::OFFERED ||
                               p->type == Package::THIRDPARTY;
        // A package listed by a selected component needs no report, whoever else lists it. If
        // selected A lists p1 and unselected B lists p1 and p2, p1 is skipped and p2 reports B.
        if (!installed || visitor.selected.count(p->name))
            continue;
        auto it = visitor.notSelected.find(p->name);
        if (it == visitor.notSelected.end())
            continue;
        line << " '" << p->name << "'";
        result.insert(it->second);
    }
    return std::vector<std::string>(result.begin(), result.end());
}

// Finds installed components that would lose a key package to the given removers, which are the
// entries of type DUMMY. Components already requested for removal are left out, since they need no
// further notice.
std::vector<QmComponent*> ComponentManager::needAlsoRemove(const cpkgs_t& packages, Repository* repository,
                                                           bool* refusedFlag)
{
    class NeedAlsoRemove : public Visitor {
    public:
        void visitComponent(QmComponent* c) override
        {
            if (!c->isInstalled() || c->request == REQ_REMOVE)
                return;
            for (const Component::KeyPackages& set : c->keyPackages)
                for (const std::string& name : set.keypackages)
                    byKeyPackage[name] = c;
        }

        std::map<std::string, QmComponent*> byKeyPackage;
        std::vector<QmComponent*> result;
    } visitor;
    accept(visitor);

    checked_pointer<Repository> repo(repository);
    // Sets, so that a component hit through several key packages is returned once.
    std::set<QmComponent*, ComponentOrder> affected, refused;
    for (const Package* remover : packages) {
        if (remover->type != Package::DUMMY)
            continue;
        for (const auto& pair : repo->findObsoleters(remover)) {
            auto it = visitor.byKeyPackage.find(pair.second->name);
            if (it == visitor.byKeyPackage.end())
                continue;
            affected.insert(it->second);
            if (it->second->denyImplicitRemoval)
                refused.insert(it->second);
        }
    }
    // With A and B affected and B denying implicit removal, a caller that passes a flag gets true
    // and B alone. A caller that passes null gets both, because the refusal is then not
    // considered.
    const bool refuse = refusedFlag && !refused.empty();
    if (refusedFlag)
        *refusedFlag = refuse;
    const auto& chosen = refuse ? refused : affected;
    visitor.result.assign(chosen.begin(), chosen.end());

    Log::stream line(2, true);
    line << "The following components should be removed due to packages dependencies: ";
    for (size_t i = 0; i < visitor.result.size(); ++i) {
        QmComponent* c = visitor.result[i];
        // An empty piece would be logged as "~empty".
        if (i > 0)
            line << ", ";
        line << c->description << " (" << c->name << ")";
    }
    return visitor.result;
}
