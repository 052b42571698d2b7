/*
 * Checks the scans that tell whether XML or JSON text nests deeper than a limit, without needing
 * the text to be well formed. Small cases use a limit of 2, where two open levels pass and a third
 * gives true; repeated openers then try the default limit.
 */
#include <gtest/gtest.h>

#include "common/NestingDepth.h"

namespace {

std::string repeat(const std::string& piece, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(NestingDepthTest, XmlCountsOnlyOpenElements)
{
    // What counts is the number of elements open at the same time, not the number of tags: four
    // closed siblings reach depth 1. Markup inside quotes, comments and CDATA opens nothing, and
    // an unclosed comment hides the rest of the text.
    const struct {
        const char* name;
        std::string text;
        bool deeper;
    } cases[] = {
        {"three open", "<a><b><c>", true},
        {"two nested", "<?xml version=\"1.0\"?><a><b/><b>x</b></a>", false},
        {"closed siblings", "<a></a><a></a><a></a><a></a>", false},
        {"empty elements", "<a><b/><b /><b x='/'/></a>", false},
        {"quoted '>' and '/>'", "<a x=\">\"><b y='/>'><c>", true},
        {"comment", "<a><!-- <b><c><d> --></a>", false},
        {"cdata", "<a><![CDATA[<b><c><d>]]></a>", false},
        {"declarations", "<!DOCTYPE a><?pi x?><a><b></b></a>", false},
        {"unclosed comment", "<a><!-- <b><c>", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.deeper, xmlNestsDeeperThan(c.text, 2)) << c.name;
    // The limit itself is still allowed; one more level is too deep.
    EXPECT_FALSE(xmlNestsDeeperThan(repeat("<a>", MAX_NESTING_DEPTH)));
    EXPECT_TRUE(xmlNestsDeeperThan(repeat("<a>", MAX_NESTING_DEPTH + 1)));
}

// Read as UTF-8 a lead byte takes "<!-" with it; read a byte a character,
// as a text declared in another encoding is, the comment hides the rest.
TEST(NestingDepthTest, XmlCharactersAreTakenAsTheParserTakesThem)
{
    const std::string text = "<a>\xe8<!--<b><c>-->";
    // Here a, b and c are all open, three against a limit of 2; with BYTES just a is.
    EXPECT_TRUE(xmlNestsDeeperThan(text, 2));
    EXPECT_FALSE(xmlNestsDeeperThan(text, 2, XmlCharacters::BYTES));
    EXPECT_TRUE(xmlNestsDeeperThan("<a><b><c>", 2, XmlCharacters::BYTES));
}

TEST(NestingDepthTest, JsonCountsBracketsOutsideStrings)
{
    // A bracket inside a string does not count, and an escaped quote does not end the string, so
    // the brackets after it stay hidden.
    const struct {
        const char* name;
        std::string text;
        bool deeper;
    } cases[] = {
        {"three arrays", "[[[1]]]", true},
        {"object in array", "[{\"a\": 1}, {\"b\": 2}]", false},
        {"brackets in strings", "[\"[[[\", \"{{{\"]", false},
        {"escaped quote", "[\"\\\"[[[\"]", false},
        {"mixed", "{\"a\": [{\"b\": 1}]}", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.deeper, jsonNestsDeeperThan(c.text, 2)) << c.name;
    // The brackets are not closed: depth is judged while scanning, not from a complete document.
    EXPECT_TRUE(jsonNestsDeeperThan(repeat("[", 100000)));
}

}  // namespace
