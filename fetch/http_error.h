#ifndef CATALOG_HTTP_ERROR_H
#define CATALOG_HTTP_ERROR_H

#include <string>

#include "common/error.h"

// A failed download; the driver judges failures of the default update
// server by the URL and the HTTP status (0 when none was read).
class http_error : public error {
public:
    http_error(int e_class, int rep, int sys, int supp, const std::string& url, int status)
        : error(e_class, rep, sys, supp), url(url), status(status)
    {
    }

    std::string url;
    int status;
};

#endif
