#ifndef WEBUI_PRODUCTICONS_H
#define WEBUI_PRODUCTICONS_H

// The product icons rows of the selection and progress pages show: the
// installer's image of the product, or the built-in default one.

#include <string>

#include "webui/Shttpd.h"

// Base64 (RFC 4648) up to the first "=", other characters skipped.
std::string decodeBase64(const std::string& text);
void sendProductIcon(shttpd_arg* arg, bool enabled);
void sendDefaultProductIcon(shttpd_arg* arg, bool enabled);

#endif
