/*
 * Keeps the web interface's sessions in memory and recognises browsers by a signed cookie. A
 * request's cookie header goes through checkSession, which finds its session or makes one, and
 * logIn later turns that session into the only one logged in. Expiry and the short acceptance of a
 * kept id use the replaceable sessionClock, and initSessionRandom must run before such an id can
 * be accepted. Browser cookies are separate: they carry an HMAC under a key that loadBrowserKey
 * reads from a file or makes anew, so they can outlive the process while sessions do not.
 */
#include "webui/WebSessions.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <cstring>

#include "common/Constants.h"
#include "common/Log.h"
#include "common/error.h"
#include "common/fileops.h"
#include "webui/WebSecret.h"

// Keyed by session id; each session holds the same id in its "sessionID" cookie, and code that
// changes one must change the other, as logIn does.
SessionTable sessionTable;
WebSession* currentSession = nullptr;

namespace {

constexpr size_t SESSION_ID_LENGTH = 24;
constexpr size_t BROWSER_KEY_BYTES = 32;

timeval wallClock()
{
    timeval now;
    ::gettimeofday(&now, nullptr);
    return now;
}

// Times of sessions are read through this pointer, so a test can move the time by setSessionClock.
SessionClock sessionClock = wallClock;

// When the child started serving; zero until initSessionRandom.
timeval childStart{};
// The installer's kept id is taken once per child at most.
bool preauthorisedTaken = false;

// Strictly earlier: equal times give false, so a session whose expiry is exactly now has run out.
bool earlier(const timeval& a, const timeval& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}

// Tries to make room by evicting one session, and reports full only if that did not help because
// the sessions left are logged in.
bool tableFull()
{
    if (sessionTable.size() >= MAX_SESSIONS)
        evictSession();
    return sessionTable.size() >= MAX_SESSIONS;
}

// Call tableFull first, as the limit is not checked here. The reference stays valid while other
// sessions come and go, until this one is erased.
WebSession& insertSession(const std::string& id)
{
    WebSession& session = sessionTable[id];
    session.cookies = {{"sessionID", id}};
    session.loggedIn = false;
    session.csrfToken = newCsrfToken();
    session.renew();
    return session;
}

// The entry of the id, compared with every id of the table in constant
// time so the lookup tells nothing about the ids it holds.
WebSession* findSession(const std::string& id)
{
    // The loop does not stop at a match, since an early end would show in the time taken.
    WebSession* found = nullptr;
    for (auto& entry : sessionTable)
        if (sameSecret(entry.first, id))
            found = &entry.second;
    return found;
}

bool isSessionIdShape(const std::string& id)
{
    if (id.size() != SESSION_ID_LENGTH)
        return false;
    for (char c : id)
        if (c < 'a' || c > 'z')
            return false;
    return true;
}

// The id the installer kept from the child before this one, accepted once
// and only shortly after this child's start: a self-upgrade's restart.
bool isPreauthorised(const std::string& id)
{
    // The shape check also rules out an empty kept value, which an empty cookie would otherwise
    // match.
    const char* kept = std::getenv("QM_WEB_UI_SESSION_ID");
    if (preauthorisedTaken || !kept || !isSessionIdShape(kept) || childStart.tv_sec == 0)
        return false;
    timeval now = sessionClock();
    timeval until = childStart;
    until.tv_sec += WEBUI_PREAUTHORISED_SECONDS;
    // The end of the time is exclusive. Success alone does not use up the id; checkSession marks
    // it taken once the session is really made, so a full table leaves it for another try.
    return earlier(now, until) && sameSecret(kept, id);
}

enum ParseResult { PARSED, MALFORMED };

// "name=value" pairs separated by ";", blanks and tabs before a name;
// parsing stops at a line end.
ParseResult parseCookies(const char* header, std::map<std::string, std::string>& cookies)
{
    // "a=1; b=2" gives a and b; "a=1;" is malformed, because a name with "=" must follow each ";".
    // A value may contain "=" itself. On MALFORMED the map can already hold earlier pairs, so
    // callers must not use it.
    const char* p = header;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        std::string name;
        for (;; ++p) {
            if (*p == '\0' || *p == ';' || *p == '\r' || *p == '\n')
                return MALFORMED;
            if (*p == '=')
                break;
            if (name.size() >= MAX_COOKIE_NAME)
                return MALFORMED;
            name += *p;
        }
        ++p;
        std::string value;
        for (; *p != '\0' && *p != ';' && *p != '\r' && *p != '\n'; ++p) {
            if (value.size() >= MAX_COOKIE_VALUE)
                return MALFORMED;
            value += *p;
        }
        // A name that comes twice keeps its last value.
        cookies[name] = value;
        if (*p != ';')
            return PARSED;
        ++p;
    }
}

// The one place of the key; an empty string means there is none yet, and browserKey then makes it.
std::string& browserKeyStore()
{
    static std::string key;
    return key;
}

// The key of the browser cookies, made at its first use.
const std::string& browserKey()
{
    std::string& key = browserKeyStore();
    if (key.empty()) {
        unsigned char bytes[BROWSER_KEY_BYTES];
        randomBytes(bytes, sizeof bytes);
        key.assign(reinterpret_cast<const char*>(bytes), sizeof bytes);
        // The key lives on in the string, and no second copy should stay on the stack.
        explicit_bzero(bytes, sizeof bytes);
    }
    return key;
}

std::string browserSignature(const std::string& id)
{
    const std::string& key = browserKey();
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // A failed HMAC gives an empty signature, which knownBrowser refuses, so no cookie counts as
    // signed by it.
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(id.data()),
              id.size(), mac, &size))
        return std::string();
    static const char hex[] = "0123456789abcdef";
    std::string text;
    // The 32 bytes of SHA-256 become 64 digits, high half first: 0xaf gives "af".
    for (unsigned int i = 0; i < size; ++i) {
        text += hex[mac[i] >> 4];
        text += hex[mac[i] & 15];
    }
    return text;
}

}  // namespace

const char* const BROWSER_COOKIE = "browserID";

namespace {

// The key's directory, made when missing, must be this user's own and
// closed to others: one others could look into is closed and its key not
// trusted (false); anything but a directory of this user's own is refused.
bool keyDirectoryPrivate(const std::string& dir)
{
    // A directory that already exists is fine here, as its owner and mode are checked below. Only
    // the last level is made.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw error(ERR_SYSTEM, 1, 1, 2) << "can't create " << dir << ": " << std::strerror(errno);
    // Owner and mode are read and changed through this descriptor, so the checks and the chmod
    // concern the same directory even if the name is pointed elsewhere meanwhile. A symbolic link
    // is refused.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        if (fd >= 0)
            ::close(fd);
        throw error(ERR_SYSTEM, 1, 1, 2) << dir << " is not a directory of this user's own";
    }
    // Mode 0755 & 077 leaves 055, so the directory is set to 0700 and the result is false; mode
    // 0700 leaves 0 and gives true.
    bool open = (st.st_mode & 077) != 0;
    int changed = open ? ::fchmod(fd, 0700) : 0;
    // close may change errno, which the message below needs.
    int saved = errno;
    ::close(fd);
    if (changed != 0)
        throw error(ERR_SYSTEM, 1, 1, 2) << "can't close " << dir << " to others: " << std::strerror(saved);
    return !open;
}

}  // namespace

void loadBrowserKey(const std::string& path)
{
    std::string& key = browserKeyStore();
    // A second call starts afresh: the old key is overwritten before the string lets go of it.
    if (!key.empty())
        explicit_bzero(&key[0], key.size());
    key.clear();
    // Two separate answers: trusted says whether a key found there may be used, keep whether a new
    // one may be stored. A directory that was open to others gives keep without trusted, so its
    // key is replaced; a refused directory gives neither, and the key lives in memory only.
    bool keep = true;
    bool trusted = true;
    try {
        std::string dir = fileops::dirname(path);
        trusted = dir.empty() || keyDirectoryPrivate(dir);
    } catch (const error& e) {
        Log::stream(1, true) << "WARNING: the key of the browser cookies is not kept: " << e.getText();
        keep = trusted = false;
    }
    // Only a whole key in a regular file of this user's own that nobody
    // else may read; anything else is replaced. Whatever stands there, the
    // open does not wait (a pipe nobody writes).
    int fd = trusted ? ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd >= 0) {
        struct stat st;
        unsigned char bytes[BROWSER_KEY_BYTES];
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 &&
            st.st_size == static_cast<off_t>(sizeof bytes) && ::read(fd, bytes, sizeof bytes) == sizeof bytes)
            key.assign(reinterpret_cast<const char*>(bytes), sizeof bytes);
        explicit_bzero(bytes, sizeof bytes);
        ::close(fd);
    }
    if (!key.empty())
        return;
    // Fills the same string that key refers to, which is then written to the file.
    browserKey();
    if (!keep)
        return;
    try {
        fileops::replace_file(path, key, 0600);
    } catch (const error& e) {
        // The new key still serves in memory, but browser cookies signed with it are unknown after
        // a restart.
        Log::stream(1, true) << "WARNING: the key of the browser cookies is not kept: " << e.getText();
    }
}

// The cookie is 24 letters, a dot and 64 hex digits, 89 characters in all.
std::string newBrowserCookie()
{
    std::string id = randomLetters(SESSION_ID_LENGTH);
    return id + "." + browserSignature(id);
}

// Signs the id again and compares, so no list of browsers is kept. Cookies signed with a replaced
// key are no longer known. The result is the bare id, or empty for anything that does not fit.
std::string knownBrowser(const char* cookieHeader)
{
    std::map<std::string, std::string> cookies;
    if (!cookieHeader || parseCookies(cookieHeader, cookies) == MALFORMED)
        return std::string();
    auto found = cookies.find(BROWSER_COOKIE);
    if (found == cookies.end())
        return std::string();
    const std::string& value = found->second;
    size_t dot = value.find('.');
    // A missing dot gives npos, which fails the same comparison as a dot in the wrong place.
    if (dot != SESSION_ID_LENGTH || !isSessionIdShape(value.substr(0, dot)))
        return std::string();
    std::string id = value.substr(0, dot);
    std::string signature = browserSignature(id);
    return !signature.empty() && sameSecret(value.substr(dot + 1), signature) ? id : std::string();
}

bool namesSession(const char* cookieHeader, const std::string& id)
{
    std::map<std::string, std::string> cookies;
    // An empty id is refused because WebSession::id gives one for a session without the cookie,
    // and "sessionID=" would then match it.
    if (!cookieHeader || id.empty() || parseCookies(cookieHeader, cookies) == MALFORMED)
        return false;
    auto found = cookies.find("sessionID");
    return found != cookies.end() && sameSecret(found->second, id);
}

// The reference points into cookies and ends when they are replaced, so logIn takes a copy.
const std::string& WebSession::id() const
{
    static const std::string none;
    auto found = cookies.find("sessionID");
    return found == cookies.end() ? none : found->second;
}

void WebSession::renew()
{
    expiry = sessionClock();
    expiry.tv_sec += SESSION_LIFETIME_SECONDS;
}

// Not a plain query: a living session gets a new full lifetime, while one that has run out loses
// its login but stays in the table.
bool WebSession::isAlive()
{
    if (earlier(sessionClock(), expiry)) {
        renew();
        return true;
    }
    loggedIn = false;
    return false;
}

void WebSession::logIn()
{
    std::string oldId = id();
    // The login gets a new id, so one known from before it is worth nothing afterwards. It is
    // drawn while the old id is still in the table and therefore differs from it.
    std::string newId = newSessionId();
    // Moving the node keeps the session where it is in memory.
    auto node = sessionTable.extract(oldId);
    if (node) {
        node.key() = newId;
        sessionTable.insert(std::move(node));
    }
    cookies = {{"sessionID", newId}};
    csrfToken = newCsrfToken();
    // Clears this session too, so its own flag must be set after the loop. A new login thus ends
    // any other.
    for (auto& entry : sessionTable)
        entry.second.loggedIn = false;
    loggedIn = true;
    renew();
}

// On a full table the caller's pointer is left untouched.
int WebSession::create(WebSession*& session)
{
    if (tableFull())
        return SESSION_TABLE_FULL;
    session = &insertSession(newSessionId());
    return 0;
}

// For the id kept across a restart: the session starts logged in without a password, so the caller
// must have checked the id with isPreauthorised.
int WebSession::createWithId(WebSession*& session, const std::string& id)
{
    if (tableFull())
        return SESSION_TABLE_FULL;
    WebSession& made = insertSession(id);
    for (auto& entry : sessionTable)
        entry.second.loggedIn = false;
    made.loggedIn = true;
    session = &made;
    return SESSION_PREAUTHORISED;
}

// Of the sessions not logged in, one that no browser came back with goes
// first: else a client posting without cookies would evict, oldest first,
// the session an operator beside it waits with for his login's turn.
void evictSession()
{
    auto oldest = sessionTable.end();
    for (auto it = sessionTable.begin(); it != sessionTable.end(); ++it) {
        if (it->second.loggedIn)
            continue;
        // false sorts before true: a session that never came back goes before one that did, even
        // if it expires later. Within the same group the earliest expiry goes.
        if (oldest == sessionTable.end() || it->second.cameBack < oldest->second.cameBack ||
            (it->second.cameBack == oldest->second.cameBack && earlier(it->second.expiry, oldest->second.expiry)))
            oldest = it;
    }
    if (oldest != sessionTable.end())
        sessionTable.erase(oldest);
}

// Sets current to the session for the logged-in, not-logged-in and preauthorised results; for a
// bad cookie, an unknown id or a full table it stays null. An unknown id gets no new session, only
// a visit without any cookie does.
int checkSession(const char* cookieHeader, WebSession*& current)
{
    current = nullptr;
    if (!cookieHeader || !*cookieHeader) {
        int made = WebSession::create(current);
        return made == SESSION_TABLE_FULL ? made : SESSION_NOT_LOGGED_IN;
    }
    std::map<std::string, std::string> cookies;
    if (parseCookies(cookieHeader, cookies) == MALFORMED || !cookies.count("sessionID"))
        return SESSION_BAD_COOKIE;
    const std::string id = cookies["sessionID"];
    WebSession* session = findSession(id);
    if (!session) {
        if (!isPreauthorised(id))
            return SESSION_UNKNOWN;
        int made = WebSession::createWithId(current, id);
        if (made == SESSION_PREAUTHORISED)
            preauthorisedTaken = true;
        return made;
    }
    current = session;
    // The id sent equals the table's key, so replacing the cookies keeps the two in step.
    session->cookies = cookies;
    session->cameBack = true;
    // isAlive runs only for a logged-in session, so visits do not prolong one that is still
    // waiting for its login.
    return session->loggedIn && session->isAlive() ? SESSION_LOGGED_IN : SESSION_NOT_LOGGED_IN;
}

void initSessionRandom()
{
    unsigned char probe[16];
    randomBytes(probe, sizeof probe);  // fails here, not at the first visitor
    // Read from the current sessionClock, so a test must set its clock before this call.
    childStart = sessionClock();
    preauthorisedTaken = false;
}

bool sameSecret(const std::string& a, const std::string& b)
{
    size_t length = a.size() > b.size() ? a.size() : b.size();
    // Starts at 1 for different lengths; otherwise a string followed by zero bytes would equal the
    // shorter one, as missing characters count as 0 below.
    unsigned char difference = a.size() != b.size();
    for (size_t i = 0; i < length; ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= static_cast<unsigned char>(x ^ y);
    }
    return difference == 0;
}

std::string newSessionId()
{
    std::string id;
    do
        id = randomLetters(SESSION_ID_LENGTH);
    while (sessionTable.count(id));
    return id;
}

std::string newCsrfToken()
{
    unsigned char bytes[16];
    randomBytes(bytes, sizeof bytes);
    // Sets the version and variant bits of a random UUID: 0xa7 becomes 0x47 here, and 0xc5 becomes
    // 0x85 on the next line. The other 122 bits stay random.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    static const char hex[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 16; ++i) {
        token += hex[bytes[i] >> 4];
        token += hex[bytes[i] & 15];
        // Dashes after bytes 3, 5, 7 and 9 give groups of 8, 4, 4, 4 and 12 digits, 36 characters
        // in all.
        if (i == 3 || i == 5 || i == 7 || i == 9)
            token += '-';
    }
    return token;
}

void setSessionClock(SessionClock clock)
{
    // Null brings back the wall clock.
    sessionClock = clock ? clock : wallClock;
}
