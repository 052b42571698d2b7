/*
 * Carries a page from its request to the finished reply. openPage asks the gate first and then
 * uses callForPage, which sends the request text and leaves the answer, the warnings or the
 * failure in an InstallerReply. The page reads that reply and ends with renderPage. After a false
 * from openPage the page must return without writing. Posted fields are read from the request's
 * input buffer.
 */
#include "webui/PageForms.h"

#include <cctype>

#include <tinyxml.h>

#include "fetch/tinybind.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "webui/EmbeddedFiles.h"
#include "webui/FormFields.h"
#include "webui/PageAccess.h"
#include "webui/PageReplies.h"

// Attribute values are escaped but attribute names are written as given, so a name must be a valid
// XML name already.
std::string commandRequest(const std::string& command,
                           const std::vector<std::pair<std::string, std::string>>& attributes)
{
    std::string encoded;
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<request>  <command value=\"";
    TiXmlBase::EncodeString(command, &encoded);
    text += encoded + "\"";
    for (const auto& attribute : attributes) {
        // EncodeString appends to its output, so without this clear each value would begin with
        // the ones before it.
        encoded.clear();
        TiXmlBase::EncodeString(attribute.second, &encoded);
        text += " " + attribute.first + "=\"" + encoded + "\"";
    }
    return text + " /></request>";
}

// LinkEndChild hands the new nodes to the document, which frees them. The returned pointer is
// therefore good only while the document lives, and the caller must not delete it.
TiXmlElement* startRequest(TiXmlDocument& document, const char* command)
{
    document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "yes"));
    TiXmlElement* request = new TiXmlElement("request");
    document.LinkEndChild(request);
    TiXmlElement* element = new TiXmlElement("command");
    element->SetAttribute("value", command);
    request->LinkEndChild(element);
    return request;
}

std::string printRequest(const TiXmlDocument& document)
{
    TiXmlPrinter printer;
    // Stream printing leaves out the indents and line breaks the printer would otherwise add
    // between elements.
    printer.SetStreamPrinting();
    document.Accept(&printer);
    return std::string(printer.CStr()) + "\n";
}

bool isPost(shttpd_arg* arg)
{
    const char* method = shttpd_get_env(arg, "REQUEST_METHOD");
    return method && std::string(method) == "POST";
}

std::string safeHref(const std::string& url)
{
    std::string scheme;
    for (char c : url.substr(0, url.find(':')))
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (url.find(':') == std::string::npos || (scheme != "http" && scheme != "https"))
        return std::string();
    // Control bytes and blanks have no place in an address.
    for (unsigned char c : url)
        if (c <= ' ' || c == 0x7f)
            return std::string();
    std::string encoded;
    TiXmlBase::EncodeString(url, &encoded);
    return encoded;
}

bool readPostedField(shttpd_arg* arg, const char* name, size_t maxLength, std::string& value)
{
    char probe[1];
    // The one-byte probe only asks whether the field exists; a negative result counts as absent.
    // That keeps a missing field (false) apart from one that is there but cannot be read within
    // maxLength (error).
    if (!arg->in.buf || shttpd_get_var(name, arg->in.buf, arg->in.len, probe, sizeof probe) < 0) {
        value.clear();
        return false;
    }
    if (!formField(arg, name, maxLength, value))
        throw error(ERR_USER, 1, 1, 1) << Messages().getMessage("web_bad_fields_values") << " (" << name << ")";
    return true;
}

// Expects a fresh InstallerReply: failed is set here but not reset, and a set flag drops the data.
// A failed call still returns true unless the status says the reply is written, so the page can
// show errorText.
bool callForPage(shttpd_arg* arg, const std::string& request, FormHook hook, InstallerReply& call, AnswerReading reading)
{
    call.data = nullptr;
    if (reading == AnswerReading::CondensedText) {
        try {
            call.data = callBackend(arg, call.answer, request, call.status, call.warnings, hook);
        } catch (const error& e) {
            call.failed = true;
            call.errorText = e.getText();
        }
    } else {
        // The guard must live through the call, because the answer is parsed inside it.
        tinybind::KeepWhiteSpace keep;
        try {
            call.data = callBackend(arg, call.answer, request, call.status, call.warnings, hook);
        } catch (const error& e) {
            call.failed = true;
            call.errorText = e.getText();
        } catch (const tinybind::err& e) {
            call.failed = true;
            call.errorText = e.message;
        }
    }
    if (call.failed)
        call.data = nullptr;
    return call.status != "redirect" && call.status != "bad_page";
}

bool openPage(shttpd_arg* arg, const std::string& request, FormHook hook, InstallerReply& call, AnswerReading reading)
{
    // The order is the rule here: no request reaches the installer before the gate has let the
    // page through.
    return checkPageAccess(arg) && callForPage(arg, request, hook, call, reading);
}

// A null first element gives null, so the data of an empty answer can be passed without a test.
TiXmlElement* findSibling(TiXmlElement* first, const char* name)
{
    for (TiXmlElement* element = first; element; element = element->NextSiblingElement())
        if (std::string(element->Value()) == name)
            return element;
    return nullptr;
}

void renderPage(shttpd_arg* arg, const char* templatePath, TemplateVars& vars)
{
    // The template is looked up before any header is written, so that a missing one can still be
    // answered with a complete error page.
    const EmbeddedFile* file = findEmbeddedFile(templatePath);
    if (!file) {
        sendInternalErrorPage(arg, std::string("The page template ") + templatePath + " is missing.");
        return;
    }
    sendHtmlHeaders(arg);
    send_html_chunk(arg, reinterpret_cast<const char*>(file->data), file->size, vars);
    arg->flags |= SHTTPD_END_OF_OUTPUT;
}
