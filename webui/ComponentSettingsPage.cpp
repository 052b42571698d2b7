// "/cp.html": the settings the chosen components need, as one form; the
// values go back to the installer, which checks them.
#include <tinyxml.h>

#include <algorithm>
#include <list>
#include <string>
#include <vector>

#include "common/TagSet.h"
#include "common/error.h"
#include "messages/Text.h"
#include "webui/BackendCalls.h"
#include "webui/EmbeddedFiles.h"
#include "webui/FormFields.h"
#include "webui/PageAccess.h"
#include "webui/PageEscapes.h"
#include "webui/PageForms.h"
#include "webui/PageReplies.h"
#include "webui/PageTemplates.h"
#include "webui/Pages.h"

namespace {

// The longest setting value or id list the post accepts. formField reports a longer one by
// returning false, and the whole form is then refused rather than stored cut.
constexpr size_t VALUE_LIMIT = 2045;

// Gives the first text directly under the element, skipping comments and child elements. A null
// element or one without text gives an empty string.
std::string firstText(const TiXmlElement* element)
{
    for (const TiXmlNode* n = element ? element->FirstChild() : nullptr; n; n = n->NextSibling())
        if (n->ToText())
            return n->Value();
    return std::string();
}

// One setting with its texts already escaped, so the renderers join them into markup as they are.
// The id isn't escaped: renderSetting has checked it with isPlainId before.
struct SettingElement {
    std::string id;
    std::string label;  // HTML
    std::string value;  // attribute-safe
    std::string error;  // HTML, empty: none
    // Kept apart from the text because an error element without text still marks the row.
    bool hasError = false;
};

// The setting must have an id: a std::string can't be built from the null a missing one gives.
SettingElement readSettingElement(const TiXmlElement* setting)
{
    SettingElement s;
    s.id = setting->Attribute("id");
    const TiXmlElement* name = setting->FirstChildElement("name");
    s.label = htmlEscape(name ? firstText(name) : s.id);
    s.value = htmlEscape(attributeOrEmpty(setting, "value"));
    if (const TiXmlElement* e = setting->FirstChildElement("error")) {
        s.hasError = true;
        s.error = htmlEscape(firstText(e));
    }
    return s;
}

// Walks a settings tree and appends to several template variables at once: the form rows, the
// script functions, the first calls of those functions, and the id lists that
// postComponentSettings later reads. A boolean or an enum can hold settings of its own, which are
// rendered by the same walk. The output lives in vars_, so a new renderer for each block carries
// on where the last one stopped.
class SettingsRenderer {
public:
    SettingsRenderer(TemplateVars& vars, const std::string& product) : vars_(vars), product_(product) {}

    void renderSettings(const TiXmlElement* element)
    {
        for (const TiXmlElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement()) {
            if (c->ValueStr() == "setting")
                renderSetting(c);
            else if (c->ValueStr() == "group")
                renderSettings(c);
        }
    }

    // Script lines that enable or disable every setting's input below.
    void collectToggleLines(const TiXmlElement* element, std::string& lines)
    {
        for (const TiXmlElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement()) {
            // The id is put inside a quoted script string, so one that isn't plain is passed over.
            const char* id = c->Attribute("id");
            if (c->ValueStr() == "setting" && id && isPlainId(id))
                lines += "\tdocument.getElementById('" + product_ + "_" + id + "').disabled = dstatus;\n";
            else if (c->ValueStr() == "group")
                collectToggleLines(c, lines);
        }
    }

private:
    std::string& html() { return vars_["components_settings"]; }

    void rowHead(const SettingElement& s)
    {
        // Leaves the div and the value span open. The caller adds the input and closes both before
        // it calls errorLine.
        html() += std::string("        <div class=\"label") + (s.hasError ? " form-error" : "") +
                  "\">\n          <span class=\"field-name\">" + s.label + "</span>\n          <span class=\"field-value\">";
    }

    void errorLine(const SettingElement& s)
    {
        if (s.hasError)
            html() += "        <div class=\"form-error-description\">" + s.error + "</div>\n";
    }

    void renderSetting(const TiXmlElement* setting)
    {
        const char* id = setting->Attribute("id");
        const char* type = setting->Attribute("type");
        if (!id || !type || !isPlainId(id))
            return;
        const std::string kind = type;
        // The id goes into the value of the hidden "_parameters" field that renderProductSettings
        // has opened. Static text has no input, so nothing is to be read back for it.
        if (kind != "static-text")
            vars_["parameter_lists"] += std::string(id) + " ";
        SettingElement s = readSettingElement(setting);
        // One name serves as form field, element id and script function suffix. Product "web" and
        // setting "port" give web_port and handleClick_web_port; the post builds the field name
        // again in the same way.
        const std::string fn = product_ + "_" + s.id;
        if (kind == "integer" || kind == "string" || kind == "float" || kind == "email" || kind == "domain-name" ||
            kind == "host-name" || kind == "path" || kind == "url" || kind == "password") {
            rowHead(s);
            html() += std::string("<input class=\"input-text\" type=\"") + (kind == "password" ? "password" : "text") +
                      "\" name=\"" + fn + "\" id=\"" + fn + "\" value=\"" + s.value + "\" /></span>\n        </div>\n";
            errorLine(s);
        } else if (kind == "static-text") {
            html() += "        <div class=\"label\">\n          <span class=\"field-name\">" + s.label +
                      "</span>\n          <span class=\"field-value\"><span class=\"param\">" + s.value +
                      "</span></span>\n        </div>\n";
        } else if (kind == "hidden") {
            html() += "        <input type=\"hidden\" name=\"" + fn + "\" value=\"" + s.value + "\" />\n";
        } else if (kind == "boolean") {
            vars_["booleans_" + product_] += std::string(id) + " ";
            renderBoolean(setting, s, fn);
        } else if (kind == "enum") {
            renderEnum(setting, s, fn);
        }
    }

    void renderBoolean(const TiXmlElement* setting, const SettingElement& s, const std::string& fn)
    {
        const TiXmlElement* nested = setting->FirstChildElement("settings");
        rowHead(s);
        // The raw value is compared here, not the escaped one in s. A ticked box posts "true" and
        // an unticked one posts nothing, which is why the id is also in the booleans list.
        html() += "<input class=\"chbox\" type=\"checkbox\" name=\"" + fn + "\" id=\"" + fn + "\"  value=\"true\"" +
                  (attributeOrEmpty(setting, "value") == "true" ? " checked=\"\"" : "") +
                  (nested ? " onclick=\"handleClick_" + fn + "(this)\"" : std::string()) + " /></span>\n        </div>\n";
        errorLine(s);
        if (!nested)
            return;
        std::string lines;
        collectToggleLines(nested, lines);
        // The function is appended whole before the nested settings are rendered. They may append
        // functions of their own, which would otherwise land inside this one. The variable dstatus
        // is what the collected lines assign to each input's disabled property: false for a ticked
        // box.
        vars_["checking_code"] += "function handleClick_" + fn +
                                  "(ctl)\n{\n\tif(ctl.checked) { dstatus = false; } else { dstatus = true }\n\n" + lines +
                                  "}\n";
        // Calls the handler without a click, so that inputs under an unticked box start out
        // disabled.
        vars_["initial_recheck_code"] += "\thandleClick_" + fn + "(document.getElementById('" + fn + "'));\n";
        renderSettings(nested);
    }

    void renderEnum(const TiXmlElement* setting, const SettingElement& s, const std::string& fn)
    {
        const std::string value = attributeOrEmpty(setting, "value");
        // Options are gathered here first and written after the loop, so the return on an unusable
        // choice leaves no half-written select in the page. Choices with settings are kept as
        // panels.
        std::string options;
        std::vector<const TiXmlElement*> panels;
        for (const TiXmlElement* c = setting->FirstChildElement("choice"); c; c = c->NextSiblingElement("choice")) {
            const char* id = c->Attribute("id");
            // A choice without a usable id ends the whole setting.
            if (!id || !isPlainId(id))
                return;
            const TiXmlElement* name = c->FirstChildElement("name");
            options += std::string("              <option value=\"") + id + "\"" +
                       (value == id ? " selected=\"true\"" : "") + ">" + htmlEscape(firstText(name)) + "</option>\n";
            if (c->FirstChildElement("settings"))
                panels.push_back(c);
        }
        rowHead(s);
        html() += "\n            <select  name=\"" + fn + "\" id=\"" + fn + "\" onclick=\"handleClick_" + fn + "()\">\n" +
                  options + "            </select>\n          </span>\n        </div>\n";
        errorLine(s);
        vars_["initial_recheck_code"] += "\thandleClick_" + fn + "();\n";
        std::string& code = vars_["checking_code"];
        // The select and the recheck line call this function in either case, so it is defined even
        // without panels, with an empty body.
        code += "function handleClick_" + fn + "()\n{\n";
        if (panels.empty()) {
            code += "}\n";
            return;
        }
        // The handler hides the panels and then shows the one whose id ends in the chosen value.
        // For web_mode and the choice "tcp" that is web_mode_tcp.
        code += "\tvar ctlval = document.getElementById('" + fn + "').value;\n";
        for (const TiXmlElement* c : panels)
            code += "\tdocument.getElementById('" + fn + "_" + c->Attribute("id") + "').style.display='none';\n";
        // A value whose choice has no panel finds no element: nothing to show.
        code += "\tvar shown = document.getElementById('" + fn + "_' + ctlval);\n\tif (shown) shown.style.display='block';\n}\n";
        // The handler's code is complete by now, so nested settings can add theirs after it.
        // Panels start hidden, and the recheck call shows the chosen one. Hidden inputs are still
        // posted.
        for (const TiXmlElement* c : panels) {
            html() += "        <div style=\"display: none\" id=\"" + fn + "_" + c->Attribute("id") + "\">\n";
            renderSettings(c->FirstChildElement("settings"));
            html() += "        </div>\n";
        }
    }

    TemplateVars& vars_;
    std::string product_;
};

void renderComponentSettings(const TiXmlElement* component, TemplateVars& vars, const std::string& product)
{
    const char* id = component->Attribute("id");
    const TiXmlElement* settings = component->FirstChildElement("settings");
    if (!id || !settings)
        return;
    // The raw description is tested first; a component without one is headed by its id.
    std::string label = attributeOrEmpty(component, "description");
    if (label.empty())
        label = id;
    vars["components_settings"] += "      <fieldset>\n        <legend>" + htmlEscape(label) + "</legend>\n";
    SettingsRenderer(vars, product).renderSettings(settings);
    vars["components_settings"] += "      </fieldset>\n";
}

// The order of writes matters. The value of the hidden "_parameters" field is opened first, the
// renderers add ids to it while they write the rows, and it is closed after the last component.
// Other text put into parameter_lists in between would end up in that value. For the settings port
// and ssl it reads "port ssl ", and if ssl is boolean, "_booleans" reads "ssl ".
void renderProductSettings(const TiXmlElement* product, TemplateVars& vars)
{
    const char* id = product->Attribute("id");
    if (!id || !isPlainId(id))
        return;
    const std::string p = id;
    vars["components_settings"] += "      <h3>" + htmlEscape(product->Attribute("name")) + "</h3>\n";
    vars["product_list"] += p + " ";
    vars["parameter_lists"] += "        <input type=\"hidden\" name=\"" + p + "_parameters\" value=\"";
    if (const TiXmlElement* settings = product->FirstChildElement("settings")) {
        vars["components_settings"] += "      <fieldset class=\"no-legend\">\n";
        SettingsRenderer(vars, p).renderSettings(settings);
        vars["components_settings"] += "      </fieldset>\n";
    }
    if (const TiXmlElement* components = product->FirstChildElement("components"))
        for (const TiXmlElement* c = components->FirstChildElement("component"); c;
             c = c->NextSiblingElement("component"))
            renderComponentSettings(c, vars, p);
    vars["parameter_lists"] += "\" />\n";
    // A browser leaves an unticked box out of the form: the post reads
    // these as "false".
    vars["parameter_lists"] +=
        "        <input type=\"hidden\" name=\"" + p + "_booleans\" value=\"" + vars["booleans_" + p] + "\" />\n";
}

// Builds set_component_params from the lists the page put into its hidden fields: product_list
// names the products, and their "_parameters" fields name the settings to read.
void postComponentSettings(shttpd_arg* arg, std::string& answer)
{
    TiXmlDocument request;
    request.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "yes"));
    TiXmlElement* root = new TiXmlElement("request");
    request.LinkEndChild(root);
    TiXmlElement* command = new TiXmlElement("command");
    command->SetAttribute("value", "set_component_params");
    root->LinkEndChild(command);
    TiXmlElement* products = new TiXmlElement("products");
    root->LinkEndChild(products);
    std::string list;
    bool fits = formField(arg, "product_list", 1023, list);
    for (const std::string& p : splitSpaceSeparated(list)) {
        TiXmlElement* product = new TiXmlElement("product");
        product->SetAttribute("id", p);
        TiXmlElement* settings = new TiXmlElement("settings");
        product->LinkEndChild(settings);
        products->LinkEndChild(product);
        std::string ids;
        // formField stands before the &&, so it still runs after an earlier field didn't fit; fits
        // stays false from then on.
        fits = formField(arg, p + "_parameters", VALUE_LIMIT, ids) && fits;
        std::string booleanIds;
        fits = formField(arg, p + "_booleans", VALUE_LIMIT, booleanIds) && fits;
        const std::vector<std::string> booleans = splitSpaceSeparated(booleanIds);
        for (const std::string& s : splitSpaceSeparated(ids)) {
            std::string value;
            fits = formField(arg, p + "_" + s, VALUE_LIMIT, value) && fits;
            // Just the ids in the booleans list turn into "false"; another empty field is sent as
            // an empty value.
            if (value.empty() && std::find(booleans.begin(), booleans.end(), s) != booleans.end())
                value = "false";
            TiXmlElement* setting = new TiXmlElement("setting");
            setting->SetAttribute("id", s);
            setting->SetAttribute("value", value);
            settings->LinkEndChild(setting);
        }
    }
    if (!fits) {
        // A cut value would be stored as if the operator had typed it.
        answer = refusedFormAnswer(commandRequest("get_components_settings"));
        return;
    }
    TiXmlPrinter printer;
    // Stream printing leaves out indentation and line breaks, so the newline added below comes
    // after the whole request.
    printer.SetStreamPrinting();
    request.Accept(&printer);
    answer = backendTransport(printer.Str() + "\n");
}

}  // namespace

// openPage gets both the query for showing the form and the function that handles a post; when it
// returns false there is nothing left to do here. Headers wait until the products are rendered, so
// an error page can still be sent instead.
void pageComponentSettings(shttpd_arg* arg)
{
    InstallerReply call;
    if (!openPage(arg, commandRequest("get_components_settings"), postComponentSettings, call,
                  AnswerReading::CondensedText))
        return;
    TemplateVars vars;
    addCommonTemplateVars(vars);
    const TiXmlElement* products = nullptr;
    for (const TiXmlElement* e = call.data; e && !products; e = e->NextSiblingElement())
        if (e->ValueStr() == "products")
            products = e;
    if (products)
        for (const TiXmlElement* p = products->FirstChildElement("product"); p; p = p->NextSiblingElement("product")) {
            // renderProductSettings passes the name on without a null check, so it is tested
            // before the call.
            if (!p->Attribute("name")) {
                sendInternalErrorPage(arg, text("web_err_pl_responce_no_prodname"));
                return;
            }
            renderProductSettings(p, vars);
        }
    if (!call.failed) {
        vars["web_params_caption"] = htmlEscape(text("web_components_params"));
        vars["web_params_note"] = htmlEscape(text("web_params_note"));
    } else {
        vars["allow_submit"] = "disabled";
    }
    vars["csrf_token"] = getCsrfToken(arg);
    // Escaped for the script string first and for HTML second, because the browser undoes them in
    // the opposite order: it decodes the attribute, then runs the script.
    vars["cancel_confirm"] = htmlEscape(scriptStringText(text("web_install_cancel_confirm")));
    messagesBlock(vars, call.warnings, call.errorText);
    sendHtmlHeaders(arg);
    const EmbeddedFile* page = findEmbeddedFile("templates/cp.html");
    if (page)
        send_html_chunk(arg, reinterpret_cast<const char*>(page->data), page->size, vars);
    // Set even when the template isn't found, so the server knows that the answer is complete.
    arg->flags |= SHTTPD_END_OF_OUTPUT;
}
