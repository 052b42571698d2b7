#ifndef REPORTS_STATUSSERVER_H
#define REPORTS_STATUSSERVER_H

#include <cstddef>
#include <string>

#include "common/Constants.h"

// Where the server listens and what it reads; tests point these elsewhere.
struct StatusServerSettings {
    std::string lock_path = LOCK_FILE_PATH;
    int shm_key = PROGRESS_SHM_KEY;
    int port = STATUS_SERVER_PORT;
    std::string cgroup_root = CGROUP_ROOT;
    int request_deadline_ms = 10 * 1000;  // StatusServer::requestDeadlineMs
    int silence_ms = 1000;                 // StatusServer::silenceMs
};

// The background process that answers progress requests of remote monitors;
// it holds lock 1 of the installer lock file while it runs.
class StatusServer {
public:
    // Largest request read, the time one client may take to send it, and
    // how long it may send nothing: the one server serves one at a time.
    static constexpr size_t maxRequestBytes = 64 * 1024;
    static constexpr int requestDeadlineMs = 10 * 1000;
    static constexpr int silenceMs = 1000;
    // A request is one element with its attributes; deeper ones are refused
    // before they are parsed.
    static constexpr size_t maxRequestDepth = 8;

    using Settings = StatusServerSettings;

    // Stores the cookie in the progress record and starts the server process
    // unless one holds lock 1; a running server keeps the cookie it started
    // with, and the record keeps it too. Throws error when it cannot fork.
    static void start(const std::string& cookie, const Settings& settings = Settings());

    // Sends SIGTERM to the process holding lock 1, if any.
    static void stop(const std::string& lock_path = LOCK_FILE_PATH);

    // The server process: detaches, takes lock 1, listens and answers until
    // told to stop, then ends the process. A failed bind is logged and left
    // in the record for the status query.
    [[noreturn]] static void serve(const Settings& settings);

    // One request, to the end of the client's stream; false when the client
    // sent more than maxRequestBytes, did not finish within deadlineMs or
    // sent nothing for silenceMs.
    static bool readRequest(int fd, std::string& request, int deadlineMs = requestDeadlineMs,
                            int silenceMs = StatusServer::silenceMs);

    // The answer text for a request, built from the progress record; an
    // empty cookie asks for none.
    static std::string answer(const std::string& request, const std::string& cookie,
                              const Settings& settings = Settings());

    static void onAlarm(int signal);
    static void onTerm(int signal);
};

#endif
