#ifndef WEBUI_PAGEACCESS_H
#define WEBUI_PAGEACCESS_H

// The gate every page passes: sessions, the CSRF check of a POST, the
// one-time secret, the login page.

#include <string>

#include "webui/Shttpd.h"

class WebSession;

// The child's copy of the one-time login secret; emptied at its first use.
extern std::string webSecret;

// Prepares the strong random source of session ids and tokens; called
// once before the child serves.
void initSessionRandom();

// True: a logged-in session's request, the page answers it. False: the
// gate has answered, or waits (for the rest of a POST body, a login's
// check), or has asked the server to call the handler again in turn: the
// page asks the installer, which must not hold up the serving thread, and
// then its call of the gate lets it through.
bool checkPageAccess(shttpd_arg* arg);
// The CSRF token of the session the gate let through; never logged.
std::string getCsrfToken();
// The same for a page called in turn, and that session's id: as the gate
// saw them, since the session table is the serving thread's.
std::string getCsrfToken(shttpd_arg* arg);
std::string pageSessionId(shttpd_arg* arg);

// For the busy page: a posted form whose call in turn has not begun is
// given up, and true; false when there is none or it is on its way.
bool dropWaitingForm(shttpd_arg* arg);

// Writes the summaries of failed logins that are due; called often.
void logLoginSummaries();

// The language select element of the login and preferences pages.
void languageSelector(std::string& out, bool submitOnChange);
// Tells the installer which locale the pages use, and switches the
// child's own; an empty name changes nothing.
void setBackendLocale(const std::string& name);

// The parts of the gate.
// A POST's "csrf_token" field equals the session's token.
bool checkCsrfToken(shttpd_arg* arg);
// Logs the session in when the query's "secret" is the one-time secret,
// which then serves no more, and answers with the redirect.
bool checkSecretLogin(WebSession* session, const char* query, shttpd_arg* arg);
// 303 to the installer's current page, setting the session's cookie.
void redirectWithSessionCookie(shttpd_arg* arg, WebSession* session);
// A logged-in request's query field "locale" switches the language.
void localeFromQuery(shttpd_arg* arg);
// The login page, and the login its form posts.
void sendLoginPage(shttpd_arg* arg, WebSession* session);
// The name of the user the program runs as; throws error without one.
std::string currentUserName();
bool isProcessUser(const std::string& name);
// The name is an account of user id 0: only root may log in, since the
// web user chooses what runs as root.
bool isRootAccount(const std::string& name);

#endif
