/*
 * Checks how an error gathers text lines and four codes, and how it turns them into a text and a
 * report. Lines print from the last to the first, while a code that is already set is kept when
 * classify adds another line. The report puts sentences chosen by the codes after the text, and
 * nearly all of them need FLAG_PACKAGE_STEP.
 */
#include <gtest/gtest.h>

#include "common/error.h"
#include "messages/Text.h"

namespace {

// A new error already holds one line, so it prints a bare line end.
TEST(Error, NewErrorHasOneEmptyLine)
{
    error e(0, 0, 0, 0);
    EXPECT_EQ(e.getText(), "\n");
    EXPECT_EQ(e.getReport(), "\n");
    EXPECT_EQ(error().getText(), "\n");
}

TEST(Error, ReportSentencesFollowTheCodes)
{
    // In the rows with rep 1, sys 1, 2 or 3 picks stable, unsure or broken, and supp 2 or 3 picks
    // maybe or need. Class 2 gives the text alone despite its other codes, and so do codes out of
    // range, as in 4, 7, 9, -1.
    struct Case {
        int e_class, rep, sys, supp;
        std::string expected;
    } cases[] = {
        {2, 2, 3, 3, "text\n"},
        {4, 2, 0, 1, "text\n\n" + text("error_rep_again") + "\n" + text("error_supp_none")},
        {3, 1, 1, 3, "text\n" + text("error_sys_stable") + "\n" + text("error_supp_need")},
        {1, 1, 2, 2, "text\n" + text("error_sys_unsure") + "\n" + text("error_supp_maybe")},
        {6, 1, 3, 3, "text\n" + text("error_sys_broken") + "\n" + text("error_supp_need")},
        {0, 0, 0, 0, "text\n"},
        {4, 7, 9, -1, "text\n"},
    };
    for (const Case& c : cases) {
        error e(c.e_class, c.rep, c.sys, c.supp);
        e << "text";
        // Without this flag the sentences on repeating and on the system's state are left out.
        e.flags.insert(FLAG_PACKAGE_STEP);
        EXPECT_EQ(e.getReport(), c.expected) << c.e_class << c.rep << c.sys << c.supp;
    }
}

// Outside the installation's package step, the report says no word of
// packages, whatever the codes.
TEST(Error, OutsideAPackageStepTheReportIsTheTextAlone)
{
    // Only the call for support stays: it does not speak of packages.
    const struct {
        int codes[4];
        const char* report;
    } cases[] = {
        {{4, 2, 1, 2}, "text\n"},
        {{1, 1, 1, 2}, "text\n"},
        {{3, 1, 1, 3}, "text\n\nPlease, contact product technical support."},
        {{1, 1, 2, 1}, "text\n"},
        {{6, 2, 3, 3}, "text\n\nPlease, contact product technical support."},
    };
    for (const auto& c : cases) {
        // No flag is set here: supp 3 still adds the call for support, supp 1 or 2 adds nothing.
        error e(c.codes[0], c.codes[1], c.codes[2], c.codes[3]);
        e << "text";
        EXPECT_EQ(c.report, e.getReport()) << c.codes[0] << c.codes[1] << c.codes[2] << c.codes[3];
    }
}

TEST(Error, ClassifyFillsOnlyUnsetCodesAndAddsALine)
{
    error e(1, 0, 3, 0);
    // Zero means unset: class 1 and sys 3 stay, while rep and supp take 1 and 2.
    e.classify(4, 1, 1, 2);
    EXPECT_EQ(e.e_class, 1);
    EXPECT_EQ(e.rep, 1);
    EXPECT_EQ(e.sys, 3);
    EXPECT_EQ(e.supp, 2);
    EXPECT_EQ(e.lines.size(), 2u);
}

TEST(Error, TextPrintsLastLineFirst)
{
    error e(3, 1, 1, 3);
    e << "first";
    // Both classify and newline open a new line, and what is streamed next goes into it.
    e.classify(4, 1, 1, 2) << "second";
    e.newline() << "third";
    EXPECT_EQ(e.getText(), "third\nsecond\nfirst\n");
    EXPECT_EQ(e.e_class, 3);
    EXPECT_EQ(e.supp, 3);
}

TEST(Error, ClassifyFrontExtendsTheLineThatPrintsFirst)
{
    error e;
    e << "old";
    // The added line goes behind the existing one in print order, so "new" joins "old" and the
    // empty line prints after them.
    e.classifyFront(5, 1, 1, 3) << "new";
    EXPECT_EQ(e.getText(), "oldnew\n\n");
    EXPECT_EQ(e.e_class, 5);
}

TEST(Error, StreamingValues)
{
    const char* none = nullptr;
    error e;
    // A null C string adds nothing.
    e << "a" << none << 'b' << 42 << std::string("c") << -7;
    EXPECT_EQ(e.getText(), "ab42c-7\n");
    int x = 0;
    error p;
    p << &x;
    // Only the prefix is compared, as the address differs from run to run.
    EXPECT_EQ(p.getText().substr(0, 2), "0x");
}

TEST(Error, ClassNames)
{
    struct Case {
        int code;
        const char* name;
    } cases[] = {{0, "unknown"},  {1, "repository"},   {2, "user"},          {3, "internal"},
                 {4, "system"},   {5, "dependencies"}, {6, "packages"},      {9, "e_class broken"},
                 {-1, "e_class broken"}};
    // Codes outside 0 to 6 get a fixed name.
    for (const Case& c : cases)
        EXPECT_STREQ(error(c.code, 0, 0, 0).className(), c.name) << c.code;
}

TEST(Error, FlagsSurviveRethrow)
{
    try {
        try {
            throw error(2, 1, 1, 1) << "inner";
        } catch (error& e) {
            // Caught by reference, so the flag lands in the exception object that the plain throw
            // passes on; a copy would lose it.
            e.flags.insert(1);
            throw;
        }
    } catch (error& e) {
        EXPECT_EQ(e.flags.count(1), 1u);
        EXPECT_EQ(e.getText(), "inner\n");
    }
}

TEST(Error, InternalErrorNamesRevisionFileAndLine)
{
    error e = internalError("/some/dir/Thing.cpp", 17);
    // Only the file name is left of the path.
    EXPECT_EQ(e.getText(), "An internal error occurred in quill-o-mat, rev.344946 Thing.cpp, line 17.\n");
    EXPECT_EQ(e.e_class, 3);
    EXPECT_EQ(e.rep, 1);
    EXPECT_EQ(e.sys, 1);
    EXPECT_EQ(e.supp, 3);
}

} // namespace
