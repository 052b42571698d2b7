/*
 * Answers the two icon addresses with a PNG, either the product's own image from the installer or
 * a built-in default. Both page functions go through sendProductIcon, which takes the product id
 * from the query, waits for its turn, asks the back end and decodes the base64 text of the answer.
 * A missing id, a failed call or an answer without text leads to sendDefaultProductIcon. The
 * request's handlerState tells the first call of the handler from the later one.
 */
#include "webui/ProductIcons.h"

#include <tinyxml.h>

#include <cstring>
#include <list>
#include <memory>

#include "common/error.h"
#include "webui/BackendCalls.h"
#include "webui/EmbeddedFiles.h"
#include "webui/PageEscapes.h"
#include "webui/PageReplies.h"
#include "webui/Pages.h"

namespace {

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

std::string decodeBase64(const std::string& text)
{
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned group = 0;
    int count = 0;
    // Each character adds six bits, and four of them make 24 bits, written out as three bytes.
    for (char c : text) {
        if (c == '=')
            break;
        int v = base64Value(c);
        if (v < 0)
            continue;
        group = (group << 6) | static_cast<unsigned>(v);
        if (++count == 4) {
            out += static_cast<char>(group >> 16);
            out += static_cast<char>((group >> 8) & 0xff);
            out += static_cast<char>(group & 0xff);
            group = 0;
            count = 0;
        }
    }
    // A short last group still holds whole bytes. "TQ==" leaves 19 and 16, so group is 1232 and
    // 1232 >> 4 is 77, "M". "TWE=" leaves 18 bits, of which the lowest two are dropped, giving
    // "Ma". A single leftover character has only six bits and gives nothing.
    if (count == 2) {
        out += static_cast<char>(group >> 4);
    } else if (count == 3) {
        out += static_cast<char>(group >> 10);
        out += static_cast<char>((group >> 2) & 0xff);
    }
    return out;
}

void sendDefaultProductIcon(shttpd_arg* arg, bool enabled)
{
    const EmbeddedFile* icon =
        findEmbeddedFile(enabled ? "images/icon_default_product.png" : "images/icon_default_product_disabled.png");
    if (icon)
        replyPng(arg, icon->data, static_cast<unsigned>(icon->size));
    else
        sendInternalErrorPage(arg, "The default product icon is missing from this build.");
}

void sendProductIcon(shttpd_arg* arg, bool enabled)
{
    const char* query = shttpd_get_env(arg, "QUERY_STRING");
    char id[1024];
    if (!query || shttpd_get_var("prod_id", query, static_cast<int>(std::strlen(query)), id, sizeof id) <= 0) {
        sendDefaultProductIcon(arg, enabled);
        return;
    }
    // The icon comes from the installer: asked in turn with the pages, off
    // the serving thread.
    ShttpdRequest& served = *static_cast<ShttpdRequest*>(arg->priv);
    // The first call only marks the request and returns without output. The next call finds
    // handlerState set and does the work, so the mark must be set before returning.
    if (!served.handlerState) {
        served.handlerState = std::make_shared<bool>(true);
        served.inTurn = true;
        return;
    }
    TiXmlDocument request;
    request.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "yes"));
    TiXmlElement* root = new TiXmlElement("request");
    TiXmlElement* command = new TiXmlElement("command");
    command->SetAttribute("value", "get_product_icon");
    command->SetAttribute("prod_id", id);
    command->SetAttribute("enabled", enabled ? "true" : "false");
    root->LinkEndChild(command);
    request.LinkEndChild(root);
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    request.Accept(&printer);

    TiXmlDocument answer;
    std::string status;
    std::list<std::string> warnings;
    // Points into answer, which must live until the image text has been decoded.
    const TiXmlElement* data = nullptr;
    try {
        data = callBackend(arg, answer, printer.Str(), status, warnings, nullptr);
    } catch (const error&) {
        data = nullptr;
    }
    if (!data || status != "ok" || !data->GetText()) {
        // A redirect the back-end call may have written gives way: the
        // answer is always an image.
        arg->out.num_bytes = 0;
        arg->flags &= ~static_cast<unsigned>(SHTTPD_END_OF_OUTPUT);
        sendDefaultProductIcon(arg, enabled);
        return;
    }
    std::string image = decodeBase64(data->GetText());
    replyPng(arg, image.data(), static_cast<unsigned>(image.size()));
}

void pageEnabledProductIcon(shttpd_arg* arg)
{
    sendProductIcon(arg, true);
}

void pageDisabledProductIcon(shttpd_arg* arg)
{
    sendProductIcon(arg, false);
}
