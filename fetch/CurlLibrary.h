#ifndef CATALOG_CURLLIBRARY_H
#define CATALOG_CURLLIBRARY_H

#include <curl/curl.h>

#include <string>

#include "common/Constants.h"

// The libcurl functions the transfers use, loaded on the first transfer
// rather than linked: libcurl and the TLS, LDAP, Kerberos and SSH libraries
// it needs cost several MiB of memory at start-up, and most runs (a local
// repository, a resolver check) never download anything.
class CurlLibrary {
public:
    // Loads file and finds the functions; throws error naming what the
    // dynamic loader reported when either fails.
    explicit CurlLibrary(const std::string& file = CURL_LIBRARY_FILE);

    // The process's copy, loaded by the first call. A failed load throws
    // out of it, so a later transfer tries again.
    static const CurlLibrary& get();

    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
};

#endif
