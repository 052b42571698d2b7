// "/select_components.html", "/add_components.html" and
// "/update_components.html": one page body in three modes.
#include "messages/Text.h"
#include "webui/ComponentsPage.h"

#include <vector>

#include <tinyxml.h>

#include "fetch/tinybind.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/TagSet.h"
#include "common/error.h"
#include "webui/BackendCalls.h"
#include "webui/PageAccess.h"
#include "webui/PageEscapes.h"
#include "webui/PageForms.h"
#include "webui/Pages.h"

namespace {

// The result goes into the script without quotes, as a boolean and not as a string.
std::string flag(const TiXmlElement* element, const char* name)
{
    return isAttributeTrue(element, name) ? "true" : "false";
}

// A text of the literal as a script string: the page's script inserts it
// as text, so it carries no markup of its own and cannot end the script.
std::string quoted(const std::string& text)
{
    return "\"" + jsEscape(text) + "\"";
}

// Ids become element ids and form field names in the page.
bool plainIdOf(const TiXmlElement* element, const char* attribute, std::string& id)
{
    // The id is filled in even when the result is false, as the warning prints it. The callers
    // then return an empty literal, which drops the element together with its children.
    id = attributeOrEmpty(element, attribute);
    if (isPlainId(id))
        return true;
    Log::stream(1, true) << "Warning: the components page leaves out the " << element->Value()
                         << " with the id '" << id << "': it is not a plain identifier";
    return false;
}

// What differs between the three modes. The fields intro, cancelText, cancelConfirm and caption
// are message names that go through text(); command names the query for the installer; the others
// reach the template unchanged, with updateMode and updateByDefault as script booleans.
struct ModeTexts {
    const char* command;
    const char* intro;
    const char* backVisibility;
    const char* headerClass;
    const char* cancelText;
    const char* cancelConfirm;
    const char* showLegend;
    const char* updateMode;
    const char* updateByDefault;
    const char* caption;
    // What the clear page's question names.
    const char* operation;
};

// Indexed by the PAGE_ constants, so the rows must keep their order: select, update, add. Update
// and add ask the installer the same question and differ in texts, legend and the script's
// default: updates are preselected by "true" in the one and not in the other.
const ModeTexts MODES[] = {
    {"get_components_list", "web_short_or_intro", "inline", "install_upgrade_product", "web_cancel_installation",
     "web_iup_cancel_confirm", "yes", "false", "true", "web_components_intro", "install"},
    {"get_components_for_update", "web_update_components_intro", "none", "update_components",
     "web_cancel_updating", "web_uc_cancel_confirm", "no", "true", "true", "web_components_update", "update"},
    {"get_components_for_update", "web_add_components_intro", "none", "add_remove_components",
     "web_cancel_modifying", "web_ac_cancel_confirm", "yes", "false", "false", "web_components_add", "add"},
};

void readField(shttpd_arg* arg, const std::string& name, size_t maxLength, std::string& value)
{
    readPostedField(arg, name.c_str(), maxLength, value);
}

}  // namespace

// Gives one script object for the page, with texts through quoted() and yes/no values through
// flag(). A component with an unusable id gives an empty string.
std::string componentLiteral(TiXmlElement* component)
{
    std::string id;
    if (!plainIdOf(component, "id", id))
        return std::string();
    return "    { type: 'component', id: " + quoted(id) +
           ", name: " + quoted(attributeOrEmpty(component, "description")) +
           ", action: " + quoted(attributeOrEmpty(component, "action")) +
           ", installed: " + flag(component, "installed") + ", required: " + flag(component, "required") +
           ", uninstallSupport: " + flag(component, "uninstall_support") +
           ", markedForInstall: " + flag(component, "markedForInstall") +
           ", markedForRemove: " + flag(component, "markedForRemove") + "}";
}

// A group's identifier is in its "name" attribute and its visible name in "description", so the
// two change places in the literal. The children come from appendChildLiterals, which calls back
// here for nested groups.
std::string groupLiteral(TiXmlElement* group)
{
    std::string id;
    if (!plainIdOf(group, "name", id))
        return std::string();
    std::list<std::string> items;
    appendChildLiterals(group, items);
    return "  { type: 'group', id: " + quoted(id) +
           ", name: " + quoted(attributeOrEmpty(group, "description")) + ", components: [\n" +
           joined(items, ",\n") + "  ]\n  }";
}

// Built like a group, with the addition of whether the alternative is selected.
std::string radioGroupLiteral(TiXmlElement* group)
{
    std::string id;
    if (!plainIdOf(group, "name", id))
        return std::string();
    std::list<std::string> items;
    appendChildLiterals(group, items);
    return "   { type: 'radiogroup', id: " + quoted(id) +
           ", name: " + quoted(attributeOrEmpty(group, "description")) +
           ", selected: " + flag(group, "selected") + ", components: [\n" + joined(items, ",\n") + "  ]\n   }";
}

// The recursion runs through here: groups and alternatives call it for their own children, and
// components end it. Elements of another kind, and those with an unusable id, leave an empty
// literal. These are skipped, as joining them would put stray commas into the script.
void appendChildLiterals(TiXmlElement* element, std::list<std::string>& literals)
{
    for (TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        std::string kind = child->Value();
        std::string literal;
        if (kind == "group")
            literal = groupLiteral(child);
        else if (kind == "alternative_components")
            literal = radioGroupLiteral(child);
        else if (kind == "component")
            literal = componentLiteral(child);
        if (!literal.empty())
            literals.push_back(literal);
    }
}

// Unlike the other literals this is a named member, "id": {...}, since renderComponentsPage joins
// the products inside the braces of one object. Several components elements of a product are
// merged into a single array.
std::string productLiteral(TiXmlElement* product)
{
    std::string id;
    if (!plainIdOf(product, "id", id))
        return std::string();
    std::list<std::string> items;
    for (TiXmlElement* components = product->FirstChildElement("components"); components;
         components = components->NextSiblingElement("components"))
        appendChildLiterals(components, items);
    return quoted(id) + ": {\n name: " + quoted(attributeOrEmpty(product, "name")) +
           ",\n uninstall: " + flag(product, "uninstall_support") + ",\n components: [\n" + joined(items, ",\n") +
           " ]\n}\n";
}

// Sorts the descriptions into three lists by type and sets a variable for each list that has
// entries. Components without a description or with another type are passed over; if nothing
// remains, vars is left as it was and no warning shows.
void setDependencyWarnings(TiXmlElement* info, TemplateVars& vars)
{
    std::list<std::string> add, remove, conflict;
    for (TiXmlElement* component = info->FirstChildElement("component"); component;
         component = component->NextSiblingElement("component")) {
        std::string description = attributeOrEmpty(component, "description");
        if (description.empty())
            continue;
        std::string type = attributeOrEmpty(component, "type");
        std::list<std::string>* list = type == "install" ? &add
                                       : type == "remove" ? &remove
                                       : type == "conflict" ? &conflict
                                                            : nullptr;
        // Turned into HTML one by one, before they are joined with commas for the template.
        if (list)
            list->push_back(textToHtml(description));
    }
    const std::pair<std::list<std::string>*, const char*> lists[] = {
        {&add, "dependencies_also_add_list"},
        {&remove, "dependencies_also_remove_list"},
        {&conflict, "dependencies_conflict_list"},
    };
    for (const auto& entry : lists) {
        if (entry.first->empty())
            continue;
        vars[entry.second] = joined(*entry.first, ", ");
        vars["show_dependencies_warning"] = "yes";
    }
}

// Builds the selection from the posted lists: product_list names the products,
// "<product>_components" the components, and "<product>_<component>" the state. The state is
// passed to the installer as it came.
void submitComponentSelection(shttpd_arg* arg, std::string& answer)
{
    TiXmlDocument document;
    TiXmlElement* request = startRequest(document, "component_selection");

    std::string value;
    // The mark shows that the form asked about the old patch. Without it no answer is sent; with
    // it, anything but "true" counts as a refusal.
    readField(arg, "force_old_patch_mark", 1023, value);
    if (!value.empty()) {
        readField(arg, "force_old_patch", 1023, value);
        TiXmlElement* patch = new TiXmlElement("reinstall_old_patch");
        patch->SetAttribute("confirm", value == "true" ? "true" : "false");
        request->LinkEndChild(patch);
    }
    TiXmlElement* products = new TiXmlElement("products");
    request->LinkEndChild(products);
    readField(arg, "product_list", 1023, value);
    for (const std::string& productId : splitSpaceSeparated(value)) {
        TiXmlElement* product = new TiXmlElement("product");
        product->SetAttribute("id", productId);
        TiXmlElement* components = new TiXmlElement("components");
        product->LinkEndChild(components);
        products->LinkEndChild(product);
        std::string list;
        readField(arg, productId + "_components", 2045, list);
        for (const std::string& componentId : splitSpaceSeparated(list)) {
            std::string state;
            readField(arg, productId + "_" + componentId, 63, state);
            // A component without a posted state is left out of the request instead of being sent
            // with an empty one.
            if (state.empty())
                continue;
            TiXmlElement* component = new TiXmlElement("component");
            component->SetAttribute("id", componentId);
            component->SetAttribute("state", state);
            components->LinkEndChild(component);
        }
    }
    answer = backendTransport(printRequest(document));
}

// Shared by the three pages. A post is handled through openPage by submitComponentSelection;
// otherwise the installer's list becomes a script object that the page builds its tree from. After
// an error the data isn't read, but the page is still rendered, with the error text and submitting
// disabled.
void renderComponentsPage(shttpd_arg* arg, int mode)
{
    // The mode is an index into MODES, so a value out of range falls back to the select page.
    if (mode < PAGE_SELECT_COMPONENTS || mode > PAGE_ADD_COMPONENTS)
        mode = PAGE_SELECT_COMPONENTS;
    const ModeTexts& texts = MODES[mode];
    InstallerReply call;
    if (!openPage(arg, commandRequest(texts.command), submitComponentSelection, call))
        return;
    bool failed = !call.errorText.empty();
    TemplateVars vars;
    addCommonTemplateVars(vars);
    if (!failed && call.status == "warning")
        if (TiXmlElement* info = findSibling(call.data, "dependencies_info"))
            setDependencyWarnings(info, vars);
    vars["select_components_intro"] = text(texts.intro);
    vars["back_button_visibility"] = texts.backVisibility;
    vars["header_class"] = texts.headerClass;
    vars["web_cancel_something"] = text(texts.cancelText);
    vars["cancel_confirm"] = htmlEscape(scriptStringText(text(texts.cancelConfirm)));
    vars["cancel_operation"] = texts.operation;
    vars["show_legend"] = texts.showLegend;
    if (mode == PAGE_SELECT_COMPONENTS)
        vars["show_legend_updates"] = "yes";
    std::list<std::string> entries;
    if (!failed)
        for (TiXmlElement* products = findSibling(call.data, "products"); products;
             products = findSibling(products->NextSiblingElement(), "products"))
            for (TiXmlElement* product = products->FirstChildElement("product"); product;
                 product = product->NextSiblingElement("product")) {
                std::string literal = productLiteral(product);
                if (!literal.empty())
                    entries.push_back(literal);
            }
    // With no entries this is still an empty object, so the script stays valid after an error.
    vars["var_products_config"] = "{\n" + joined(entries, ",\n") + "}";
    vars["var_updateComponentsMode"] = texts.updateMode;
    vars["var_updateComponentsByDefault"] = texts.updateByDefault;
    if (failed)
        vars["allow_submit"] = "disabled";
    else
        vars["web_components_caption"] = text(texts.caption);
    // The answer is "yes" just when the element is there and its needs_confirm parses as true.
    TiXmlElement* patch = failed ? nullptr : findSibling(call.data, "reinstall_old_patch");
    vars["show_unsafe_patch_confirm"] = patch && parseBool(attributeOrEmpty(patch, "needs_confirm")) ? "yes" : "no";
    // The page's script fills the product list.
    vars["product_list"] = "";
    vars["csrf_token"] = getCsrfToken(arg);
    messagesBlock(vars, call.warnings, call.errorText);
    renderPage(arg, "templates/components.html", vars);
}

void selectComponentsPage(shttpd_arg* arg)
{
    renderComponentsPage(arg, PAGE_SELECT_COMPONENTS);
}

void updateComponentsPage(shttpd_arg* arg)
{
    renderComponentsPage(arg, PAGE_UPDATE_COMPONENTS);
}

void addComponentsPage(shttpd_arg* arg)
{
    renderComponentsPage(arg, PAGE_ADD_COMPONENTS);
}
