// "/iup.html": the products on offer with their releases and installation
// types; the choice goes to the installer as product_selection.
#include <tinyxml.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "common/TagSet.h"
#include "common/error.h"
#include "messages/Text.h"
#include "packages/Version.h"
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

// One release on offer. typeNames and typeDescriptions run in parallel, and typeCount is the
// length of both, so all three must grow together.
struct ReleaseEntry {
    std::string id;
    std::string version;
    std::string name;
    std::string displayTag;
    bool preselected = false;
    int typeCount = 0;
    std::vector<std::string> typeNames;
    std::vector<std::string> typeDescriptions;
};

// Appends the usable releases to list, without clearing it, so that several releases elements can
// add to one list. A null installedVersion means that the product is not installed.
void readReleases(const TiXmlElement* releases, const char* installedVersion, std::vector<ReleaseEntry>& list)
{
    for (const TiXmlElement* r = releases->FirstChildElement("release"); r; r = r->NextSiblingElement("release")) {
        const char* id = r->Attribute("id");
        const char* version = r->Attribute("version");
        // The id later goes unescaped into markup and script, so a release whose id fails
        // isPlainId is dropped here.
        if (!id || !version || !isPlainId(id))
            continue;
        // For an installed product only newer releases are kept: with 2.1 installed, an offered
        // 2.1 is skipped and 2.2 stays.
        if (installedVersion && Version(installedVersion).compare(Version(version)) >= 0)
            continue;
        ReleaseEntry entry;
        entry.id = id;
        entry.version = version;
        entry.name = attributeOrEmpty(r, "name");
        entry.displayTag = attributeOrEmpty(r, "display_tag");
        entry.preselected = attributeOrEmpty(r, "selected") == "true";
        // Installation types matter only to a first installation, as the upgrade row has no
        // control for them. A type lacking its name or description is skipped.
        if (!installedVersion)
            if (const TiXmlElement* types = r->FirstChildElement("installation_types"))
                for (const TiXmlElement* t = types->FirstChildElement("type"); t; t = t->NextSiblingElement("type")) {
                    const char* name = t->Attribute("name");
                    const char* description = t->Attribute("description");
                    if (!name || !description)
                        continue;
                    entry.typeNames.push_back(name);
                    entry.typeDescriptions.push_back(description);
                    ++entry.typeCount;
                }
        list.push_back(entry);
    }
}

void renderReleaseOptions(const std::vector<ReleaseEntry>& list, std::string& out)
{
    // The list's size stands for "none chosen yet". The first preselected release wins and ends
    // the loop.
    size_t chosen = list.size();
    for (size_t i = 0; i < list.size() && chosen == list.size(); ++i)
        if (list[i].preselected)
            chosen = i;
    // With nothing preselected the highest version is chosen, the earlier one on a tie. For 1.0,
    // 1.2, 1.1 the index goes from 0 to 1 and stays there. The test against the size comes first
    // because list[chosen] would otherwise read past the end.
    if (chosen == list.size())
        for (size_t i = 0; i < list.size(); ++i)
            if (chosen == list.size() || Version(list[i].version).compare(Version(list[chosen].version)) > 0)
                chosen = i;
    for (size_t i = 0; i < list.size(); ++i) {
        const ReleaseEntry& e = list[i];
        out += std::string(20, ' ') + "<option value=\"" + e.id + "\"" + (i == chosen ? " selected=\"\"" : "") +
               " >" + htmlEscape(e.name.empty() ? e.version : e.name);
        if (!e.displayTag.empty())
            out += " (" + htmlEscape(e.displayTag) + ")";
        out += "</option>\n";
    }
}

// Adds the case branches of two script switches. The first is keyed by release id and fills the
// type selector; the second is keyed by release id, "_" and type name and shows the description. A
// release without types gets no branch.
void renderInstallationTypeScripts(const std::vector<ReleaseEntry>& list, TemplateVars& vars)
{
    for (const ReleaseEntry& e : list) {
        if (e.typeCount == 0)
            continue;
        std::string& choose = vars["install_type_choose"];
        std::string& describe = vars["install_type_desc_set"];
        choose += "\t\tcase '" + e.id + "':\n";
        for (int i = 0; i < e.typeCount; ++i) {
            std::string type = jsEscape(e.typeNames[i]);
            choose += "\t\t\tinstTypes.options[instTypes.options.length] = new Option('" + type + "', '" + type + "');\n";
            // The description is escaped for HTML first and for script second, because the browser
            // undoes them the other way round: it reads the script string, then parses it as
            // innerHTML.
            describe += "\t\tcase '" + e.id + "_" + type + "':\n\t\t\tdocument.getElementById(prodId + '_itypes_desc').innerHTML = '" +
                        jsEscape(htmlEscape(e.typeDescriptions[i])) + "';\n\t\tbreak;\n";
        }
        choose += "\t\tbreak;\n";
    }
}

// Adds one table row and the script pieces that go with it. The control names made here, "rel_",
// "itypes_" and "preview_" plus the product id, are the ones postProductSelection reads, so they
// must change together.
void renderProductRow(const TiXmlElement* product, TemplateVars& vars)
{
    const char* id = product->Attribute("id");
    const char* name = product->Attribute("name");
    if (!id || !name || !isPlainId(id))
        return;
    const char* installed = product->Attribute("current_version");
    std::vector<ReleaseEntry> list;
    for (const TiXmlElement* r = product->FirstChildElement("releases"); r; r = r->NextSiblingElement("releases"))
        readReleases(r, installed, list);
    // Empty when no usable release is left, as for an installed product with nothing newer.
    // Without a row here, pageProductSelection can tell that there is nothing to choose.
    if (list.empty())
        return;
    const std::string p = id;
    std::string& row = vars["products_list"];
    row += "        <tr id=\"row_" + p + "\" >\n          <td class=\"select\"><input class=\"chbox\" type=\"checkbox\"" +
           (attributeOrEmpty(product, "selected") == "true" ? " checked=\"\"" : "") + " value=\"" + p +
           "\" id=\"checker_" + p + "\" onclick=\"prodSelect('" + p + "')\" /></td>\n";
    row += std::string("          <td class=\"product\" style=\"background-image: url('") +
           (installed ? "/get_enabled_product_icon?prod_id=" : "/get_disabled_product_icon?prod_id=") + p +
           "');\">\n            <h3>" + htmlEscape(name) + "</h3>\n            <table cellspacing=\"0\">\n              <tr>";
    // The upgrade row offers only a release. The other row also has the type selector, which
    // starts empty and is filled by script, and the preview box. The selectors start disabled, and
    // browsers do not post disabled controls.
    if (installed) {
        row += "                <th>" + htmlEscape(text("web_installed_version")) + "</th>\n                <td colspan=\"2\">" +
               htmlEscape(installed) + "</td>\n              </tr>\n              <tr>\n                <th>" +
               htmlEscape(text("web_upgrade_to")) + "</th>\n                <td><select disabled=\"\" name=\"rel_" + p +
               "\" id=\"rels_" + p + "\">\n";
        renderReleaseOptions(list, row);
        row += "                </select></td>\n                <td></td>\n";
    } else {
        row += "                <th>" + htmlEscape(text("web_install_version")) +
               "</th>\n                <td colspan=\"2\">\n                  <select disabled=\"\" name=\"rel_" + p +
               "\" id=\"rels_" + p + "\" onclick=\"setInstallationTypes('" + p + "')\">\n";
        renderReleaseOptions(list, row);
        renderInstallationTypeScripts(list, vars);
        row += "                  </select>\n                </td>\n              </tr>\n              <tr>\n                <th>" +
               htmlEscape(text("web_installation_type")) + "</th>\n                <td><select disabled=\"\" name=\"itypes_" +
               p + "\" id=\"itypes_" + p + "\" onclick=\"setITypeDesc('" + p +
               "')\"></select></td>                <td class=\"preview\"><label>\n                  <input class=\"chbox\" "
               "type=\"checkbox\" disabled=\"\" name=\"preview_" +
               p + "\" value=\"true\" id=\"preview_" + p + "\" />\n" + std::string(16, ' ') +
               htmlEscape(text("web_preview_components")) +
               "\n                </label></td>\n              </tr>\n              <tr class=\"type-description\">\n"
               "                <th>&nbsp;</th>\n                <td colspan=\"2\" id=\"" +
               p + "_itypes_desc\">Install the most used components</td>\n";
    }
    row += "              </tr>\n            </table>\n          </td>\n        </tr>\n";
    // For each ticked product the script joins its id to selectedProducts with a space between.
    // postProductSelection splits the posted selected_products at those spaces.
    vars["recheck_submit_code"] += "\tif (document.getElementById('checker_" + p +
                                   "').checked) {\n\t\tsubmitDisabled = false;\n\t\tif (0 != selectedProducts.length)\n"
                                   "\t\t\tselectedProducts += ' ';\n\t\tselectedProducts += '" +
                                   p + "';\n\t}\n\n";
    // These calls bring the row's controls in line with its checkbox. The types are filled only
    // for a product not yet installed, since the other row has no such selector.
    vars["recheck_calls"] += "\tprodSelect('" + p + "');\n";
    if (!installed)
        vars["recheck_calls"] += "\tsetInstallationTypes('" + p + "');\n";
}

void renderBestWithNotice(const TiXmlElement* info, TemplateVars& vars)
{
    std::string block = "              <div class=\"msg-warning\">\n                <p>\n" +
                        htmlEscape(text("web_bestwith_intro")) + "</p>\n              <ul>\n";
    for (const TiXmlElement* p = info->FirstChildElement("product"); p; p = p->NextSiblingElement("product")) {
        const TiXmlElement* best = p->FirstChildElement("bestwith");
        const char* pd = p->Attribute("description");
        const char* pv = p->Attribute("version");
        // An entry needs each of these attributes, since the sentence below uses them all. One
        // that lacks any is left out and the loop goes on.
        if (!best || !pd || !pv || !best->Attribute("description") || !best->Attribute("version") ||
            !best->Attribute("instead_of"))
            continue;
        std::string bd = htmlEscape(best->Attribute("description"));
        block += "                  <li>" + htmlEscape(pd) + " v." + htmlEscape(pv) + htmlEscape(text("web_works_better")) +
                 bd + " v." + htmlEscape(best->Attribute("version")) + ".<br />" + htmlEscape(text("web_instead_of")) +
                 bd + " v." + htmlEscape(best->Attribute("instead_of")) + "</li>\n";
    }
    block += "                </ul>\n" + std::string(16, ' ') + htmlEscape(text("web_bestwith_outtro")) +
             "\n              </div>\n";
    vars["bestwith_notice"] += block;
}

// Builds the product_selection request from the posted fields and puts the installer's reply in
// answer. The root is linked before it is filled, so the document owns the whole tree and frees it
// on either way out.
void postProductSelection(shttpd_arg* arg, std::string& answer)
{
    TiXmlDocument request;
    request.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "yes"));
    TiXmlElement* root = new TiXmlElement("request");
    request.LinkEndChild(root);
    TiXmlElement* command = new TiXmlElement("command");
    command->SetAttribute("value", "product_selection");
    root->LinkEndChild(command);
    TiXmlElement* products = new TiXmlElement("products");
    root->LinkEndChild(products);
    std::string required, enabled, selected;
    // The result of each read is joined with fits on the right, so the field is read even after an
    // earlier one did not fit. With fits on the left, && would skip the read.
    bool fits = formField(arg, "customer_feedback_required", 1023, required);
    // The hidden field is posted only when the page showed the question. An unticked box posts
    // nothing, so enabled stays empty and "false" is sent; without the question the attribute is
    // left out.
    if (required == "1") {
        fits = formField(arg, "customer_feedback_enabled", 1023, enabled) && fits;
        products->SetAttribute("customer_feedback_enabled", enabled == "1" ? "true" : "false");
    }
    fits = formField(arg, "selected_products", 1023, selected) && fits;
    for (const std::string& id : splitSpaceSeparated(selected)) {
        std::string release, type, preview;
        fits = formField(arg, "rel_" + id, 63, release) && fits;
        fits = formField(arg, "itypes_" + id, 63, type) && fits;
        fits = formField(arg, "preview_" + id, 15, preview) && fits;
        // A product without a release has nothing to install and is passed over, though its fields
        // have already counted towards fits.
        if (release.empty())
            continue;
        TiXmlElement* product = new TiXmlElement("product");
        product->SetAttribute("id", id);
        product->SetAttribute("release_id", release);
        // Empty for an upgrade, whose row has no type selector; the attribute is then left out.
        if (!type.empty())
            product->SetAttribute("installation_type", type);
        product->SetAttribute("customize", preview == "true" ? "true" : "false");
        products->LinkEndChild(product);
    }
    if (!fits) {
        // A cut value would choose something the operator did not: the
        // choice is not sent, the page comes back with the message.
        answer = refusedFormAnswer(commandRequest("get_releases_list"));
        return;
    }
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    request.Accept(&printer);
    answer = backendTransport(printer.Str() + "\n");
}

}  // namespace

void pageProductSelection(shttpd_arg* arg)
{
    InstallerReply call;
    if (!openPage(arg, commandRequest("get_releases_list"), postProductSelection, call,
                  AnswerReading::CondensedText))
        return;
    TemplateVars vars;
    addCommonTemplateVars(vars);
    // Only a "warning" status brings these notices, and each bestwith_info element adds its own
    // block.
    if (call.status == "warning")
        for (const TiXmlElement* e = call.data; e; e = e->NextSiblingElement())
            if (e->ValueStr() == "bestwith_info")
                renderBestWithNotice(e, vars);
    const TiXmlElement* products = nullptr;
    for (const TiXmlElement* e = call.data; e && !products; e = e->NextSiblingElement())
        if (e->ValueStr() == "products")
            products = e;
    // Kept apart from the rendered rows: products that were offered but gave no row mean that
    // there is nothing newer to install, while no product at all means an empty list. The message
    // below depends on this.
    bool anyProduct = products && products->FirstChildElement("product");
    bool askFeedback = products && attributeOrEmpty(products, "customer_feedback_required") == "true";
    if (products)
        for (const TiXmlElement* p = products->FirstChildElement("product"); p; p = p->NextSiblingElement("product"))
            renderProductRow(p, vars);
    // A row is the only thing that fills products_list. The message must be added before
    // messagesBlock, which turns the warnings into page text.
    if (!vars["products_list"].empty())
        vars["select_products_caption"] = htmlEscape(text("web_select_products"));
    else
        call.warnings.push_back(text(anyProduct ? "web_products_allready_installed" : "releases_reporter_list_empty"));
    vars["csrf_token"] = getCsrfToken(arg);
    vars["cancel_confirm"] = htmlEscape(scriptStringText(text("web_iup_cancel_confirm")));
    messagesBlock(vars, call.warnings, call.errorText);
    // Asked only when the installer wants it and offers some product. The hidden field tells
    // postProductSelection that the question was shown, and the box starts ticked.
    if (anyProduct && askFeedback)
        vars["customer_feedback_block"] =
            "<label for=\"customer_feedback_enabled\">\n  <div class=\"customer_feedback_block\">\n"
            "    <input type=\"hidden\" name=\"customer_feedback_required\" value=\"1\" />\n"
            "    <input type=\"checkbox\" id=\"customer_feedback_enabled\" name=\"customer_feedback_enabled\" value=\"1\" "
            "checked /> " +
            htmlEscape(text("web_customer_feedback")) + "\n  </div>\n</label><br/>\n";
    sendHtmlHeaders(arg);
    const EmbeddedFile* page = findEmbeddedFile("templates/iup.html");
    if (page)
        send_html_chunk(arg, reinterpret_cast<const char*>(page->data), page->size, vars);
    // Marks the reply as complete, so it must come after the headers and the page text.
    arg->flags |= SHTTPD_END_OF_OUTPUT;
}
