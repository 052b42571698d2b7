/*
 * Drives the access gate that stands before each page of the web installer and checks what a
 * browser gets back: the login page, a redirect, a refusal or the page itself. A request is built
 * as a PageCall and run against a tiny page that asks checkPageAccess first; replies are then
 * searched as text, while a recording backend shows which commands went to the installer.
 * Sessions, the one-time secret, the language and the login throttle are globals of the process,
 * so the fixture puts them into a known state before and after each of its tests. Tests that
 * tighten the throttle also put its default settings back at their end, since clearing the
 * throttle is all the fixture does for it.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <stdlib.h>

#include <regex>
#include <string>

#include "common/LogCapture.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "webui/LoginThrottle.h"
#include "webui/PageAccess.h"
#include "webui/PageFixture.h"
#include "webui/PageReplies.h"
#include "webui/PamWrapperFixture.h"
#include "webui/PasswordCheck.h"
#include "webui/WebSessions.h"

namespace {

// Lower-case letters alone, so it can go into a query string without percent-encoding.
const char* const SECRET = "onetimesecretletters";

// A page behind the gate.
void gatedPage(shttpd_arg* arg)
{
    // False means that this call must write nothing more: either the gate has sent its own reply,
    // or it has sent none yet and the page is to be called again, as with a POST whose body is
    // still arriving.
    if (!checkPageAccess(arg))
        return;
    shttpd_printf(arg, "HTTP/1.1 200 OK\r\n\r\nTHE PAGE");
    // shttpd calls a page again until this flag is set, so a served page has to set it or the
    // request stays open.
    arg->flags |= SHTTPD_END_OF_OUTPUT;
}

// Gives the 24 letters of the session id, or an empty string when the reply sets no session
// cookie. An expected id that is missing then shows up as a failed lookup in sessionTable.
std::string cookieOf(const std::string& reply)
{
    std::smatch m;
    return std::regex_search(reply, m, std::regex("Set-Cookie: sessionID=([a-z]{24})")) ? m[1].str() : "";
}

bool has(const std::string& text, const std::string& piece)
{
    return text.find(piece) != std::string::npos;
}

// A fresh child: no sessions, the one-time secret, the installer on the
// installation page, English.
class PageAccessTest : public ::testing::Test {
protected:
    // Runs before each test of this fixture. The table and the current session are reset together,
    // so that no session of an earlier test stays current after its entry has gone.
    void SetUp() override
    {
        sessionTable.clear();
        currentSession = nullptr;
        loginThrottle().clear();
        initSessionRandom();
        webSecret = SECRET;
        Messages().setLocale("en_US");
        // The redirect after a login with the secret rests on this answer: the page id
        // "installation" leads to /install_progress.html.
        backend.answer("get_current_page", "<quillomat status=\"ok\"><page id=\"installation\"/></quillomat>");
    }
    // The globals outlive the fixture, and not every test here uses it, so sessions, secret and
    // language are put back here as well.
    void TearDown() override
    {
        sessionTable.clear();
        currentSession = nullptr;
        loginThrottle().clear();
        webSecret.clear();
        Messages().setLocale("en_US");
    }
    // The reply of the page to a request; the call stays for a look at it.
    std::string request(const std::string& method, const std::string& query = std::string(),
                        const std::string& cookie = std::string(), const std::string& body = std::string())
    {
        // The call before this one is destroyed here, so `last` speaks for the latest request
        // alone.
        last.reset(new PageCall(method, query, cookie, body));
        std::string reply = last->run(gatedPage);
        // A request left open fails here, even if the text of its reply is what the caller looks
        // for.
        EXPECT_TRUE(last->ended()) << reply;
        return reply;
    }
    // A browser logged in with the secret: its cookie.
    std::string loggedIn()
    {
        // This spends the one-time secret: webSecret is empty afterwards, and a second login in
        // the same test has to set it again first.
        std::string id = cookieOf(request("GET", std::string("secret=") + SECRET));
        EXPECT_FALSE(id.empty());
        return "sessionID=" + id;
    }

    // GoogleTest builds a new fixture for each test, and with it a new recorder.
    RecordedBackend backend;
    std::unique_ptr<PageCall> last;
};

TEST_F(PageAccessTest, ABrowserWithoutCookieGetsTheLoginPageAndASession)
{
    std::string reply = request("GET");
    // Comparing the position with 0 asks for the text at the very start of the reply; a text that
    // is missing gives npos and fails too.
    EXPECT_EQ(0u, reply.find("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nSet-Cookie: sessionID="));
    // The first line break ends the cookie header and the second ends the headers; the third
    // already belongs to the body, before the doctype.
    EXPECT_TRUE(has(reply, "; HttpOnly; SameSite=Strict\r\n\r\n\r\n<!DOCTYPE html>"));
    // The whole reply is searched, not just its headers, so the word in lower case anywhere in the
    // page's HTML would fail this as well.
    EXPECT_FALSE(has(reply, "secure")) << "no TLS, no secure cookie";
    EXPECT_TRUE(has(reply, "name=\"login\" value=\"" + currentUserName() + "\"")) << "the installer's own user";
    EXPECT_TRUE(has(reply, "<option value=\"en_US\" selected>English</option>"));
    EXPECT_TRUE(has(reply, "<select name=\"login_locale\" onChange=\"submit()\">"));
    EXPECT_FALSE(has(reply, "THE PAGE"));
    EXPECT_FALSE(has(reply, "msg-error"));
    std::string id = cookieOf(reply);
    ASSERT_EQ(1u, sessionTable.count(id));
    // The session exists before any login, but it opens nothing until loggedIn is set.
    EXPECT_FALSE(sessionTable.at(id).loggedIn);

    // The first value has the right cookie name but no entry in the table, the second is no
    // name=value pair at all. Both are treated like a missing cookie instead of being refused.
    for (const char* cookie : {"sessionID=unknownunknownunknownunkn", "malformed"}) {
        reply = request("GET", "", cookie);
        EXPECT_TRUE(has(reply, "name=\"password\"")) << cookie;
        EXPECT_NE(id, cookieOf(reply)) << cookie << ": a new session";
    }

    // request() has no way to ask for TLS, so the call is built by hand and marked before it runs.
    last.reset(new PageCall("GET"));
    last->request.https = true;
    reply = last->run(gatedPage);
    EXPECT_TRUE(has(reply, "; secure; HttpOnly; SameSite=Strict\r\n"));
}

TEST_F(PageAccessTest, TheSecretLogsInOnceAndSendsTheBrowserToTheCurrentPage)
{
    // Language and secret come in one query; both must take effect, the language in this process
    // and, through set_locale, in the installer.
    std::string reply = request("GET", std::string("locale=de_DE&secret=") + SECRET);
    EXPECT_EQ(0u, reply.find("HTTP/1.1 303 See Other\r\nLocation: /install_progress.html\r\nSet-Cookie: sessionID="));
    EXPECT_TRUE(has(reply, "; HttpOnly; SameSite=Strict\r\n\r\n"));
    std::string id = cookieOf(reply);
    ASSERT_EQ(1u, sessionTable.count(id));
    EXPECT_TRUE(sessionTable.at(id).loggedIn);
    EXPECT_EQ("de_DE.UTF-8", Messages().getLocale());
    std::vector<std::string> requests = backend.requests();
    // back() on an empty vector is undefined, so the test has to stop here if nothing was
    // recorded.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ("set_locale", RecordedBackend::commandOf(requests.back()));
    EXPECT_TRUE(has(requests.back(), "<locale name=\"de_DE\""));

    // Compared whole, not searched: a known session gets the page with no further Set-Cookie
    // header or other addition.
    EXPECT_EQ("HTTP/1.1 200 OK\r\n\r\nTHE PAGE", request("GET", "", "sessionID=" + id));

    // No cookie is sent, so this counts as another browser. The first login emptied webSecret, and
    // the same words no longer open anything.
    reply = request("GET", std::string("secret=") + SECRET);
    EXPECT_TRUE(has(reply, "name=\"password\"")) << "a second browser with the same secret gets the login page";
    EXPECT_TRUE(webSecret.empty());
    for (const char* wrong : {"secret=", "secret=wrong", "other=1"}) {
        // Set anew for each round, so that the check below shows a wrong or absent secret does not
        // use up the right one.
        webSecret = SECRET;
        EXPECT_TRUE(has(request("GET", wrong), "name=\"password\"")) << wrong;
        EXPECT_EQ(SECRET, webSecret) << wrong;
    }
}

TEST_F(PageAccessTest, APostOfALoggedInSessionNeedsItsToken)
{
    std::string cookie = loggedIn();
    // Taking begin() relies on the table holding one session: SetUp cleared it and a single
    // request has been made since.
    std::string token = sessionTable.begin()->second.csrfToken;
    // The refused bodies hold no token, a well-formed token of no session, and the first 35
    // characters of the right one, which a comparison that stops at the shorter length would
    // accept. The right token is accepted after another field too, so its place in the body does
    // not matter. A GET needs none.
    struct Case {
        const char* method;
        std::string body;
        bool served;
    } cases[] = {
        {"POST", "a=1", false},
        {"POST", "csrf_token=00000000-0000-4000-8000-000000000000&a=1", false},
        {"POST", "csrf_token=" + token.substr(0, 35), false},
        {"POST", "a=1&csrf_token=" + token, true},
        {"GET", "", true},
    };
    for (const Case& c : cases) {
        std::string reply = request(c.method, "", cookie, c.body);
        if (c.served) {
            EXPECT_TRUE(has(reply, "THE PAGE")) << c.body;
        } else {
            EXPECT_EQ(0u, reply.find("HTTP/1.1 403\r\nContent-Type: text/html\r\n\r\n\r\n")) << c.body;
            EXPECT_TRUE(has(reply, "You do not have permission to access this document"));
        }
    }
    // A refused POST costs the browser nothing but that request; its session is not ended.
    EXPECT_TRUE(has(request("GET", "", cookie), "THE PAGE")) << "the session stays logged in";
}

TEST_F(PageAccessTest, ALoggedInRequestMayChangeTheLanguage)
{
    std::string cookie = loggedIn();
    EXPECT_TRUE(has(request("GET", "locale=fr_FR", cookie), "THE PAGE"));
    EXPECT_EQ("fr_FR.UTF-8", Messages().getLocale());
    EXPECT_EQ("set_locale", backend.commands().back());

    // Counted before the empty name is sent, so that a set_locale without a language would be
    // noticed as one command more.
    size_t asked = backend.commands().size();
    EXPECT_TRUE(has(request("GET", "locale=", cookie), "THE PAGE"));
    EXPECT_EQ("fr_FR.UTF-8", Messages().getLocale()) << "an empty name changes nothing";
    EXPECT_EQ(asked, backend.commands().size());
}

TEST_F(PageAccessTest, APostWaitsForItsWholeBody)
{
    // The body breaks off in the middle of the login name, and the flag says that more is to come.
    // The gate is called directly because the interest is in its answer to this one call: false,
    // no output and no session, so that the call with the whole body starts from nothing.
    last.reset(new PageCall("POST", "", "", "login=ro"));
    last->arg.flags = SHTTPD_MORE_POST_DATA;
    EXPECT_FALSE(checkPageAccess(&last->arg));
    EXPECT_EQ("", last->reply());
    EXPECT_TRUE(sessionTable.empty());
}

TEST_F(PageAccessTest, OnlyTheInstallersOwnRootUserIsAskedForAPassword)
{
    // Opened before the first request, so that the look for "pam_" below covers all the attempts.
    LogCapture log;
    std::string cookie = "sessionID=" + cookieOf(request("GET"));
    // An empty name, an existing account that is not root, and an account that does not exist get
    // the same message, so the reply does not tell which names exist. Three failures stay below
    // the four after which the default throttle makes an address wait.
    for (const char* login : {"login=&password=x&login_locale=en_US", "login=daemon&password=x&login_locale=en_US",
                              "login=nosuchuser&password=x&login_locale=en_US"}) {
        std::string reply = request("POST", "", cookie, login);
        EXPECT_TRUE(has(reply, "<div class=\"msg-error\">Unable to log you in.")) << login;
        // The typed password is "x", but the form comes back with an empty field: a password is
        // not written into the page.
        EXPECT_TRUE(has(reply, "name=\"password\" value=\"\"")) << login;
    }
    EXPECT_FALSE(has(log.text(), "pam_")) << "PAM was not asked: " << log.text();
    EXPECT_TRUE(isRootAccount("root"));
    EXPECT_FALSE(isRootAccount("daemon"));
    EXPECT_FALSE(isRootAccount("nosuchuser"));
}

TEST_F(PageAccessTest, AFailedLoginShowsWhatWasTypedAsText)
{
    std::string cookie = "sessionID=" + cookieOf(request("GET"));
    std::string token = sessionTable.begin()->second.csrfToken;
    // The name decodes to &#x"><script>alert(1)</script>. Its quote and bracket would close the
    // value attribute and let the script into the page, and its leading ampersand would begin a
    // character reference, so each of these has to come back as an entity.
    std::string reply =
        request("POST", "", cookie, "login=%26%23x%22%3E%3Cscript%3Ealert(1)%3C%2Fscript%3E&password=&login_locale=en_US");
    EXPECT_TRUE(has(reply, "value=\"&amp;#x&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\"")) << reply;
    EXPECT_FALSE(has(reply, "<script>alert"));
    // The form shown again carries the token of the same session, so a failed attempt does not
    // replace it.
    EXPECT_TRUE(has(reply, "name=\"csrf_token\" value=\"" + token + "\""));
}

// A fresh minimal root sets no language: the child is English then.
TEST_F(PageAccessTest, WithoutALanguageSetTheLoginPageIsEnglish)
{
    const char* saved = std::getenv("LANG");
    // Copied because setenv and unsetenv may invalidate the pointer from getenv. After this,
    // `saved` only tells whether the variable was set at all, which an empty `kept` could not.
    std::string kept = saved ? saved : "";
    // The cast gives the list one element type; a bare nullptr beside string literals would keep
    // the compiler from deducing it.
    for (const char* lang : {static_cast<const char*>(nullptr), "C", "POSIX"}) {
        // LC_ALL and LC_MESSAGES take precedence over LANG, so both are removed before LANG is
        // given its value for this round.
        const char* what = lang ? lang : "LANG unset";
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        if (lang)
            ::setenv("LANG", lang, 1);
        else
            ::unsetenv("LANG");
        // Has to follow the change of the environment: SetUp chose en_US by name, and that choice
        // would hide what the environment leads to.
        Messages::reset();
        std::string first = request("GET");
        EXPECT_TRUE(has(first, "<option value=\"en_US\" selected>English</option>")) << what;
        std::string cookie = "sessionID=" + cookieOf(first);
        std::string token = sessionTable.begin()->second.csrfToken;
        std::string reply = request("POST", "", cookie, "login=nosuchuser&password=wrong&login_locale=en_US");
        EXPECT_TRUE(has(reply, "<div class=\"msg-error\">Unable to log you in.")) << what << reply;
        EXPECT_TRUE(has(reply, "name=\"csrf_token\" value=\"" + token + "\"")) << what;
        // The next round takes its token from begin() again, which must then be the session of
        // that round.
        sessionTable.clear();
    }
    // The environment goes back first and the reset comes after it, so that later messages do not
    // rest on the last value tried here.
    if (saved)
        ::setenv("LANG", kept.c_str(), 1);
    else
        ::unsetenv("LANG");
    Messages::reset();
}

TEST_F(PageAccessTest, ALanguageChosenBeforeTheLoginChangesOnlyThatPage)
{
    std::string cookie = "sessionID=" + cookieOf(request("GET"));
    // A language other than the current one, sent with a login that does not succeed, shows the
    // form again in that language, keeps the typed name and reports no error. With the right
    // password the same field becomes the language of the process, as the test of the password
    // login shows.
    std::string reply = request("POST", "", cookie, "login=someone&password=x&login_locale=de_DE");
    EXPECT_TRUE(has(reply, "<option value=\"de_DE\" selected>German</option>"));
    // The expected text is read from the German catalogue, so a new wording there does not break
    // the test.
    EXPECT_TRUE(has(reply, Messages::messages_rep("de_DE.UTF-8").getMessage("web_login")));
    EXPECT_TRUE(has(reply, "name=\"login\" value=\"someone\""));
    EXPECT_FALSE(has(reply, "msg-error"));
    EXPECT_EQ("en_US.UTF-8", Messages().getLocale()) << "the child's language stays";
    EXPECT_TRUE(backend.commands().empty()) << "nothing reaches the installer";

    // A logged-in session would get a 403 for this wrong token. One that is not logged in gets the
    // login page, and as the body is not the login form, no failed attempt is reported.
    reply = request("POST", "", cookie, "csrf_token=x&source_type=mirror");
    EXPECT_TRUE(has(reply, "name=\"password\"")) << "another page's form of a logged-out session";
    EXPECT_FALSE(has(reply, "msg-error"));
    EXPECT_EQ("en_US.UTF-8", Messages().getLocale());
}

// An address that keeps guessing is told at once when to come back, with
// no line in the log for it; a change of language is no attempt, and
// another address is checked at once.
TEST_F(PageAccessTest, AGuesserIsToldWhenToComeBackWhileOthersAreChecked)
{
    // With a minute between checks, the time the test itself takes cannot earn the address another
    // one. The short longestWait goes with replies that are given at once.
    LoginThrottle::Settings slow;
    slow.interval = std::chrono::seconds(60);
    slow.longestHold = std::chrono::seconds(5);
    slow.longestWait = std::chrono::milliseconds(1);
    setLoginThrottleSettings(slow);
    LogCapture log;
    std::string cookie = "sessionID=" + cookieOf(request("GET"));
    // Posts with the same session cookie whatever the address, so a different outcome for two
    // addresses comes from the address and not from the session.
    auto from = [&](const char* address, const std::string& body) {
        last.reset(new PageCall("POST", "", cookie, body));
        last->request.remoteAddr = address;
        std::string reply = last->run(gatedPage);
        EXPECT_TRUE(last->ended()) << reply;
        return reply;
    };
    const struct {
        const char* address;
        const char* body;
        const char* shows;
    } steps[] = {
        // The free failures, then the bucket's three free checks; the next
        // is a minute away.
        {"192.0.2.9", "login=nosuchuser&password=a&login_locale=en_US", "Unable to log you in."},
        {"192.0.2.9", "login=nosuchuser&password=b&login_locale=en_US", "Unable to log you in."},
        {"192.0.2.9", "login=nosuchuser&password=c&login_locale=en_US", "Unable to log you in."},
        {"192.0.2.9", "login=nosuchuser&password=d&login_locale=en_US", "Unable to log you in."},
        {"192.0.2.9", "login=nosuchuser&password=a2&login_locale=en_US", "Unable to log you in."},
        {"192.0.2.9", "login=nosuchuser&password=b2&login_locale=en_US", "Unable to log you in."},
        {"192.0.2.9", "login=nosuchuser&password=c2&login_locale=en_US", "Unable to log you in."},
        {"192.0.2.9", "login=nosuchuser&password=e&login_locale=en_US",
         "<div class=\"msg-error\" id=\"try_again\">Too many login attempts. Please try again in 60 s.</div>"},
        {"192.0.2.9", "login=nosuchuser&password=f&login_locale=en_US", "Please try again in 60 s."},
        // The language selector posts the form without a password.
        {"192.0.2.9", "login=nosuchuser&password=&login_locale=de_DE", "<option value=\"de_DE\" selected>German"},
        {"198.51.100.3", "login=nosuchuser&password=g&login_locale=en_US", "Unable to log you in."},
    };
    // The steps share one throttle, so their order matters. Seven attempts from the first address
    // are checked, four free failures and three from the bucket; the eighth and ninth are told 60
    // s, and the second address is still checked at once.
    for (const auto& step : steps) {
        std::string reply = from(step.address, step.body);
        EXPECT_TRUE(has(reply, step.shows)) << step.address << " " << step.body << "\n" << reply;
        if (std::string(step.body).find("login_locale=de_DE") != std::string::npos) {
            EXPECT_FALSE(has(reply, "try_again")) << "a change of language was taken for an attempt";
        }
    }
    // Read after all the steps. Seven checked failures of the first address leave a single
    // warning, the two replies that tell it to wait leave none, and the second address adds its
    // own.
    std::string text = log.text();
    std::regex line("WARNING: [^\n]*");
    std::vector<std::string> lines;
    for (std::sregex_iterator i(text.begin(), text.end(), line), end; i != end; ++i)
        lines.push_back(i->str());
    EXPECT_EQ((std::vector<std::string>{"WARNING: failed web login of \"nosuchuser\" from 192.0.2.9",
                                        "WARNING: failed web login of \"nosuchuser\" from 198.51.100.3"}),
              lines);
    // The settings belong to the process, and SetUp does not restore them; later tests count on
    // the defaults.
    setLoginThrottleSettings(LoginThrottle::Settings());
}

// A login leaves a signed cookie in the browser; its later logins are
// counted apart from the addresses without a good record, which share a
// ceiling (here one check a minute), and are checked while those are told
// to come back. A cookie not signed by this server counts for nothing.
TEST_F(PageAccessTest, ABrowserThatLoggedInBeforeIsCheckedWhileFreshAddressesAreTold)
{
    LoginThrottle::Settings tight;
    tight.ceilingChecks = 1;
    tight.longestHold = std::chrono::seconds(1);
    setLoginThrottleSettings(tight);
    std::string reply = request("GET", std::string("secret=") + SECRET);
    std::smatch m;
    // The value is 24 letters, a dot and 64 hexadecimal digits of signature. Its Max-Age of
    // 2592000 seconds is 30 days, 30 * 86400.
    ASSERT_TRUE(std::regex_search(reply, m, std::regex("Set-Cookie: browserID=([a-z]{24}\\.[0-9a-f]{64}); "
                                                       "Max-Age=2592000; Path=/; HttpOnly; SameSite=Strict\r\n")))
        << reply;
    std::string browser = "browserID=" + m[1].str();
    // Keeps the genuine 24 letters and exchanges just the signature, so that nothing but the
    // signature can be the cause of its rejection.
    std::string forged = "browserID=" + m[1].str().substr(0, 24) + "." + std::string(64, '0');
    // A session that is not logged in, since the request carries no cookie. All the steps send it,
    // so it cannot account for their different outcomes.
    std::string session = "sessionID=" + cookieOf(request("GET"));
    // The first address uses up the one check of the shared ceiling, so the second is told to
    // wait, and so is the third with the forged cookie. The genuine cookie is checked in spite of
    // that, twice, and whether it stands before or after the session cookie makes no difference.
    const struct {
        const char* address;
        std::string cookie;
        const char* shows;
    } steps[] = {
        {"192.0.2.1", session, "Unable to log you in."},
        {"192.0.2.2", session, "Please try again in"},
        {"192.0.2.3", session + "; " + forged, "Please try again in"},
        {"192.0.2.4", session + "; " + browser, "Unable to log you in."},
        {"192.0.2.4", browser + "; " + session, "Unable to log you in."},
    };
    for (const auto& step : steps) {
        last.reset(new PageCall("POST", "", step.cookie, "login=nosuchuser&password=x&login_locale=en_US"));
        last->request.remoteAddr = step.address;
        reply = last->run(gatedPage);
        EXPECT_TRUE(has(reply, step.shows)) << step.address << " " << step.cookie << "\n" << reply;
    }
    // The secret was spent at the start of this test, so this request is no login and must not
    // hand out another browser cookie.
    last.reset(new PageCall("GET", std::string("secret=") + SECRET));
    last->request.https = true;
    EXPECT_FALSE(has(last->run(gatedPage), "browserID")) << "the secret served twice";
    setLoginThrottleSettings(LoginThrottle::Settings());
}

// A browser that came back with its session has its own place in the
// queue at an address that a guesser shares: the guesser, sending no
// session and asking the moment the wait ends, cannot take its turn. On
// the throttle's clock of the test's own.
TEST_F(PageAccessTest, TheTurnOfABrowsersSessionIsItsOwn)
{
    // Time moves only where the test sets `now`, so the waits can be checked to the second without
    // sleeping.
    LoginThrottle::Clock::time_point now = LoginThrottle::Clock::now();
    LoginThrottle::Settings settings;
    settings.longestHold = std::chrono::milliseconds(1);
    // The clock holds a reference to the local `now`, so it must not be in use once this test has
    // returned.
    setLoginThrottleSettings(settings, [&now] { return now; });
    std::string session = "sessionID=" + cookieOf(request("GET"));
    // The address is the same for both parties; the session cookie, or its absence, is all that
    // tells them apart.
    auto post = [&](const std::string& cookie) {
        last.reset(new PageCall("POST", "", cookie, "login=nosuchuser&password=x&login_locale=en_US"));
        last->request.remoteAddr = "192.0.2.9";
        return last->run(gatedPage);
    };
    const struct {
        // Counted from the start of the test, not from the step before: 2500 comes half a second
        // after 2000.
        long ms;
        bool session;
        const char* shows;
    } steps[] = {
        {0, false, "Unable to log you in."},
        {0, false, "Unable to log you in."},
        {0, false, "Unable to log you in."},
        {0, false, "Unable to log you in."},
        // Four failures: two seconds, the browser told first.
        {0, true, "Please try again in 2 s."},
        {0, false, "Please try again in 2 s."},
        {2000, false, "Please try again in 1 s."},
        {2500, true, "Unable to log you in."},
    };
    LoginThrottle::Clock::time_point start = now;
    for (const auto& step : steps) {
        now = start + std::chrono::milliseconds(step.ms);
        std::string reply = post(step.session ? session : "");
        EXPECT_TRUE(has(reply, step.shows)) << step.ms << " ms" << (step.session ? " with the session" : "") << "\n"
                                            << reply;
    }
    setLoginThrottleSettings(LoginThrottle::Settings());
}

// The right one-time secret is compared first and never waits: not for a
// flood of wrong ones from fresh addresses, nor for a full table of
// addresses.
TEST_F(PageAccessTest, TheRightSecretGetsInWhileWrongOnesFlood)
{
    LoginThrottle::Settings tight;
    tight.ceilingChecks = 1;
    tight.longestHold = std::chrono::seconds(1);
    tight.maxAddresses = 1;
    setLoginThrottleSettings(tight);
    // This failed login takes both the single check of the ceiling and the single place in the
    // table of addresses, so what follows meets a throttle that is already full.
    last.reset(new PageCall("POST", "", "", "login=nosuchuser&password=x&login_locale=en_US"));
    last->request.remoteAddr = "192.0.2.20";
    EXPECT_TRUE(has(last->run(gatedPage), "Unable to log you in."));
    // Three fresh addresses, one of them IPv6, and the one that already fills the table. None of
    // their wrong secrets may change webSecret.
    for (const char* address : {"192.0.2.1", "192.0.2.2", "2001:db8::3", "192.0.2.20"}) {
        last.reset(new PageCall("GET", "secret=wrongsecretletters"));
        last->request.remoteAddr = address;
        std::string reply = last->run(gatedPage);
        EXPECT_TRUE(has(reply, "name=\"password\"")) << address << "\n" << reply;
        EXPECT_EQ(SECRET, webSecret);
    }
    // The right secret has to work from an address that finds no room in the table as well as from
    // the one that has just failed.
    for (const char* address : {"198.51.100.7", "192.0.2.20"}) {
        last.reset(new PageCall("GET", std::string("secret=") + SECRET));
        last->request.remoteAddr = address;
        std::string reply = last->run(gatedPage);
        EXPECT_TRUE(has(reply, "303 See Other")) << address << "\n" << reply;
        // The login has used up the secret, and the next address needs it again.
        webSecret = SECRET;
    }
    setLoginThrottleSettings(LoginThrottle::Settings());
}

// A posted form waits for its call to the installer; when the busy page
// answers it before that call has begun, the call is never made and the
// page says that the change was not made. A form already on its way, and a
// page without a form, get the busy page without that sentence.
TEST_F(PageAccessTest, AFormTheBusyPageGivesUpNeverReachesTheInstaller)
{
    std::string cookie = loggedIn();
    std::string token;
    // Looks for the logged-in session instead of taking the first entry, so it does not depend on
    // what else the table holds.
    for (const auto& entry : sessionTable)
        if (entry.second.loggedIn)
            token = entry.second.csrfToken;
    // Writes the busy page into an output buffer of its own but hands over the same request
    // through priv. The busy page can thus see and change how far the request has come, without
    // mixing its text into the reply of the page.
    auto busyPage = [](PageCall& call) {
        std::vector<char> buffer(65536);
        shttpd_arg busy{};
        busy.priv = &call.request;
        busy.out.buf = buffer.data();
        busy.out.len = static_cast<int>(buffer.size());
        sendBusyPage(&busy);
        // The length comes from num_bytes, the count of bytes written, and not from a terminating
        // zero.
        return std::string(buffer.data(), static_cast<size_t>(busy.out.num_bytes));
    };
    const struct {
        const char* method;
        bool callFirst;  // the call in turn begins before the busy page
        // Stands for two results at once: the busy page has the sentence about the lost form, and
        // the page itself is not served afterwards.
        bool dropped;
    } cases[] = {
        {"POST", false, true},
        {"POST", true, false},
        {"GET", false, false},
    };
    for (const auto& c : cases) {
        // The page is called by hand instead of through run(), so that the busy page can be put
        // between its calls.
        PageCall call(c.method, "", cookie, "csrf_token=" + token + "&field=1");
        // The first call just puts the request in its turn; a second one is needed to serve the
        // page. It comes before the busy page when callFirst is set and after it otherwise.
        gatedPage(&call.arg);
        ASSERT_TRUE(call.request.inTurn) << c.method;
        if (c.callFirst)
            gatedPage(&call.arg);
        std::string busy = busyPage(call);
        if (!c.callFirst)
            gatedPage(&call.arg);
        EXPECT_EQ(0u, busy.find("HTTP/1.1 503 Service Unavailable\r\n")) << busy;
        // Compared with the expected value in both directions, so the sentence also fails the test
        // where it would be untrue: for a form already on its way and for a GET.
        EXPECT_EQ(c.dropped, has(busy, "<p id=\"busy_form_dropped\">The form you sent did not reach the installer: "
                                       "your changes were not made."))
            << c.method << " " << c.callFirst << "\n" << busy;
        // The late call of a dropped form must not serve the page, while a GET is still served
        // after the busy page.
        EXPECT_EQ(!c.dropped, has(call.reply(), "THE PAGE")) << c.method << " " << c.callFirst;
    }
}

TEST_F(PageAccessTest, TheRightPasswordLogsInUnderANewIdAndLanguage)
{
    // The gate lets only root in, and only as the user the installer runs as, so under another
    // account no password could succeed.
    if (::getuid() != 0)
        GTEST_SKIP() << "only root may log in";
    PamConfig pam;
    pam.service(pamService());
    // One line of the password file, in the form user:password:service. The service must be the
    // one the password check asks for, or the entry does not match.
    pam.passwords(currentUserName() + ":right pass:" + pamService() + "\n");
    if (!underPamWrapper(&pam))
        return;
    LogCapture log;
    // The id and token from before the login are kept, to show below that neither is worth
    // anything after it.
    std::string before = cookieOf(request("GET"));
    std::string oldToken = sessionTable.at(before).csrfToken;

    std::string reply = request("POST", "", "sessionID=" + before,
                                "login=" + currentUserName() + "&password=wrong&login_locale=en_US");
    EXPECT_TRUE(has(reply, "msg-error")) << "a wrong password";

    // The password decodes to a blank, "right pass" and a tab. The login still succeeds, so white
    // space around the password is dropped while the blank inside it counts.
    reply = request("POST", "", "sessionID=" + before,
                    "login=" + currentUserName() + "&password=+right+pass%09&login_locale=fr_FR");
    std::string after = cookieOf(reply);
    EXPECT_EQ(0u, reply.find("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nSet-Cookie: sessionID=" + after));
    EXPECT_TRUE(has(reply, "<meta http-equiv=\"refresh\" content=\"0; url=/summary.html\"/>"));
    // An id that was known before the login must not become a logged-in one, so the login moves
    // the browser to a new id and a new token.
    EXPECT_NE(before, after);
    ASSERT_EQ(1u, sessionTable.count(after));
    EXPECT_TRUE(sessionTable.at(after).loggedIn);
    EXPECT_NE(oldToken, sessionTable.at(after).csrfToken);
    EXPECT_EQ("fr_FR.UTF-8", Messages().getLocale());
    // Exactly one command for both attempts: the failed one sends nothing to the installer, the
    // successful one just the new language.
    EXPECT_EQ(std::vector<std::string>{"set_locale"}, backend.commands());
    EXPECT_TRUE(has(request("GET", "", "sessionID=" + after), "THE PAGE"));
    EXPECT_FALSE(has(request("GET", "", "sessionID=" + before), "THE PAGE"));

    // Checks the password, both session ids and both tokens against all that was logged since
    // before the first request.
    for (const std::string& secret : {std::string("right pass"), before, after, oldToken,
                                      sessionTable.at(after).csrfToken})
        EXPECT_FALSE(has(log.text(), secret)) << "the log holds " << secret;
}

// A page that fails half-way.
void failingPage(shttpd_arg* arg)
{
    // Written before the exception, so that the test can see whether output already begun is
    // thrown away.
    shttpd_printf(arg, "HTTP/1.1 200 OK\r\n\r\npartial");
    // The markup in the message shows where it is escaped: it has to be in the HTML page, while
    // the log keeps it as it is.
    throw error(ERR_SYSTEM, 2, 1, 2) << "no <b>answer</b>";
}

// Runs without the fixture, so it has no recorded backend and clears up its session itself.
TEST(GuardedPageTest, AnyExceptionBecomesTheEscapedInternalErrorPage)
{
    LogCapture log;
    PageCall page;
    std::string reply = page.run(guardedPage<failingPage>);
    // The error page starts the reply afresh with its own status line and headers, in place of
    // what the page had written.
    EXPECT_EQ(0u, reply.find("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n")) << reply;
    EXPECT_FALSE(has(reply, "partial"));
    EXPECT_TRUE(has(reply, "Internal error occurred:<br>\r\nno &lt;b&gt;answer&lt;/b&gt;<br/>\n<br>"));
    EXPECT_TRUE(page.ended());
    EXPECT_TRUE(has(log.text(), "no <b>answer</b>"));

    // A page that does not throw passes through the guard unchanged; without a cookie the gate
    // answers it with the login page.
    PageCall served;
    EXPECT_TRUE(has(served.run(guardedPage<gatedPage>), "name=\"password\"")) << "a page that does not fail";
    // The request above had no cookie and so left a new session in the global table.
    sessionTable.clear();
}

}  // namespace
