#ifndef WEBUI_PAGEFORMS_H
#define WEBUI_PAGEFORMS_H

// What the pages share: the requests they send and the call that opens
// every page, posted fields read within their size, texts made safe for
// the place they go, and a template sent as the whole reply.

#include <list>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "webui/BackendCalls.h"
#include "webui/PageTemplates.h"
#include "webui/Shttpd.h"

// The request document of one command with its attributes, escaped.
std::string commandRequest(const std::string& command,
                           const std::vector<std::pair<std::string, std::string>>& attributes = {});

// Starts a request document: the declaration, the root "request" and its
// "command"; returns the root.
TiXmlElement* startRequest(TiXmlDocument& document, const char* command);
// The compact form of a request document, with one line feed after it.
std::string printRequest(const TiXmlDocument& document);
bool isPost(shttpd_arg* arg);

// An http or https address, escaped for an attribute value; "" for any
// other address, which must not become a link.
std::string safeHref(const std::string& url);

// Reads one form field of the POST body. False when it is absent. A value
// longer than maxLength raises the program's error naming the field: a
// choice is never cut.
bool readPostedField(shttpd_arg* arg, const char* name, size_t maxLength, std::string& value);

// What a page's call of the installer brought back.
struct InstallerReply {
    TiXmlDocument answer;
    std::string status;
    std::list<std::string> warnings;
    // The first element the answer's root holds, null without one.
    TiXmlElement* data = nullptr;
    // Whether the call failed, and the failure's text.
    bool failed = false;
    std::string errorText;
};

// How a page reads the installer's answer.
enum class AnswerReading {
    // The texts as the installer wrote them (line breaks of logs and
    // messages); a malformed answer is the page's error text.
    KeptText,
    // TinyXML's white-space setting as it stands (condensed); a malformed
    // answer (tinybind::err) fails the page as a whole.
    CondensedText,
};

// The call every page makes once it has passed the gate: callBackend (the
// form through hook on a POST, then request), its failure kept in call.
// False when the reply is written already (status "redirect" or
// "bad_page") and the page sends nothing more.
bool callForPage(shttpd_arg* arg, const std::string& request, FormHook hook, InstallerReply& call,
                 AnswerReading reading = AnswerReading::KeptText);
// The gate (checkPageAccess), then callForPage; false: the page sends
// nothing more.
bool openPage(shttpd_arg* arg, const std::string& request, FormHook hook, InstallerReply& call,
              AnswerReading reading = AnswerReading::KeptText);

// The first element of that name among the element and its following
// siblings, or null.
TiXmlElement* findSibling(TiXmlElement* first, const char* name);

// The header block, the rendered template (webui/files/PATH) and the end
// of the reply.
void renderPage(shttpd_arg* arg, const char* templatePath, TemplateVars& vars);

#endif
