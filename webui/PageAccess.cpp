#include "webui/PageAccess.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include <tinyxml.h>

#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "messages/Text.h"
#include "webui/BackendCalls.h"
#include "webui/EmbeddedFiles.h"
#include "webui/LoginThrottle.h"
#include "webui/PageReplies.h"
#include "webui/PageTemplates.h"
#include "webui/PasswordCheck.h"
#include "webui/WebSessions.h"
#include "webui/WebUiTransport.h"

std::string webSecret;

namespace {

const char* const TOO_MANY_SESSIONS = "Too many sessions.";

bool isPost(shttpd_arg* arg)
{
    const char* method = shttpd_get_env(arg, "REQUEST_METHOD");
    return method && std::strcmp(method, "POST") == 0;
}

// A field of the text (query or body); absent counts as empty. The buffer
// is wiped, since the field may be a password.
std::string fieldOf(const char* text, int length, const char* name, size_t size, bool* present = nullptr)
{
    std::vector<char> value(size);
    int got = text && length > 0 ? shttpd_get_var(name, text, length, value.data(), static_cast<int>(size)) : -1;
    if (present)
        *present = got >= 0;
    std::string field = got > 0 ? std::string(value.data()) : std::string();
    explicit_bzero(value.data(), value.size());
    return field;
}

std::string bodyField(shttpd_arg* arg, const char* name, size_t size, bool* present = nullptr)
{
    return fieldOf(arg->in.buf, arg->in.len, name, size, present);
}

std::string queryField(shttpd_arg* arg, const char* name, size_t size)
{
    const char* query = shttpd_get_env(arg, "QUERY_STRING");
    return fieldOf(query, query ? static_cast<int>(std::strlen(query)) : 0, name, size);
}

// The session cookie: only for this server, never to scripts, never sent
// along by another site's request.
std::string sessionCookieLine(shttpd_arg* arg, const std::string& sessionId)
{
    return "Set-Cookie: sessionID=" + sessionId + (shttpd_get_env(arg, "HTTPS") ? "; secure" : "") +
           "; HttpOnly; SameSite=Strict\r\n";
}

// The cookie that marks the browser for its later logins: for the whole
// server, and kept for a month.
std::string browserCookieLine(shttpd_arg* arg)
{
    return std::string("Set-Cookie: ") + BROWSER_COOKIE + "=" + newBrowserCookie() + "; Max-Age=" +
           std::to_string(BROWSER_COOKIE_SECONDS) + "; Path=/" + (shttpd_get_env(arg, "HTTPS") ? "; secure" : "") +
           "; HttpOnly; SameSite=Strict\r\n";
}

void writeSessionCookie(shttpd_arg* arg, const std::string& sessionId)
{
    shttpd_printf(arg, "%s", sessionCookieLine(arg, sessionId).c_str());
}

void writeSessionCookie(shttpd_arg* arg, const WebSession* session)
{
    writeSessionCookie(arg, session->id());
}

void renderTemplate(shttpd_arg* arg, const char* path, TemplateVars& vars)
{
    const EmbeddedFile* file = findEmbeddedFile(path);
    if (!file)
        throw INTERNAL_ERROR() << "no template " << path;
    send_html_chunk(arg, reinterpret_cast<const char*>(file->data), file->size, vars);
}

ShttpdRequest& requestOf(shttpd_arg* arg)
{
    return *static_cast<ShttpdRequest*>(arg->priv);
}

std::string clientAddress(shttpd_arg* arg)
{
    const char* address = shttpd_get_env(arg, "REMOTE_ADDR");
    return address ? address : "";
}

// A login name as the log may show it: typed by anyone, so on one line and
// short.
std::string loggableName(const std::string& name)
{
    std::string shown = name.substr(0, 64);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return shown;
}

// A login or a one-time secret on its way through the wait its address owes
// and the check, across the calls of the page's handler on one request.
struct LoginAttempt {
    enum Step { WAITING, CHECKING };
    Step step = WAITING;
    std::string address;
    std::string browser;  // of a valid cookie of an earlier login
    std::string sessionId;
    std::string returning;  // the session, when the browser came back with it
    bool secret = false;
    std::string login;
    std::string password;  // or the secret given
    std::string locale;
    bool guessed = false;  // a password was given
    bool trusted = false;  // from whom the operator may be: checked apart
    bool accepted = false;
    std::string failure;  // PAM could not be asked
    bool timedOut = false;  // PAM did not answer by the check's deadline
    bool holding = false;

    ~LoginAttempt()
    {
        wipe();
        if (holding)
            loginThrottle().done(source());
    }
    LoginThrottle::Source source() const { return LoginThrottle::Source(address, browser, secret, returning); }
    void wipe()
    {
        if (!password.empty())
            explicit_bzero(&password[0], password.size());
        password.clear();
    }
};

// What the gate keeps on a request across the calls of its handler: a login
// on its way, or what it found for the call in turn that follows. That call
// runs off the serving thread, which meanwhile serves other sessions, so it
// takes the session as the gate saw it and never looks into the table.
struct GateState {
    enum Turn {
        NO_TURN,
        PAGE,          // a logged-in session's page
        REDIRECT,      // to the current page, with the session's cookie
        LOGGED_IN,     // the reply to a successful login form
    };
    // A posted form's way to the installer, for PAGE: its call sends it,
    // or the busy page, when the call has not begun, gives it up.
    enum Form { NO_FORM, FORM_WAITING, FORM_SENT, FORM_DROPPED };
    std::shared_ptr<LoginAttempt> attempt;
    Turn turn = NO_TURN;
    std::string sessionId;
    std::string csrfToken;
    std::string locale;         // the login's language, for LOGGED_IN
    bool queryLocale = false;   // REDIRECT: then the query's language
    std::string browserCookie;  // the Set-Cookie line of a login's reply
    std::atomic<int> form{NO_FORM};
};

// The requests whose posted form waits for its call in turn, for the busy
// page; only the serving thread touches it. A request's record is used
// again for later requests, so an entry counts only while the request
// still holds that gate.
std::map<const ShttpdRequest*, std::weak_ptr<GateState>> waitingForms;

GateState* gateOf(shttpd_arg* arg)
{
    return static_cast<GateState*>(requestOf(arg).handlerState.get());
}

GateState& makeGate(shttpd_arg* arg)
{
    if (!gateOf(arg))
        requestOf(arg).handlerState = std::make_shared<GateState>();
    return *gateOf(arg);
}

LoginAttempt* attemptOf(shttpd_arg* arg)
{
    GateState* gate = gateOf(arg);
    return gate ? gate->attempt.get() : nullptr;
}

// The rest is asked of the installer: in turn with the other requests that
// ask it, off the serving thread.
void callInTurn(shttpd_arg* arg, GateState::Turn turn, const WebSession& session)
{
    GateState& gate = makeGate(arg);
    gate.turn = turn;
    gate.sessionId = session.id();
    gate.csrfToken = session.csrfToken;
    ShttpdRequest& request = requestOf(arg);
    request.inTurn = true;
    if (turn == GateState::PAGE && isPost(arg)) {
        gate.form = GateState::FORM_WAITING;
        for (auto i = waitingForms.begin(); i != waitingForms.end();)
            i = i->second.expired() ? waitingForms.erase(i) : std::next(i);
        waitingForms[&request] = std::static_pointer_cast<GateState>(request.handlerState);
    }
    // Should the installer not answer in time, the busy page still hands
    // over the session a login or the secret has just made, and reloads a
    // page that needs neither the form nor the secret again.
    if (turn == GateState::LOGGED_IN) {
        request.busyHeaders = sessionCookieLine(arg, session.id());
        request.busyReload = "/summary.html";
    } else if (turn == GateState::REDIRECT) {
        request.busyHeaders = sessionCookieLine(arg, session.id());
        request.busyReload = "/";
    }
}

// A login's reply: the session, and the browser's mark for its next login.
void loggedInTurn(shttpd_arg* arg, GateState::Turn turn, const WebSession& session)
{
    callInTurn(arg, turn, session);
    GateState& gate = *gateOf(arg);
    gate.browserCookie = browserCookieLine(arg);
    requestOf(arg).busyHeaders += gate.browserCookie;
}

void redirectWithSessionCookie(shttpd_arg* arg, const std::string& sessionId, const std::string& more = "")
{
    std::string page = getCurrentPage();
    shttpd_printf(arg, "HTTP/1.1 303 See Other\r\n");
    shttpd_printf(arg, "Location: %s\r\n", page.c_str());
    writeSessionCookie(arg, sessionId);
    shttpd_printf(arg, "%s\r\n", more.c_str());
    arg->flags |= SHTTPD_END_OF_OUTPUT;
}

void sendLoggedInReply(shttpd_arg* arg, const std::string& sessionId, const std::string& more)
{
    shttpd_printf(arg, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n");
    writeSessionCookie(arg, sessionId);
    shttpd_printf(arg, "%s", more.c_str());
    sendRedirectPage(arg);
}

// The handler called in turn: what the gate left for it. True when the
// page goes on.
bool gateInTurn(shttpd_arg* arg, GateState& gate)
{
    GateState::Turn turn = gate.turn;
    gate.turn = GateState::NO_TURN;
    switch (turn) {
    case GateState::PAGE: {
        // A form the busy page has given up on must not reach the
        // installer after it told the browser so.
        int waiting = GateState::FORM_WAITING;
        if (gate.form != GateState::NO_FORM && !gate.form.compare_exchange_strong(waiting, GateState::FORM_SENT))
            return false;
        localeFromQuery(arg);
        return true;
    }
    case GateState::REDIRECT:
        redirectWithSessionCookie(arg, gate.sessionId, gate.browserCookie);
        if (gate.queryLocale)
            localeFromQuery(arg);
        return false;
    case GateState::LOGGED_IN:
        setBackendLocale(gate.locale);
        sendLoggedInReply(arg, gate.sessionId, gate.browserCookie);
        return false;
    case GateState::NO_TURN:
        break;
    }
    return false;
}

void sendLoginReply(shttpd_arg* arg, WebSession* session, LoginAttempt& attempt);
void finishSecretLogin(shttpd_arg* arg, WebSession* session, LoginAttempt& attempt);

// The attempt's session, or a new one when it has gone meanwhile.
WebSession* sessionOf(const LoginAttempt& attempt)
{
    auto found = sessionTable.find(attempt.sessionId);
    if (found != sessionTable.end())
        return &found->second;
    WebSession* session = nullptr;
    if (WebSession::create(session) == SESSION_TABLE_FULL)
        return nullptr;
    return session;
}

void noteFailure(const LoginAttempt& attempt)
{
    // The first failure of an address at once; the others summed up, so
    // that guessers cannot flood the log.
    if (loginThrottle().failed(attempt.source())) {
        if (attempt.secret)
            Log::stream(1, true) << "WARNING: a wrong one-time secret for the web interface from " << attempt.address;
        else
            Log::stream(1, true) << "WARNING: failed web login of \"" << loggableName(attempt.login) << "\" from "
                                 << attempt.address;
    }
    logLoginSummaries();
}

// The check itself, on the server's worker for a password (PAM may take
// seconds), at once for the secret; then the reply.
void checkAttempt(shttpd_arg* arg, LoginAttempt& attempt)
{
    if (attempt.secret) {
        attempt.accepted = !webSecret.empty() && sameSecret(attempt.password, webSecret);
        attempt.wipe();
        loginThrottle().done(attempt.source());
        attempt.holding = false;
        WebSession* session = sessionOf(attempt);
        if (!session) {
            sendInternalErrorPage(arg, TOO_MANY_SESSIONS);
            return;
        }
        currentSession = session;
        finishSecretLogin(arg, session, attempt);
        return;
    }
    attempt.step = LoginAttempt::CHECKING;
    attempt.guessed = !attempt.password.empty();
    // The attempt lives in the request until the handler is called again,
    // which is after the work has run.
    LoginAttempt* a = &attempt;
    requestOf(arg).offThreadApart = attempt.trusted;
    requestOf(arg).offThread = [a] {
        try {
            if (!a->login.empty() && !a->password.empty() && isProcessUser(a->login) && isRootAccount(a->login)) {
                PasswordCheckResult result =
                    check_password(a->login.c_str(), a->password.c_str(), passwordCheckDeadline(), PAM_CONFIG_DIR,
                                   a->trusted ? PAM_TRUSTED : PAM_UNTRUSTED);
                a->accepted = result == PASSWORD_ACCEPTED;
                a->timedOut = result == PASSWORD_CHECK_TIMED_OUT;
            }
        } catch (const error& e) {
            a->failure = e.getText();
        } catch (const std::exception& e) {
            a->failure = e.what();
        }
        a->wipe();
    };
}

void sendTryAgain(shttpd_arg* arg, WebSession* session, LoginAttempt& attempt, LoginThrottle::Clock::duration wait);
void sendLoginNotice(shttpd_arg* arg, WebSession* session, LoginAttempt& attempt, const std::string& notice);

// Holds the attempt for the wait its address owes, then checks it; or, when
// that would be long, or the address has an attempt under way already,
// answers at once that it may try again later.
void startAttempt(shttpd_arg* arg, WebSession* session, std::unique_ptr<LoginAttempt> attempt)
{
    const char* cookies = shttpd_get_header(arg, "Cookie");
    attempt->address = clientAddress(arg);
    attempt->browser = knownBrowser(cookies);
    attempt->sessionId = session->id();
    // A request that made its session is no one in particular: a guesser
    // needs nothing to send it.
    if (attempt->browser.empty() && namesSession(cookies, session->id()))
        attempt->returning = session->id();
    LoginThrottle::Decision decision = loginThrottle().admit(attempt->source());
    if (decision.verdict == LoginThrottle::TRY_AGAIN) {
        attempt->wipe();
        sendTryAgain(arg, session, *attempt, decision.wait);
        return;
    }
    attempt->holding = true;
    attempt->trusted = loginThrottle().trusted(attempt->source());
    LoginAttempt& held = *attempt;
    makeGate(arg).attempt = std::shared_ptr<LoginAttempt>(attempt.release());
    if (decision.verdict == LoginThrottle::CHECK_LATER) {
        requestOf(arg).resumeAfter = std::chrono::duration_cast<std::chrono::milliseconds>(decision.wait) +
                                     std::chrono::milliseconds(1);
        return;
    }
    checkAttempt(arg, held);
}

// The handler called again: the wait has passed, or the check has run.
void continueAttempt(shttpd_arg* arg, LoginAttempt& attempt)
{
    if (attempt.step == LoginAttempt::WAITING) {
        checkAttempt(arg, attempt);
        return;
    }
    loginThrottle().done(attempt.source());
    attempt.holding = false;
    if (!attempt.failure.empty())
        throw error(ERR_SYSTEM, 1, 1, 3) << attempt.failure;
    WebSession* session = sessionOf(attempt);
    if (!session) {
        sendInternalErrorPage(arg, TOO_MANY_SESSIONS);
        return;
    }
    currentSession = session;
    // A check PAM never answered says nothing of the password: the login
    // page says so, and the address is not counted as a guesser.
    if (attempt.timedOut) {
        sendLoginNotice(arg, session, attempt, text("web_password_check_timeout"));
        return;
    }
    sendLoginReply(arg, session, attempt);
}

}  // namespace

bool dropWaitingForm(shttpd_arg* arg)
{
    const ShttpdRequest& request = requestOf(arg);
    auto found = waitingForms.find(&request);
    if (found == waitingForms.end())
        return false;
    std::shared_ptr<GateState> gate = found->second.lock();
    if (!gate || gate.get() != request.handlerState.get())
        return false;
    int waiting = GateState::FORM_WAITING;
    return gate->form.compare_exchange_strong(waiting, GateState::FORM_DROPPED);
}

void logLoginSummaries()
{
    for (const std::string& line : loginThrottle().summaries())
        Log::stream(1, true) << "WARNING: " << line;
}

bool checkPageAccess(shttpd_arg* arg)
{
    const char* query = shttpd_get_env(arg, "QUERY_STRING");
    if (isPost(arg) && (arg->flags & SHTTPD_MORE_POST_DATA))
        return false;
    if (GateState* gate = gateOf(arg)) {
        if (gate->turn != GateState::NO_TURN)
            return gateInTurn(arg, *gate);
    }
    if (LoginAttempt* attempt = attemptOf(arg)) {
        continueAttempt(arg, *attempt);
        return false;
    }
    int result = checkSession(shttpd_get_header(arg, "Cookie"), currentSession);
    switch (result) {
    case SESSION_LOGGED_IN:
        if (isPost(arg) && !checkCsrfToken(arg)) {
            // A form of an earlier session (one that expired, or before the
            // login renewed the token) or of another site.
            sendForbiddenPage(arg, Messages().getMessage("web_forbidden_stale_form"));
            return false;
        }
        callInTurn(arg, GateState::PAGE, *currentSession);
        return false;
    case SESSION_UNKNOWN:
    case SESSION_BAD_COOKIE:
        if (WebSession::create(currentSession) == SESSION_TABLE_FULL) {
            sendInternalErrorPage(arg, TOO_MANY_SESSIONS);
            return false;
        }
        // fall through
    case SESSION_NOT_LOGGED_IN:
        if (!checkSecretLogin(currentSession, query, arg))
            sendLoginPage(arg, currentSession);
        return false;
    case SESSION_TABLE_FULL:
        sendInternalErrorPage(arg, TOO_MANY_SESSIONS);
        return false;
    case SESSION_PREAUTHORISED:
        callInTurn(arg, GateState::REDIRECT, *currentSession);
        return false;
    default:
        sendInternalErrorPage(arg, "Undefined result from checkSession() function.");
        return false;
    }
}

std::string getCsrfToken()
{
    return currentSession ? currentSession->csrfToken : std::string();
}

std::string getCsrfToken(shttpd_arg* arg)
{
    GateState* gate = gateOf(arg);
    return gate ? gate->csrfToken : getCsrfToken();
}

std::string pageSessionId(shttpd_arg* arg)
{
    GateState* gate = gateOf(arg);
    if (gate)
        return gate->sessionId;
    return currentSession ? currentSession->id() : std::string();
}

bool checkCsrfToken(shttpd_arg* arg)
{
    bool present = false;
    std::string token = bodyField(arg, "csrf_token", 40, &present);
    if (!present) {
        Log::stream(3, true) << "shttpd_get_var(csrf_token, ...) failed";
        return false;
    }
    if (!sameSecret(token, getCsrfToken())) {
        Log::stream(3, true) << "Invalid csrf_token in the request";
        return false;
    }
    return true;
}

bool checkSecretLogin(WebSession* session, const char* query, shttpd_arg* arg)
{
    if (!query)
        return false;
    std::string secret = fieldOf(query, static_cast<int>(std::strlen(query)), "secret", 256);
    if (secret.empty())
        return false;
    std::unique_ptr<LoginAttempt> attempt(new LoginAttempt);
    attempt->secret = true;
    attempt->password.swap(secret);
    // The right secret is compared first and never waits: its 20 random
    // letters need no guessing budget. A secret once used, or none given to
    // the child, makes every one wrong.
    if (!webSecret.empty() && sameSecret(attempt->password, webSecret)) {
        attempt->wipe();
        attempt->accepted = true;
        attempt->address = clientAddress(arg);
        finishSecretLogin(arg, session, *attempt);
        return true;
    }
    startAttempt(arg, session, std::move(attempt));
    return true;
}

namespace {

void finishSecretLogin(shttpd_arg* arg, WebSession* session, LoginAttempt& attempt)
{
    if (!attempt.accepted) {
        noteFailure(attempt);
        sendLoginPage(arg, session);
        return;
    }
    loginThrottle().succeeded(attempt.source());
    explicit_bzero(&webSecret[0], webSecret.size());
    webSecret.clear();
    session->logIn();
    loggedInTurn(arg, GateState::REDIRECT, *session);
    gateOf(arg)->queryLocale = true;
}

}  // namespace

void redirectWithSessionCookie(shttpd_arg* arg, WebSession* session)
{
    redirectWithSessionCookie(arg, session->id());
}

void localeFromQuery(shttpd_arg* arg)
{
    std::string locale = queryField(arg, "locale", 20);
    if (!locale.empty())
        setBackendLocale(locale);
}

void setBackendLocale(const std::string& name)
{
    if (name.empty())
        return;
    TiXmlDocument request;
    request.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "yes"));
    TiXmlElement* root = new TiXmlElement("request");
    TiXmlElement* command = new TiXmlElement("command");
    command->SetAttribute("value", "set_locale");
    root->LinkEndChild(command);
    TiXmlElement* locale = new TiXmlElement("locale");
    locale->SetAttribute("name", name);
    root->LinkEndChild(locale);
    request.LinkEndChild(root);
    try {
        backendTransport(printCompact(request));
    } catch (const error&) {
        // The pages follow the language even when the installer does not.
    }
    Messages().setLocale(name);
}

void languageSelector(std::string& out, bool submitOnChange)
{
    auto languages = Messages::getLanguages();
    if (languages.empty())
        return;
    out = "<select name=\"login_locale\"";
    if (submitOnChange)
        out += " onChange=\"submit()\"";
    out += ">\n";
    std::string current = beforeFirstDot(Messages().getLocale());
    for (const auto& language : languages) {
        out += "        <option value=\"" + language.first + "\"";
        if (language.first == current)
            out += " selected";
        out += ">" + language.second + "</option>\n";
    }
    out += "    </select>";
}

namespace {

// The login page's fields, empty, with the language selector.
void loginPageVars(TemplateVars& vars)
{
    addCommonTemplateVars(vars);
    vars["current_password"] = "";
    vars["login_failed"] = "";
    vars["try_again"] = "";
    languageSelector(vars["language_selector"], true);
}

}  // namespace

void sendLoginPage(shttpd_arg* arg, WebSession* session)
{
    TemplateVars vars;
    loginPageVars(vars);
    vars["current_login"] = textToHtml(currentUserName());
    if (!isPost(arg)) {
        shttpd_printf(arg, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n");
        writeSessionCookie(arg, session);
        shttpd_printf(arg, "\r\n\r\n");
        renderTemplate(arg, "templates/login.html", vars);
        arg->flags |= SHTTPD_END_OF_OUTPUT;
        return;
    }

    std::unique_ptr<LoginAttempt> attempt(new LoginAttempt);
    attempt->locale = trim(bodyField(arg, "login_locale", 20));
    attempt->login = trim(bodyField(arg, "login", 1024));
    std::string password = bodyField(arg, "password", 1024);
    attempt->password = trim(password);
    explicit_bzero(&password[0], password.size());
    // Another page's form of a session that was logged out, or a change of
    // language (the selector posts the form as it is): no attempt.
    if (attempt->locale.empty() || attempt->password.empty()) {
        attempt->wipe();
        sendLoginReply(arg, session, *attempt);
        return;
    }
    startAttempt(arg, session, std::move(attempt));
}

namespace {

// The reply to a login form once its check has run.
void sendLoginReply(shttpd_arg* arg, WebSession* session, LoginAttempt& attempt)
{
    TemplateVars vars;
    loginPageVars(vars);
    const std::string& locale = attempt.locale;
    const std::string& login = attempt.login;
    if (attempt.accepted) {
        loginThrottle().succeeded(attempt.source());
        // A new id and token: whatever was known of the session before the
        // login is worth nothing after it.
        session->logIn();
        loggedInTurn(arg, GateState::LOGGED_IN, *session);
        gateOf(arg)->locale = locale;
        return;
    }

    // An empty password is no guess (a change of language posts one).
    if (attempt.step == LoginAttempt::CHECKING && attempt.guessed)
        noteFailure(attempt);
    shttpd_printf(arg, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n");
    writeSessionCookie(arg, session);
    shttpd_printf(arg, "\r\n\r\n");
    vars["current_login"] = textToHtml(login);
    std::string current = Messages().getLocale();
    if (locale.empty()) {
        // Not the login form (another page's form of a session that was
        // logged out): the login page as it first comes.
        renderTemplate(arg, "templates/login.html", vars);
    } else if (beforeFirstDot(locale) != beforeFirstDot(current)) {
        // The page comes in the chosen language; the child's language, which
        // the logged-in operator's pages use, changes only at the login.
        Messages::ThreadLocale chosen(locale);
        languageSelector(vars["language_selector"], true);
        renderTemplate(arg, "templates/login.html", vars);
    } else {
        vars["csrf_token"] = session->csrfToken;
        vars["login_failed"] = "yes";
        renderTemplate(arg, "templates/login.html", vars);
    }
    arg->flags |= SHTTPD_END_OF_OUTPUT;
}

// An attempt refused unchecked: the login page, with when to come back.
void sendTryAgain(shttpd_arg* arg, WebSession* session, LoginAttempt& attempt, LoginThrottle::Clock::duration wait)
{
    long seconds = std::max<long>(1, std::chrono::duration_cast<std::chrono::seconds>(
                                         wait + std::chrono::milliseconds(999)).count());
    sendLoginNotice(arg, session, attempt, formatText("web_login_try_again", {std::to_string(seconds)}));
}

// The login page again, with a notice where the failure would be.
void sendLoginNotice(shttpd_arg* arg, WebSession* session, LoginAttempt& attempt, const std::string& notice)
{
    TemplateVars vars;
    loginPageVars(vars);
    vars["current_login"] = textToHtml(attempt.secret ? currentUserName() : attempt.login);
    vars["csrf_token"] = session->csrfToken;
    vars["try_again"] = textToHtml(notice);
    shttpd_printf(arg, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n");
    writeSessionCookie(arg, session);
    shttpd_printf(arg, "\r\n\r\n");
    renderTemplate(arg, "templates/login.html", vars);
    arg->flags |= SHTTPD_END_OF_OUTPUT;
}

}  // namespace

// The reentrant forms: the login's check runs on the server's worker while
// the serving thread shows the login page.
std::string currentUserName()
{
    uid_t uid = ::getuid();
    passwd record;
    passwd* entry = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &record, buffer.data(), buffer.size(), &entry) != 0 || !entry)
        throw error(ERR_SYSTEM, 1, 1, 3) << "Can't get user info for pid=" << uid;
    return entry->pw_name;
}

bool isProcessUser(const std::string& name)
{
    return name == currentUserName();
}

bool isRootAccount(const std::string& name)
{
    passwd record;
    passwd* entry = nullptr;
    std::vector<char> buffer(16384);
    return ::getpwnam_r(name.c_str(), &record, buffer.data(), buffer.size(), &entry) == 0 && entry &&
           entry->pw_uid == 0;
}
