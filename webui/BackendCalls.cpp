/*
 * Sends page requests to the installer through one shared client and turns the status of the
 * answer into page data, warnings, an error or a 303 redirect. callBackend is the main path: it
 * takes the answer from the form hook, a stored file or backendTransport, and answerRoot checks
 * its shape before the status is read. Redirecting to the current page first asks the installer
 * which page that is, a further exchange over the same client. Socket path, client and stored
 * answer directory are shared by the whole process.
 */
#include "webui/BackendCalls.h"

#include <cstring>
#include <memory>
#include <mutex>

#include <tinyxml.h>

#include "fetch/tinybind.h"
#include "common/Constants.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "webui/WebUiTransport.h"

namespace {

const char* const UNKNOWN_BACKEND_ERROR = "Unknown error occurred in backend.";
const char* const CURRENT_PAGE_REQUEST =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<request>  <command value=\"get_current_page\" /></request>";

std::string& socketPath()
{
    static std::string path = WEBUI_SOCKET_PATH;
    return path;
}

std::unique_ptr<WebUiTransport::tcp>& client()
{
    static std::unique_ptr<WebUiTransport::tcp> transport;
    return transport;
}

std::string& storedAnswers()
{
    static std::string directory;
    return directory;
}

error backendError(const std::string& text)
{
    return error(ERR_SYSTEM, 2, 1, 2) << text;
}

// The root of an answer, or the message id of what is wrong with it.
const TiXmlElement* answerRoot(const TiXmlDocument& document, const char*& problem)
{
    // The tests go from root to name to status, so a returned root has a status attribute; callers
    // turn it into a string without a null check. problem is set in just the cases that return
    // null.
    const TiXmlElement* root = document.RootElement();
    if (!root)
        problem = "web_err_pl_responce_no_root";
    else if (std::string(root->Value()) != "quillomat")
        problem = "web_err_pl_responce_wrong_root";
    else if (!root->Attribute("status"))
        problem = "web_err_pl_responce_no_status";
    else
        return root;
    return nullptr;
}

std::string errorMessageOf(const TiXmlElement* root)
{
    const char* message = root->Attribute("error_message");
    return message ? message : UNKNOWN_BACKEND_ERROR;
}

// A stored answer named by the query field "unit", when the facility is on.
bool loadStoredAnswer(shttpd_arg* arg, TiXmlDocument& answer)
{
    const char* query = shttpd_get_env(arg, "QUERY_STRING");
    if (storedAnswers().empty() || !query)
        return false;
    char unit[256];
    if (shttpd_get_var("unit", query, static_cast<int>(std::strlen(query)), unit, sizeof unit) <= 0)
        return false;
    std::string name = unit;
    // The name must stay a single entry of the directory: "list.xml" is loaded, while "a/list.xml"
    // and ".." are turned down and the page asks the installer instead.
    if (name.find('/') != std::string::npos || name == "." || name == "..")
        return false;
    answer.Clear();
    return answer.LoadFile((storedAnswers() + "/" + name).c_str());
}

}  // namespace

// Dropping the client makes the next backendTransport build one for the new path. The exchange
// lock is not taken here, so no request may be running.
void setBackendSocketPath(const std::string& path)
{
    socketPath() = path;
    client().reset();
}

void setStoredAnswerDirectory(const std::string& directory)
{
    storedAnswers() = directory;
}

std::string backendTransport(const std::string& request)
{
    // One exchange at a time, whoever asks: the installer answers one
    // request after the other, and a second caller must never write into
    // the first one's exchange. Lock order: the outermost of the web
    // server's threads; the transport logs and looks texts up inside it.
    static std::mutex exchange;
    std::lock_guard<std::mutex> lock(exchange);
    // Made under the lock, so two first callers cannot build two clients. If request throws, the
    // client object stays for the next call.
    if (!client())
        client().reset(new WebUiTransport::tcp(WebUiTransport::MODE_CLIENT, socketPath()));
    return client()->request(request);
}

TiXmlElement* callBackend(shttpd_arg* arg, TiXmlDocument& answer, const std::string& request, std::string& status,
                          std::list<std::string>& warnings, FormHook hook)
{
    const char* method = shttpd_get_env(arg, "REQUEST_METHOD");
    // A POST with a hook does not send request: the answer to the submission itself is judged, and
    // unless it is "ok" it is parsed again into answer, because the returned element has to live
    // in the caller's document.
    if (hook && method && std::string(method) == "POST") {
        std::string text;
        hook(arg, text);
        std::string errorText;
        if (!checkAnswerStatus(text, errorText, status))
            throw backendError(errorText);
        if (status == "ok") {
            redirectToCurrentPage(arg);
            status = "redirect";
            return nullptr;
        }
        if (status == "bad_values")
            warnings.push_back(Messages().getMessage("web_bad_fields_values"));
        answer.Clear();
        answer.Parse(text.c_str());
    } else if (!loadStoredAnswer(arg, answer)) {
        std::string text = backendTransport(request);
        answer.Clear();
        answer.Parse(text.c_str());
    }

    const char* problem = nullptr;
    TiXmlElement* root = const_cast<TiXmlElement*>(answerRoot(answer, problem));
    if (!root)
        throw backendError(Messages().getMessage(problem));
    status = root->Attribute("status");
    for (const TiXmlElement* warning = root->FirstChildElement("warning"); warning;
         warning = warning->NextSiblingElement("warning"))
        warnings.push_back(tinybind::getText(warning, false));

    // Where there is a body it is the first child, since BackendProtocol::writeWarnings appends
    // the warnings after it.
    if (status == "ok" || status == "warning" || status == "bad_values")
        return root->FirstChildElement();
    if (status == "error")
        throw backendError(errorMessageOf(root));
    if (status == "bad_page")
        redirectToCurrentPage(arg);
    // Statuses not handled above, such as "prepare_self_upgrade", also end here: null without an
    // error, with status telling the caller what came.
    return nullptr;
}

// Unlike callBackend, this refuses every status outside the four accepted ones, so
// "start_self_upgrade" yields false and, lacking an error_message, the fixed unknown-error text.
// Without a usable root, status keeps its old value.
bool checkAnswerStatus(const std::string& answer, std::string& errorText, std::string& status)
{
    TiXmlDocument document;
    document.Parse(answer.c_str());
    const char* problem = nullptr;
    const TiXmlElement* root = answerRoot(document, problem);
    if (!root) {
        errorText = Messages().getMessage(problem);
        return false;
    }
    status = root->Attribute("status");
    if (status == "ok" || status == "warning" || status == "bad_values" || status == "bad_page")
        return true;
    errorText = errorMessageOf(root);
    return false;
}

CurrentPage askCurrentPage()
{
    static const struct {
        const char* id;
        const char* path;
    } pages[] = {
        {"releases", "/summary.html"},
        {"components", "/select_components.html"},
        {"examine", "/examine.html"},
        {"params", "/cp.html"},
        {"installation", "/install_progress.html"},
        {"update_components", "/update_components.html"},
    };
    CurrentPage current;
    current.path = "/summary.html";
    TiXmlDocument document;
    try {
        document.Parse(backendTransport(CURRENT_PAGE_REQUEST).c_str());
    } catch (const error&) {
        // A redirect needs a target even when the installer cannot be reached, so a transport
        // error falls back to the summary page.
        return current;
    }
    const char* problem = nullptr;
    const TiXmlElement* root = answerRoot(document, problem);
    if (!root || std::string(root->Attribute("status")) != "ok")
        return current;
    const TiXmlElement* page = root->FirstChildElement("page");
    const char* id = page ? page->Attribute("id") : nullptr;
    if (id)
        for (const auto& entry : pages)
            if (std::string(entry.id) == id)
                current.path = entry.path;
    // Both parts must hold: id "installation" with job_running="true" gives true, id "params" with
    // the same attribute gives false.
    current.jobRunning = current.path == "/install_progress.html" && isAttributeTrue(page, "job_running");
    return current;
}

std::string getCurrentPage()
{
    return askCurrentPage().path;
}

void redirectToCurrentPage(shttpd_arg* arg)
{
    redirectToPage(arg, getCurrentPage());
}

void redirectToPage(shttpd_arg* arg, const std::string& path)
{
    shttpd_printf(arg, "HTTP/1.1 303 See Other\r\n");
    shttpd_printf(arg, "Location: %s\r\n\r\n", path.c_str());
    arg->flags |= SHTTPD_END_OF_OUTPUT;
}

// A null element and a missing attribute both give an empty string, which lets isAttributeTrue
// answer false for them; "1" and "True" are false too.
std::string attributeOrEmpty(const TiXmlElement* element, const char* name)
{
    const char* value = element ? element->Attribute(name) : nullptr;
    return value ? value : "";
}

bool isAttributeTrue(const TiXmlElement* element, const char* name)
{
    return attributeOrEmpty(element, name) == "true";
}

bool isInstalledAttribute(const TiXmlElement* element)
{
    return isAttributeTrue(element, "installed");
}
