#ifndef TESTS_COMPONENTS_COMPONENTTREEFIXTURE_H
#define TESTS_COMPONENTS_COMPONENTTREEFIXTURE_H

#include <map>
#include <memory>
#include <string>

#include "catalog/Build.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "components/ComponentManager.h"
#include "components/QmComponent.h"
#include "components/QmRadioGroup.h"
#include "components/QmSubGroup.h"

// Builds component trees the way the build loader does: components are made
// with new and handed to the manager, a sub-group or a radio group, which
// own them from then on. Reads like "a group mail with webmail and imap".
class TreeFixture {
public:
    enum { I = QmComponent::MODE_INSTALL, U = QmComponent::MODE_UPGRADE, S = QmComponent::MODE_UP2DATE,
           E = QmComponent::MODE_ERROR };

    ComponentManager manager;

    // The build of a product ("p" unless told), made on first use.
    std::shared_ptr<Build> build(const std::string& product = "p")
    {
        std::shared_ptr<Build>& b = builds[product];
        if (!b) {
            auto prod = std::make_shared<Product>();
            prod->id = product;
            prod->name = product;
            auto release = std::make_shared<Release>(prod, product + "-1", product + " 1", "1.0", "0", "0");
            release->addBuild(b = std::make_shared<Build>(release, "Linux", "Debian", "12", "x86_64", "", "",
                                                            "b.build.inf3", ""));
            // Not installed and to be installed afresh, unless a test says otherwise.
            release->state = RS_ACTUAL;
            release->update_mode = UM_INSTALL;
            releases.push_back(release);
        }
        return b;
    }

    // A component in the given install mode, not placed anywhere yet.
    QmComponent* make(const std::string& name, int mode, const std::string& product = "p")
    {
        QmComponent* c = new QmComponent(build(product), name, name + " description");
        c->installMode = mode;
        return c;
    }

    // A component at the top level.
    QmComponent* top(const std::string& name, int mode, const std::string& product = "p")
    {
        QmComponent* c = make(name, mode, product);
        manager.addNode(c);
        return c;
    }

    QmSubGroup* group(const std::string& name, QmSubGroup* parent = nullptr, const std::string& product = "p")
    {
        QmSubGroup* g = new QmSubGroup(name, name + " group", build(product));
        place(g, parent);
        return g;
    }

    QmRadioGroup* radio(const std::string& name, QmSubGroup* parent = nullptr, const std::string& product = "p")
    {
        QmRadioGroup* g = new QmRadioGroup(name, name + " choice", build(product));
        place(g, parent);
        return g;
    }

    QmComponent* in(QmSubGroup* parent, const std::string& name, int mode)
    {
        QmComponent* c = make(name, mode, parent->getProductId());
        parent->addChild(c);
        return c;
    }

    QmComponent* member(QmRadioGroup* group, const std::string& name, int mode)
    {
        QmComponent* c = make(name, mode, group->getProductId());
        group->addMember(c);
        return c;
    }

    // Names of the top-level nodes in order, groups in brackets.
    std::string topNames() const
    {
        std::string out;
        for (const auto& node : manager.topNodes) {
            if (!out.empty())
                out += " ";
            if (auto* c = dynamic_cast<QmComponent*>(node.get()))
                out += c->name;
            else if (auto* g = dynamic_cast<QmGroup*>(node.get()))
                out += "[" + g->name + "]";
        }
        return out;
    }

    std::map<std::string, std::shared_ptr<Build> > builds;
    std::vector<std::shared_ptr<Release> > releases;

private:
    void place(QmCompNode* node, QmSubGroup* parent)
    {
        if (parent)
            parent->addChild(node);
        else
            manager.addNode(node);
    }
};

#endif
