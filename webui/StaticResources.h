#ifndef WEBUI_STATICRESOURCES_H
#define WEBUI_STATICRESOURCES_H

// The images, style sheet and scripts every page links to; served from the
// program itself, without a login.

#include <cstddef>

#include "webui/Shttpd.h"

struct StaticResource {
    const char* uri;   // "/images/ok.png"
    const char* type;  // "image/png"
};

// The resources in the order they are registered.
const StaticResource* staticResources(size_t* count);
// Registers each resource URI with its own sender, no user data, and the
// product icon as /favicon.ico.
void registerStaticResources(shttpd_ctx* ctx);

#endif
