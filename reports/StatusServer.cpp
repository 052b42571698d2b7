/*
 * Serves the progress of an installation over TCP from a background process. The start method puts
 * the cookie into shared memory and forks; the child runs serve, which becomes a daemon, takes
 * lock 1, binds the port and handles one client at a time through readRequest and answer. Lock 1
 * marks the running server: start uses it to avoid a second one and stop to find the process to
 * signal. The loop ends through stop_flag, which is set by SIGTERM, by the last alarm or by
 * answering for a finished run.
 */
#include "reports/StatusServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>

#include <tinyxml.h>

#include "common/CommandOutput.h"
#include "common/FdWrite.h"
#include "common/Lock.h"
#include "common/Log.h"
#include "common/Progress.h"
#include "common/error.h"
#include "fetch/tinybind.h"
#include "messages/Messages.h"
#include "reports/StatusReporter.h"

namespace {

// Signal handlers write these two, hence the volatile sig_atomic_t type; the handlers leave the
// real clean-up to the loop in serve.
volatile sig_atomic_t stop_flag = 0;
volatile sig_atomic_t alarm_count = 0;

std::string reason(int err)
{
    return std::strerror(err);
}

template <size_t N>
std::string fieldText(const char (&field)[N])
{
    return std::string(field, ::strnlen(field, N));
}

// The time taken must not tell how much of a guessed cookie was right.
bool sameSecret(const std::string& a, const std::string& b)
{
    size_t n = a.size() > b.size() ? a.size() : b.size();
    // A length difference is recorded before the loop, because the shorter string is padded with
    // zeros and padding alone could hide it. For "abc" and "abd" the last pair gives 0x63 ^ 0x64 =
    // 7, so diff ends non-zero.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

std::string printElement(const TiXmlElement& element)
{
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    element.Accept(&printer);
    return printer.CStr();
}

void installHandler(int signal, void (*handler)(int))
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a waiting accept must return
    ::sigaction(signal, &action, nullptr);
}

// Per-connection failures: the client is gone or misbehaved, the server is fine.
bool clientFault(int err)
{
    // Serves both accept, which on Linux can report a pending network error of the new connection,
    // and sending, where EAGAIN means that the send timeout ran out.
    switch (err) {
    case ECONNABORTED:
    case ECONNRESET:
    case EPIPE:
    case EPROTO:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case EAGAIN:
        return true;
    default:
        return false;
    }
}

// Shortage of descriptors or memory passes; retry a little later.
bool passingShortage(int err)
{
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

// Handles one connection; the caller closes the socket. The deadline is split for the send
// timeout, so 2500 ms becomes 2 s and 500000 microseconds. A dropped request gets no answer. A
// write error that isn't the client's fault is thrown and ends the server.
void serveOne(int client, const std::string& cookie, const StatusServer::Settings& settings)
{
    // A client that stops reading must not hold the server.
    struct timeval timeout = {settings.request_deadline_ms / 1000, (settings.request_deadline_ms % 1000) * 1000};
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    std::string request;
    if (!StatusServer::readRequest(client, request, settings.request_deadline_ms, settings.silence_ms)) {
        Log::stream(2, true) << "Status server: request dropped (too large or too slow)";
        return;
    }
    std::string text = StatusServer::answer(request, cookie, settings);
    if (!sendAll(client, text)) {
        // Saved at once, since later calls may change errno.
        int err = errno;
        if (!clientFault(err) && err != EWOULDBLOCK)
            throw error() << "ERROR writing to socket: " << reason(err);
        Log::stream(2, true) << "Status server: ERROR writing to socket: " << reason(err);
    }
}

}  // namespace

// The first alarm comes 3 seconds after the start and the next ones 60 seconds apart. Counts 0 to
// 20 set a new alarm and count 21 stops, at 3 + 21 * 60 = 1263 seconds. Requests don't reset the
// count, so this limits the server's whole life.
void StatusServer::onAlarm(int)
{
    int n = alarm_count;
    alarm_count = n + 1;
    if (n <= 20)
        ::alarm(60);
    else
        stop_flag = 1;
}

void StatusServer::onTerm(int)
{
    stop_flag = 1;
}

void StatusServer::start(const std::string& cookie, const Settings& settings)
{
    int holder = Lock::is_locked(1, settings.lock_path);
    if (holder > 0) {
        // Its cookie decides who it serves and on which addresses: a later
        // run must not clear or change it under it.
        Log::stream(2, true) << "Server for reporting status is already running: pid=" << holder
                             << "; it keeps its own cookie";
        return;
    }
    {
        ProgressShm shm(settings.shm_key, settings.lock_path);
        // Clears the bind failure of an earlier server. It has to happen before the fork, because
        // the new server may write its own failure here.
        shm.data()->server_error = 0;
    }
    // The child reads the cookie from the record, so it must be there before the fork.
    Progress(settings.shm_key, settings.lock_path).set_cookie(cookie);
    // Unflushed output would be copied into the child and could appear twice.
    std::cout.flush();
    std::cerr.flush();
    pid_t pid = ::fork();
    if (pid < 0) {
        int err = errno;
        Log::stream(2, true) << "Can't run server for reporting status: fork fails: " << reason(err);
        throw error(ERR_SYSTEM, 1, 1, 2) << Messages().getMessage("err_start_remote_monitor_server");
    }
    // The child must not return into the caller's code. serve leaves by _exit or by an exception,
    // so the exit below is reached after a failure, and it skips the destructors and exit handlers
    // inherited from the parent.
    if (pid == 0) {
        try {
            serve(settings);
        } catch (error& e) {
            std::cerr << "Error in Status reporting server: " << e.getText() << "\n";
        } catch (std::exception& e) {
            std::cerr << "Error in Status reporting server: " << e.what() << "\n";
        } catch (...) {
            std::cerr << "Unknown error in Status reporting server" << "\n";
        }
        std::cerr.flush();
        ::_exit(1);
    }
    Log::stream(2, true) << "Server for reporting status started: pid=" << pid;
    // The intermediate process ends at once inside daemon(); reap it.
    int status = 0;
    // A signal may interrupt the wait, so it is repeated. Returning from here doesn't mean that
    // the port is open: the daemon binds later and reports a failure through server_error.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void StatusServer::serve(const Settings& settings)
{
    // Comes before the lock, because daemon() forks again and the lock must belong to the process
    // that stays.
    if (::daemon(0, 0) != 0)
        throw error() << "ERROR: can't become a daemon: " << reason(errno);
    detachFromCgroups(settings.cgroup_root);
    // Held until the process ends; the lock goes with the process.
    static std::unique_ptr<Lock> serverLock(new Lock(1, false, settings.lock_path));

    // Read once: what a later run writes into the record changes nothing here.
    std::string cookie;
    {
        ProgressShm shm(settings.shm_key, settings.lock_path);
        cookie = fieldText(shm.data()->cookie);
    }
    bool cookieSet = !cookie.empty();

    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        throw error() << "ERROR opening socket: " << reason(errno);
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(settings.port));
    // Without a cookie anyone could read the progress: only local monitors then.
    address.sin_addr.s_addr = htonl(cookieSet ? INADDR_ANY : INADDR_LOOPBACK);
    // Connections of an earlier server in TIME_WAIT must not keep a new one
    // from starting; a live listener still refuses the bind.
    int reuse = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (::bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof address) < 0) {
        // Another program may hold the port and collect the monitors'
        // cookies: the operator has to learn that this server is not there.
        int err = errno;
        Log::stream(0, true) << "ERROR: the status server can't listen on port " << settings.port << ": "
                             << reason(err);
        ProgressShm shm(settings.shm_key, settings.lock_path);
        // The field holds one byte and 0 means no failure, so an error number outside 1 to 255 is
        // stored as 255. StatusReporter turns the value back into a message.
        shm.data()->server_error = static_cast<uint8_t>(err > 0 && err < 256 ? err : 255);
        ::_exit(1);
    }
    if (::listen(listener, 5) < 0)
        throw error() << "ERROR listen on socket: " << reason(errno);

    // Handlers and counters have to be ready before the first alarm is set, as an unhandled
    // SIGALRM would end the process. SIGPIPE is ignored so that writing to a closed connection
    // returns EPIPE instead.
    installHandler(SIGALRM, &StatusServer::onAlarm);
    installHandler(SIGTERM, &StatusServer::onTerm);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    ::signal(SIGPIPE, SIG_IGN);
    stop_flag = 0;
    alarm_count = 0;
    ::alarm(3);

    for (;;) {
        // Tested once per turn, so an answer already being sent is finished first. The inner
        // braces destroy shm before _exit, which runs no destructors.
        if (stop_flag) {
            {
                ProgressShm shm(settings.shm_key, settings.lock_path);
                shm.mark_for_removal();
            }
            ::_exit(0);
        }
        int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            int err = errno;
            // A signal arrived while waiting; going round again tests stop_flag.
            if (err == EINTR)
                continue;
            if (clientFault(err) || passingShortage(err)) {
                Log::stream(2, true) << "Status server: ERROR on accept: " << reason(err);
                // The waiting connection stays queued, so retrying at once would spin on the same
                // error.
                if (passingShortage(err))
                    ::usleep(100 * 1000);
                continue;
            }
            throw error() << "ERROR on accept: " << reason(err);
        }
        try {
            serveOne(client, cookie, settings);
        } catch (...) {
            ::close(client);
            throw;
        }
        ::close(client);
    }
}

// The request ends when the client closes its sending side; no end mark within the text is
// recognised. True means that the text is to be answered, also after a read error, when it may be
// partial. False means that it is dropped: too long, too slow, silent for too long, or a stop was
// requested.
bool StatusServer::readRequest(int fd, std::string& request, int deadlineMs, int silenceMs)
{
    request.clear();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    char piece[32];
    for (;;) {
        // Recomputed on each turn from a fixed end, so neither interruptions nor small pieces
        // extend the deadline. With 5000 ms in total and 1000 ms of silence, a client sending a
        // byte every 900 ms is still cut off after 5 seconds.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            return false;
        if (left > silenceMs)
            left = silenceMs;
        struct pollfd p = {fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0) {
            if (errno == EINTR) {
                // The server must still notice a stop while a client dawdles.
                if (stop_flag)
                    return false;
                continue;
            }
            std::cerr << "ERROR reading from socket: " << reason(errno) << "\n";
            return true;
        }
        if (ready == 0)
            return false;
        ssize_t n = ::read(fd, piece, sizeof piece);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            std::cerr << "ERROR reading from socket: " << reason(errno) << "\n";
            return true;
        }
        // Checked before appending, so the request doesn't grow past the limit; a request of
        // exactly that size is accepted.
        if (request.size() + static_cast<size_t>(n) > maxRequestBytes)
            return false;
        request.append(piece, static_cast<size_t>(n));
    }
}

std::string StatusServer::answer(const std::string& request, const std::string& cookie,
                                 const Settings& settings)
{
    // The parser's time grows with the nesting: measure before parsing.
    TiXmlDocument document;
    // TinyXML reads zero-terminated text, so anything behind an embedded zero byte would go
    // unnoticed; such a request is refused.
    if (request.find('\0') != std::string::npos || !tinybind::parseWithin(document, request, maxRequestDepth) ||
        document.Error())
        return "<error text=\"error parse request\" />";
    // The lock is tested before the record is read. In the opposite order a run could finish
    // between the two steps, and its older, unfinished record would then be taken for a run that
    // broke off.
    bool running = Lock::is_locked(0, settings.lock_path) != 0;
    ProgressShm shm(settings.shm_key, settings.lock_path);
    const ProgressRecord record = seenFromOutside(*shm.data(), running);
    // With an empty cookie there is no check; serve then listens on the loopback address.
    if (!cookie.empty()) {
        const TiXmlElement* root = document.RootElement();
        const char* given = root ? root->Attribute("cookie") : nullptr;
        if (!given)
            return "<error text=\"not specified secure cookie in request\" />";
        if (!sameSecret(given, cookie))
            return "<error text=\"secure cookie don't match\" />";
    }
    std::unique_ptr<TiXmlElement> progress(makeProgressElement(record));
    // Set after the cookie check, so a refused request doesn't end the server. The answer is still
    // sent, and the loop stops on its next turn.
    if (record.finished)
        stop_flag = 1;
    return printElement(*progress);
}

void StatusServer::stop(const std::string& lock_path)
{
    // A positive result is the process id of the server; otherwise there is nothing to stop. The
    // signal is sent without waiting, so the server may still be running when this returns.
    int pid = Lock::is_locked(1, lock_path);
    if (pid <= 0)
        return;
    Log::stream(3, true) << "DEBUG: stopping the status server, pid=" << pid;
    ::kill(pid, SIGTERM);
}
