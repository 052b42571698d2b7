/*
 * Pins down two parsers with tables: splitSpaceSeparated(), which cuts a line into plain and
 * quoted values, and TagSet, which cuts text at commas into trimmed, lower-case tags without
 * duplicates. A TagSet that was never assigned stands for "stable", while one assigned an empty
 * text holds a single empty tag. The tag tests compare join() through sorted(), so they do not
 * depend on the order of the tags.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "CatalogTexts.h"
#include "common/TagSet.h"
#include "common/error.h"

namespace {

typedef std::vector<std::string> Values;

struct SplitCase {
    std::string line;
    Values values;
};

TEST(SplitSpaceSeparatedTest, Table)
{
    // A quote opens a quoted value only at the start of a value, and a backslash escapes only
    // inside double quotes. A quote that is never closed takes the rest of the line, inner spaces
    // included.
    const SplitCase cases[] = {
        {"", {}},
        {" \t\r\n\v\f ", {}},
        {"one", {"one"}},
        {"  a   b\tc  ", {"a", "b", "c"}},
        {"plain 'two words' \"say \\\"hi\\\"\"", {"plain", "two words", "say \"hi\""}},
        {"ab\"c d", {"ab\"c", "d"}},              // quotes inside a plain value stay
        {"back\\slash", {"back\\slash"}},
        {"'' x \"\"", {"", "x", ""}},             // empty quoted values
        {"'a\\b'", {"a\\b"}},                     // no escapes in single quotes
        {"\"a\\\\b\"", {"a\\b"}},
        {"\"it's\" 'say \"x\"'", {"it's", "say \"x\""}},
        {"x \"never closed  here", {"x", "never closed  here"}},
        {"x '", {"x", ""}},                       // ends right after an opening quote
        {"x \"ab\\", {"x", "ab"}},                // ends right after a backslash
        {"\"a\"\t'b'", {"a", "b"}},
        {"caf\xc3\xa9 \xa0x", {"caf\xc3\xa9", "\xa0x"}},  // high bytes are not white space
    };
    for (const SplitCase& c : cases)
        EXPECT_EQ(c.values, splitSpaceSeparated(c.line)) << "line: [" << c.line << "]";
}

TEST(SplitSpaceSeparatedTest, GluedClosingQuoteRaisesWithWholeLine)
{
    // The test supplies its own message text, so the expected error does not depend on the real
    // catalog's wording.
    CatalogTexts texts({{"err_spsepval", "Bad value list: %s"}});
    // After a closing quote only white space or the end of the line may follow, even when the
    // quoted value is empty. The error quotes the whole line, not just the bad value.
    const char* lines[] = {"a \"quoted\"tail b", "'x'y", "\"\"z"};
    for (const char* line : lines) {
        try {
            splitSpaceSeparated(line);
            ADD_FAILURE() << "no error for " << line;
        } catch (const error& e) {
            EXPECT_EQ(0, e.e_class);
            EXPECT_EQ(1, e.rep);
            EXPECT_EQ(1, e.sys);
            EXPECT_EQ(2, e.supp);
            EXPECT_EQ(std::string("Bad value list: ") + line + "\n", e.getText());
        }
    }
}

// Cuts at each comma and keeps empty pieces, so "" gives one empty string and "beta,,rc" gives "",
// "beta" and "rc" after sorting. The last piece has no comma, and passing npos as its length takes
// everything to the end.
Values sorted(const std::string& joined)
{
    Values parts;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type comma = joined.find(',', start);
        parts.push_back(joined.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    std::sort(parts.begin(), parts.end());
    return parts;
}

struct TagCase {
    const char* assigned;
    Values tags;  // sorted
    const char* member;
    const char* nonMember;
};

TEST(TagSetTest, AssignNormalisesPieces)
{
    // Duplicates are dropped after normalising, so "beta, BETA ,Beta" leaves one tag and ","
    // leaves one empty tag. The member column is written in another case or with blanks around it,
    // because contains() normalises its argument too.
    const TagCase cases[] = {
        {" Stable ", {"stable"}, "STABLE", "beta"},
        {"Beta,\tTESTING\n", {"beta", "testing"}, " testing ", "stable"},
        {"beta,,rc", {"", "beta", "rc"}, "", "stable"},
        {"", {""}, "", "stable"},                    // one empty piece, not "stable"
        {",", {""}, "", "stable"},
        {"beta, BETA ,Beta", {"beta"}, "bEtA", "stable"},
        {"Ärger", {"\xc3\x84rger"}, "\xc3\x84RGER", "stable"},  // bytes above 127 unchanged
    };
    for (const TagCase& c : cases) {
        TagSet set;
        set.assign(c.assigned);
        EXPECT_EQ(c.tags, sorted(set.join())) << c.assigned;
        EXPECT_EQ(c.tags.size(), set.size()) << c.assigned;
        EXPECT_TRUE(set.contains(c.member)) << c.assigned;
        EXPECT_FALSE(set.contains(c.nonMember)) << c.assigned;
    }
}

TEST(TagSetTest, EmptySetStandsForStable)
{
    TagSet set;
    EXPECT_EQ("stable", set.join());
    EXPECT_TRUE(set.contains("stable"));
    EXPECT_TRUE(set.contains("  StAbLe\t"));
    EXPECT_FALSE(set.contains(""));
    set.assign("beta");
    EXPECT_FALSE(set.contains("stable"));
    set.assign("");
    EXPECT_EQ("", set.join());
    EXPECT_FALSE(set.contains("stable"));
}

TEST(TagSetTest, Normalize)
{
    EXPECT_EQ("early adopter", TagSet::normalize("\t Early Adopter \r\n"));
    EXPECT_EQ("", TagSet::normalize(" \t "));
}

}  // namespace
