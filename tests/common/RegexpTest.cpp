/*
 * Checks the Regexp wrapper: matching, compile errors, misuse, captures and copying. A pattern is
 * compiled on construction, and only an object built with true as its second argument may use
 * matchSub and getMatch. A successful matchSub fills the captures that getMatch reads, so the
 * order of these calls matters. Failures are compared by the fields and catalog text of the error
 * they raise.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "CatalogTexts.h"
#include "common/Regexp.h"
#include "common/error.h"
#include "messages/Messages.h"

namespace {

// One row of the match table; the text goes through both overloads of match, which must agree.
struct MatchCase {
    const char* pattern;
    const char* text;
    bool expected;
};

TEST(RegexpTest, MatchTable)
{
    const MatchCase cases[] = {
        {"^[a-zA-Z0-9_-]+$", "db_user-01", true},
        {"^[a-zA-Z0-9_-]+$", "db user", false},
        {"^[a-zA-Z0-9_-]+$", "", false},
        {"^[a-zA-Z0-9_-]+$", "naïve", false},
        {"php", "libphp5-common", true},  // unanchored: anywhere in the text
        {"^php", "libphp5-common", false},
        {"^(kernel|glibc)(-.*)?$", "kernel-devel", true},
        {"^(kernel|glibc)(-.*)?$", "kernelx", false},
        {"a+b{2}", "caabbc", true},       // extended syntax: + and {} are operators
        {"a|b", "b", true},
        {"x*", "", true},                 // empty text matches only what matches empty
        {"x+", "", false},
        {"a.b", "a\nb", false},           // "." does not match a line end
        {"^b", "a\nb", true},             // newline-sensitive anchors
        {"a$", "a\nb", true},
    };
    for (const MatchCase& c : cases) {
        Regexp re(c.pattern);
        EXPECT_EQ(c.expected, re.match(c.text)) << c.pattern << " on '" << c.text << "'";
        EXPECT_EQ(c.expected, re.match(std::string(c.text))) << c.pattern;
    }
}

TEST(RegexpTest, BadPatternNamesPatternAndReason)
{
    CatalogTexts texts({{"err_bad_regexp", "Bad regular expression '%s': %s"}});
    try {
        // The group is never closed, so the constructor must throw and no object comes into being.
        Regexp re("^(abc");
        FAIL() << "no error";
    } catch (const error& e) {
        EXPECT_EQ(0, e.e_class);
        EXPECT_EQ(1, e.rep);
        EXPECT_EQ(1, e.sys);
        EXPECT_EQ(2, e.supp);
        // The text ends in a newline after the reason. The size check below compares it with the
        // same text without a reason, so an empty reason would fail.
        std::string text = e.getText();
        EXPECT_NE(std::string::npos, text.find("Bad regular expression '^(abc': ")) << text;
        // The library's reason follows the pattern.
        EXPECT_GT(text.size(), std::string("Bad regular expression '^(abc': \n").size()) << text;
    }
}

// Runs the action and compares the error's class, support value and text. A missing error is
// recorded without stopping, so the later checks of the test still run; an exception of another
// type leaves this function.
void expectError(const std::function<void()>& action, const char* id, int e_class, int supp)
{
    try {
        action();
        ADD_FAILURE() << "no error for " << id;
    } catch (const error& e) {
        EXPECT_EQ(e_class, e.e_class) << id;
        EXPECT_EQ(supp, e.supp) << id;
        EXPECT_EQ(Messages().getMessage(id) + "\n", e.getText()) << id;
    }
}

TEST(RegexpTest, MisuseRaisesInternalErrors)
{
    Regexp plain("abc");
    // The second argument asks for captures. The plain expression above lacks it, which is why its
    // capture calls are refused whatever the text.
    Regexp sub("(a)(b)?", true);
    expectError([&] { plain.match(static_cast<const char*>(nullptr)); }, "err_bad_match_arg", 3, 3);
    expectError([&] { plain.getNumSubexpr(); }, "err_bad_subexpr", 3, 3);
    // Even a text that would match.
    expectError([&] { plain.matchSub("abc"); }, "err_bad_subexpr2", 3, 3);
    expectError([&] { plain.getMatch(0); }, "err_bad_submatch", 3, 3);
    // A different error from the plain object's: captures are allowed here, but no match has
    // filled them yet. After the failed match below the answer is the same.
    expectError([&] { sub.getMatch(0); }, "err_badmatch", 3, 3);
    EXPECT_FALSE(sub.matchSub("xyz"));
    expectError([&] { sub.getMatch(0); }, "err_badmatch", 3, 3);
    // A failed test leaves the handle usable.
    EXPECT_TRUE(plain.match("xabcx"));
}

TEST(RegexpTest, CapturesOnePerSubexpressionPlusWholeMatch)
{
    Regexp re("([a-z]+)-([0-9]+)(\\.rc)?", true);
    // Three groups plus the whole match give 4, so valid indexes run from 0 to 3.
    EXPECT_EQ(4, re.getNumSubexpr());
    // The match starts at "nginx", since "pkg" is followed by a colon and not by the hyphen the
    // pattern needs.
    ASSERT_TRUE(re.matchSub("pkg: nginx-142 end"));
    ASSERT_EQ(4u, re.captures.size());
    EXPECT_EQ("nginx-142", re.getMatch(0));
    EXPECT_EQ("nginx", re.getMatch(1));
    EXPECT_EQ("142", re.getMatch(2));
    EXPECT_EQ("", re.getMatch(3));  // the optional group took no part
    // An index past the list raises the standard exception, not the installer's own error, so a
    // handler for error alone would miss it.
    EXPECT_THROW(re.getMatch(4), std::out_of_range);

    ASSERT_TRUE(re.matchSub("a-1.rc"));
    EXPECT_EQ(".rc", re.getMatch(3));
    // A failed match empties the list.
    EXPECT_FALSE(re.matchSub("---"));
    EXPECT_TRUE(re.captures.empty());
}

TEST(RegexpTest, CopiesShareTheCompiledExpression)
{
    // Kept on the heap so that it can be destroyed before its copies are used.
    Regexp* first = new Regexp("(x+)", true);
    ASSERT_TRUE(first->matchSub("axxb"));
    Regexp copy(*first);
    EXPECT_TRUE(copy.captures.empty());  // a copy starts without captures
    Regexp assigned("other");
    // The old expression "other" is given up here; the checks below show that it no longer
    // matches.
    assigned = *first;
    delete first;
    // Both still work after the original is gone.
    EXPECT_TRUE(copy.matchSub("xxx"));
    EXPECT_EQ("xxx", copy.getMatch(1));
    EXPECT_TRUE(assigned.match("x"));
    EXPECT_FALSE(assigned.match("other"));
    assigned = assigned;  // self-assignment keeps it alive
    EXPECT_TRUE(assigned.match("x"));
}

TEST(RegexpTest, MatchesAny)
{
    std::vector<Regexp> holds;
    // An empty list matches nothing.
    EXPECT_FALSE(matchesAny(holds, "anything"));
    // The temporary is destroyed right after the call and the vector may move its elements as it
    // grows, so this relies on copies that outlive their source.
    holds.push_back(Regexp("^mysql"));
    holds.push_back(Regexp("^php[0-9]*$"));
    // The first expression fails on this text and the second matches, so the search must go on
    // past a miss.
    EXPECT_TRUE(matchesAny(holds, "php7"));
    EXPECT_TRUE(matchesAny(holds, "mysql-server"));
    EXPECT_FALSE(matchesAny(holds, "apache2"));
}

}  // namespace
