#ifndef WEBUI_BACKENDPROTOCOL_H
#define WEBUI_BACKENDPROTOCOL_H

#include <list>
#include <memory>
#include <string>

#include <tinyxml.h>

// Builds the installer's XML answers to the web-server child's requests.
class BackendProtocol {
public:
    BackendProtocol();
    // Frees the queued warnings, then the answer document.
    ~BackendProtocol();
    BackendProtocol(const BackendProtocol&) = delete;
    BackendProtocol& operator=(const BackendProtocol&) = delete;

private:
    // Null while no answer is being built.
    std::unique_ptr<TiXmlDocument> answer;
    std::list<std::string> warnings;
};

#endif
