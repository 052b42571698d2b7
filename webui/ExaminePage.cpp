// "/examine.html": the issues the pre-installation examination found, and
// the operator's decision to go on regardless.
#include <list>
#include <string>

#include <tinyxml.h>

#include "fetch/tinybind.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "webui/BackendCalls.h"
#include "webui/PageAccess.h"
#include "webui/PageEscapes.h"
#include "webui/PageForms.h"
#include "webui/PageTemplates.h"
#include "webui/Pages.h"

namespace {

// The element's one text; none gives "", several are a malformed answer.
std::string singleText(const TiXmlElement* element)
{
    // Comments and child elements between texts are skipped, so "a", an element, then "b" counts
    // as two texts and throws. The exception is caught in examinePage, which shows its message as
    // the page's error.
    const TiXmlText* found = nullptr;
    for (const TiXmlNode* node = element->FirstChild(); node; node = node->NextSibling()) {
        const TiXmlText* text = node->ToText();
        if (!text)
            continue;
        if (found)
            throw tinybind::err(1, std::string("There is not only text node in element '") + element->Value() +
                                "' (row:" + std::to_string(element->Row()) +
                                " col:" + std::to_string(element->Column()) + ")");
        found = text;
    }
    return found ? found->Value() : std::string();
}

// A null list gives the same empty box that examinePage starts with. Names and error texts are
// escaped here, so the result goes into the template as finished HTML.
std::string issuesBlock(TiXmlElement* warnings)
{
    std::string block = "<div class=\"msg-warning\">";
    for (TiXmlElement* warning = warnings ? warnings->FirstChildElement("warning") : nullptr; warning;
         warning = warning->NextSiblingElement("warning")) {
        block += "<div class=\"warning-name\">" + textToHtml(attributeOrEmpty(warning, "name")) + "</div>";
        if (TiXmlElement* errorElement = warning->FirstChildElement("error")) {
            // Escaping comes first because linkifyUrls works on the escaped text; the other way
            // round, the markup of its links would be escaped too.
            std::string text = linkifyUrls(textToHtml(singleText(errorElement)));
            // An empty error element adds no second box, only the name stays.
            if (!text.empty())
                block += "<div>" + text + "</div>";
        }
    }
    return block + "</div>";
}

void sendSetPreExamine(bool ignore, std::string& answer)
{
    TiXmlDocument request;
    TiXmlElement* examine = new TiXmlElement("examine");
    examine->SetAttribute("ignore", ignore ? "true" : "false");
    // LinkEndChild hands the element to the request document, which deletes it, so there is no
    // delete here.
    startRequest(request, "set_pre_examine")->LinkEndChild(examine);
    answer = backendTransport(printRequest(request));
}

void readExamineDecision(shttpd_arg* arg, std::string& answer)
{
    std::string value;
    readPostedField(arg, "strong_yes", 1023, value);
    // Only the exact value "true" goes on regardless; an absent or different value is sent as
    // ignore="false".
    sendSetPreExamine(value == "true", answer);
}

void submitExamineDecision(shttpd_arg* arg, std::string& answer)
{
    // On any other method the answer is left as it came.
    if (isPost(arg))
        readExamineDecision(arg, answer);
}

}  // namespace

void examinePage(shttpd_arg* arg)
{
    InstallerReply call;
    if (!openPage(arg, commandRequest("get_pre_examine"), submitExamineDecision, call))
        return;
    TemplateVars vars;
    // This stays in place when the call failed or an issue could not be read.
    std::string issues = "<div class=\"msg-warning\"></div>";
    if (call.errorText.empty()) {
        try {
            issues = issuesBlock(call.data ? call.data->FirstChildElement("warnings") : nullptr);
        } catch (tinybind::err& e) {
            // Setting the error here, before messagesBlock and mustConfirm are worked out, both
            // shows it and drops the request to tick the box.
            call.errorText = e.message;
        }
    }
    messagesBlock(vars, call.warnings, call.errorText);
    addCommonTemplateVars(vars);
    vars["examine_answer"] = issues;
    // Status "warning" without an error marks the label and adds the message; the same status with
    // an error leaves the plain label.
    bool mustConfirm = call.errorText.empty() && call.status == "warning";
    vars["status"] = mustConfirm ? "label form-error" : "label";
    if (mustConfirm)
        vars["must_checked_errmsg"] =
            "<div class=\"error-description\">" + Messages().getMessage("web_select_checkbox_to_continue") + "</div>";
    vars["csrf_token"] = getCsrfToken(arg);
    // Unless the first data element is "examine" with first_installation="true", the texts are
    // those for an upgrade.
    TiXmlElement* examine = call.data && call.data->ValueStr() == "examine" ? call.data : nullptr;
    bool firstInstallation = examine && attributeOrEmpty(examine, "first_installation") == "true";
    vars["examine_heading"] =
        textToHtml(Messages().getMessage(firstInstallation ? "examine_preinstall" : "examine_presetup"));
    vars["cancel_operation"] =
        textToHtml(Messages().getMessage(firstInstallation ? "web_cancel_installation" : "web_cancel_upgrade"));
    renderPage(arg, "templates/examine.html", vars);
}
