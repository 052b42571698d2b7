#ifndef WEBUI_PAGEFORMS_H
#define WEBUI_PAGEFORMS_H

// What the pages share: the requests they send, posted fields read within
// their size, texts made safe for the place they go, and a template sent
// as the whole reply.

#include <list>
#include <string>
#include <utility>
#include <vector>

#include "webui/BackendCalls.h"
#include "webui/PageTemplates.h"
#include "webui/Shttpd.h"

class TiXmlDocument;
class TiXmlElement;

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

// callBackend with the answer's texts kept as the installer wrote them
// (line breaks of logs and messages); the element it returned goes to
// data. The failure's text, or "" when it succeeded.
std::string callInstaller(shttpd_arg* arg, TiXmlDocument& answer, const std::string& request,
                          std::string& status, std::list<std::string>& warnings, FormHook hook,
                          TiXmlElement*& data);

// The first element of that name among the element and its following
// siblings, or null.
TiXmlElement* findSibling(TiXmlElement* first, const char* name);

// The header block, the rendered template (webui/files/PATH) and the end
// of the reply.
void renderPage(shttpd_arg* arg, const char* templatePath, TemplateVars& vars);

#endif
