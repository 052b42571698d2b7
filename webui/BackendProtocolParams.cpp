// The component settings answer.
#include "catalog/Build.h"
#include "catalog/Release.h"
#include "fetch/tinybind.h"
#include "common/Log.h"
#include "common/error.h"
#include "components/ParamKinds.h"
#include "components/ParamManager.h"
#include "components/QmComponent.h"
#include "webui/BackendProtocol.h"

namespace {

// Returns the matching child or appends a new one, so repeated calls with the same key share one
// element. Only the key attribute is set on a new child; callers add the rest. The parent owns the
// result.
TiXmlElement* findOrAppend(TiXmlElement* parent, const char* tag, const char* attribute = nullptr,
                           const std::string& value = std::string())
{
    tinybind::ElementHandle handle(parent);
    tinybind::findChildWithAttribute(handle, tag, attribute ? attribute : "", value);
    if (handle.element)
        return handle.element;
    TiXmlElement* child = new TiXmlElement(tag);
    if (attribute)
        child->SetAttribute(attribute, value);
    parent->LinkEndChild(child);
    return child;
}

// The value a setting shows: never the stored value of a secret one.
std::string shownValue(const Param& setting)
{
    // This test comes first so that a secret setting gives an empty text whether its value is
    // stored or a default.
    if (setting.isConfidential())
        return std::string();
    if (setting.isSet())
        return setting.getStoredValue();
    // A stored value wins over the default, and a setting with neither shows as empty.
    return setting.hasDefault() ? setting.getDefault() : std::string();
}

}  // namespace

// Writes the settings as a tree: product, then the component if just one owns the setting, then
// "settings" and the nesting held on the stack. A setting with dependants must be visited before
// enterSubParams is called for it, because the path then leads through the element visitParam
// linked.
class BackendProtocol::ParamSender : public ParamManager::Visitor {
public:
    explicit ParamSender(TiXmlElement* root) : root(root)
    {
        products = new TiXmlElement("products");
        root->LinkEndChild(products);
    }

    void visitParam(const ParamPtr& setting) override
    {
        // A group carries no value of its own; enterSubParams writes its element instead.
        if (dynamic_cast<ParamGroup*>(setting.get()))
            return;
        std::unique_ptr<TiXmlElement> element(new TiXmlElement("setting"));
        std::string value = shownValue(*setting);
        element->SetAttribute("id", setting->getId());
        element->SetAttribute("type", setting->getType());
        element->SetAttribute("value", value);
        appendTextElement(element.get(), "name", setting->getName());
        appendTextElement(element.get(), "description", setting->getDescription());
        appendTextElement(element.get(), "error-message", setting->getErrorText());
        // One invalid setting turns the whole answer to "bad_values", and valid ones visited later
        // do not reset it. The text that was entered replaces the value set above, so the page can
        // show what was refused.
        if (!setting->isValid()) {
            root->SetAttribute("status", "bad_values");
            appendTextElement(element.get(), "error", setting->getErrorText());
            // A refused password is not shown back either.
            element->SetAttribute("value", setting->isConfidential() ? "" : setting->getEnteredText());
        }
        if (const ParamEnum* choices = dynamic_cast<const ParamEnum*>(setting.get())) {
            if (!choices->getChoices().empty()) {
                // Uses the value computed before the validity check: if "x" was refused while "a"
                // is stored, "value" is "x" and "default" stays "a".
                element->SetAttribute("default", value);
                for (const auto& choice : choices->getChoices()) {
                    TiXmlElement* option = new TiXmlElement("choice");
                    option->SetAttribute("id", choice.first);
                    appendTextElement(option, "name", choice.second);
                    element->LinkEndChild(option);
                }
            }
        }
        // Linked last, so the setting's element is complete before it joins the answer.
        parentElement(*setting)->LinkEndChild(element.release());
    }

    void enterSubParams(const ParamPtr& setting) override
    {
        if (dynamic_cast<ParamGroup*>(setting.get())) {
            TiXmlElement* group = new TiXmlElement("group");
            appendTextElement(group, "description", setting->getDescription());
            // The group is linked before its entry is pushed, since the path must still end at the
            // group's parent here.
            parentElement(*setting)->LinkEndChild(group);
            stack.push_back({"group", "", ""});
        } else if (dynamic_cast<ParamEnum*>(setting.get())) {
            // An enum adds only its own element to the path; enterBranch adds the choice and its
            // "settings" for one branch at a time.
            stack.push_back({"setting", "id", setting->getId()});
        } else if (dynamic_cast<ParamBool*>(setting.get())) {
            // Here the push comes before the append, the reverse of a group: the new "settings"
            // has to land inside the bool's own element, which visitParam has already linked.
            stack.push_back({"setting", "id", setting->getId()});
            parentElement(*setting)->LinkEndChild(new TiXmlElement("settings"));
            stack.push_back({"settings", "", ""});
        }
    }

    void enterBranch(const ParamPtr& setting, const std::string& key) override
    {
        if (!dynamic_cast<ParamEnum*>(setting.get()))
            return;
        // Inside branch K of enum E the path becomes setting[E]/choice[K]/settings. The choice
        // must exist by then; visitParam made one for each listed choice.
        stack.push_back({"choice", "id", key});
        parentElement(*setting)->LinkEndChild(new TiXmlElement("settings"));
        stack.push_back({"settings", "", ""});
    }

    void leaveBranch(const ParamPtr& setting, const std::string&) override
    {
        // Drops "settings" and "choice" but keeps the enum's entry, which the next branch needs.
        if (dynamic_cast<ParamEnum*>(setting.get()))
            pop(2);
    }

    void leaveSubParams(const ParamPtr& setting) override
    {
        // The counts mirror enterSubParams: one entry for a group or enum, two for a bool. A
        // change to the pushes there has to be repeated here, or later settings end up under the
        // wrong parent.
        if (dynamic_cast<ParamGroup*>(setting.get()) || dynamic_cast<ParamEnum*>(setting.get()))
            pop(1);
        else if (dynamic_cast<ParamBool*>(setting.get()))
            pop(2);
    }

private:
    // One step of the path. An empty attribute, as for "group" and "settings", means the step has
    // no key and goes by its tag.
    struct Entry {
        std::string tag;
        std::string attribute;
        std::string value;
    };

    void pop(size_t count)
    {
        while (count-- && !stack.empty())
            stack.pop_back();
    }

    TiXmlElement* parentElement(const Param& setting)
    {
        // The first owner decides the product, even when several components share the setting.
        const auto& owners = setting.getComponents();
        if (owners.empty())
            throw INTERNAL_ERROR() << "BackendProtocol: setting '" << setting.getId() << "' has no component";
        const QmComponent* component = owners.front().get();
        std::shared_ptr<Release> release = component->build ? component->build->getRelease() : nullptr;
        if (!release || !release->product)
            throw INTERNAL_ERROR() << "BackendProtocol: setting '" << setting.getId() << "' has no product";
        TiXmlElement* product = findOrAppend(products, "product", "id", release->product->id);
        if (!product->Attribute("name"))
            product->SetAttribute("name", release->product->name);
        TiXmlElement* current = product;
        // A setting with a single owner goes under that component; a shared one goes into the
        // product's own "settings", so it appears once and not under each owner.
        if (owners.size() == 1) {
            TiXmlElement* components = findOrAppend(product, "components");
            current = findOrAppend(components, "component", "id", component->name);
            if (!current->Attribute("description"))
                current->SetAttribute("description", component->getDescription());
        }
        current = findOrAppend(current, "settings");
        for (const Entry& entry : stack) {
            TiXmlElement* next = nullptr;
            if (entry.tag == "group") {
                // Groups have no key to search by. The open one is the one appended last at this
                // level, so the loop runs to the last sibling: with two closed groups before it,
                // the third is taken.
                for (TiXmlElement* child = current->FirstChildElement("group"); child;
                     child = child->NextSiblingElement("group"))
                    next = child;
            } else {
                tinybind::ElementHandle handle(current);
                tinybind::findChildWithAttribute(handle, entry.tag, entry.attribute, entry.value);
                next = handle.element;
            }
            // Reached when a nested setting starts from a different place than its parent, for
            // example a parent owned by one component and a child shared by two: the child's
            // search begins in the product's "settings", where the parent's element is not found.
            if (!next) {
                error e = INTERNAL_ERROR();
                e << "in iterate tag stack: can't find node <" << entry.tag << ">";
                if (!entry.attribute.empty())
                    e << "[" << entry.attribute << "]='" << entry.value << "'";
                throw e;
            }
            current = next;
        }
        return current;
    }

    // Kept beside "products" because visitParam reports invalid values in the root's status.
    TiXmlElement* root;
    TiXmlElement* products;
    std::vector<Entry> stack;
};

void BackendProtocol::sendComponentParams(ParamManager* settings)
{
    Log::stream(3, true) << "DEBUG: BackendProtocol::sendComponentParams entry";
    if (!settings)
        throw INTERNAL_ERROR() << "BackendProtocol: no settings";
    ParamSender sender(getRoot());
    settings->accept(sender);
}
