// "/install_progress.html": the products being installed, one row each,
// and the installation log; the page's script then polls the delta.
#include <tinyxml.h>

#include <list>
#include <string>

#include "common/error.h"
#include "messages/Text.h"
#include "webui/BackendCalls.h"
#include "webui/EmbeddedFiles.h"
#include "webui/PageAccess.h"
#include "webui/PageEscapes.h"
#include "webui/PageForms.h"
#include "webui/PageReplies.h"
#include "webui/PageTemplates.h"
#include "webui/Pages.h"

namespace {

// Each row holds the marks for all its states, and this style goes on those that do not apply.
// Their ids are the product's id plus a suffix, such as "_ok" or "_error".
const char* const HIDDEN = " style=\"display: none\"";

void renderProductProgress(const TiXmlElement* product, TemplateVars& vars)
{
    const char* id = product->Attribute("id");
    const char* name = product->Attribute("name");
    const char* action = product->Attribute("action");
    const char* version = product->Attribute("version");
    const char* status = nullptr;
    // The last progress element decides: "waiting" followed by "in_progress" gives "in_progress".
    // If the last one has no status, the product gets no row.
    for (const TiXmlElement* p = product->FirstChildElement("progress"); p; p = p->NextSiblingElement("progress"))
        status = p->Attribute("status");
    // The id goes unescaped into the icon's address and the element ids below, so it must be a
    // plain identifier. The action must be present but is not shown.
    if (!id || !name || !action || !version || !status || !isPlainId(id))
        return;
    const std::string p = id;
    const std::string s = status;
    // The rows of all products collect in this one variable. The reference is still used after
    // another variable is set below, so TemplateVars must keep references valid as it grows, as
    // std::map does.
    std::string& row = vars["products_status"];
    row += "      <tr>\n        <th><div class=\"product\"  style=\"background-image: url('/get_enabled_product_icon?prod_id=" +
           p + "');\">" + htmlEscape(name) + " " + htmlEscape(version) + "</div></th>\n                <td>";
    bool waiting = s == "waiting";
    bool running = s == "in_progress";
    // One waiting or running product is enough to set this for the whole page; finished products
    // after it do not take it back.
    if (waiting || running)
        vars["successor_visibility"] = "style=\"display:none\"";
    // The status picks what is visible: "failed" shows only the error mark, "started" a text,
    // "in_progress" the gauge. A status not compared here leaves all of them hidden.
    row += "<span class=\"note-wait\" id=\"" + p + "_waiting\"" + (waiting ? "" : HIDDEN) + " >" +
           htmlEscape(text("web_progress_waiting")) + "</span>";
    row += "<span class=\"note-ok\" id=\"" + p + "_ok\"" + (s == "completed" ? "" : HIDDEN) + " >&nbsp;</span>\n";
    row += "<span class=\"note-error\" id=\"" + p + "_error\"" + (s == "failed" ? "" : HIDDEN) + " >&nbsp;</span>\n";
    row += "<span class=\"note-wait\" id=\"" + p + "_inprogress\"" + (s == "started" ? "" : HIDDEN) + " >" +
           htmlEscape(text("web_inprogress")) + "</span>\n";
    const std::string cells = "             ";
    row += "          <table width=\"100%\" cellspacing=\"0\" class=\"gauge\" id=\"" + p + "_progress\"" +
           (running ? "" : HIDDEN) + "><tbody><tr>\n";
    row += cells + "<td><img src=\"images/gauge/begin-empty.gif\" id=\"" + p +
           "_start_image_empty\" /><img src=\"images/gauge/begin-filled.gif\" id=\"" + p +
           "_start_image_filled\" style=\"display: none\" /></td>\n";
    // The gauge is written at 0% filled and 100% empty whatever the answer says. Both halves carry
    // a filled and an empty image, one of them hidden, so the look can change without new
    // elements.
    row += cells + "<td width=\"0%\" class=\"bar-filled\" id=\"" + p +
           "_filled_part\"><img alt=\"0% completed\" src=\"images/gauge/empty.gif\" id=\"" + p +
           "_empty_half1\" /><img alt=\"0% completed\" src=\"images/gauge/fill.gif\" style=\"display:none\" id=\"" + p +
           "_filled_half1\" /></td>\n";
    row += cells + "<td width=\"100%\" class=\"bar-empty\" id=\"" + p +
           "_empty_part\"><img alt=\"100% to go\" src=\"images/gauge/empty.gif\" id=\"" + p +
           "_empty_half2\" /><img alt=\"100% to go\" src=\"images/gauge/fill.gif\" style=\"display:none\" id=\"" + p +
           "_filled_half2\" /></td>\n";
    row += cells + "<td><img src=\"images/gauge/end-empty.gif\" id=\"" + p +
           "_end_image_empty\" /><img src=\"images/gauge/end-filled.gif\" style=\"display:none\"  id=\"" + p +
           "_end_image_filled\" /></td>\n";
    row += "          </tr></tbody></table>\n</td>\n      </tr>\n";
}

void renderProductsProgress(const TiXmlElement* products, TemplateVars& vars)
{
    for (const TiXmlElement* p = products->FirstChildElement("product"); p; p = p->NextSiblingElement("product"))
        renderProductProgress(p, vars);
}

// The installer sends the log with its line breaks as "<br />"; the rest
// is the output of package managers and scripts, so it goes in as text.
void renderConsole(const TiXmlElement* console, TemplateVars& vars)
{
    // Only the first text node is used; the return below ends the search.
    for (const TiXmlNode* n = console->FirstChild(); n; n = n->NextSibling())
        if (n->ToText()) {
            // Everything is escaped first, then the line breaks alone are turned back into tags:
            // "a<br /><b>" becomes "a<br />&lt;b&gt;", so other markup in the log stays visible
            // text.
            std::string html = htmlEscape(n->Value());
            const std::string br = "&lt;br /&gt;";
            // The search goes on 6 characters later, the length of "<br />". In "a<br />b" the
            // break is found at 1 and the search resumes at 7, on the "b".
            for (size_t at = html.find(br); at != std::string::npos; at = html.find(br, at + 6))
                html.replace(at, br.size(), "<br />");
            vars["console_content"] += html;
            return;
        }
}

}  // namespace

void pageInstallProgress(shttpd_arg* arg)
{
    InstallerReply call;
    if (!openPage(arg, commandRequest("get_progress"), nullptr, call, AnswerReading::CondensedText))
        return;
    TemplateVars vars;
    addCommonTemplateVars(vars);
    // Set outside the check for data, so the text is there even when the installer sent none.
    vars["server_lost"] = htmlEscape(text("web_server_not_responding"));
    if (call.data) {
        vars["progress_caption"] = htmlEscape(text("web_progress_caption"));
        // The data is the first of several sibling elements, so products and console are found in
        // either order and others are passed over.
        for (const TiXmlElement* e = call.data; e; e = e->NextSiblingElement()) {
            if (e->ValueStr() == "products")
                renderProductsProgress(e, vars);
            else if (e->ValueStr() == "console")
                renderConsole(e, vars);
        }
    }
    // Also runs without data, so that a failed call still shows its error on the page.
    messagesBlock(vars, call.warnings, call.errorText);
    sendHtmlHeaders(arg);
    const EmbeddedFile* page = findEmbeddedFile("templates/install_progress.html");
    if (page)
        send_html_chunk(arg, reinterpret_cast<const char*>(page->data), page->size, vars);
    // Set whether or not the template was found; without the flag the server would go on expecting
    // output for this reply.
    arg->flags |= SHTTPD_END_OF_OUTPUT;
}
