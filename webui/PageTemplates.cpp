/*
 * Renders page templates and prepares the texts that go into them. In a template {name} stands for
 * a catalog message and {@name} for a variable; {#name} and {^name} open a section shown when the
 * variable is true or false, {/name} closes it, and {! starts a comment that runs to !}.
 * send_html_chunk inserts values without escaping, so a caller passes plain text through
 * textToHtml first. messagesBlock builds the error and warning block, and lets a warning through
 * as markup only if trustedHtmlBlock has recorded exactly that text before.
 */
#include "webui/PageTemplates.h"

#include <cstring>
#include <set>
#include <vector>

#include <boost/regex.hpp>

#include "common/Constants.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "messages/Messages.h"

namespace {

// A name of exactly 128 characters is still accepted, since the scan looks for the closing brace
// before it tests the limit.
constexpr size_t MAX_TAG_NAME = 128;

// A blank ends the search for a tag name, which is how a brace followed by a space or line break,
// as in style rules and scripts, stays ordinary text.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The comparison is exact: "0", "no", "false" and the empty string are false, while "No" or "00"
// is true.
bool isTrue(const std::string& value)
{
    return !(value.empty() || value == "0" || value == "false" || value == "no");
}

// An open section. enabled already includes the state of the sections around it, so closing one
// just takes the value of the entry below.
struct Section {
    std::string name;
    bool enabled;
};

// Copies into the free part of the reply buffer as far as it reaches.
class Window {
public:
    // A buffer that is already full gives room 0. The invariant used <= room holds from here on
    // and keeps room - used from wrapping.
    explicit Window(shttpd_arg* arg)
        : start(arg->out.buf + arg->out.num_bytes),
          room(arg->out.len > arg->out.num_bytes ? static_cast<size_t>(arg->out.len - arg->out.num_bytes) : 0)
    {
    }
    bool full() const { return used >= room; }
    void put(char c)
    {
        if (used < room)
            start[used++] = c;
    }
    void put(const std::string& text)
    {
        // A NUL inside the text ends it here, and what does not fit is cut off without an error.
        size_t length = std::strlen(text.c_str());  // up to a NUL it may hold
        size_t n = std::min(length, room - used);
        std::memcpy(start + used, text.data(), n);
        used += n;
    }
    size_t written() const { return used; }

private:
    char* start;
    size_t room;
    size_t used = 0;
};

// Is the text at p (of n bytes) "&#x" followed by 1 to 6 hex digits and ";"?
bool isHexReference(const char* p, size_t n)
{
    if (n < 5 || std::strncmp(p, "&#x", 3) != 0)
        return false;
    size_t digits = 0;
    // The last place for the semicolon is index 9, after "&#x" and six digits. A seventh digit
    // there ends the loop, and the text is no reference.
    for (size_t i = 3; i < n && i < 3 + 7; ++i) {
        if (p[i] == ';')
            return digits > 0;
        if (hexDigitValue(p[i]) < 0)
            return false;
        ++digits;
    }
    return false;
}

// The five markup characters as entities; a well-formed hex character
// reference passes. Controls below 32 as hex references when asked.
std::string encodeEntities(const std::string& text, bool encodeControls)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '&':
            if (isHexReference(text.data() + i, text.size() - i)) {
                // The semicolon is certain to be found, as isHexReference has just seen it. i
                // moves onto it, and the loop's own step goes past it.
                size_t end = text.find(';', i);
                out.append(text, i, end - i + 1);
                i = end;
            } else {
                out += "&amp;";
            }
            break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            if (c < 32 && encodeControls) {
                static const char hex[] = "0123456789ABCDEF";
                // Two digits are enough below 32: a line feed gives &#x0A;. textToHtml searches
                // for exactly this upper-case spelling, so the two must change together.
                out += "&#x";
                out += hex[c >> 4];
                out += hex[c & 15];
                out += ';';
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

// Goes through the text once and does not search what it has inserted. from must not be empty, or
// the position would never advance.
void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out += to;
    }
    out.append(text, pos, std::string::npos);
    text.swap(out);
}

// Built at the first call and kept for the life of the process; entries are added but not removed.
std::set<std::string>& trustedBlocks()
{
    static std::set<std::string> blocks;
    return blocks;
}

bool startsAsMarkup(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t\n\r");
    return first != std::string::npos && text[first] == '<';
}

}  // namespace

// One pass over the template with a stack of open sections. With a = "1" and b empty,
// {#a}x{^b}y{/b}{/a} gives xy. The end-of-output flag is left to the caller.
size_t send_html_chunk(shttpd_arg* arg, const char* text, size_t length, TemplateVars& vars)
{
    Window window(arg);
    // The unnamed entry at the bottom stands for the text outside any section. It is never popped,
    // so stack.back() always exists.
    std::vector<Section> stack{{std::string(), true}};
    bool enabled = true;
    size_t i = 0;
    // When the reply buffer is full, the rest of the template is dropped.
    while (i < length && !window.full()) {
        char c = text[i];
        if (c != '{' || i + 1 == length) {
            if (enabled)
                window.put(c);
            ++i;
            continue;
        }
        char kind = text[i + 1];
        if (kind == '!') {
            const char* close = nullptr;
            for (size_t j = i + 2; j + 1 < length; ++j)
                if (text[j] == '!' && text[j + 1] == '}') {
                    close = text + j;
                    break;
                }
            // A comment without its end swallows the rest of the template.
            i = close ? static_cast<size_t>(close - text) + 2 : length;
            continue;
        }
        bool named = kind == '@' || kind == '#' || kind == '^' || kind == '/';
        size_t nameStart = i + 1 + (named ? 1 : 0);
        size_t j = nameStart;
        bool valid = false;
        while (j < length && j - nameStart <= MAX_TAG_NAME) {
            if (text[j] == '}') {
                valid = j > nameStart;
                break;
            }
            if (isBlank(text[j]) || j - nameStart == MAX_TAG_NAME)
                break;
            ++j;
        }
        if (!valid) {
            if (j > nameStart)
                Log::stream(3, true) << "Warning: send_html_chunk() skipped what looks like a tag, but does not conform to constraints: '"
                                     << std::string(text + nameStart, j - nameStart) << "'";
            // Just the brace is written and the scan goes on at the next character, so the text
            // after it comes out as it stands and a real tag inside it is still found.
            if (enabled)
                window.put(c);
            ++i;
            continue;
        }
        std::string name(text + nameStart, j - nameStart);
        i = j + 1;
        std::string value;
        if (!named) {
            value = Messages().getMessage(name.c_str());
        } else {
            auto found = vars.find(name);
            if (found == vars.end()) {
                Log::stream(3, true) << "Notice: send_html_chunk() encountered unresolved tag reference: '" << kind << name
                                     << "'";
                // Adds the name with an empty value, so the notice appears once per map and not at
                // each use. This is why vars is not const.
                vars[name];
            } else {
                value = found->second;
            }
        }
        switch (kind) {
        case '#':
            // A section inside a hidden one stays hidden whatever its own variable says, but is
            // pushed all the same so that its closing tag finds a partner.
            enabled = enabled && isTrue(value);
            stack.push_back({name, enabled});
            break;
        case '^':
            enabled = enabled && !isTrue(value);
            stack.push_back({name, enabled});
            break;
        case '/':
            // Sections must close in reverse order of opening. A closing tag with another name is
            // logged and leaves the stack as it was.
            if (stack.size() > 1 && stack.back().name == name) {
                stack.pop_back();
                enabled = stack.back().enabled;
            } else {
                Log::stream(3, true) << "Warning: send_html_chunk() encountered invalid bracket sequence: expecting '"
                                     << stack.back().name << "', got '" << name << "'";
            }
            break;
        default:
            if (enabled)
                window.put(value);
        }
    }
    if (stack.size() > 1)
        Log::stream(3, true) << "Warning: send_html_chunk() has conditions stack in invalid state upon completion";
    // The reply grows only here, by what the window really took.
    arg->out.num_bytes += static_cast<int>(window.written());
    return window.written();
}

void addCommonTemplateVars(TemplateVars& vars)
{
    vars["qm_version"] = PROGRAM_VERSION;
}

std::string textToHtml(const std::string& text)
{
    // Encoding comes first, or the break tags put in below would be escaped themselves. The line
    // feed and carriage return pair is replaced before the single characters, so it makes one
    // break and not two.
    std::string html = encodeEntities(text, true);
    replaceAll(html, "&#x0A;&#x0D;", "<br/>\n");
    replaceAll(html, "&#x0A;", "<br/>\n");
    replaceAll(html, "&#x0D;", "<br/>\n");
    return html;
}

std::string linkifyUrls(const std::string& text)
{
    // The pattern is compiled once, at the first call. format_all is needed for the (?1...)
    // condition in the replacement, and $& is the whole address found.
    static const boost::regex url("(https?://[\\w0-9:#@%/$~_?\\+\\-=\\.&\\\\]*)");
    return boost::regex_replace(text, url, "(?1<a href=\"$&\" target=\"_blank\">$&</a>)",
                                boost::match_default | boost::format_all);
}

// Call this with the finished text: messagesBlock compares the whole string, so a block changed
// afterwards is shown escaped.
std::string trustedHtmlBlock(const std::string& html)
{
    trustedBlocks().insert(html);
    return html;
}

void messagesBlock(TemplateVars& vars, const std::list<std::string>& warnings, const std::string& errorText)
{
    // Creates the entry even when there is nothing to report, so a template that names it finds an
    // empty value. Further calls append to the block.
    std::string& block = vars["error_message"];
    if (!errorText.empty()) {
        block += "\t<div class=\"msg-error\">";
        block += textToHtml(errorText);
        block += "\t</div>\n";
        // An error stands alone: the warnings of the same call are not shown beside it.
        return;
    }
    for (const std::string& warning : warnings) {
        if (warning.empty())
            continue;
        // Warnings relay outside text (package names, server answers): only
        // the pages' own blocks go in as markup.
        bool trusted = startsAsMarkup(warning) && trustedBlocks().count(warning);
        // Control characters are left as they are here, because nl2br needs to see the real line
        // breaks. Links are added after the encoding, which would otherwise escape their tags.
        std::string html = trusted ? warning : nl2br(encodeEntities(warning, false));
        block += "\t<div class=\"msg-warning\">";
        block += linkifyUrls(html);
        block += "\t</div>\n";
    }
}

// Appends to markup that is already built. The three catalog texts form one sentence whose middle
// part is the link, and they go in unescaped.
void selfUpgradeRefreshNotice(std::string& text)
{
    Messages messages;
    text += "<p style=\"text-align: center;\">";
    text += messages.getMessage("web_selfupgrade_autorefresh1");
    text += "<a href=\"/\">";
    text += messages.getMessage("web_selfupgrade_autorefresh2");
    text += "</a>";
    text += messages.getMessage("web_selfupgrade_autorefresh3");
    text += "</p>\n";
}
