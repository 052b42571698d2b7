#ifndef WEBUI_BACKENDCALLS_H
#define WEBUI_BACKENDCALLS_H

// How pages ask the installer: one XML request over the back-end
// transport per call, the answer checked and its status acted on.

#include <list>
#include <string>

#include "webui/Shttpd.h"

class TiXmlDocument;
class TiXmlElement;

// A page's form submission: reads the posted form, sends the page's set
// request and leaves the installer's answer text in the second argument.
typedef void (*FormHook)(shttpd_arg* arg, std::string& answer);

// The process's one transport client, made on first use. Transport
// failures are errors.
std::string backendTransport(const std::string& request);
// The installer's socket the client connects to (default
// WEBUI_SOCKET_PATH); drops a client made for another path.
void setBackendSocketPath(const std::string& path);
// Directory of stored answers that a page shows in place of asking the
// installer when its query names one in "unit" (a file name, no directory
// part); empty, the default, turns this off. For tests of pages.
void setStoredAnswerDirectory(const std::string& directory);

// Submits the form through the hook on a POST, then sends the request;
// returns the first child element of the answer's root (in the answer
// document) or null. Status "redirect" or "bad_page": the reply is written
// and the page writes nothing more. Raises error on a refused answer.
TiXmlElement* callBackend(shttpd_arg* arg, TiXmlDocument& answer, const std::string& request,
                          std::string& status, std::list<std::string>& warnings, FormHook hook);

// True when the answer is acceptable; otherwise the error text is set.
bool checkAnswerStatus(const std::string& answer, std::string& errorText, std::string& status);
struct CurrentPage {
    std::string path;         // "/summary.html" when unknown
    bool jobRunning = false;  // its installation job has not finished
};
CurrentPage askCurrentPage();
// URL path of the installer's current page ("/summary.html" when unknown).
std::string getCurrentPage();
// 303 to the current page; sets end-of-output.
void redirectToCurrentPage(shttpd_arg* arg);
void redirectToPage(shttpd_arg* arg, const std::string& path);

std::string attributeOrEmpty(const TiXmlElement* element, const char* name);
bool isAttributeTrue(const TiXmlElement* element, const char* name);
bool isInstalledAttribute(const TiXmlElement* element);

#endif
