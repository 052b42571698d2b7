#ifndef WEBUI_SHTTPD_H
#define WEBUI_SHTTPD_H

// The embedded HTTP(S) server the web-server child serves its pages with:
// a small server of our own with the calling conventions the page code is
// written against. Handlers run one at a time from shttpd_poll, each
// writing its whole reply into the request's output buffer in one call;
// one that must wait hands its slow part to another thread (see
// ShttpdRequest).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct shttpd_ctx;

// One direction of a request's data: the posted body (in) or the reply
// buffer (out, num_bytes = bytes written so far).
struct shttpd_ubuf {
    char* buf;
    int len;
    int num_bytes;
};

// What a handler is called with.
struct shttpd_arg {
    void* priv;        // the server's request record (ShttpdRequest)
    void* state;       // free for the handler between calls of one request
    void* user_data;   // given at registration
    shttpd_ubuf in;    // the POST body
    shttpd_ubuf out;   // the reply buffer
    unsigned flags;
};

enum {
    SHTTPD_END_OF_OUTPUT = 1,   // set by a handler: the reply is complete
    SHTTPD_CONNECTION_ERROR = 2,
    SHTTPD_MORE_POST_DATA = 4,  // set by the server: the body is not complete yet
};

// The room a handler has for one call's part of its reply.
constexpr int SHTTPD_REPLY_BUFFER_SIZE = 1048576;

typedef void (*shttpd_callback_t)(shttpd_arg*);

// Options: "-ports" PORT (a trailing "s": HTTPS), "-ssl_cert" PEM-FILE
// (certificate and key). Ends the process with exit code 1 when the port
// cannot be opened or the certificate not loaded.
shttpd_ctx* shttpd_init(int argc, char* argv[]);
void shttpd_register_uri(shttpd_ctx* ctx, const char* uri, shttpd_callback_t callback, void* userData);
// The same for a resource that browsers may keep (an image, the style
// sheet); the replies of the others are marked never to be stored.
void shttpd_register_resource(shttpd_ctx* ctx, const char* uri, shttpd_callback_t callback, void* userData);
// The handler of every path nobody registered (a plain 404 without one).
void shttpd_set_fallback(shttpd_ctx* ctx, shttpd_callback_t callback);
// The page a call in turn is answered with when it has not come back within
// the deadline (its wait for its turn included), or when too many wait
// already; its own answer, when it comes, is dropped. Called on the serving
// thread with a reply buffer of its own: it may read the request, nothing
// that the calls in turn change.
void shttpd_set_busy_page(shttpd_ctx* ctx, shttpd_callback_t callback);
constexpr std::chrono::milliseconds SHTTPD_CALL_DEADLINE{30000};
void shttpd_set_call_deadline(shttpd_ctx* ctx, std::chrono::milliseconds deadline);
// The open connections at most, three quarters of them for one address
// (by default 1024, or what the descriptors allow), and the time a new one has for its
// handshake and request before a newcomer may take its place (1.5 s).
// Fewer and shorter let a test fill them quickly.
void shttpd_set_connection_limit(shttpd_ctx* ctx, size_t connections, std::chrono::milliseconds grace);
// Serves what has arrived; returns after at most the wait when nothing does.
void shttpd_poll(shttpd_ctx* ctx, int milliseconds);
void shttpd_fini(shttpd_ctx* ctx);

// Formatted write into the free part of the reply buffer, cut at its end;
// returns the bytes written.
int shttpd_printf(shttpd_arg* arg, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// "REQUEST_METHOD", "QUERY_STRING" (null when the URI has none), "HTTPS"
// (non-null on a TLS connection), "REQUEST_URI", "REMOTE_ADDR"; null for
// anything else.
const char* shttpd_get_env(shttpd_arg* arg, const char* name);
// The first header of that name (case-insensitive), or null.
const char* shttpd_get_header(shttpd_arg* arg, const char* name);
// One variable of a query string or url-encoded body: the first NAME=
// at the start or after an "&" (name case-insensitive), the value up to
// the next "&", "+" as a blank and %XX decoded (another "%" stays); at
// most valueLen - 1 bytes are kept, always NUL-terminated. Returns the
// bytes kept, or -1 when the variable is not there.
int shttpd_get_var(const char* var, const char* buf, int bufLen, char* value, int valueLen);

// The server's record of one request, behind shttpd_arg::priv. Tests of
// page handlers fill one by hand and call the handler with shttpdPrepare.
struct ShttpdRequest {
    std::string method = "GET";
    std::string uri = "/";
    std::string queryString;
    bool hasQueryString = false;
    bool https = false;
    std::string remoteAddr = "127.0.0.1";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The room for a handler called by hand (shttpdPrepare gives an empty
    // one the full size); the server's handlers write into rooms of its
    // own, and a connection keeps only what was written.
    std::vector<char> reply;

    // A handler that must wait writes nothing and sets one of these: the
    // server calls it again on the same request once the pause has passed,
    // or once the work has run on the server's worker thread, and serves
    // the other requests meanwhile. The work must touch nothing the
    // handlers share.
    std::chrono::milliseconds resumeAfter{0};
    std::function<void()> offThread;
    // The work runs on a second worker of its own, never queued behind the
    // other work (the password check of someone who logged in before).
    bool offThreadApart = false;
    // Or the handler asks to be called again in turn: on a thread of its
    // own that makes these calls one at a time, in the order they were
    // asked for, beside the worker and the serving thread (the pages' talks
    // with the installer, which answers one request at a time). What the
    // handler writes there is its reply; it may touch nothing the serving
    // thread's handlers change.
    bool inTurn = false;
    // What the handler keeps between those calls.
    std::shared_ptr<void> handlerState;
    // For the busy page, should the call in turn not come back in time:
    // header lines it carries (the cookie of a session the call would have
    // answered), and where it sends the browser (empty: to this request's
    // own path and query).
    std::string busyHeaders;
    std::string busyReload;
};

// Runs a handler as the server does: again after each pause (slept here),
// work (run here) or call in turn (on a thread of its own, waited for) it
// asks for, until it stops asking.
void shttpdRunToEnd(shttpd_arg& arg, shttpd_callback_t handler);

// Points the argument at the request: body as input, the request's reply
// buffer (its whole size, SHTTPD_REPLY_BUFFER_SIZE when it had none) as
// output, nothing written, no flags.
void shttpdPrepare(shttpd_arg& arg, ShttpdRequest& request);
// What the handler wrote.
std::string shttpdReply(const shttpd_arg& arg);

#endif
