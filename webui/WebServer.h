#ifndef WEBUI_WEBSERVER_H
#define WEBUI_WEBSERVER_H

#include <sys/types.h>

#include <atomic>
#include <string>

#include "common/Constants.h"

// The web-server child's process id; releasing a filled record stops the
// child.
class WebServerRecord {
public:
    WebServerRecord() : pid(-1) {}
    ~WebServerRecord();
    WebServerRecord(const WebServerRecord&) = delete;
    WebServerRecord& operator=(const WebServerRecord&) = delete;
    pid_t pid;
    // Readable once the child has ended (its pidfd); -1 where the system
    // has none.
    int endFd = -1;
};

// The web-server child's main: serves the pages on the port (HTTPS with the
// certificate, HTTP without one) until the stop flag turns non-zero (then
// 0; another thread or a signal handler sets it); without a flag until the
// installer ends the process.
int runWebServer(int port, const std::string& certificatePath, const std::atomic<char>* stopFlag);
// SIGCHLD: collects every finished child.
void reapChildren(int signalNumber);
// Takes the one-time login secret from WEB_SECRET (into webSecret) and
// removes the variable, so that nothing the child starts inherits it.
void loadWebSecret();
// Closes the listening sockets inherited from the installer: the child
// connects to the back end, it never accepts there.
void closeInheritedListeners();

// What the operator is told and whether a browser may be opened.
struct WebInterfaceAddress {
    std::string certificatePath;
    bool browserAllowed = false;
    bool xmlOutput = false;
    int port = WEBUI_PORT;
};

// Forks the child, which ends when the installer does, and checks 2
// seconds later that it still runs: error "Can't start build-in
// web-server" otherwise, naming what holds the port.
void startWebServer(WebServerRecord& record, const WebInterfaceAddress& address);
// Which processes listen on the TCP port ("process 812 (name)", several
// joined by ", "), "another process" when the holder cannot be seen, empty
// when nothing listens there; from the tables under proc.
std::string portHolder(int port, const std::string& proc = "/proc");
// SIGTERM, then waits for it; an empty record is left alone.
void stopWebServer(WebServerRecord& record);
// The child has ended by itself (endFd turned readable): reaps it, empties
// the record and says how it ended ("exit code N", "signal N").
std::string reapWebServer(WebServerRecord& record);
// "https://" (or "http://" without a certificate), the host, ":", the port
// and "/".
std::string webInterfaceUrl(const WebInterfaceAddress& address);
// Opens a browser when allowed and a display is there, then tells the
// address; from then on the log no longer echoes to standard error.
void showWebInterfaceUrl(const WebInterfaceAddress& address);
void startWebInterface(WebServerRecord& record, const WebInterfaceAddress& address);

#endif
