#ifndef WEBUI_WEBSESSIONS_H
#define WEBUI_WEBSESSIONS_H

// The web-server child's sessions: one table in its memory, at most 32
// sessions, at most one of them logged in. Only the child's serving thread
// touches them: a page called in turn has what it needs from the gate.

#include <sys/time.h>

#include <cstddef>
#include <map>
#include <string>

// What checkSession found.
enum {
    SESSION_LOGGED_IN = 0,     // logged in and alive; renewed
    SESSION_UNKNOWN = 2,       // an id the table does not hold
    SESSION_NOT_LOGGED_IN = 3, // new, logged out or just expired
    SESSION_BAD_COOKIE = 4,    // malformed header or no "sessionID"
    SESSION_TABLE_FULL = 5,    // a session was needed and none could be evicted
    SESSION_PREAUTHORISED = 6, // the installer's kept id, now logged in
};

constexpr size_t MAX_SESSIONS = 32;
constexpr int SESSION_LIFETIME_SECONDS = 3600;
// Longest cookie name (5001: the check comes before a character is added)
// and value.
constexpr size_t MAX_COOKIE_NAME = 5001;
constexpr size_t MAX_COOKIE_VALUE = 5000;

class WebSession {
public:
    // The cookies of the last request that named this session; "sessionID"
    // is the session's id.
    std::map<std::string, std::string> cookies;
    bool loggedIn = false;
    // A request has named it since the one that made it: a browser keeps
    // it, where a client that sends no cookie makes one per request.
    bool cameBack = false;
    timeval expiry{};
    // 36 characters, a random UUID.
    std::string csrfToken;

    const std::string& id() const;

    // A new session, not logged in: 0, or SESSION_TABLE_FULL.
    static int create(WebSession*& session);
    // The logged-in session of an id the table does not hold:
    // SESSION_PREAUTHORISED, or SESSION_TABLE_FULL.
    static int createWithId(WebSession*& session, const std::string& id);

    // Logs this session in and every other out. The session gets a new id
    // and a new CSRF token, so an id or token known before the login is
    // worth nothing after it; pointers to the session stay valid.
    void logIn();
    void renew();
    // Renews a session before its expiry; logs it out at or after it.
    bool isAlive();
};

typedef std::map<std::string, WebSession> SessionTable;
extern SessionTable sessionTable;
// The session of the request being served, or null.
extern WebSession* currentSession;

// Finds or makes the session of a request by its Cookie header (null when
// it has none); sets current and answers one of the results above.
int checkSession(const char* cookieHeader, WebSession*& current);
// The request's Cookie header names the session: the browser came back
// with it.
bool namesSession(const char* cookieHeader, const std::string& id);
// Removes the not logged-in session with the earliest expiry, if any.
void evictSession();

// Prepares the random source and notes the child's start, from which the
// installer's kept session id is accepted for a short while, once.
void initSessionRandom();

// Compares two secrets in time that does not depend on where they differ.
bool sameSecret(const std::string& a, const std::string& b);
std::string newSessionId();
std::string newCsrfToken();

// The cookie a browser keeps after a login, so that its later logins are
// told apart from a guesser's: a random id and its HMAC under a key kept in
// a file of root's own, so that it outlives the child. The name, a new
// value, and the id of a request's valid one ("" without).
extern const char* const BROWSER_COOKIE;
constexpr const char* BROWSER_KEY_PATH = "/var/quintarel/webui/browser-key";
// Reads the key from the file, or makes a new one there when the file is
// missing, short, not a regular file, or not this user's own and closed to
// others, or its directory was open to others (it is closed). Without a
// call, or when the file cannot be written or its directory is not this
// user's own, the key lives as long as the child.
void loadBrowserKey(const std::string& path);
constexpr int BROWSER_COOKIE_SECONDS = 30 * 24 * 3600;
std::string newBrowserCookie();
std::string knownBrowser(const char* cookieHeader);

// The wall clock the sessions read; tests set their own.
typedef timeval (*SessionClock)();
void setSessionClock(SessionClock clock);

#endif
