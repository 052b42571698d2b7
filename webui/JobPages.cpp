// "/log.html", "/cancel.html" and "/clear.html": one command each. Cancel
// and clear change the installer's state, so they act only on a POST that
// carries the session's token; a GET shows the question as a form.
#include <cstring>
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

// The question names the operation the components page was choosing for;
// its cancel link says which.
const char* questionFor(shttpd_arg* arg, const char* command)
{
    if (std::string(command) != "clear")
        return "web_install_cancel_confirm";
    const char* query = shttpd_get_env(arg, "QUERY_STRING");
    char operation[16] = "";
    if (query)
        shttpd_get_var("operation", query, static_cast<int>(std::strlen(query)), operation, sizeof operation);
    if (std::string(operation) == "update")
        return "web_uc_cancel_confirm";
    if (std::string(operation) == "add")
        return "web_ac_cancel_confirm";
    return "web_install_cancel_confirm";
}

// Whether there is anything for the command to stop: a cancel needs a
// running job; a clear needs choices made and no job, which refuses it.
bool somethingToStop(const CurrentPage& current, const char* command)
{
    if (std::string(command) == "cancel")
        return current.jobRunning;
    return current.path != "/summary.html" && current.path != "/install_progress.html";
}

// The question whether to stop, with the failure of an earlier answer.
void renderQuestion(shttpd_arg* arg, const char* command, const std::string& errorText)
{
    TemplateVars vars;
    addCommonTemplateVars(vars);
    std::string question = htmlEscape(scriptStringText(Messages().getMessage(questionFor(arg, command))));
    for (size_t at = question.find('\n'); at != std::string::npos; at = question.find('\n', at))
        question.replace(at, 1, "<br/>");
    vars["confirm_question"] = question;
    vars["csrf_token"] = getCsrfToken(arg);
    messagesBlock(vars, std::list<std::string>(), errorText);
    renderPage(arg, "templates/confirm.html", vars);
}

// The question on a GET, or the installer's current page when there is
// nothing to stop; on a POST the command, its refusal shown with the
// question again ("not_canceled_yet" among others). The installer's status
// when the page still has to answer, "" when the reply is written.
std::string askThenSend(shttpd_arg* arg, const char* command)
{
    if (!checkPageAccess(arg))
        return std::string();
    if (!isPost(arg)) {
        CurrentPage current = askCurrentPage();
        if (somethingToStop(current, command))
            renderQuestion(arg, command, std::string());
        else
            redirectToPage(arg, current.path);
        return std::string();
    }
    InstallerReply call;
    if (!callForPage(arg, commandRequest(command), nullptr, call))
        return std::string();
    if (!call.errorText.empty()) {
        renderQuestion(arg, command, call.errorText);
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
