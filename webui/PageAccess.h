#ifndef WEBUI_PAGEACCESS_H
#define WEBUI_PAGEACCESS_H

// The gate every page passes: sessions, the CSRF check of a POST, the
// one-time secret, the login page.

#include <string>

#include "webui/Shttpd.h"

// The child's copy of the one-time login secret; emptied at its first use.
extern std::string webSecret;

// Prepares the strong random source of session ids and tokens; called
// once before the child serves.
void initSessionRandom();

// True: a logged-in session's request, the page answers it. False: the
// gate has answered (or waits for the rest of a POST body).
bool checkPageAccess(shttpd_arg* arg);
// The CSRF token of the session the gate let through; never logged.
std::string getCsrfToken();

// The language select element of the login and preferences pages.
void languageSelector(std::string& out, bool submitOnChange);
// Tells the installer which locale the pages use.
void setBackendLocale(const std::string& name);

#endif
