// The components answer.
#include <set>

#include "catalog/Build.h"
#include "catalog/Release.h"
#include "fetch/tinybind.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "components/QmComponent.h"
#include "components/QmRadioGroup.h"
#include "components/QmSubGroup.h"
#include "webui/BackendProtocol.h"

namespace {

// A catalog text as the answer carries it. The answer is read as UTF-8: a
// byte that is none (a Latin-1 description, say) would take the quote and
// the markup after it, and the page would lose what follows; it becomes
// U+FFFD.
std::string utf8Text(const std::string& text)
{
    return validUtf8(text);
}

// The value passes through utf8Text before it is stored, so a later lookup by attribute has to
// compare against the converted text and not the raw catalog string.
void setText(TiXmlElement* element, const char* name, const std::string& value)
{
    element->SetAttribute(name, utf8Text(value));
}

}  // namespace

// Turns the walk over the component tree into nested elements under "products". Entering a group
// appends its element and pushes it on the stack, leaving pops it, and parentElement follows the
// stack to find where the next node belongs. The tree must therefore call enter and leave in
// matching pairs around a group's members.
class BackendProtocol::ComponentSender : public ComponentManager::Visitor {
public:
    // The "products" element is linked at once, so the answer holds it even when no component gets
    // through. The root owns it; this object only keeps a pointer.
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
        // A hidden component is listed only when it is both installed and flagged
        // showInstalledHidden; either one alone is not enough.
        if (component->hidden && !(component->showInstalledHidden && component->isInstalled()))
            return;
        TiXmlElement* element = new TiXmlElement("component");
        // Holds the element while the getters below run, so that an exception there frees it. The
        // XML tree takes it over at the end.
        std::unique_ptr<TiXmlElement> owned(element);
        setText(element, "id", component->name);
        element->SetAttribute("action", component->getInstallModeName());
        element->SetAttribute("serverbuildtime", component->getAvailableBuildTime());
        element->SetAttribute("localbuildtime", component->getInstalledBuildTime());
        setText(element, "serverversion", component->getAvailableVersion());
        setText(element, "localversion", component->getInstalledVersion());
        element->SetAttribute("kernelupdate", "false");
        element->SetAttribute("markedForInstall", component->request == REQ_INSTALL ? "true" : "false");
        element->SetAttribute("markedForRemove", component->request == REQ_REMOVE ? "true" : "false");
        element->SetAttribute("installed", component->isInstalled() ? "true" : "false");
        element->SetAttribute("uninstall_support", component->uninstallSupport ? "true" : "false");
        // Unlike the flags above, this one is left out when false, so a reader must treat a
        // missing attribute as "not required".
        if (component->required)
            element->SetAttribute("required", "true");
        setText(element, "description", component->getDescription());
        parentElement(component->build)->LinkEndChild(owned.release());
    }

    void enterRadioGroup(QmRadioGroup* group) override
    {
        TiXmlElement* element = new TiXmlElement("alternative_components");
        setText(element, "name", group->name);
        setText(element, "description", group->description);
        element->SetAttribute("selected", group->hasSelected() ? "true" : "false");
        // Link first, push second: parentElement follows the stack, so with the group already on
        // it the lookup would search for an element that is not in the tree yet and throw.
        parentElement(group->getBuild())->LinkEndChild(element);
        stack.push_back({"alternative_components", utf8Text(group->name)});
    }

    void enterSubGroup(QmSubGroup* group) override
    {
        TiXmlElement* element = new TiXmlElement("group");
        setText(element, "name", group->name);
        setText(element, "description", group->description);
        parentElement(group->getBuild())->LinkEndChild(element);
        // The stored name is the converted one, because parentElement compares it with the
        // attribute that setText wrote.
        stack.push_back({"group", utf8Text(group->name)});
    }

    void leaveSubGroup(QmSubGroup*) override { pop(); }
    void leaveRadioGroup(QmRadioGroup*) override { pop(); }

private:
    void pop()
    {
        if (!stack.empty())
            stack.pop_back();
    }

    // Finds the element a node of this build goes under, creating the product on first use. With a
    // stack of group "A" and alternative_components "B" the result is
    // product/components/group[A]/alternative_components[B]; with an empty stack it is
    // product/components itself.
    TiXmlElement* parentElement(const std::shared_ptr<Build>& build)
    {
        std::shared_ptr<Release> release = build ? build->getRelease() : nullptr;
        if (!release || !release->product)
            throw INTERNAL_ERROR() << "BackendProtocol: a component node without a release";
        tinybind::ElementHandle handle(products);
        const std::string id = utf8Text(release->product->id);
        tinybind::findChildWithAttribute(handle, "product", "id", id);
        TiXmlElement* product = handle.element;
        // The first node that reaches a product creates it, so "action" and "uninstall_support"
        // come from that node's release and build; later nodes only reuse the element.
        if (!product) {
            product = new TiXmlElement("product");
            product->SetAttribute("id", id);
            setText(product, "name", release->product->name);
            product->SetAttribute("action", release->getActionName());
            product->SetAttribute("uninstall_support", build->uninstall_support ? "true" : "false");
            product->LinkEndChild(new TiXmlElement("components"));
            products->LinkEndChild(product);
        }
        TiXmlElement* current = product->FirstChildElement("components");
        for (const std::pair<std::string, std::string>& entry : stack) {
            tinybind::ElementHandle step(current);
            tinybind::findChildWithAttribute(step, entry.first, "name", entry.second);
            // Open groups are looked up beneath this node's own product, so a member whose build
            // leads to another product than its group's ends here.
            if (!step.element)
                throw INTERNAL_ERROR() << "BackendProtocol: no element <" << entry.first << "> named '"
                                       << entry.second << "'";
            current = step.element;
        }
        return current;
    }

    TiXmlElement* products;
    std::set<std::string> leftOut;
    // The open groups from outermost to innermost, each as tag and converted name.
    std::vector<std::pair<std::string, std::string> > stack;
};

void BackendProtocol::sendComponents(ComponentManager* components, const std::vector<std::string>& leftOutProducts)
{
    {
        // The inner block destroys the log record before the tree is walked.
        Log::stream record(3, true);
        record << "DEBUG: BackendProtocol::sendComponents: show_prod_ids: ";
        for (const std::string& id : leftOutProducts)
            record << " '" << id << "'";
    }
    // Checked before the sender exists, since its constructor already adds "products" to the
    // answer.
    if (!components)
        throw INTERNAL_ERROR() << "BackendProtocol: no component tree";
    ComponentSender sender(getRoot(), leftOutProducts);
    components->accept(sender);
}
