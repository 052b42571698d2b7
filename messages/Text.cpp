/*
 * Fills printf-style message texts with typed arguments and gives short access to the message
 * catalog. formatMessage scans a text once from left to right, lets directiveLength measure each
 * directive and hands it with the next argument to renderDirective. That passes snprintf a value
 * only with a directive rebuilt to fit its stored type, and falls back to plainText otherwise. No
 * state is kept here; text and formatText read the table shared by all Messages objects.
 */
#include "Text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages/Messages.h"

namespace {

// Length of the printf directive at format[pos] ('%' there), or 0 when it
// is not a complete one; conv receives its conversion character.
std::size_t directiveLength(const std::string& format, std::size_t pos, char& conv)
{
    // Parsed in printf order: flags, width, precision, length modifiers, conversion. For "%-8.3f"
    // the result is 6 and conv is 'f'.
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
    // "*", "n" and "p" are not accepted, so no directive can ask for a second argument or a
    // pointer.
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
    // Keeps "%", flags, width and precision only: "%08ld" gives "%08", to which the fitting
    // modifier is added below.
    std::string head = directive.substr(0, directive.find_first_of("hlLqjzt" "diouxXeEfFgGaAcs", 1));
    // Width and precision are bounded so a broken catalog cannot ask for
    // an enormous field.
    if (head.size() > 12)
        return plainText(arg);
    char buf[512];
    // Stays negative when no branch below fits the argument's kind, which selects the plain text
    // at the end.
    int n = -1;
    if (conv == 's') {
        // Padded by hand: a text is never cut by the buffer.
        std::string text = plainText(arg);
        // For "%-10.3s" and "abcdef" the width is 10 and the precision 3, so the result is "abc"
        // followed by seven blanks.
        std::size_t i = 1;
        bool left = false;
        while (i < head.size() && std::strchr("-+ #0'", head[i]))
            left = left || head[i++] == '-';
        std::size_t width = std::strtoul(head.c_str() + i, nullptr, 10);
        std::string::size_type dot = head.find('.');
        if (dot != std::string::npos)
            text = text.substr(0, std::strtoul(head.c_str() + dot + 1, nullptr, 10));
        // A width above 4096 is ignored altogether rather than reduced.
        if (text.size() < width && width <= 4096)
            text.insert(left ? text.size() : 0, width - text.size(), ' ');
        return text;
    }
    // An unsigned value under "%d" is printed as unsigned, so a large one does not turn negative.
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
    // snprintf returns the length the full output would have had, which can exceed the buffer; at
    // most 511 characters were stored.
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
        // Must come before directiveLength, which rejects "%%": its second "%" would then start a
        // directive, and "%%d" would consume an argument.
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        char conv = 0;
        std::size_t length = directiveLength(format, i, conv);
        // An incomplete directive yields just its "%", and the characters after it are scanned as
        // ordinary text. With no argument left, the whole directive is copied: "%s of %d" with
        // only "a" gives "a of %d".
        if (length == 0 || next == args.end()) {
            out += length == 0 ? std::string(1, '%') : format.substr(i, length);
            i += length == 0 ? 0 : length - 1;
            continue;
        }
        out += renderDirective(format.substr(i, length), conv, *next++);
        // One less than the length, because the loop header adds the last step.
        i += length - 1;
    }
    return out;
}

const std::string& text(const char* id)
{
    return Messages().getMessage(id);
}

std::string formatText(const char* id, std::initializer_list<FormatArg> args)
{
    return formatMessage(Messages().getMessage(id), args);
}
