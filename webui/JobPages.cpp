// "/log.html", "/cancel.html" and "/clear.html": one command each. Cancel
// and clear change the installer's state, so they act only on a POST that
// carries the session's token; a GET shows the question as a form.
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
#include "webui/PageReplies.h"
#include "webui/PageTemplates.h"
#include "webui/Pages.h"

namespace {

const char LOG_FILE_NAME[] = "quintarel-installation-log.txt";

// The question whether to stop, with the failure of an earlier answer. The
// catalog text is a script string's: its "\n" becomes a line break.
void renderQuestion(shttpd_arg* arg, const std::string& errorText)
{
    TemplateVars vars;
    addCommonTemplateVars(vars);
    std::string question = Messages().getMessage("web_install_cancel_confirm");
    for (size_t at = question.find("\\n"); at != std::string::npos; at = question.find("\\n", at))
        question.replace(at, 2, "<br/>");
    vars["confirm_question"] = question;
    vars["csrf_token"] = getCsrfToken(arg);
    messagesBlock(vars, std::list<std::string>(), errorText);
    renderPage(arg, "templates/confirm.html", vars);
}

// The question on a GET; on a POST the command, its refusal shown with the
// question again ("not_canceled_yet" among others). The installer's status
// when the page still has to answer, "" when the reply is written.
std::string askThenSend(shttpd_arg* arg, const char* command)
{
    if (!checkPageAccess(arg))
        return std::string();
    if (!isPost(arg)) {
        renderQuestion(arg, std::string());
        return std::string();
    }
    InstallerReply call;
    if (!callForPage(arg, commandRequest(command), nullptr, call))
        return std::string();
    if (!call.errorText.empty()) {
        renderQuestion(arg, call.errorText);
        return std::string();
    }
    return call.status;
}

}  // namespace

void logPage(shttpd_arg* arg)
{
    InstallerReply call;
    if (!openPage(arg, commandRequest("get_log", {{"size", "1000000"}}), nullptr, call))
        return;
    if (!call.errorText.empty()) {
        replyText(arg, call.errorText.data(), static_cast<unsigned>(call.errorText.size()));
        return;
    }
    // An empty log is still a download, with an empty body.
    std::string text;
    if (TiXmlElement* log = findSibling(call.data, "log"))
        for (TiXmlNode* node = log->FirstChild(); node; node = node->NextSibling())
            if (node->ToText()) {
                text = node->Value();
                break;
            }
    replyAttachment(arg, LOG_FILE_NAME, "text/plain");
    writeReplyBytes(arg, text.data(), static_cast<unsigned>(text.size()));
    arg->flags |= SHTTPD_END_OF_OUTPUT;
}

void cancelPage(shttpd_arg* arg)
{
    std::string status = askThenSend(arg, "cancel");
    if (status.empty())
        return;
    if (status == "ok") {
        sendHtmlHeaders(arg);
        sendRedirectPage(arg);
    } else {
        redirectToCurrentPage(arg);
    }
}

void clearPage(shttpd_arg* arg)
{
    if (askThenSend(arg, "clear").empty())
        return;
    sendHtmlHeaders(arg);
    sendRedirectPage(arg);
}
