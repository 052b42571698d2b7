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
    std::memmove(text, start, length + 1);
    while (length > 0 && isCSpace(static_cast<unsigned char>(text[length - 1])))
        text[--length] = '\0';
}

std::string trim(const std::string& text)
{
    static const char* const blanks = " \f\n\r\t\v";
    std::string::size_type first = text.find_first_not_of(blanks);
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
    for (std::size_t i = digits; valid && i < text.size(); ++i)
        valid = text[i] >= '0' && text[i] <= '9';
    long value = 0;
    if (valid) {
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

namespace {

// Length of the printf directive at format[pos] ('%' there), or 0 when it
// is not a complete one; conv receives its conversion character.
std::size_t directiveLength(const std::string& format, std::size_t pos, char& conv)
{
    std::size_t i = pos + 1;
    while (i < format.size() && std::strchr("-+ #0'", format[i]))
        ++i;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9')
        ++i;
    if (i < format.size() && format[i] == '.') {
        ++i;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9')
            ++i;
    }
    while (i < format.size() && std::strchr("hlLqjzt", format[i]))
        ++i;
    if (i >= format.size() || !std::strchr("diouxXeEfFgGaAcs", format[i]))
        return 0;
    conv = format[i];
    return i - pos + 1;
}

std::string plainText(const FormatArg& arg)
{
    char buf[64];
    switch (arg.kind) {
    case FormatArg::TEXT: return arg.text;
    case FormatArg::INTEGER: std::snprintf(buf, sizeof buf, "%lld", arg.integer); return buf;
    case FormatArg::UNSIGNED: std::snprintf(buf, sizeof buf, "%llu", arg.uinteger); return buf;
    case FormatArg::REAL: std::snprintf(buf, sizeof buf, "%g", arg.real); return buf;
    }
    return std::string();
}

// Renders one directive; the length modifiers of the catalog are replaced by
// the ones that fit the argument's stored type.
std::string renderDirective(const std::string& directive, char conv, const FormatArg& arg)
{
    std::string head = directive.substr(0, directive.find_first_of("hlLqjzt" "diouxXeEfFgGaAcs", 1));
    // Width and precision are bounded so a broken catalog cannot ask for
    // an enormous field.
    if (head.size() > 12)
        return plainText(arg);
    char buf[512];
    int n = -1;
    if (conv == 's') {
        // Padded by hand: a text is never cut by the buffer.
        std::string text = plainText(arg);
        std::size_t i = 1;
        bool left = false;
        while (i < head.size() && std::strchr("-+ #0'", head[i]))
            left = left || head[i++] == '-';
        std::size_t width = std::strtoul(head.c_str() + i, nullptr, 10);
        std::string::size_type dot = head.find('.');
        if (dot != std::string::npos)
            text = text.substr(0, std::strtoul(head.c_str() + dot + 1, nullptr, 10));
        if (text.size() < width && width <= 4096)
            text.insert(left ? text.size() : 0, width - text.size(), ' ');
        return text;
    }
    if (std::strchr("di", conv) && arg.kind == FormatArg::INTEGER)
        n = std::snprintf(buf, sizeof buf, (head + "lld").c_str(), arg.integer);
    else if (std::strchr("di", conv) && arg.kind == FormatArg::UNSIGNED)
        n = std::snprintf(buf, sizeof buf, (head + "llu").c_str(), arg.uinteger);
    else if (std::strchr("ouxX", conv) && arg.kind == FormatArg::UNSIGNED)
        n = std::snprintf(buf, sizeof buf, (head + "ll" + conv).c_str(), arg.uinteger);
    else if (std::strchr("ouxX", conv) && arg.kind == FormatArg::INTEGER)
        n = std::snprintf(buf, sizeof buf, (head + "ll" + conv).c_str(),
                          static_cast<unsigned long long>(arg.integer));
    else if (std::strchr("eEfFgGaA", conv) && arg.kind == FormatArg::REAL)
        n = std::snprintf(buf, sizeof buf, (head + conv).c_str(), arg.real);
    else if (std::strchr("eEfFgGaA", conv) && arg.kind == FormatArg::INTEGER)
        n = std::snprintf(buf, sizeof buf, (head + conv).c_str(), static_cast<double>(arg.integer));
    else if (std::strchr("eEfFgGaA", conv) && arg.kind == FormatArg::UNSIGNED)
        n = std::snprintf(buf, sizeof buf, (head + conv).c_str(), static_cast<double>(arg.uinteger));
    if (n < 0)
        return plainText(arg);
    return std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

}  // namespace

std::string formatMessage(const std::string& format, std::initializer_list<FormatArg> args)
{
    std::string out;
    out.reserve(format.size());
    const FormatArg* next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        char conv = 0;
        std::size_t length = directiveLength(format, i, conv);
        if (length == 0 || next == args.end()) {
            out += length == 0 ? std::string(1, '%') : format.substr(i, length);
            i += length == 0 ? 0 : length - 1;
            continue;
        }
        out += renderDirective(format.substr(i, length), conv, *next++);
        i += length - 1;
    }
    return out;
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
