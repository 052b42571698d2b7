/*
 * Helpers that trim, quote, parse and repair text. The escapers choose the output for each byte on
 * its own and build a new string, while the char pointer functions edit the caller's buffer and
 * can only shorten its text. UTF-8 repair is layered: validUtf8 calls appendValidUtf8, which
 * copies ASCII runs whole and asks utf8Length about the other positions. Bad input shows in
 * different ways: parseNumber throws, parseBool logs an unknown word and answers false, and
 * hexDigitValue and utf8Length return a value that no valid input gives.
 */
#include "StringUtils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>

#include "common/Log.h"
#include "common/error.h"
#include "messages/Messages.h"

namespace {

// The POSIX-locale classifications, independent of the process locale.
bool isCSpace(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

const char HEX_DIGITS[] = "0123456789abcdef";

}  // namespace

void trimInPlace(char* text)
{
    if (!text)
        return;
    char* start = text;
    while (*start && isCSpace(static_cast<unsigned char>(*start)))
        ++start;
    std::size_t length = std::strlen(start);
    // The ranges may overlap, hence memmove, and the extra byte carries the NUL. For "  ab "
    // length is 3: four bytes move to the front, then the loop cuts the last blank.
    std::memmove(text, start, length + 1);
    while (length > 0 && isCSpace(static_cast<unsigned char>(text[length - 1])))
        text[--length] = '\0';
}

std::string trim(const std::string& text)
{
    static const char* const blanks = " \f\n\r\t\v";
    std::string::size_type first = text.find_first_not_of(blanks);
    // Empty or all-blank text must leave here: substr throws when its start is npos.
    if (first == std::string::npos)
        return std::string();
    std::string::size_type last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

void chompNewline(char* text)
{
    if (!text)
        return;
    std::size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '\n')
        text[length - 1] = '\0';
}

void toLower(std::string& text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
}

std::string lowered(std::string text)
{
    toLower(text);
    return text;
}

std::string beforeFirstDot(const std::string& text)
{
    return text.substr(0, text.find('.'));
}

std::string escapeString(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c >= 0x20 && c <= 0x7E) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += HEX_DIGITS[c >> 4];
            out += HEX_DIGITS[c & 0x0F];
        }
    }
    out += '"';
    return out;
}

std::string escapeForScript(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "<br>\\n"; break;
        case '\f': out += "\\f"; break;
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '/': out += "\\/"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\\': out += "\\\\"; break;
        default:
            // Control characters without a case above vanish, such as a carriage return; bytes
            // from 0x80 up pass through, so UTF-8 text stays whole.
            if (c >= 0x20)
                out += static_cast<char>(c);
            break;
        }
    }
    out += '"';
    return out;
}

std::string nl2br(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n')
            out += "<br />\n";
        else if (c != '\r')
            out += c;
    }
    return out;
}

std::string urlEncode(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string shellQuote(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the quoted part is closed, an escaped
        // quote added and a new part opened: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

bool parseBool(const std::string& text)
{
    if (text == "true" || text == "1" || text == "yes" || text == "on")
        return true;
    if (text.empty() || text == "false" || text == "0" || text == "no" || text == "off")
        return false;
    Log::stream(2, true) << "Converting to boolean: '" << text << "' has been converted to 'false'";
    return false;
}

bool parseBool(const char* text)
{
    return text ? parseBool(std::string(text)) : false;
}

int parseNumber(const std::string& text)
{
    std::size_t digits = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-'))
        digits = 1;
    bool valid = digits < text.size();
    // strtol alone would skip leading blanks and stop quietly at a stray character, so the
    // characters are checked first. A lone sign is already invalid here.
    for (std::size_t i = digits; valid && i < text.size(); ++i)
        valid = text[i] >= '0' && text[i] <= '9';
    long value = 0;
    if (valid) {
        // strtol reports overflow through errno but never clears it. Where long has 64 bits,
        // 2147483648 gets past strtol and fails the INT_MAX test.
        errno = 0;
        value = std::strtol(text.c_str(), nullptr, 10);
        valid = errno == 0 && value >= INT_MIN && value <= INT_MAX;
    }
    if (!valid) {
        error e(0, 0, 0, 0);
        e << Messages().getMessage("err_non_digit");
        throw e;
    }
    return static_cast<int>(value);
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

size_t utf8Length(std::string_view text, size_t at)
{
    const unsigned char c = text[at];
    if (c < 0x80)
        return 1;
    // How many bytes must follow the lead byte. 0xC0 and 0xC1 could only start overlong forms, and
    // 0xF5 upward only codes above U+10FFFF, so they get 0, like a stray continuation byte.
    const size_t more = c >= 0xC2 && c <= 0xDF ? 1 : (c & 0xF0) == 0xE0 ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
    if (more == 0 || at + more >= text.size())
        return 0;
    // Keeps the lead byte's payload bits; each following byte then adds six. E2 82 AC gives 2,
    // then 0x82, then 0x20AC.
    unsigned long code = c & (0x3F >> more);
    for (size_t k = 1; k <= more; ++k) {
        const unsigned char next = text[at + k];
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    static const unsigned long shortest[] = {0, 0x80, 0x800, 0x10000};
    // A code below the smallest that needs this many bytes is overlong: E0 80 80 decodes to 0,
    // under 0x800.
    if (code < shortest[more] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return more + 1;
}

void appendValidUtf8(std::string& out, std::string_view text)
{
    out.reserve(out.size() + text.size());
    for (size_t at = 0; at < text.size();) {
        // Runs of ASCII, the most of any text, go over in one piece.
        size_t plain = at;
        while (plain < text.size() && static_cast<unsigned char>(text[plain]) < 0x80)
            ++plain;
        out.append(text, at, plain - at);
        at = plain;
        if (at == text.size())
            break;
        size_t length = utf8Length(text, at);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Skips just the one bad byte, so a valid character right after it is kept: E2
            // followed by A gives U+FFFD and A, while a cut-off E2 82 gives two replacements.
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
}

std::string validUtf8(std::string_view text)
{
    std::string out;
    appendValidUtf8(out, text);
    return out;
}
