#include "messages/DisplayWidth.h"

#include <cstring>
#include <vector>

namespace {

// One character of a UTF-8 text: its bytes and its code point (or -1 for a
// byte that starts no valid sequence).
struct Char {
    size_t at;
    size_t size;
    long code;
};

Char charAt(const std::string& s, size_t at)
{
    const unsigned char c = s[at];
    if (c < 0x80)
        return Char{at, 1, c};
    const size_t more = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    if (more == 0 || at + more >= s.size())
        return Char{at, 1, -1};
    long code = c & (0x3F >> more);
    for (size_t k = 1; k <= more; ++k) {
        const unsigned char next = s[at + k];
        if ((next & 0xC0) != 0x80)
            return Char{at, 1, -1};
        code = (code << 6) | (next & 0x3F);
    }
    // An overlong form ("\xC0\xA0" for a blank), a surrogate or a code
    // past Unicode is no character: its bytes stand for themselves.
    static const long shortest[] = {0, 0x80, 0x800, 0x10000};
    if (code < shortest[more] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return Char{at, 1, -1};
    return Char{at, more + 1, code};
}

bool isWide(long c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

bool isCombining(long c)
{
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x20D0 && c <= 0x20FF) ||
           (c >= 0xFE20 && c <= 0xFE2F) || c == 0x200B;
}

// Korean puts blanks between its words: a line breaks there, not inside one.
bool isHangul(long c)
{
    return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0xAC00 && c <= 0xD7A3);
}

size_t charWidth(long c)
{
    if (c < 0)
        return 1;
    if (isCombining(c))
        return 0;
    return isWide(c) ? 2 : 1;
}

// Characters that may not begin a line (closing marks and punctuation) or
// end one (opening marks), as Chinese and Japanese typesetting has it.
bool noLineStart(long c)
{
    static const long marks[] = {0x3001, 0x3002, 0xFF0C, 0xFF0E, 0xFF09, 0x300D, 0x300F, 0x3011, 0xFF1A,
                                 0xFF1B, 0xFF01, 0xFF1F, 0x30FC, 0x2026, 0x201D, 0x3009, 0x300B, 0xFF3D};
    for (long m : marks)
        if (c == m)
            return true;
    return c > 0 && c < 0x80 && std::strchr(".,;:!?)]}", static_cast<int>(c));
}

bool noLineEnd(long c)
{
    return c == 0xFF08 || c == 0x300C || c == 0x300E || c == 0x3010 || c == 0x201C || c == 0x3008 ||
           c == 0x300A || c == 0xFF3B;
}

// A piece that a line break may not split, and whether a blank preceded it.
struct Unit {
    std::string text;
    size_t width;
    bool blankBefore;
};

std::vector<Unit> unitsOf(const std::string& s)
{
    std::vector<Unit> units;
    bool blank = false;
    bool glue = false; // the last unit ends with an opening mark
    bool lastBreakable = false;
    for (size_t at = 0; at < s.size();) {
        const Char c = charAt(s, at);
        at += c.size;
        if (c.code == ' ') {
            blank = true;
            continue;
        }
        const size_t w = charWidth(c.code);
        const bool breakable = w == 2 && !isHangul(c.code);
        bool join;
        if (units.empty() || blank)
            join = false;
        else if (glue || w == 0 || noLineStart(c.code))
            join = true;
        else if (breakable)
            join = false; // a line may break before a Chinese or Japanese character
        else
            join = !lastBreakable; // a letter continues its word
        if (join) {
            units.back().text.append(s, c.at, c.size);
            units.back().width += w;
        } else {
            units.push_back(Unit{s.substr(c.at, c.size), w, blank});
        }
        blank = false;
        glue = noLineEnd(c.code);
        if (w != 0)
            lastBreakable = breakable;
    }
    return units;
}

std::string wrapLine(const std::string& whole, size_t columns)
{
    size_t indent = whole.find_first_not_of(' ');
    if (indent == std::string::npos)
        return whole;
    // Trailing blanks stay where they were: a prompt or a joined piece may need them.
    const std::string line = whole.substr(0, whole.find_last_not_of(' ') + 1);
    const std::string tail = whole.substr(line.size());
    size_t textStart = indent;
    if (line.compare(indent, 1, "-") == 0) {
        size_t gap = line.find("  ", indent);
        if (gap != std::string::npos) {
            size_t desc = line.find_first_not_of(' ', gap);
            if (desc != std::string::npos)
                textStart = desc;
        }
    }
    std::string out = line.substr(0, textStart);
    size_t col = displayWidth(out);
    // An option too long to leave room beside it: its description goes on
    // under the option instead.
    const size_t continueAt = col * 2 > columns ? indent : col;
    bool empty = true;
    for (const Unit& u : unitsOf(line.substr(textStart))) {
        const size_t sep = empty || !u.blankBefore ? 0 : 1;
        if (!empty && col + sep + u.width > columns) {
            out += "\n" + std::string(continueAt, ' ');
            col = continueAt;
            out += u.text;
            col += u.width;
            continue;
        }
        if (sep)
            out += ' ';
        out += u.text;
        col += sep + u.width;
        empty = false;
    }
    return out + tail;
}

} // namespace

size_t displayWidth(const std::string& utf8)
{
    size_t width = 0;
    for (size_t at = 0; at < utf8.size();) {
        Char c = charAt(utf8, at);
        width += charWidth(c.code);
        at += c.size;
    }
    return width;
}

std::string wrapUsage(const std::string& text, size_t columns)
{
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        out += displayWidth(line) > columns ? wrapLine(line, columns) : line;
        if (end == std::string::npos)
            break;
        out += '\n';
        start = end + 1;
    }
    return out;
}
