// "/summary.html": the products the installer knows, with their installed
// version, the upgrades and updates on offer and the three operations.
#include "messages/Text.h"
#include "webui/SummaryPage.h"

#include <cstdlib>
#include <list>
#include <memory>
#include <sstream>

#include <tinyxml.h>

#include "fetch/tinybind.h"
#include "common/Opsys.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "packages/Version.h"
#include "webui/BackendCalls.h"
#include "webui/PageAccess.h"
#include "webui/PageForms.h"
#include "webui/PageTemplates.h"
#include "webui/Pages.h"

namespace {

// The best upgrade or update of a product: the highest version, the
// earlier release on equal ones.
struct Offer {
    // Null until the first candidate is taken; from then on all three members describe the same
    // release.
    std::unique_ptr<Version> version;
    std::string versionText;
    std::string detailsUrl;

    // The candidate is parsed before any member changes, so an exception from Version leaves the
    // offer as it was. Given 1.0, 2.0 and 2.0 in that order, the second replaces the first, and
    // the third is dropped because it is not strictly greater, which keeps the details link of the
    // earlier 2.0.
    void consider(const std::string& candidate, const std::string& details)
    {
        std::unique_ptr<Version> parsed(new Version(candidate));
        if (version && !(*parsed > *version))
            return;
        version = std::move(parsed);
        versionText = candidate;
        detailsUrl = details;
    }
    explicit operator bool() const { return version != nullptr; }
};

// Call it only for an offer that holds a version. The link is left out when safeHref returns an
// empty string.
std::string offerHtml(const Offer& offer)
{
    std::string html = "<span>v. " + textToHtml(offer.versionText) + "</span>";
    std::string href = safeHref(offer.detailsUrl);
    if (!href.empty())
        html += " <a href=\"" + href + "\" target=\"_blank\">" + text("web_prodversion_details") + "</a>";
    return html;
}

// Leading decimal digits, as strtol reads them.
bool countAboveZero(const std::string& value)
{
    // Text without a leading number, the empty string included, reads as 0 and gives false; "3"
    // gives true.
    return std::strtol(value.c_str(), nullptr, 10) > 0;
}

// For each of the three operations this sets either the opening and closing link variables or the
// " disabled" status, not both.
void setOperationVars(TemplateVars& vars, const SummaryFlags& flags)
{
    if (flags.installOrUpgrade) {
        vars["iu_product_link"] = "<a href=\"iup.html\">";
        vars["iu_operation_link_end"] = "</a>";
    } else {
        vars["iu_operation_status"] = " disabled";
    }
    // Adding and removing share one link, and either flag enables it. The label depends on removal
    // alone, so with only addComponents set the link works and carries the add text.
    if (flags.addComponents || flags.removeComponents) {
        vars["a_component_link"] = "<a href=\"add_components.html\">";
        vars["ac_operation_link_end"] = "</a>";
    } else {
        vars["ac_operation_status"] = " disabled";
    }
    bool remove = flags.removeComponents;
    vars["web_add_remove_components"] = text(remove ? "web_add_remove_components" : "web_add_components");
    vars["web_add_remove_components_rem"] =
        text(remove ? "web_add_remove_components_rem" : "web_add_components_rem");
    if (flags.updateComponents) {
        vars["u_component_link"] = "<a href=\"update_components.html\">";
        vars["uc_operation_link_end"] = "</a>";
    } else {
        vars["uc_operation_status"] = " disabled";
    }
}

// Any status other than "prepare_self_upgrade" gets the ready text, so the caller must already
// know that a self-upgrade is under way.
std::string selfUpgradeBlock(const std::string& status)
{
    std::string block = "<h2 style=\"text-align: center; margin: 10% 0;\">" +
                        text(status == "prepare_self_upgrade" ? "web_selfupgrade_prepare" : "web_selfupgrade_ready") +
                        "</h2>\n";
    selfUpgradeRefreshNotice(block);
    return block;
}

std::string serverWarningBlock()
{
    // One sentence is put together from five catalog texts around two links, so a change to one
    // text has to fit its neighbours in this order.
    return "<div class=\"msg-warning\">" + text("web_warn_server") + "<br/><a href=\"#\">" +
           text("web_try_reconnect") + "</a> " + text("web_warn_server_or") + " <a href=\"preferences.html\">" +
           text("web_check_settings") + "</a>" + text("web_warn_server_end") + "</div>";
}

}  // namespace

// Flags add up over the products: one product that allows an operation enables it for the whole
// page. An exception from a row passes through with the earlier rows already appended, and
// summaryPage clears them.
void writeProductRows(TiXmlElement* products, std::string& rows, SummaryFlags& flags)
{
    for (TiXmlElement* product = products->FirstChildElement("product"); product;
         product = product->NextSiblingElement("product"))
        writeProductRow(product, rows, flags);
}

// The loop first gathers the site, the best upgrade, the best update and the flags from all
// releases; the row is built afterwards. It grows in a local string and is appended last, so an
// early return or an exception leaves rows untouched.
void writeProductRow(TiXmlElement* product, std::string& rows, SummaryFlags& flags)
{
    if (!product->Attribute("name"))
        return;
    std::string name = attributeOrEmpty(product, "name");
    std::string id = attributeOrEmpty(product, "id");
    // Presence of the attribute decides, not its text: attributeOrEmpty alone could not tell a
    // missing current_version from an empty one.
    bool installed = product->Attribute("current_version") != nullptr;
    std::string current = attributeOrEmpty(product, "current_version");
    std::string site;
    Offer upgrade;
    Offer update;
    bool updateOfInstalled = false;
    for (TiXmlElement* child = product->FirstChildElement(); child; child = child->NextSiblingElement()) {
        std::string kind = child->Value();
        if (kind == "product_site") {
            site = attributeOrEmpty(child, "src");
            continue;
        }
        if (kind != "releases")
            continue;
        for (TiXmlElement* release = child->FirstChildElement("release"); release;
             release = release->NextSiblingElement("release")) {
            if (!release->Attribute("id") || !release->Attribute("action") || !release->Attribute("version"))
                return;
            std::string action = attributeOrEmpty(release, "action");
            std::string version = attributeOrEmpty(release, "version");
            std::string details = attributeOrEmpty(release, "details_url");
            bool ofInstalled = false;
            if (action == "upgrade") {
                flags.installOrUpgrade = true;
                upgrade.consider(version, details);
            } else if (action == "update") {
                flags.updateComponents = true;
                // An update with the installed version's own number concerns the installed
                // release, so it yields a plain note instead of an offer. With 2.0 installed, an
                // update 2.0 sets updateOfInstalled, while an update 2.1 competes in update.
                // Testing installed first avoids parsing a version that is not there.
                if (installed && Version(version) == Version(current)) {
                    updateOfInstalled = true;
                    ofInstalled = true;
                } else {
                    update.consider(version, details);
                }
            }
            if (action == "up2date" || ofInstalled) {
                // Already true for ofInstalled, but an "up2date" release must still be matched
                // against the installed version, since only that release tells which components
                // can be added or removed here.
                if (installed && Version(version) == Version(current)) {
                    if (countAboveZero(attributeOrEmpty(release, "num_of_not_installed_components")))
                        flags.addComponents = true;
                    if (isAttributeTrue(release, "uninstall_support"))
                        flags.removeComponents = true;
                }
            }
        }
    }

    // Catalog texts go in as text; the id only URL-encoded.
    std::string row = "<tr><th>";
    if (installed) {
        row += "<div class=\"product\" style=\"background-image: url(/get_enabled_product_icon?prod_id=" +
               urlEncode(id) + ")\">" + textToHtml(name) + " <span>v. " + textToHtml(current) + "</span></div>";
    } else {
        // A product that is not installed enables the install operation even when none of its
        // releases has the action "upgrade".
        flags.installOrUpgrade = true;
        row += "<div class=\"product disabled\" style=\"background-image: url(/get_disabled_product_icon?prod_id=" +
               urlEncode(id) + ")\">" + textToHtml(name) + " <span class=\"status\">" +
               text("web_product_not_installed") + "</span></div>";
    }
    row += "</th><td>";
    // Tracks whether the cell already has content, so that the update note below starts with a
    // line break only when offers precede it.
    bool wrote = false;
    // One note heads both offers. With an upgrade 3.0 and an update 2.1 the cell holds the note,
    // 3.0, a line break and 2.1.
    if (upgrade || update) {
        row += "<span class=\"note\">" + text("web_product_upgrade_avail") + "</span>";
        if (upgrade)
            row += offerHtml(upgrade);
        if (update)
            row += (upgrade ? "<br/>" : "") + offerHtml(update);
        wrote = true;
    }
    if (updateOfInstalled)
        row += std::string(wrote ? "<br/>" : "") + "<span class=\"note\">" + text("web_product_update_avail") +
               "</span>";
    std::string siteHref = safeHref(site);
    if (!installed && !siteHref.empty())
        row += " <a href=\"" + siteHref + "\" target=\"_blank\">" + text("web_product_details") + "</a>";
    row += "</td></tr>\n";
    rows += row;
}

void summaryPage(shttpd_arg* arg)
{
    // The request names the session the gate lets through: the installer
    // keeps its id for the web-server child it starts after a self-upgrade.
    if (!checkPageAccess(arg))
        return;
    InstallerReply call;
    if (!callForPage(arg, commandRequest("get_releases_list", {{"session_id", pageSessionId(arg)}}), nullptr, call))
        return;
    TemplateVars vars;
    vars["meta_refresh"] = "";
    // In either state the product list is skipped and the page reloads every 5 seconds, so it
    // picks up the new state once the status changes.
    bool selfUpgrade = call.status == "prepare_self_upgrade" || call.status == "start_self_upgrade";
    if (selfUpgrade) {
        call.warnings.push_back(trustedHtmlBlock(selfUpgradeBlock(call.status)));
        vars["meta_refresh"] = "<meta http-equiv=\"refresh\" content=\"5\">";
    }
    addCommonTemplateVars(vars);
    SummaryFlags flags;
    std::string rows;
    // Here rows stays empty and flags stays all false, so the page shows the warning with every
    // operation disabled.
    if (call.status == "no_connect") {
        call.warnings.push_back(trustedHtmlBlock(serverWarningBlock()));
    } else if (call.errorText.empty() && !selfUpgrade) {
        try {
            if (TiXmlElement* products = findSibling(call.data, "products"))
                writeProductRows(products, rows, flags);
        } catch (error& e) {
            // A release version the installer could not have meant (an
            // empty one) spoils the list, not the page.
            call.errorText = e.getText();
            // Products before the bad one have already added rows and flags. Both are reset
            // together, so the page does not offer operations for a list it no longer shows.
            rows.clear();
            flags = SummaryFlags();
        }
        // Empty rows without an error mean no products element or no product that yields a row;
        // after an error only the error text is reported.
        if (!rows.empty()) {
            vars["web_products_summary"] = text("web_products_summary");
        } else if (call.errorText.empty()) {
            // The system description is escaped before it is formatted in, because the finished
            // block is passed on as trusted HTML.
            std::ostringstream system;
            Opsys::current()->print(system);
            // The catalog text carries line breaks of its own.
            call.warnings.push_back(trustedHtmlBlock(
                "<span>" + formatText("web_releases_no_avail", {textToHtml(system.str())}) + "</span>"));
        }
    }
    // Runs after every branch, since only now are the flags final; messagesBlock likewise has to
    // follow the last added warning.
    setOperationVars(vars, flags);
    vars["products_summary"] = rows;
    messagesBlock(vars, call.warnings, call.errorText);
    renderPage(arg, "templates/summary.html", vars);
}
