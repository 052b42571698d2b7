/*
 * Turns text into the form that one place in a page needs, or checks that a text already has such
 * a form. The converters walk their input once and build a new string, so nothing they insert is
 * converted a second time. The two checks give a verdict and change nothing. The functions share
 * no state and can be called in any order. Bytes of 0x80 and above pass through the converters
 * unchanged, so UTF-8 text survives.
 */
#include "webui/PageEscapes.h"

#include <cctype>
#include <cstdio>

namespace {

void appendUnicodeEscape(std::string& out, unsigned char c)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", c);
    out += buf;
}

}  // namespace

std::string htmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string jsEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    // The bytes must be unsigned: where char is signed, a UTF-8 byte such as 0xC3 would be
    // negative, pass the c < 0x20 test and come out as an escape.
    for (unsigned char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // Markup characters as escapes: the literal can neither end the
        // script block nor its attribute.
        case '<': case '>': case '&': appendUnicodeEscape(out, c); break;
        default:
            if (c < 0x20)
                appendUnicodeEscape(out, c);
            else
                out += static_cast<char>(c);
        }
    }
    return out;
}

std::string scriptStringText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and stays. Elsewhere it is dropped and
        // the next character is taken as it is, except that n becomes a line feed: \' gives an
        // apostrophe, \t a plain t.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char next = text[++i];
        out += next == 'n' ? '\n' : next;
    }
    return out;
}

std::string jsonString(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': case '>': case '&': appendUnicodeEscape(out, c); break;
        default:
            if (c < 0x20)
                appendUnicodeEscape(out, c);
            else
                out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

bool isJsonStringLiteral(const std::string& text)
{
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return false;
    const std::string body = text.substr(1, text.size() - 2);
    for (size_t i = 0; i < body.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(body[i]);
        if (c < 0x20 || c == '"')
            return false;
        if (c != '\\')
            continue;
        // A backslash that ends the body would escape the closing quote, so the literal would be
        // incomplete.
        if (++i >= body.size())
            return false;
        char e = body[i];
        if (e == 'u') {
            if (i + 4 >= body.size())
                return false;
            for (size_t k = 1; k <= 4; ++k)
                if (!std::isxdigit(static_cast<unsigned char>(body[i + k])))
                    return false;
            i += 4;
        } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
            return false;
        }
    }
    return true;
}

bool isPlainId(const std::string& id)
{
    if (id.empty() || id.size() > 128)
        return false;
    for (size_t i = 0; i < id.size(); ++i) {
        char c = id[i];
        // The i > 0 condition refuses ids such as "..", or one that starts with a hyphen.
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                     (i > 0 && (c == '-' || c == '.'));
        if (!plain)
            return false;
    }
    return true;
}
