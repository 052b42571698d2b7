// "/percentage.html": the progress page's poll, answered as JSON.
#include <strings.h>
#include <tinyxml.h>

#include <cstring>
#include <list>
#include <string>

#include "common/error.h"
#include "webui/BackendCalls.h"
#include "webui/PageAccess.h"
#include "webui/PageEscapes.h"
#include "webui/PageForms.h"
#include "webui/PageReplies.h"
#include "webui/Pages.h"

namespace {

// The last progress child's status and percentage.
void lastProgress(const TiXmlElement* product, const char*& status, const char*& percentage)
{
    status = percentage = nullptr;
    for (const TiXmlElement* p = product->FirstChildElement("progress"); p; p = p->NextSiblingElement("progress")) {
        status = p->Attribute("status");
        percentage = p->Attribute("percentage");
    }
}

// Objects are joined by ", " only between written ones: a product left out
// leaves no dangling comma behind.
void writeProductProgressJson(const TiXmlElement* product, std::string& out)
{
    const char* id = product->Attribute("id");
    const char* status;
    const char* percentage;
    lastProgress(product, status, percentage);
    if (!id || !status)
        return;
    if (out.back() != '[')
        out += ", ";
    out += "{ \"prodId\": " + jsonString(id) + ", \"status\": " + jsonString(status) + " ";
    if (percentage)
        out += ", \"percentage\": " + jsonString(percentage);
    out += "}";
}

void writeProductsProgressJson(const TiXmlElement* products, std::string& out)
{
    for (const TiXmlElement* p = products->FirstChildElement("product"); p; p = p->NextSiblingElement("product"))
        writeProductProgressJson(p, out);
}

// The line break the installer writes into its console text, in one of its
// spellings, at the start of the text.
size_t lineBreakTag(const std::string& text, size_t at)
{
    for (const char* tag : {"<br>", "<br />", "<br/>"})
        if (text.compare(at, std::strlen(tag), tag) == 0)
            return std::strlen(tag);
    return 0;
}

// The page adds the console text to its markup: of a literal the installer
// sent, only its line breaks stay tags; every other angle bracket, raw or
// as a \u escape, becomes an entity, and the literal stays well-formed.
std::string consoleLiteral(const std::string& literal)
{
    std::string out;
    out.reserve(literal.size());
    for (size_t i = 0; i < literal.size(); ++i) {
        char c = literal[i];
        if (c == '<') {
            size_t tag = lineBreakTag(literal, i);
            if (tag) {
                out.append(literal, i, tag);
                i += tag - 1;
            } else {
                out += "&lt;";
            }
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '\\' && i + 1 < literal.size()) {
            std::string escape = literal.substr(i, 6);
            if (strcasecmp(escape.c_str(), "\\u003c") == 0)
                out += "&lt;";
            else if (strcasecmp(escape.c_str(), "\\u003e") == 0)
                out += "&gt;";
            else
                escape.clear();
            if (!escape.empty()) {
                i += 5;
                continue;
            }
            out += literal.substr(i, 2);
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

// The installer sends the console text as a string literal already; one
// that is not a well-formed literal is text, quoted here for HTML and JSON.
void writeConsoleJson(const TiXmlElement* console, std::string& out)
{
    const TiXmlNode* text = console->FirstChild();
    while (text && !text->ToText())
        text = text->NextSibling();
    if (!text)
        return;
    std::string value = text->Value();
    out += "{ \"output\": " + (isJsonStringLiteral(value) ? consoleLiteral(value) : jsonString(htmlEscape(value))) +
           "}";
}

}  // namespace

void pageProgressDelta(shttpd_arg* arg)
{
    // A failed call sends an empty delta.
    InstallerReply call;
    if (!openPage(arg, commandRequest("get_progress_delta"), nullptr, call, AnswerReading::CondensedText))
        return;
    std::string json = "[";
    for (const TiXmlElement* e = call.data; e; e = e->NextSiblingElement()) {
        if (e->ValueStr() == "products") {
            json += "[";
            writeProductsProgressJson(e, json);
            json += "]";
        } else if (e->ValueStr() == "console") {
            json += ", [";
            writeConsoleJson(e, json);
            json += "]";
        }
    }
    json += "]";
    shttpd_printf(arg,
                  "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nPragma: No-cache\r\n"
                  "Cache-Control: post-check=0, pre-check=0, no-store, no-cache, must-revalidate, post-check=0, "
                  "pre-check=0\r\n\r\n");
    writeReplyBytes(arg, json.data(), static_cast<unsigned>(json.size()));
    arg->flags |= SHTTPD_END_OF_OUTPUT;
}
