#ifndef COMMON_STRINGUTILS_H
#define COMMON_STRINGUTILS_H

#include <string>
#include <string_view>

// Removes leading and trailing white space (isspace, POSIX locale) in place;
// null is ignored.
void trimInPlace(char* text);
// Copy without leading and trailing characters of " \f\n\r\t\v".
std::string trim(const std::string& text);
// Cuts one final line feed in place; null is ignored.
void chompNewline(char* text);
// Lower-cases each byte in place (POSIX locale).
void toLower(std::string& text);
// A lower-cased copy (POSIX locale).
std::string lowered(std::string text);
// The items, in their order, with separator between each two.
template <class Items>
std::string joined(const Items& items, std::string_view separator)
{
    std::string out;
    bool first = true;
    for (const auto& item : items) {
        if (!first)
            out += separator;
        out += item;
        first = false;
    }
    return out;
}
// Text before the first '.', the whole text when there is none.
std::string beforeFirstDot(const std::string& text);
// Views, so that a literal suffix is never copied into a string: package
// lists ask this of every file name.
inline bool endsWith(std::string_view text, std::string_view suffix)
{
    return suffix.size() <= text.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Length of the UTF-8 character at text[at], or 0 where no valid one starts
// (a stray or cut-off byte, an overlong form, a surrogate).
size_t utf8Length(std::string_view text, size_t at);

// The text with every byte that is not part of a valid UTF-8 sequence (a
// stray or cut-off byte, an overlong form, a surrogate, a code above
// U+10FFFF) replaced by U+FFFD; valid text comes back as it was. A reader
// that takes a lead byte with the bytes after it then never takes markup.
std::string validUtf8(std::string_view text);
// The same, appended to out.
void appendValidUtf8(std::string& out, std::string_view text);

// Double-quoted literal: \\ and \" escaped, bytes outside 0x20..0x7E as \xHH.
// Not safe for a shell command line: use shellQuote there.
std::string escapeString(const std::string& text);
// Double-quoted string for a script inside an HTML page (entities for
// " & ' < >, \t \f \\ \/ escapes, line feed as <br>\n, other controls dropped).
std::string escapeForScript(const std::string& text);
// Each line feed becomes "<br />\n", carriage returns are dropped.
std::string nl2br(const std::string& text);
// Every byte but letters, digits and "-._~" as %XX: a value for a URL's
// query or path.
std::string urlEncode(const std::string& text);
// One shell word: the text in single quotes, each ' written as '\''.
// Use it for every outside text that goes into a command line.
std::string shellQuote(const std::string& text);

// The value of one hexadecimal digit, -1 for any other character.
int hexDigitValue(char c);

// "true" "1" "yes" "on" → true; "" "false" "0" "no" "off" → false; anything
// else false with a level-2 log line. Case-sensitive. Null gives false.
bool parseBool(const std::string& text);
bool parseBool(const char* text);
// Strict decimal: an optional leading '+' or '-' and one or more digits,
// within the 32-bit range; anything else raises error (0,0,0,0) with the
// text of "err_non_digit".
int parseNumber(const std::string& text);

#endif
