/*
 * Drives the session table, the cookie check and the browser key of the web UI, and compares the
 * numbers they return with the state they leave behind. The session tests share sessionTable,
 * currentSession and a replaceable clock; the fixture resets these around each test, and time
 * moves when a test changes fakeNow. In these checks 0 comes back for a logged-in session, 3 for
 * one without a login, 2 for an id the table does not hold, 4 for a header that is malformed or
 * names no session, and 6 when the kept id is taken. The browser-key test needs no fixture and
 * works on real files in a temporary directory.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <string>

#include "webui/WebSessions.h"
#include "support/TempDir.h"

namespace {

// The microseconds start at 500000 so that the expiry test can subtract one and get 499999; from
// zero it would get -1, which is no valid timeval.
timeval fakeNow{1000000, 500000};
timeval fakeClock()
{
    return fakeNow;
}

// An empty table and a clock the test moves.
class WebSessionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sessionTable.clear();
        currentSession = nullptr;
        fakeNow = {1000000, 500000};
        setSessionClock(fakeClock);
        ::unsetenv("QM_WEB_UI_SESSION_ID");
        // Comes after the clock is set, because the kept-id test counts its 59 and 60 seconds from
        // this call.
        initSessionRandom();
    }
    void TearDown() override
    {
        sessionTable.clear();
        currentSession = nullptr;
        setSessionClock(nullptr);
        ::unsetenv("QM_WEB_UI_SESSION_ID");
    }
    // A session made as for a browser without a cookie, logged in when asked.
    WebSession* session(bool loggedIn = false)
    {
        // The session lives inside sessionTable and the pointer is borrowed: clearing the table or
        // evicting the entry ends it.
        WebSession* made = nullptr;
        EXPECT_EQ(0, WebSession::create(made));
        if (loggedIn)
            made->logIn();
        return made;
    }
    // Hands over the global as the out parameter, so a test can look at currentSession after the
    // call.
    int check(const std::string& header) { return checkSession(header.c_str(), currentSession); }
};

TEST_F(WebSessionsTest, IdsAndTokensHaveTheirShapeAndDifferEachTime)
{
    std::regex id("[a-z]{24}");
    // The 4 that opens the third group and the 8, 9, a or b that opens the fourth are the version
    // and variant digits of a random UUID.
    std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    WebSession* a = session();
    WebSession* b = session();
    EXPECT_TRUE(std::regex_match(a->id(), id)) << a->id();
    EXPECT_TRUE(std::regex_match(a->csrfToken, uuid)) << a->csrfToken;
    EXPECT_NE(a->id(), b->id());
    EXPECT_NE(a->csrfToken, b->csrfToken);
    EXPECT_FALSE(a->loggedIn);
    // With the clock at 1000000.5 the expiry is 1003600.5: an hour is added and the microseconds
    // carry over unchanged.
    EXPECT_EQ(fakeNow.tv_sec + 3600, a->expiry.tv_sec);
    EXPECT_EQ(fakeNow.tv_usec, a->expiry.tv_usec);
}

TEST_F(WebSessionsTest, TheCookieHeaderIsReadToItsBounds)
{
    // Never logged in, so a header that finds it gives 3 and not 0.
    WebSession* known = session();
    const std::string id = known->id();
    // When sessionID occurs twice the later one decides. The last four cases pin the length
    // limits, which differ by one: a name passes with 5001 characters and fails with 5002, a value
    // passes with 5000 and fails with 5001.
    struct Case {
        const char* name;
        std::string header;
        int result;
    } cases[] = {
        {"the session's cookie", "sessionID=" + id, 3},
        {"among others, after blanks", "  lang=de;\tsessionID=" + id, 3},
        {"the second of two counts", "sessionID=nothere; sessionID=" + id, 3},
        {"the first of two does not", "sessionID=" + id + "; sessionID=nothere", 2},
        {"an empty name is a pair", "=x; sessionID=" + id, 3},
        {"a line end ends the header", "sessionID=" + id + "\r\ngarbage", 3},
        {"an unknown id", "sessionID=abcdefghijklmnopqrstuvwx", 2},
        {"a trailing separator", "sessionID=" + id + ";", 4},
        {"a trailing separator and blank", "sessionID=" + id + "; ", 4},
        {"an empty pair", "a=b;;sessionID=" + id, 4},
        {"no sessionID", "lang=de", 4},
        {"a name without a value", "sessionID", 4},
        {"a name of 5001 characters", std::string(5001, 'n') + "=v; sessionID=" + id, 3},
        {"a name of 5002 characters", std::string(5002, 'n') + "=v; sessionID=" + id, 4},
        {"a value of 5000 characters", "v=" + std::string(5000, 'v') + "; sessionID=" + id, 3},
        {"a value of 5001 characters", "v=" + std::string(5001, 'v') + "; sessionID=" + id, 4},
    };
    for (const Case& c : cases) {
        size_t before = sessionTable.size();
        EXPECT_EQ(c.result, check(c.header)) << c.name;
        EXPECT_EQ(before, sessionTable.size()) << c.name << ": a check with a cookie makes no session";
        // Refused cases follow accepted ones, so a pointer left over from the previous request
        // would show here.
        EXPECT_EQ(c.result == 3 ? known : nullptr, currentSession) << c.name;
    }
    // The last case of the loop was refused, so one more accepted request is made before its
    // cookies are read.
    check("lang=de; sessionID=" + id);
    EXPECT_EQ("de", known->cookies["lang"]) << "the cookies of the last request that named the session";
}

TEST_F(WebSessionsTest, ARequestWithoutCookiesGetsANewSession)
{
    // The cast gives both elements the type const char*; with a bare nullptr the list's type could
    // not be deduced.
    for (const char* header : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_EQ(3, checkSession(header, currentSession));
        ASSERT_NE(nullptr, currentSession);
        EXPECT_FALSE(currentSession->loggedIn);
    }
    EXPECT_EQ(2u, sessionTable.size());
}

TEST_F(WebSessionsTest, ALoggedInSessionLivesAnHourFromItsLastRequest)
{
    WebSession* s = session(true);
    std::string cookie = "sessionID=" + s->id();
    // A copy, because the next check moves s->expiry.
    timeval expiry = s->expiry;

    fakeNow = {expiry.tv_sec, expiry.tv_usec - 1};
    EXPECT_EQ(0, check(cookie)) << "one microsecond before its expiry";
    EXPECT_EQ(fakeNow.tv_sec + 3600, s->expiry.tv_sec) << "renewed";

    // The moment of expiry itself already counts as expired. The session loses its login but stays
    // in the table, hence 3 and not 2.
    fakeNow = s->expiry;
    EXPECT_EQ(3, check(cookie)) << "at its expiry";
    EXPECT_FALSE(s->loggedIn);
    timeval stale = s->expiry;
    fakeNow.tv_sec += 10;
    EXPECT_EQ(3, check(cookie));
    EXPECT_EQ(stale.tv_sec, s->expiry.tv_sec) << "a logged-out session's requests do not move its expiry";
}

TEST_F(WebSessionsTest, ALoginGivesANewIdAndTokenAndLogsTheOtherSessionOut)
{
    WebSession* first = session(true);
    WebSession* second = session();
    std::string oldId = second->id();
    std::string oldToken = second->csrfToken;
    second->logIn();
    EXPECT_NE(oldId, second->id());
    EXPECT_NE(oldToken, second->csrfToken);
    // The session changes its key without moving in memory, so a pointer taken before the login
    // still holds after it.
    EXPECT_EQ(second, &sessionTable.at(second->id())) << "the session stays where it is";
    EXPECT_EQ(0u, sessionTable.count(oldId));
    EXPECT_EQ(2, check("sessionID=" + oldId)) << "the id known before the login is worth nothing";
    EXPECT_EQ(3, check("sessionID=" + first->id())) << "the first browser is logged out";
    EXPECT_EQ(0, check("sessionID=" + second->id()));
}

// Of the sessions not logged in, those no browser came back with go first,
// oldest first; the logged-in one never goes.
TEST_F(WebSessionsTest, AFullTableEvictsTheOldestSessionNoBrowserCameBackWith)
{
    const struct {
        const char* what;
        // A half-open range: 1 and 3 bring back sessions 1 and 2, which leaves 3 as the oldest
        // that did not return.
        int backFrom, backTo;  // the others, oldest 1, that came back
        int evicted;
    } cases[] = {
        {"none came back", 0, 0, 1},
        {"the oldest came back, as the operator beside cookieless guessers", 1, 2, 2},
        {"the two oldest came back", 1, 3, 3},
        {"all but the newest came back", 1, 31, 31},
        {"all came back", 1, 32, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sessionTable.clear();
        WebSession* loggedIn = session(true);
        loggedIn->expiry = {1, 0};  // the earliest of all, and it stays
        // Index 0 stays unused: sessions 1 to 31 and the logged-in one make up the 32 that fill
        // the table.
        std::string ids[32];
        for (int i = 1; i < 32; ++i) {
            // The sessions differ in microseconds alone, so an eviction that compared whole
            // seconds could not tell which is oldest.
            fakeNow.tv_usec = i;
            ids[i] = session()->id();
        }
        // A check marks the session as come back but leaves its expiry alone, so when all 31
        // return the oldest is still number 1.
        for (int i = c.backFrom; i < c.backTo; ++i)
            EXPECT_EQ(3, check("sessionID=" + ids[i]));
        ASSERT_EQ(32u, sessionTable.size());
        WebSession* made = nullptr;
        EXPECT_EQ(0, WebSession::create(made));
        EXPECT_EQ(32u, sessionTable.size());
        EXPECT_EQ(0u, sessionTable.count(ids[c.evicted]));
        EXPECT_EQ(1u, sessionTable.count(loggedIn->id()));
        EXPECT_EQ(2, check("sessionID=" + ids[c.evicted])) << "the evicted browser starts over";
    }
}

TEST_F(WebSessionsTest, TheInstallersKeptIdIsTakenOnceShortlyAfterTheStart)
{
    // Six times four letters give 24 lowercase letters, the shape the first test demands of an id;
    // "kept-x" below lacks it.
    const std::string kept = "keptkeptkeptkeptkeptkept";
    ::setenv("QM_WEB_UI_SESSION_ID", kept.c_str(), 1);
    fakeNow.tv_sec += 59;
    EXPECT_EQ(6, check("sessionID=" + kept));
    ASSERT_NE(nullptr, currentSession);
    EXPECT_TRUE(currentSession->loggedIn);
    EXPECT_EQ(kept, currentSession->id());
    EXPECT_EQ(0, check("sessionID=" + kept));

    sessionTable.clear();  // as if evicted
    // With the session gone from the table, the id could work only by being taken as the kept one
    // again, and that chance is used up.
    EXPECT_EQ(2, check("sessionID=" + kept)) << "not a second time";
    EXPECT_EQ(2, check("sessionID=someotheroldsessionidxyz"));

    struct Case {
        const char* name;
        const char* env;
        int after;
        int result;
    } cases[] = {
        {"too late after the start", "keptkeptkeptkeptkeptkept", 60, 2},
        {"an empty kept id", "", 0, 2},
        {"not an id of ours", "kept-x", 0, 2},
    };
    for (const Case& c : cases) {
        // Starts the count anew for each case, so the first fails because 60 seconds have passed,
        // not because the kept id was used above.
        initSessionRandom();
        ::setenv("QM_WEB_UI_SESSION_ID", c.env, 1);
        fakeNow.tv_sec += c.after;
        EXPECT_EQ(c.result, check(std::string("sessionID=") + c.env)) << c.name;
    }
}

TEST(SameSecretTest, EqualOnlyWhenEveryByteAndTheLengthAgree)
{
    EXPECT_TRUE(sameSecret("abc", "abc"));
    EXPECT_TRUE(sameSecret("", ""));
    EXPECT_FALSE(sameSecret("abc", "abd"));
    EXPECT_FALSE(sameSecret("abc", "ab"));
    EXPECT_FALSE(sameSecret("", "a"));
    // Built with an explicit length to keep the null byte; a comparison that stopped there would
    // call the two equal.
    EXPECT_FALSE(sameSecret(std::string("a\0b", 3), "a"));
}

TEST(NamesSessionTest, OnlyTheRequestsOwnSessionCookieNamesIt)
{
    const std::string id = "abcdefghijklmnopqrstuvwx";
    const struct {
        const char* header;
        bool names;
    } cases[] = {
        {"sessionID=abcdefghijklmnopqrstuvwx", true},
        {"browserID=x.y; sessionID=abcdefghijklmnopqrstuvwx", true},
        {"sessionID=abcdefghijklmnopqrstuvwy", false},
        {"sessionID=abcdefghijklmnopqrstuvw", false},
        {"other=abcdefghijklmnopqrstuvwx", false},
        {"sessionID=abcdefghijklmnopqrstuvwx;", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.names, namesSession(c.header, id)) << (c.header ? c.header : "(none)");
    // An empty id matches nothing, not even a cookie whose value is empty too.
    EXPECT_FALSE(namesSession("sessionID=", ""));
}

// A file that cannot be opened gives an empty string, which then fails the size checks.
std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The key of the browser cookies outlives the child: a browser that logged
// in before a restart is still known after it. A file that is short, or
// open to others, is no key: a new one takes its place.
TEST(BrowserKeyTest, ACookieOfAnEarlierChildIsStillKnown)
{
    TempDir dir;
    const std::string path = dir / "browser-key";
    loadBrowserKey(path);
    std::string cookie = std::string(BROWSER_COOKIE) + "=" + newBrowserCookie();
    std::string id = knownBrowser(cookie.c_str());
    ASSERT_EQ(24u, id.size());
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st)) << "no key file";
    // The mask takes in the set-id and sticky bits as well as the permissions.
    EXPECT_EQ(0600u, st.st_mode & 07777);
    std::string key = fileText(path);
    EXPECT_EQ(32u, key.size());

    loadBrowserKey(path);  // the next child
    EXPECT_EQ(id, knownBrowser(cookie.c_str()));
    EXPECT_EQ(key, fileText(path));

    // A pipe nobody writes must not hold the child at its start; a key in a
    // directory others may look into is no longer private.
    const struct {
        const char* what;
        std::string content;
        mode_t mode;
        bool pipe;
        mode_t dirMode;
    } spoilt[] = {
        {"short", key.substr(0, 31), 0600, false, 0700},
        {"empty", "", 0600, false, 0700},
        {"readable by others", key, 0644, false, 0700},
        {"a named pipe", "", 0600, true, 0700},
        {"in a directory open to others", key, 0600, false, 0755},
    };
    for (const auto& s : spoilt) {
        // Each round starts from the good key the previous one left and makes a cookie under it,
        // which must be unknown once the spoilt file has been replaced.
        loadBrowserKey(path);
        std::string before = std::string(BROWSER_COOKIE) + "=" + newBrowserCookie();
        ::unlink(path.c_str());
        // The umask may cut the mode given to mkfifo, so the chmod below sets the exact bits.
        if (s.pipe)
            ASSERT_EQ(0, ::mkfifo(path.c_str(), s.mode));
        else
            dir.write("browser-key", s.content);
        ::chmod(path.c_str(), s.mode);
        ::chmod(dir.path().c_str(), s.dirMode);
        // Loaded on another thread, since opening a pipe without a writer can block, and the test
        // would hang instead of failing after five seconds.
        auto loading = std::async(std::launch::async, [&] { loadBrowserKey(path); });
        if (loading.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
            ADD_FAILURE() << s.what << ": the key's load waits";
            // A writer that comes and goes lets the load go on.
            ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
        }
        loading.wait();
        EXPECT_EQ("", knownBrowser(before.c_str())) << s.what;
        ASSERT_EQ(0, ::lstat(path.c_str(), &st)) << s.what;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << s.what;
        EXPECT_EQ(0600u, st.st_mode & 07777) << s.what;
        std::string made = fileText(path);
        EXPECT_EQ(32u, made.size()) << s.what;
        // Needed beside the cookie check: after the first round the cookie comes from a newer key
        // than the planted one, so it would be unknown even if the planted key had been accepted.
        EXPECT_NE(s.content, made) << s.what;
        ASSERT_EQ(0, ::stat(dir.path().c_str(), &st));
        EXPECT_EQ(0700u, st.st_mode & 07777) << s.what;
    }
    ::unlink(path.c_str());
    loadBrowserKey(path);
    EXPECT_EQ(32u, fileText(path).size()) << "a missing file is made";
    const std::string deeper = dir / "state/browser-key";
    loadBrowserKey(deeper);
    EXPECT_EQ(32u, fileText(deeper).size()) << "a missing directory is made";
    ASSERT_EQ(0, ::stat((dir / "state").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
}

}  // namespace
