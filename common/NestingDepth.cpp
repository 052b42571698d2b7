#include "common/NestingDepth.h"

#include <cstring>

namespace {

// Position after the first occurrence of end at or after from, or npos.
size_t after(std::string_view text, size_t from, const char* end)
{
    size_t at = text.find(end, from);
    return at == std::string_view::npos ? at : at + std::strlen(end);
}

bool startsAt(std::string_view text, size_t at, const char* prefix)
{
    return text.substr(at, std::strlen(prefix)) == prefix;
}

}  // namespace

bool xmlNestsDeeperThan(std::string_view text, size_t limit)
{
    size_t depth = 0;
    size_t at = text.find('<');
    while (at != std::string_view::npos) {
        size_t next;
        if (startsAt(text, at, "<!--")) {
            next = after(text, at + 4, "-->");
        } else if (startsAt(text, at, "<![CDATA[")) {
            next = after(text, at + 9, "]]>");
        } else if (startsAt(text, at, "</")) {
            next = after(text, at, ">");
            if (depth > 0)
                --depth;
        } else if (at + 1 < text.size() && (text[at + 1] == '!' || text[at + 1] == '?')) {
            next = after(text, at, ">");
        } else {
            // A start tag: its end is the first '>' outside a quoted value.
            char quote = 0;
            size_t i = at + 1;
            for (; i < text.size(); ++i) {
                char c = text[i];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            bool empty = i < text.size() && text[i - 1] == '/';
            if (!empty && ++depth > limit)
                return true;
            next = i < text.size() ? i + 1 : std::string_view::npos;
        }
        if (next == std::string_view::npos)
            return false;
        at = text.find('<', next);
    }
    return false;
}

bool jsonNestsDeeperThan(std::string_view text, size_t limit)
{
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}
