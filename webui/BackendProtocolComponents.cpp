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

namespace {

// Length of the UTF-8 character at text[at], or 0 where no valid one starts
// (a stray or cut-off byte, an overlong form, a surrogate).
size_t utf8Length(const std::string& text, size_t at)
{
    const unsigned char c = text[at];
    if (c < 0x80)
        return 1;
    const size_t more = c >= 0xC2 && c <= 0xDF ? 1 : (c & 0xF0) == 0xE0 ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
    if (more == 0 || at + more >= text.size())
        return 0;
    unsigned long code = c & (0x3F >> more);
    for (size_t k = 1; k <= more; ++k) {
        const unsigned char next = text[at + k];
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    static const unsigned long shortest[] = {0, 0x80, 0x800, 0x10000};
    if (code < shortest[more] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return more + 1;
}

// A catalog text as the answer carries it. The answer is read as UTF-8: a
// byte that is none (a Latin-1 description, say) would take the quote and
// the markup after it, and the page would lose what follows; it becomes
// U+FFFD.
std::string utf8Text(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        size_t length = utf8Length(text, at);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

void setText(TiXmlElement* element, const char* name, const std::string& value)
{
    element->SetAttribute(name, utf8Text(value));
}

}  // namespace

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
        parentElement(group->getBuild())->LinkEndChild(element);
        stack.push_back({"alternative_components", utf8Text(group->name)});
    }

    void enterSubGroup(QmSubGroup* group) override
    {
        TiXmlElement* element = new TiXmlElement("group");
        setText(element, "name", group->name);
        setText(element, "description", group->description);
        parentElement(group->getBuild())->LinkEndChild(element);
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

    TiXmlElement* parentElement(const std::shared_ptr<Build>& build)
    {
        std::shared_ptr<Release> release = build ? build->getRelease() : nullptr;
        if (!release || !release->product)
            throw INTERNAL_ERROR() << "BackendProtocol: a component node without a release";
        tinybind::ElementHandle handle(products);
        const std::string id = utf8Text(release->product->id);
        tinybind::findChildWithAttribute(handle, "product", "id", id);
        TiXmlElement* product = handle.element;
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
