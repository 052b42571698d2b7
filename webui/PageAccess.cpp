#include "webui/PageAccess.h"

#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <tinyxml.h>

#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "webui/BackendCalls.h"
#include "webui/EmbeddedFiles.h"
#include "webui/PageReplies.h"
#include "webui/PageTemplates.h"
#include "webui/PasswordCheck.h"
#include "webui/WebSessions.h"
#include "webui/WebUiTransport.h"

std::string webSecret;

namespace {

const char* const FORBIDDEN_REASON = "You do not have permission to access this document";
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
void writeSessionCookie(shttpd_arg* arg, const WebSession* session)
{
    shttpd_printf(arg, "Set-Cookie: sessionID=%s%s; HttpOnly; SameSite=Strict\r\n", session->id().c_str(),
                  shttpd_get_env(arg, "HTTPS") ? "; secure" : "");
}

void renderTemplate(shttpd_arg* arg, const char* path, TemplateVars& vars)
{
    const EmbeddedFile* file = findEmbeddedFile(path);
    if (!file)
        throw INTERNAL_ERROR() << "no template " << path;
    send_html_chunk(arg, reinterpret_cast<const char*>(file->data), file->size, vars);
}

}  // namespace

bool checkPageAccess(shttpd_arg* arg)
{
    const char* query = shttpd_get_env(arg, "QUERY_STRING");
    if (isPost(arg) && (arg->flags & SHTTPD_MORE_POST_DATA))
        return false;
    int result = checkSession(shttpd_get_header(arg, "Cookie"), currentSession);
    switch (result) {
    case SESSION_LOGGED_IN:
        localeFromQuery(arg);
        if (isPost(arg) && !checkCsrfToken(arg)) {
            sendForbiddenPage(arg, FORBIDDEN_REASON);
            return false;
        }
        return true;
    case SESSION_UNKNOWN:
    case SESSION_BAD_COOKIE:
        if (WebSession::create(currentSession) == SESSION_TABLE_FULL) {
            sendInternalErrorPage(arg, TOO_MANY_SESSIONS);
            return false;
        }
        // fall through
    case SESSION_NOT_LOGGED_IN:
        if (checkSecretLogin(currentSession, query, arg))
            localeFromQuery(arg);
        else
            sendLoginPage(arg, currentSession);
        return false;
    case SESSION_TABLE_FULL:
        sendInternalErrorPage(arg, TOO_MANY_SESSIONS);
        return false;
    case SESSION_PREAUTHORISED:
        redirectWithSessionCookie(arg, currentSession);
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
    if (webSecret.empty() || !query)
        return false;
    std::string secret = fieldOf(query, static_cast<int>(std::strlen(query)), "secret", 256);
    if (secret.empty() || !sameSecret(secret, webSecret))
        return false;
    explicit_bzero(&webSecret[0], webSecret.size());
    webSecret.clear();
    session->logIn();
    redirectWithSessionCookie(arg, session);
    return true;
}

void redirectWithSessionCookie(shttpd_arg* arg, WebSession* session)
{
    std::string page = getCurrentPage();
    shttpd_printf(arg, "HTTP/1.1 303 See Other\r\n");
    shttpd_printf(arg, "Location: %s\r\n", page.c_str());
    writeSessionCookie(arg, session);
    shttpd_printf(arg, "\r\n");
    arg->flags |= SHTTPD_END_OF_OUTPUT;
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

void sendLoginPage(shttpd_arg* arg, WebSession* session)
{
    TemplateVars vars;
    addCommonTemplateVars(vars);
    vars["current_password"] = "";
    vars["login_failed"] = "";
    languageSelector(vars["language_selector"], true);
    vars["current_login"] = textToHtml(currentUserName());
    if (!isPost(arg)) {
        shttpd_printf(arg, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n");
        writeSessionCookie(arg, session);
        shttpd_printf(arg, "\r\n\r\n");
        renderTemplate(arg, "templates/login.html", vars);
        arg->flags |= SHTTPD_END_OF_OUTPUT;
        return;
    }

    std::string locale = bodyField(arg, "login_locale", 20);
    std::string login = bodyField(arg, "login", 1024);
    std::string password = bodyField(arg, "password", 1024);
    locale = trim(locale);
    login = trim(login);
    std::string trimmed = trim(password);
    explicit_bzero(&password[0], password.size());
    password.swap(trimmed);

    bool accepted = !login.empty() && isProcessUser(login) && isRootAccount(login) &&
                    password_check(login.c_str(), password.c_str());
    explicit_bzero(&password[0], password.size());
    if (accepted) {
        setBackendLocale(locale);
        // A new id and token: whatever was known of the session before the
        // login is worth nothing after it.
        session->logIn();
        shttpd_printf(arg, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n");
        writeSessionCookie(arg, session);
        sendRedirectPage(arg);
        return;
    }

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
        Messages().setLocale(locale);
        languageSelector(vars["language_selector"], true);
        renderTemplate(arg, "templates/login.html", vars);
        Messages().setLocale(current);
    } else {
        vars["csrf_token"] = session->csrfToken;
        vars["login_failed"] = "yes";
        renderTemplate(arg, "templates/login.html", vars);
    }
    arg->flags |= SHTTPD_END_OF_OUTPUT;
}

std::string currentUserName()
{
    uid_t uid = ::getuid();
    const passwd* entry = ::getpwuid(uid);
    if (!entry)
        throw error(ERR_SYSTEM, 1, 1, 3) << "Can't get user info for pid=" << uid;
    return entry->pw_name;
}

bool isProcessUser(const std::string& name)
{
    return name == currentUserName();
}

bool isRootAccount(const std::string& name)
{
    const passwd* entry = ::getpwnam(name.c_str());
    return entry && entry->pw_uid == 0;
}
