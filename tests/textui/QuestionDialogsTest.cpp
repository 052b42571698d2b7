// The welcome page, the questions, the message box and the prompt.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "ConsoleFixture.h"
#include "messages/DisplayWidth.h"
#include "messages/Messages.h"
#include "messages/Text.h"
#include "textui/Dialog.h"
#include "textui/TextDlgMaker.h"

namespace {

class QuestionDialogsTest : public ConsoleTest {
protected:
    TextDlgMaker maker;
};

TEST_F(QuestionDialogsTest, AnswersAndResults)
{
    const std::string listed = text("wizard_listed_only");
    const struct Case {
        const char* what;
        // A function and not a finished dialog, so that each case builds its own just before it
        // runs.
        std::function<Dialog*(DlgMaker&)> make;
        const char* typed;
        int result;
        // The two kinds of question refuse differently. The welcome page and the plain question
        // take an Enter after each refusal, so "1, empty, X, empty, N" makes two refusals. The
        // strong question goes straight back to its prompt: yes, Y and YES are three refusals in a
        // row, and No ends it. An empty line there means No.
        size_t refusals;  // "wizard_listed_only" shown
    } cases[] = {
        {"welcome N", [](DlgMaker& m) { return m.makeHello(); }, "n\n", Dialog::NEXT, 0},
        {"welcome default", [](DlgMaker& m) { return m.makeHello(); }, "\n", Dialog::NEXT, 0},
        {"welcome Q", [](DlgMaker& m) { return m.makeHello(); }, "q\n", Dialog::QUIT, 0},
        {"welcome 1 and X", [](DlgMaker& m) { return m.makeHello(); }, "1\n\nX\n\nN\n", Dialog::NEXT, 2},
        {"yes/no y", [](DlgMaker& m) { return m.makeYesNo("Go?"); }, "y\n", Dialog::YES, 0},
        {"yes/no N", [](DlgMaker& m) { return m.makeYesNo("Go?"); }, "N\n", Dialog::NO, 0},
        {"yes/no empty", [](DlgMaker& m) { return m.makeYesNo("Go?"); }, "\n\nY\n", Dialog::YES, 1},
        {"strong Yes", [](DlgMaker& m) { return m.makeStrongYesNo("Go?"); }, "Yes\n", Dialog::YES, 0},
        {"strong empty", [](DlgMaker& m) { return m.makeStrongYesNo("Go?"); }, "\n", Dialog::NO, 0},
        {"strong no", [](DlgMaker& m) { return m.makeStrongYesNo("Go?"); }, "no\n", Dialog::NO, 0},
        {"strong yes, Y, YES", [](DlgMaker& m) { return m.makeStrongYesNo("Go?"); }, "yes\nY\nYES\nNo\n",
         Dialog::NO, 3},
        {"message", [](DlgMaker& m) { return m.makeMessage("Done."); }, "\n", Dialog::DONE, 0},
    };
    for (const Case& c : cases) {
        type(c.typed);
        EXPECT_EQ(c.result, runOnce(c.make(maker))) << c.what;
        EXPECT_EQ(c.refusals, count(screen(), listed)) << c.what;
        // The dialog must read exactly the typed lines. Stopping early leaves a smaller position,
        // and reading past the end makes tellg() return -1.
        EXPECT_EQ(in.tellg(), static_cast<std::streampos>(std::string(c.typed).size())) << c.what;
    }
}

TEST_F(QuestionDialogsTest, WhatEachOneShows)
{
    type("1\n\nn\n");
    runOnce(maker.makeHello());
    // Printed whole again after the refusal.
    EXPECT_EQ(2u, count(screen(), text("hello_page_hdr") + "\n" + std::string(79, '=')));
    EXPECT_EQ(2u, count(screen(), text("hello_page_body3") + "\n\n" + text("hello_page_bottom")));

    // Like the welcome page, the plain question is printed in full again after a refusal.
    type("x\n\ny\n");
    runOnce(maker.makeYesNo("Go on?"));
    EXPECT_EQ(2u, count(screen(), "\nGo on?\n\n" + text("yesno_bottom")));

    type("yes\nYes\n");
    // Compared with the whole screen, so any extra output between the refusal and the second
    // prompt would fail here.
    runOnce(maker.makeStrongYesNo("Really?"));
    // The question once, the prompt twice.
    EXPECT_EQ("\nReally?\n" + text("strong_yesno_bottom") + " [N]: " + text("wizard_listed_only") + "\n" +
                  text("strong_yesno_bottom") + " [N]: ",
              screen());
}

// The welcome page is laid out by hand: in every language each of its lines
// fits an 80-column console, wide characters taking two columns.
TEST_F(QuestionDialogsTest, WelcomePageFitsEightyColumnsInEveryLocale)
{
// Turns each entry of the locale list into a quoted string with a comma after it, so a newly
// listed language is tested without a change here. en_US is added by hand.
#define CODE(L, LANGUAGE) #L,
    const char* const locales[] = {"en_US", MESSAGES_TRANSLATED_LOCALES(CODE)};
#undef CODE
    for (const char* locale : locales) {
        Messages().setLocale(std::string(locale) + ".UTF-8");
        type("n\n");
        runOnce(maker.makeHello());
        // Makes sure the page was really printed in this locale; on an empty screen the width
        // check below would pass without testing anything.
        EXPECT_NE(std::string::npos, screen().find(text("hello_page_body3"))) << locale;
        std::istringstream lines(screen());
        // Measured in columns and not bytes: 40 wide characters fill the line exactly, and 41
        // would take 82 columns and fail.
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(displayWidth(line), 80u) << locale << ": " << line;
    }
    // The locale is shared by the whole process, so it is put back for the tests that follow.
    Messages().setLocale("en_US");
}

TEST_F(QuestionDialogsTest, PromptStoresTheAnswer)
{
    // The proposed text is not an answer yet: answer stays empty until run() has read a line, and
    // an empty line then accepts the proposal.
    std::unique_ptr<DlgPrompt> prompt(maker.makePrompt("Name", "admin"));
    EXPECT_EQ("", prompt->answer);
    type("\n");
    EXPECT_EQ(Dialog::DONE, prompt->run());
    EXPECT_EQ("admin", prompt->answer);
    type("root\n");
    // A second run on the same dialog replaces the stored answer.
    prompt->run();
    EXPECT_EQ("root", prompt->answer);
}

}  // namespace
