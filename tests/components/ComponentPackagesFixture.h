#ifndef TESTS_COMPONENTS_COMPONENTPACKAGESFIXTURE_H
#define TESTS_COMPONENTS_COMPONENTPACKAGESFIXTURE_H

#include <map>
#include <string>

#include "ComponentTreeFixture.h"
#include "components/SystemPackages.h"
#include "packages/RepositoryFixture.h"

// A package manager's offer for a name, as a configured configurator answers it.
class OfferingConfigurator : public SystemPackages {
public:
    void reconfigure() override {}
    Package* getAvailablePackage(const std::string& name) override
    {
        asked.push_back(name);
        auto it = offers.find(name);
        return it == offers.end() ? nullptr : it->second;
    }
    std::map<std::string, Package*> offers;
    std::vector<std::string> asked;
};

// A component tree over a repository of installed and offered packages:
//   QmComponent* imap = f.top("imap");
//   f.ships(imap, "imap", "2.0");      // a build package of the component
//   f.repo.installed("imap", "1.0");
//   f.check();                          // the installed-state check of every component
class ComponentPackagesFixture : public TreeFixture {
public:
    fixtures::RepoBuilder repo;

    QmComponent* top(const std::string& name, const std::string& product = "p")
    {
        return TreeFixture::top(name, QmComponent::NOT_CHECKED, product);
    }

    // The component's build ships the package (type 'b', in the repository).
    Package* ships(QmComponent* c, const std::string& name, const std::string& version,
                   const std::string& arch = "x86_64")
    {
        Package* p = repo.build(name, version, arch);
        c->packages.push_back(p);
        return p;
    }

    static void keys(QmComponent* c, std::list<std::string> keypackages, std::list<std::string> nokeypackages = {},
                     std::list<std::string> keyprovides = {})
    {
        Component::KeyPackages set;
        set.keypackages = keypackages;
        set.nokeypackages = nokeypackages;
        set.keyprovides = keyprovides;
        c->keyPackages.push_back(set);
    }

    // Runs the installed-state check over the whole tree.
    void check(SystemPackages* configurator = nullptr)
    {
        repo.resolveRequires();
        class Check : public ComponentManager::Visitor {
        public:
            Check(Repository* r, SystemPackages* c) : r(r), c(c) {}
            void visitComponent(QmComponent* component) override { component->checkInstalled(r, c); }
            Repository* r;
            SystemPackages* c;
        } visitor(&repo.repo, configurator);
        manager.accept(visitor);
    }

    static std::string names(const cpkgs_t& list)
    {
        std::string out;
        for (const Package* p : list) {
            std::ostringstream one;
            one << *p << "/" << static_cast<char>(p->type);
            out += (out.empty() ? "" : " ") + one.str();
        }
        return out;
    }
};

#endif
