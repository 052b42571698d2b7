/*
 * Carries XML requests and answers over a Unix-domain stream socket, as frames of a decimal byte
 * count, a separator and the payload. On the server side waitRequest accepts one client at a time
 * and collects its frame in a buffer, getRequest takes the payload out of that buffer, and
 * sendAnswer replies and closes the connection, so the three are called in that order, once per
 * exchange. On the client side request does a whole exchange in one call and reads until the
 * server closes. The public handles pass their calls on to one transport shared by the process,
 * created with the first handle and deleted with the last. The rest parses requests and masks
 * secrets in the XML that goes to the log.
 */
#include "webui/WebUiTransport.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>

#include <tinyxml.h>

#include "common/FdWrite.h"
#include "common/Interruption.h"
#include "common/Log.h"
#include "common/NestingDepth.h"
#include "common/error.h"
#include "common/fileops.h"
#include "fetch/tinybind.h"

namespace {

// The same text for each masked value, so that the log does not tell the length of a secret.
const char* const MASK = "********";

// Handles of this process and the transport they share; one thread per
// process uses them.
WebUiTransport::rep* sharedRep = nullptr;
// Goes up only once a transport exists, so a constructor that throws leaves it unchanged.
int handleCount = 0;

// Reads errno while building the message, so callers throw it directly after the failing call or
// put errno back first, as the server constructor does.
error socketError(const std::string& what)
{
    return error(ERR_SYSTEM, 2, 1, 2) << what << std::strerror(errno);
}

long long nowSeconds()
{
    // The monotonic clock does not jump when the wall clock is set, so a request deadline neither
    // fires early nor drifts away. Fractions are cut off: deadlines work in whole seconds.
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

sockaddr_un addressOf(const std::string& path)
{
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The terminating null must fit too: with the 108 bytes Linux gives sun_path, the longest path
    // accepted is 107 characters.
    if (path.size() >= sizeof address.sun_path)
        throw error(ERR_SYSTEM, 2, 1, 2) << "BackendProtocol: socket path too long: " << path;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// The length line of a buffer: the position after the separator and the
// announced length; false while they are not both there.
bool parseHeader(const std::string& buffer, size_t& payloadStart, unsigned long long& length)
{
    size_t i = 0;
    while (i < buffer.size() && std::isspace(static_cast<unsigned char>(buffer[i])))
        ++i;
    size_t digits = i;
    length = 0;
    while (i < buffer.size() && std::isdigit(static_cast<unsigned char>(buffer[i]))) {
        // Tested before the multiplication, so length stays at or below 1000000000009 and cannot
        // overflow. A larger number counts as no header, which frameState then turns into an
        // invalid frame once a separator follows.
        if (length > 100000000000ULL)
            return false;
        length = length * 10 + static_cast<unsigned>(buffer[i] - '0');
        ++i;
    }
    // Digits at the very end of the buffer are not final: "12" may still become "120", so the
    // length holds only when a further character is there.
    if (i == digits || i >= buffer.size())
        return false;
    // Exactly one character is skipped as the separator. For "5\nhello" the length is 5 and the
    // payload starts at 2; blanks after that belong to the payload.
    payloadStart = i + 1;
    return true;
}

std::set<std::string>& secretIds()
{
    static std::set<std::string> ids;
    return ids;
}

void maskElement(TiXmlElement* element)
{
    // Siblings are walked by the loop and children by recursion, so the stack grows with the
    // nesting depth only. A null element, as from a childless parent, ends it at once.
    for (; element; element = element->NextSiblingElement()) {
        // The summary page's session id logs its browser in (self-upgrade).
        for (const char* name : {"password", "session_id"})
            if (element->Attribute(name))
                element->SetAttribute(name, MASK);
        const char* id = element->Attribute("id");
        if (id && secretIds().count(id)) {
            // An empty value is left empty, so the log still shows that a secret setting is not
            // set.
            for (const char* name : {"value", "default"})
                if (element->Attribute(name) && *element->Attribute(name))
                    element->SetAttribute(name, MASK);
        }
        maskElement(element->FirstChildElement());
    }
}

}  // namespace

WebUiTransport::rep::~rep() {}

// ---------------------------------------------------------------- server

namespace {

// Blocks the stop signals for its life; `before` is the mask to wait with.
class StopSignalsHeld {
public:
    StopSignalsHeld()
    {
        sigset_t stops;
        sigemptyset(&stops);
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&stops, signal);
        ::pthread_sigmask(SIG_BLOCK, &stops, &before);
    }
    // A stop signal that arrived while blocked is delivered here at the latest, once the old mask
    // is back.
    ~StopSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before, nullptr); }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;
    sigset_t before;
};

// The socket's directory is made private to this user; one that another
// user could write to is refused, since something planted there would
// take the socket's place. Whatever stands at the path in it then is a
// leftover of a killed run and goes.
void prepareSocketPlace(const std::string& path)
{
    std::string dir = fileops::dirname(path);
    if (dir.empty())
        dir = ".";
    std::string parent = fileops::dirname(dir);
    if (!parent.empty() && !fileops::exists(parent))
        fileops::create_directory(parent);
    // A directory that exists already is no failure here; whether it may be used is decided by the
    // checks that follow.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw socketError("BackendProtocol: can't create the socket's directory " + dir + ": ");
    struct stat st;
    // lstat does not follow links, so a symbolic link in the directory's place is refused as well.
    // Only the write bits of group and others count: mode 0755 passes, 0775 is refused because
    // 0775 & 022 is 020.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 022) != 0)
        throw error(ERR_SYSTEM, 1, 1, 2) << "BackendProtocol: the socket's directory " << dir
                                         << " is not a directory of this user's own, closed to others";
    // Here too a link is seen as itself, so even a dangling one is found, and unlink removes the
    // link and not its target.
    if (::lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode))
        fileops::remove_all(path);
    else if (::unlink(path.c_str()) != 0)
        throw socketError("BackendProtocol: can't remove " + path + ": ");
}

}  // namespace

WebUiTransport::tcp::tcp(int mode, const std::string& socketPath, int idleSeconds_, int requestSeconds_,
                         size_t maxRequestBytes_)
    : listening(-1),
      connection(-1),
      path(socketPath),
      idleSeconds(idleSeconds_),
      requestSeconds(requestSeconds_),
      maxRequestBytes(maxRequestBytes_),
      connectionDeadline(0)
{
    // A client opens nothing here; request makes a socket of its own for each exchange. With
    // listening left at -1, the destructor leaves the server's socket file alone.
    if (mode != MODE_SERVER)
        return;
    // A client that goes away must not end the installer.
    ::signal(SIGPIPE, SIG_IGN);
    // Comes before the socket is created, so a path that is too long throws while there is no
    // descriptor to close.
    sockaddr_un address = addressOf(path);
    listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listening < 0)
        throw socketError("BackendProtocol: create socket failed: ");
    // The destructor does not run for an object whose constructor throws, so the listening socket
    // has to be closed here.
    try {
        prepareSocketPlace(path);
        // bind creates the socket file under the umask, so with 077 group and others get no access
        // from the first moment. The umask belongs to the whole process and is put back directly
        // after.
        mode_t previous = ::umask(077);
        int bound = ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int saved = errno;
        ::umask(previous);
        errno = saved;
        if (bound != 0)
            throw socketError("BackendProtocol: bind socket failed: ");
        // Connections are served one after another; the short queue holds clients that connect
        // meanwhile.
        if (::listen(listening, 2) != 0)
            throw socketError("BackendProtocol: listen on socket failed: ");
    } catch (...) {
        ::close(listening);
        throw;
    }
}

WebUiTransport::tcp::~tcp()
{
    if (listening < 0)
        return;
    if (connection >= 0)
        ::close(connection);
    if (::close(listening) != 0)
        Log::stream(0, true) << "ERROR: close WebUiTransport socket: " << std::strerror(errno);
    // An exception leaving a destructor would end the process, so a failed removal is only logged.
    try {
        fileops::remove(path);
    } catch (error& e) {
        Log::stream(0, true) << "ERROR: " << e.getText();
    }
}

void WebUiTransport::tcp::closeConnection()
{
    if (connection < 0)
        return;
    if (::close(connection) != 0)
        Log::stream(0, true) << "ERROR: close xml_fd: " << std::strerror(errno);
    // Reset even when close reported an error: Linux has released the descriptor by then, and a
    // second close could hit a new file under the same number.
    connection = -1;
}

void WebUiTransport::tcp::dropConnection(const std::string& why, bool answer)
{
    // Not at level 0: that would put it into a running installation's
    // console text on the progress page.
    Log::stream(1, true) << "ERROR: web interface request dropped: " << why;
    // Callers pass false where the peer is gone or its connection failed, and true where it may
    // still be reading.
    if (answer) {
        TiXmlElement root("quillomat");
        root.SetAttribute("status", "error");
        root.SetAttribute("error_message", why);
        root.SetAttribute("error_class", "user");
        TiXmlPrinter printer;
        printer.SetStreamPrinting();
        root.Accept(&printer);
        std::string text = frame(printer.CStr());
        // Best effort: the client may be gone already.
        ssize_t ignored = ::send(connection, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)ignored;
    }
    // With the connection at -1 and the buffer empty, the loop in waitRequest goes back to
    // listening, and no bytes of this client reach the next one's frame.
    closeConnection();
    buffer.clear();
}

WebUiTransport::tcp::FrameState WebUiTransport::tcp::frameState() const
{
    size_t start;
    unsigned long long length;
    if (!parseHeader(buffer, start, length)) {
        // Anything but blanks and digits before the separator is no frame.
        size_t i = 0;
        while (i < buffer.size() && std::isspace(static_cast<unsigned char>(buffer[i])))
            ++i;
        while (i < buffer.size() && std::isdigit(static_cast<unsigned char>(buffer[i])))
            ++i;
        // Blanks and digits alone may still become a header, but only up to 32 bytes; without this
        // bound a client could send blanks without end and stay partial.
        if (i < buffer.size() || buffer.size() > 32)
            return FRAME_INVALID;
        return FRAME_PARTIAL;
    }
    // The limit is applied as soon as the header is read, before the payload has been collected.
    // Bytes beyond the announced length also spoil the frame: "3\nab" is partial, "3\nabc"
    // complete, "3\nabcd" invalid.
    if (length > maxRequestBytes || buffer.size() - start > length)
        return FRAME_INVALID;
    return buffer.size() - start == length ? FRAME_COMPLETE : FRAME_PARTIAL;
}

bool WebUiTransport::tcp::waitRequest()
{
    // A connection still open here belongs to an earlier request that got no answer; its client
    // sees the end of the stream.
    if (connection >= 0)
        closeConnection();
    buffer.clear();
    for (;;) {
        // Either the listening socket or the one connection is waited on, not both, so a second
        // client stays queued until the first is done.
        int fd = connection >= 0 ? connection : listening;
        long long limit = idleSeconds;
        if (connection >= 0) {
            // The deadline is set once, at accept, and reads do not extend it, so a client sending
            // a byte now and then is still cut off. Accepted at second 100 with 30 allowed, it has
            // 18 left at second 112.
            long long left = connectionDeadline - nowSeconds();
            if (left <= 0) {
                dropConnection("the request did not arrive in time", true);
                continue;
            }
            if (left < limit)
                limit = left;
        }
        fd_set readable;
        // pselect overwrites the set with its result, so it is built anew on each turn.
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        if (watched >= 0)
            FD_SET(watched, &readable);
        struct timespec wait = {static_cast<time_t>(limit), 0};
        int ready, waitErrno;
        {
            // A stop signal that comes after the check still ends the wait:
            // it is held back until the wait begins.
            StopSignalsHeld held;
            checkStopSignal();
            ready = ::pselect(std::max(fd, watched) + 1, &readable, nullptr, nullptr, &wait, &held.before);
            // Saved inside the block because the destructor of held makes a system call of its
            // own, which could change errno.
            waitErrno = errno;
        }
        if (ready < 0) {
            errno = waitErrno;
            // After an interruption the wait starts over; without a connection it gets the full
            // idle limit again.
            if (errno == EINTR) {
                checkInterruption();
                checkStopSignal();
                continue;
            }
            throw error(ERR_SYSTEM, 1, 1, 2) << "select: " << std::strerror(errno);
        }
        if (ready == 0) {
            if (connection >= 0)
                continue;  // its deadline is checked above
            // Reached only without a connection: a slow client is ended by its own deadline, not
            // by the idle limit.
            throw WebUiTransport::timeout();
        }
        // Looked at before the sockets, so the end of the watched process wins over a client that
        // became readable in the same wait.
        if (watched >= 0 && FD_ISSET(watched, &readable)) {
            if (connection >= 0)
                dropConnection("the web server ended", false);
            return false;
        }
        if (connection < 0 && FD_ISSET(listening, &readable)) {
            int accepted = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted < 0) {
                Log::stream(0, true) << "ERROR: in accept webui client: " << std::strerror(errno);
                continue;
            }
            connection = accepted;
            connectionDeadline = nowSeconds() + requestSeconds;
            // A client that does not read its answer must not hold the loop.
            struct timeval sendLimit = {static_cast<time_t>(requestSeconds), 0};
            ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
            continue;
        }
        if (connection >= 0 && FD_ISSET(connection, &readable)) {
            char chunk[32];
            // Returns what has arrived, up to 32 bytes, without waiting for a full chunk. A longer
            // frame is gathered over several turns, with the deadline checked before each.
            ssize_t got = ::read(connection, chunk, sizeof chunk);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                Log::stream(0, true) << "ERROR: read xml_command to buf: " << std::strerror(errno);
                dropConnection("read failed", false);
                continue;
            }
            if (got == 0) {
                // The client gave up before its frame was whole; polling the
                // connection again would only see the end of stream again.
                dropConnection("the client closed the connection before the request was complete", false);
                continue;
            }
            buffer.append(chunk, static_cast<size_t>(got));
            switch (frameState()) {
            case FRAME_COMPLETE:
                // The connection stays open for sendAnswer, and the buffer keeps the frame for
                // getRequest until the next waitRequest clears it.
                return true;
            case FRAME_INVALID:
                dropConnection("not a request frame, or larger than " + std::to_string(maxRequestBytes) + " bytes",
                               true);
                // Leaves only the switch; the connection is already closed, so the next turn waits
                // for a new client.
                break;
            case FRAME_PARTIAL:
                break;
            }
            continue;
        }
        Log::stream(1, true) << "WARNING: what's going on here???";
    }
}

std::string WebUiTransport::tcp::getRequest()
{
    return payloadOf(buffer);
}

void WebUiTransport::tcp::sendAnswer(const std::string& text)
{
    // sendAnswer closes the connection, so a second answer to the same request ends here and is
    // only logged, with its secrets masked.
    if (connection < 0) {
        Log::stream(0, true) << "Warning: XML answer is already sent (try to send '" << maskedForLog(text) << "'";
        return;
    }
    if (!sendAll(connection, frame(text)))
        Log::stream(0, true) << "ERROR: write to xml_fd: " << std::strerror(errno);
    // Closing is part of the protocol: the client reads until the end of the stream, so an open
    // connection would keep it waiting. It happens after a failed write too.
    closeConnection();
}

// ---------------------------------------------------------------- client

std::string WebUiTransport::tcp::request(const std::string& text)
{
    sockaddr_un address = addressOf(path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw socketError("BackendProtocol: create socket failed: ");
    // Holds a reference to fd, so each throw below closes the socket, and setting fd to -1 takes
    // that duty away from it.
    struct Closer {
        int& fd;
        ~Closer()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } closer{fd};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw socketError("Can't connect to backend: ");
    if (!sendAll(fd, frame(text)))
        throw socketError("Can't write request portion: ");
    std::string received;
    for (;;) {
        char chunk[32];
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            std::cerr << "ERROR reading from socket: " << std::strerror(errno) << "\n";
            break;
        }
        if (got == 0)
            break;
        received.append(chunk, static_cast<size_t>(got));
    }
    // Not the same as an empty payload, whose frame is still the two bytes "0\n" and yields an
    // empty string.
    if (received.empty())
        throw INTERNAL_ERROR() << "WebUiTransport: the back end sent no answer";
    int closing = fd;
    // Set before the close, so that when its failure throws, Closer does not close the same number
    // again.
    fd = -1;
    if (::close(closing) != 0)
        throw socketError("Can't close connection: ");
    return payloadOf(received);
}

// ---------------------------------------------------------------- handle

WebUiTransport::WebUiTransport(int mode, const std::string& socketPath)
{
    // While a transport exists, the mode and path of further handles are ignored. If tcp throws,
    // sharedRep stays null and a later handle can try again.
    if (!sharedRep)
        sharedRep = new tcp(mode, socketPath);
    ++handleCount;
}

WebUiTransport::~WebUiTransport()
{
    if (--handleCount == 0) {
        delete sharedRep;
        // Lets a handle made later start a new transport, with its own mode and path.
        sharedRep = nullptr;
    }
}

WebUiTransport::rep& WebUiTransport::shared()
{
    if (!sharedRep)
        throw INTERNAL_ERROR() << "WebUiTransport: no transport";
    return *sharedRep;
}

bool WebUiTransport::waitRequest()
{
    return shared().waitRequest();
}

void WebUiTransport::watch(int fd)
{
    shared().watch(fd);
}

std::string WebUiTransport::getRequest()
{
    return shared().getRequest();
}

void WebUiTransport::sendAnswer(const TiXmlDocument& answer)
{
    rep& transport = shared();
    std::string text = printCompact(answer);
    // Only the log text is masked; what is sent was printed before and keeps its real values.
    // Printing from the root leaves out a declaration in front of it.
    if (const TiXmlElement* root = answer.RootElement()) {
        TiXmlPrinter printer;
        printer.SetStreamPrinting();
        root->Accept(&printer);
        Log::stream(3, true) << "answer sent: " << maskedForLog(printer.CStr());
    }
    transport.sendAnswer(text);
}

std::string WebUiTransport::request(const std::string& text)
{
    return shared().request(text);
}

std::string WebUiTransport::frame(const std::string& payload)
{
    // The count is in bytes, not characters, so a two-byte UTF-8 letter counts as 2. "abc" becomes
    // "3\nabc".
    return std::to_string(payload.size()) + "\n" + payload;
}

bool WebUiTransport::isRequestComplete(const std::string& buffer)
{
    size_t start;
    unsigned long long length;
    return parseHeader(buffer, start, length) && buffer.size() - start == length;
}

std::string WebUiTransport::payloadOf(const std::string& buffer)
{
    size_t start;
    unsigned long long length;
    // The announced length is not compared with what is there; for requests frameState has done
    // that already.
    if (parseHeader(buffer, start, length))
        return buffer.substr(start);
    size_t i = 0;
    while (i < buffer.size() && std::isspace(static_cast<unsigned char>(buffer[i])))
        ++i;
    // A number without its separator yet: nothing of the payload is there.
    if (i < buffer.size() && std::isdigit(static_cast<unsigned char>(buffer[i])))
        return std::string();
    // Text that does not start with a number is taken as an unframed payload, less its leading
    // blanks: "  <a/>" gives "<a/>".
    return buffer.substr(i);
}

std::string printCompact(const TiXmlDocument& document)
{
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    document.Accept(&printer);
    return printer.CStr();
}

std::string maskedForLog(const std::string& xml)
{
    // Masking works on a parsed copy, so the caller's text is unchanged.
    TiXmlDocument document;
    // Text that cannot be parsed cannot be masked either, and might hold a secret, so only its
    // size goes to the log.
    if (!tinybind::parseWithin(document, xml) || document.Error() || !document.RootElement())
        return "(" + std::to_string(xml.size()) + " bytes, not XML)";
    maskElement(document.RootElement());
    return printCompact(document);
}

TiXmlElement* parseRequest(TiXmlDocument& document, const std::string& text)
{
    // The parser recurses per level: a deep request would run the stack out.
    if (!tinybind::parseWithin(document, text))
        throw error(ERR_INTERNAL, 1, 1, 3) << "XML request nests deeper than " << MAX_NESTING_DEPTH << " levels.";
    TiXmlElement* root = document.RootElement();
    if (!root)
        throw error(ERR_INTERNAL, 1, 1, 3) << "no XML root node in request package";
    // The comparison is exact, so "Request" is refused as well.
    if (std::string(root->Value()) != "request")
        throw error(ERR_INTERNAL, 1, 1, 3) << "XML root node in request must have named 'request'.";
    // The element belongs to document and is valid only as long as the caller keeps that document.
    return root;
}

void setSecretSettingIds(const std::set<std::string>& ids)
{
    // Replaces the whole set, so an id missing from the new one is no longer masked.
    secretIds() = ids;
}
