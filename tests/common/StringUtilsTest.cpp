/*
 * Checks the text helpers for trimming, joining, escaping, UTF-8 repair, shell quoting and strict
 * parsing. Most tests run a table of inputs with exact expected outputs, and failure messages name
 * the input. Shell quoting is also tried on a real shell, whose output must equal the original
 * text. The parsing tests also check how bad input is reported: a log line for booleans, an error
 * for numbers.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "CatalogTexts.h"
#include "LogCapture.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "messages/Messages.h"

namespace {

// Holds std::string rather than char pointers, so rows can carry NUL bytes when built with an
// explicit length.
struct Conversion {
    std::string in;
    std::string out;
};

TEST(StringUtilsTest, Trimming)
{
    const Conversion cases[] = {
        {"", ""},
        {"  \n \t", ""},
        {" a b ", "a b"},
        {"\f\v\r\nx\r\n", "x"},
        {"\xa0x\xa0", "\xa0x\xa0"},  // not white space in the POSIX locale
    };
    for (const Conversion& c : cases) {
        EXPECT_EQ(c.out, trim(c.in)) << "[" << c.in << "]";
        char buf[64];
        // trimInPlace changes its argument, so it gets a writable copy; the rows are far shorter
        // than the 64 bytes.
        std::snprintf(buf, sizeof buf, "%s", c.in.c_str());
        trimInPlace(buf);
        EXPECT_EQ(c.out, std::string(buf)) << "[" << c.in << "]";
    }
    trimInPlace(nullptr);  // ignored
}

TEST(StringUtilsTest, SmallTextHelpers)
{
    // An array, not a pointer to a literal, because the call writes into it. Only one of the two
    // newlines goes.
    char line[] = "text\n\n";
    chompNewline(line);
    EXPECT_STREQ("text\n", line);
    char none[] = "text";
    chompNewline(none);
    EXPECT_STREQ("text", none);
    chompNewline(nullptr);

    // Only ASCII letters change. The last two bytes are a UTF-8 capital letter and must stay as
    // they are, or the character could be broken.
    std::string mixed = "MiXeD-Case_\xc3\x84";
    toLower(mixed);
    EXPECT_EQ("mixed-case_\xc3\x84", mixed);
    EXPECT_EQ("mixed-case_\xc3\x84", lowered("MiXeD-Case_\xc3\x84"));

    EXPECT_EQ("host", beforeFirstDot("host.example.com"));
    EXPECT_EQ("host", beforeFirstDot("host"));
    EXPECT_EQ("", beforeFirstDot(".hidden"));

    EXPECT_TRUE(endsWith("nginx.rpm", ".rpm"));
    EXPECT_TRUE(endsWith(".rpm", ".rpm"));
    // The suffix is longer than the text. Subtracting the lengths without a check would wrap
    // around, as 3 - 4 does in an unsigned type.
    EXPECT_FALSE(endsWith("rpm", ".rpm"));
    EXPECT_FALSE(endsWith("x.deb", ".rpm"));
    EXPECT_TRUE(endsWith("anything", ""));
    EXPECT_TRUE(endsWith("1.0.0.127.in-addr.arpa", ".in-addr.arpa"));
}

TEST(StringUtilsTest, JoinedPutsTheSeparatorBetweenEachTwo)
{
    const struct {
        std::vector<std::string> items;
        const char* separator;
        const char* want;
    } cases[] = {
        {{}, ", ", ""},
        {{"a"}, ", ", "a"},
        {{"a", "b", "c"}, ", ", "a, b, c"},
        {{"", "b"}, ",", ",b"},  // an empty first item still gets its separator
        {{"a", ""}, " ", "a "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.want, joined(c.items, c.separator)) << c.want;
    // A set hands out its items sorted, so "b", "a" comes back as "a b".
    EXPECT_EQ("a b", joined(std::set<std::string>{"b", "a"}, " "));
    EXPECT_EQ("x,\ny", joined(std::list<std::string>{"x", "y"}, ",\n"));
}

TEST(StringUtilsTest, EscapeString)
{
    // The result includes its own quotes. A tab becomes the four characters \x09 and makes six
    // with the quotes; bytes from 0x80 up are written in hex too, while quotes and backslashes get
    // a backslash.
    const Conversion cases[] = {
        {"", "\"\""},
        {"plain text", "\"plain text\""},
        {"\t", "\"\\x09\""},
        {"\xc3", "\"\\xc3\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("\x00\x7f\x1f~ ", 5), "\"\\x00\\x7f\\x1f~ \""},
    };
    for (const Conversion& c : cases)
        EXPECT_EQ(c.out, escapeString(c.in));
}

TEST(StringUtilsTest, ValidUtf8KeepsCharactersAndReplacesStrayBytes)
{
    // One mark replaces one bad byte, and decoding resumes at the very next byte. E2 82 followed
    // by "x" gives two marks and keeps the "x", as the lead byte may not swallow what follows.
    const std::string R = "\xef\xbf\xbd";  // U+FFFD
    // A well-formed bit pattern is not enough. C0 AF and E0 80 AF both spell "/" in too many
    // bytes, ED A0 80 is the surrogate U+D800, and F4 90 80 80 is U+110000, one past the last
    // code.
    const Conversion cases[] = {
        {"", ""},
        {std::string("<a x='1'>\0\x7f", 11), std::string("<a x='1'>\0\x7f", 11)},
        // Valid characters of two, three and four bytes, the first and last of each length.
        {"\xc2\x80 \xc3\xa9 \xdf\xbf", "\xc2\x80 \xc3\xa9 \xdf\xbf"},
        {"\xe0\xa0\x80 \xe2\x82\xac \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbd \xef\xbf\xbf",
         "\xe0\xa0\x80 \xe2\x82\xac \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbd \xef\xbf\xbf"},
        {"\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf", "\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf"},
        // Lone lead bytes, each followed by markup it must not take along.
        {"\xc3'", R + "'"},
        {"\xe8<a>", R + "<a>"},
        {"\xe8\r\n\xe8<a>", R + "\r\n" + R + "<a>"},
        {"\xf0<!--", R + "<!--"},
        // Stray continuation bytes and bytes that never start a character.
        {"\x80\xbf", R + R},
        {"\xc0\xc1\xf5\xff", R + R + R + R},
        // Sequences cut short, in the middle and at the end.
        {"\xe2\x82x", R + R + "x"},
        {"\xf0\x90\x80", R + R + R},
        {"a\xc3", "a" + R},
        // Overlong forms.
        {"\xc0\xaf", R + R},
        {"\xe0\x80\xaf", R + R + R},
        {"\xf0\x8f\xbf\xbf", R + R + R + R},
        // Surrogates and codes above U+10FFFF.
        {"\xed\xa0\x80", R + R + R},
        {"\xed\xbf\xbf", R + R + R},
        {"\xf4\x90\x80\x80", R + R + R + R},
    };
    for (const Conversion& c : cases) {
        EXPECT_EQ(c.out, validUtf8(c.in)) << escapeString(c.in);
        // Starts with text in place, to show that the appending form keeps what the string already
        // holds.
        std::string appended = "x";
        appendValidUtf8(appended, c.in);
        EXPECT_EQ("x" + c.out, appended) << escapeString(c.in);
    }
}

TEST(StringUtilsTest, EscapeForScript)
{
    // Makes a quoted script literal whose text is also escaped as HTML. "</b>" turns into
    // "&lt;\/b&gt;", so no raw tag is left, and CR LF gives a single <br> with an escaped newline.
    const Conversion cases[] = {
        {"", "\"\""},
        {"\r\n", "\"<br>\\n\""},
        {"a/b", "\"a\\/b\""},
        {"<b>\"Tom & Jerry's\"</b>", "\"&lt;b&gt;&quot;Tom &amp; Jerry&apos;s&quot;&lt;\\/b&gt;\""},
        {"\t\f\\", "\"\\t\\f\\\\\""},
        {"\x01\x1f\xc3\xa9", "\"\xc3\xa9\""},  // controls dropped, high bytes kept
    };
    for (const Conversion& c : cases)
        EXPECT_EQ(c.out, escapeForScript(c.in));
}

TEST(StringUtilsTest, Nl2br)
{
    // The carriage return goes, while the newline itself stays after the tag.
    EXPECT_EQ("<br />\n", nl2br("\r\n"));
    EXPECT_EQ("a<br />\nb<br />\n", nl2br("a\nb\n"));
    EXPECT_EQ("no \"quotes\" added", nl2br("no \"quotes\" added"));
}

// What /bin/sh makes of the quoted word: it must be the text itself.
std::string throughShell(const std::string& text)
{
    // The fixed '%s' format makes printf copy the word as it is. As the format itself, the text
    // would have its percent signs and backslashes interpreted, and "-n" could be taken for an
    // option.
    std::string cmd = "printf '%s' " + shellQuote(text);
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    size_t n;
    // Reads up to 256 bytes at a time until nothing comes. Nothing is trimmed, so a newline in the
    // text must come back as well.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

TEST(StringUtilsTest, ShellQuoteSurvivesTheShell)
{
    // An empty text still needs quotes, or the word would vanish from the command line.
    EXPECT_EQ("''", shellQuote(""));
    // A single quote can't be escaped inside single quotes, so the word is closed, an escaped
    // quote is added and the word is opened again.
    EXPECT_EQ("'it'\\''s'", shellQuote("it's"));
    const char* texts[] = {
        "plain", "two words", "it's", "'", "''", "$(touch /tmp/x) `id` $HOME",
        "a;b|c&d>e<f", "back\\slash \"dq\"", "new\nline", "*?[a]~", "-n",
    };
    for (const char* t : texts)
        EXPECT_EQ(t, throughShell(t)) << t;
}

TEST(StringUtilsTest, ParseBool)
{
    LogCapture log;
    // This loop takes the std::string overload and the next one the char pointer overload.
    for (const char* word : {"true", "1", "yes", "on"})
        EXPECT_TRUE(parseBool(std::string(word))) << word;
    for (const char* word : {"", "false", "0", "no", "off"})
        EXPECT_FALSE(parseBool(word)) << word;
    EXPECT_FALSE(parseBool(static_cast<const char*>(nullptr)));
    EXPECT_EQ("", log.text());  // known words log nothing

    // Words are compared exactly, without folding case or trimming. Even "2" is false, and such
    // unknown words are logged.
    for (const char* word : {"True", "YES", "2", " on"}) {
        // Without this a message left by an earlier word would remain in the text being searched.
        log.clear();
        EXPECT_FALSE(parseBool(word)) << word;
        EXPECT_TRUE(log.has(std::string("Converting to boolean: '") + word +
                            "' has been converted to 'false'"))
            << log.text();
    }
}

TEST(StringUtilsTest, ParseNumberAcceptsStrictDecimal)
{
    // Leading zeros stay decimal, so "007" is 7, and both ends of the int range are accepted.
    const struct {
        const char* text;
        int value;
    } good[] = {
        {"0", 0}, {"42", 42}, {"+7", 7}, {"-15", -15}, {"007", 7},
        {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},
    };
    for (const auto& c : good)
        EXPECT_EQ(c.value, parseNumber(c.text)) << c.text;
}

TEST(StringUtilsTest, ParseNumberRejectsEverythingElse)
{
    // The last two lie just one step outside the int range and must be refused, not clamped or
    // wrapped. Space on either side is refused too, as nothing is trimmed.
    const char* bad[] = {
        "", "+", "-", "1-2", "+-3", "--1", "12a", " 1", "1 ", "0x10", "1.5",
        "99999999999", "2147483648", "-2147483649",
    };
    for (const char* text : bad) {
        try {
            parseNumber(text);
            // Records the failure without leaving the loop, so the remaining texts are still
            // tried.
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const error& e) {
            EXPECT_EQ(0, e.e_class);
            EXPECT_EQ(0, e.rep);
            EXPECT_EQ(0, e.sys);
            EXPECT_EQ(0, e.supp);
            // The message is the plain catalog text with a newline; it does not repeat the
            // rejected input.
            EXPECT_EQ(Messages().getMessage("err_non_digit") + "\n", e.getText()) << text;
        }
    }
}

}  // namespace
