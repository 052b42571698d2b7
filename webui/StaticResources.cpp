/*
 * Serves a fixed set of images, a style sheet and scripts from data embedded in the program. A
 * table pairs each URI with its content type, and a template makes a separate callback for each
 * table index, because the callbacks are registered without user data and must know their row at
 * compile time. Registration walks the table and the callback array by the same index. On a
 * request the callback looks up its embedded file and picks the reply function by content type.
 */
#include "webui/StaticResources.h"

#include <array>
#include <cstring>
#include <utility>

#include "webui/EmbeddedFiles.h"
#include "webui/PageReplies.h"

namespace {

// A new row needs a URI that starts with "/", an embedded file of that name without the slash, and
// one of the four types sendResource sorts by. A row whose file is not found is still registered
// and answers with the error page.
const StaticResource RESOURCES[] = {
    {"/images/collapse.gif", "image/gif"},
    {"/images/dropdown-arrow-active.gif", "image/gif"},
    {"/images/dropdown-arrow.gif", "image/gif"},
    {"/images/expand.gif", "image/gif"},
    {"/images/indicator.gif", "image/gif"},
    {"/images/arr_collapse.png", "image/png"},
    {"/images/arr_expand.png", "image/png"},
    {"/images/att_small.png", "image/png"},
    {"/images/company_logo.png", "image/png"},
    {"/images/error.png", "image/png"},
    {"/images/header_add_remove_components_bg.png", "image/png"},
    {"/images/header_install_upgrade_product_bg.png", "image/png"},
    {"/images/header_login_bg.png", "image/png"},
    {"/images/header_main_bg.png", "image/png"},
    {"/images/header_repair_products_bg.png", "image/png"},
    {"/images/header_uninstall_patch_bg.png", "image/png"},
    {"/images/header_uninstall_product_bg.png", "image/png"},
    {"/images/header_update_components_bg.png", "image/png"},
    {"/images/icon_add_remove_components_bg.png", "image/png"},
    {"/images/icon_add_remove_components_disabled_bg.png", "image/png"},
    {"/images/icon_arrow.png", "image/png"},
    {"/images/icon_arrow_disabled_bg.png", "image/png"},
    {"/images/icon_default_bg.png", "image/png"},
    {"/images/icon_default_product.png", "image/png"},
    {"/images/icon_default_product_disabled.png", "image/png"},
    {"/images/icon_install_upgrade_product_bg.png", "image/png"},
    {"/images/icon_installed_bg.png", "image/png"},
    {"/images/icon_not_installed_bg.png", "image/png"},
    {"/images/icon_partly_installed_bg.png", "image/png"},
    {"/images/icon_rwcp.png", "image/png"},
    {"/images/icon_rwfm.png", "image/png"},
    {"/images/icon_repair_product_bg.png", "image/png"},
    {"/images/icon_uninstall_patch_bg.png", "image/png"},
    {"/images/icon_uninstall_product_bg.png", "image/png"},
    {"/images/icon_update_components_bg.png", "image/png"},
    {"/images/icon_updates_available_bg.png", "image/png"},
    {"/images/installed.png", "image/png"},
    {"/images/mixed.png", "image/png"},
    {"/images/not-installed.png", "image/png"},
    {"/images/ok.png", "image/png"},
    {"/css/style.css", "text/css"},
    {"/js/gui.js", "text/javascript"},
    {"/js/prototype.js", "text/javascript"},
};
constexpr size_t RESOURCE_COUNT = sizeof RESOURCES / sizeof RESOURCES[0];

// The embedded file of a resource: its URI without the leading "/".
const EmbeddedFile* fileOf(const StaticResource& resource)
{
    return findEmbeddedFile(resource.uri + 1);
}

template <size_t I>
void sendResource(shttpd_arg* arg)
{
    // Each instantiation has its own static, so the lookup runs once, on the first request for
    // that row, and a null result is kept too.
    static const EmbeddedFile* const file = fileOf(RESOURCES[I]);
    if (!file) {
        sendInternalErrorPage(arg, "A resource is missing from this build.");
        return;
    }
    const char* type = RESOURCES[I].type;
    unsigned size = static_cast<unsigned>(file->size);
    // The last branch takes whatever the three tests leave, so a row of a new type goes out as a
    // script unless it gets a branch here.
    if (std::strcmp(type, "image/gif") == 0)
        replyGif(arg, file->data, size);
    else if (std::strcmp(type, "image/png") == 0)
        replyPng(arg, file->data, size);
    else if (std::strcmp(type, "text/css") == 0)
        replyCss(arg, file->data, size);
    else
        replyJs(arg, file->data, size);
}

template <size_t... I>
constexpr std::array<shttpd_callback_t, sizeof...(I)> senders(std::index_sequence<I...>)
{
    // The pack expands in rising order, so entry 5 serves row 5, "/images/arr_collapse.png".
    return {{&sendResource<I>...}};
}

const std::array<shttpd_callback_t, RESOURCE_COUNT> SENDERS = senders(std::make_index_sequence<RESOURCE_COUNT>());

// Browsers ask for it of every page: the product icon.
void sendFavicon(shttpd_arg* arg)
{
    static const EmbeddedFile* const file = findEmbeddedFile("images/icon_default_product.png");
    if (file)
        replyPng(arg, file->data, static_cast<unsigned>(file->size));
    else
        sendInternalErrorPage(arg, "A resource is missing from this build.");
}

}  // namespace

// count is written unconditionally and must not be null; the table is static and stays owned by
// this module.
const StaticResource* staticResources(size_t* count)
{
    *count = RESOURCE_COUNT;
    return RESOURCES;
}

void registerStaticResources(shttpd_ctx* ctx)
{
    for (size_t i = 0; i < RESOURCE_COUNT; ++i)
        shttpd_register_resource(ctx, RESOURCES[i].uri, SENDERS[i], nullptr);
    // Registered outside the table, so staticResources does not report it.
    shttpd_register_resource(ctx, "/favicon.ico", sendFavicon, nullptr);
}
