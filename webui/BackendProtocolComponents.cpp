// The components answer.
#include <set>

#include "catalog/Build.h"
#include "catalog/Release.h"
#include "fetch/tinybind.h"
#include "common/Log.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "components/QmComponent.h"
#include "components/QmRadioGroup.h"
#include "components/QmSubGroup.h"
#include "webui/BackendProtocol.h"

class BackendProtocol::ComponentSender : public ComponentManager::Visitor {
public:
    ComponentSender(TiXmlElement* root, const std::vector<std::string>& leftOut)
        : leftOut(leftOut.begin(), leftOut.end())
    {
        products = new TiXmlElement("products");
        root->LinkEndChild(products);
    }

    void visitComponent(QmComponent* component) override
    {
        if (leftOut.count(component->getProductId()))
            return;
        if (component->hidden && !(component->showInstalledHidden && component->isInstalled()))
            return;
        TiXmlElement* element = new TiXmlElement("component");
        std::unique_ptr<TiXmlElement> owned(element);
        element->SetAttribute("id", component->name);
        element->SetAttribute("action", component->getInstallModeName());
        element->SetAttribute("serverbuildtime", component->getAvailableBuildTime());
        element->SetAttribute("localbuildtime", component->getInstalledBuildTime());
        element->SetAttribute("serverversion", component->getAvailableVersion());
        element->SetAttribute("localversion", component->getInstalledVersion());
        element->SetAttribute("kernelupdate", "false");
        element->SetAttribute("markedForInstall", component->request == REQ_INSTALL ? "true" : "false");
        element->SetAttribute("markedForRemove", component->request == REQ_REMOVE ? "true" : "false");
        element->SetAttribute("installed", component->isInstalled() ? "true" : "false");
        element->SetAttribute("uninstall_support", component->uninstallSupport ? "true" : "false");
        if (component->required)
            element->SetAttribute("required", "true");
        element->SetAttribute("description", component->getDescription());
        parentElement(component->build)->LinkEndChild(owned.release());
    }

    void enterRadioGroup(QmRadioGroup* group) override
    {
        TiXmlElement* element = new TiXmlElement("alternative_components");
        element->SetAttribute("name", group->name);
        element->SetAttribute("description", group->description);
        element->SetAttribute("selected", group->hasSelected() ? "true" : "false");
        parentElement(group->getBuild())->LinkEndChild(element);
        stack.push_back({"alternative_components", group->name});
    }

    void enterSubGroup(QmSubGroup* group) override
    {
        TiXmlElement* element = new TiXmlElement("group");
        element->SetAttribute("name", group->name);
        element->SetAttribute("description", group->description);
        parentElement(group->getBuild())->LinkEndChild(element);
        stack.push_back({"group", group->name});
    }

    void leaveSubGroup(QmSubGroup*) override { pop(); }
    void leaveRadioGroup(QmRadioGroup*) override { pop(); }

private:
    void pop()
    {
        if (!stack.empty())
            stack.pop_back();
    }

    TiXmlElement* parentElement(const std::shared_ptr<Build>& build)
    {
        std::shared_ptr<Release> release = build ? build->getRelease() : nullptr;
        if (!release || !release->product)
            throw INTERNAL_ERROR() << "BackendProtocol: a component node without a release";
        tinybind::ElementHandle handle(products);
        tinybind::findChildWithAttribute(handle, "product", "id", release->product->id);
        TiXmlElement* product = handle.element;
        if (!product) {
            product = new TiXmlElement("product");
            product->SetAttribute("id", release->product->id);
            product->SetAttribute("name", release->product->name);
            product->SetAttribute("action", release->getActionName());
            product->SetAttribute("uninstall_support", build->uninstall_support ? "true" : "false");
            product->LinkEndChild(new TiXmlElement("components"));
            products->LinkEndChild(product);
        }
        TiXmlElement* current = product->FirstChildElement("components");
        for (const std::pair<std::string, std::string>& entry : stack) {
            tinybind::ElementHandle step(current);
            tinybind::findChildWithAttribute(step, entry.first, "name", entry.second);
            if (!step.element)
                throw INTERNAL_ERROR() << "BackendProtocol: no element <" << entry.first << "> named '"
                                       << entry.second << "'";
            current = step.element;
        }
        return current;
    }

    TiXmlElement* products;
    std::set<std::string> leftOut;
    std::vector<std::pair<std::string, std::string> > stack;
};

void BackendProtocol::sendComponents(ComponentManager* components, const std::vector<std::string>& leftOutProducts)
{
    {
        Log::stream record(3, true);
        record << "DEBUG: BackendProtocol::sendComponents: show_prod_ids: ";
        for (const std::string& id : leftOutProducts)
            record << " '" << id << "'";
    }
    if (!components)
        throw INTERNAL_ERROR() << "BackendProtocol: no component tree";
    ComponentSender sender(getRoot(), leftOutProducts);
    components->accept(sender);
}
