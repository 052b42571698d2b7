// Page 9: the summary's actions by how many settings are defined, and the
// walk that asks each setting by its kind.
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <memory>

#include "ConsoleFixture.h"
#include "components/ComponentTreeFixture.h"
#include "components/Param.h"
#include "components/ParamManager.h"
#include "messages/Messages.h"
#include "messages/Text.h"
#include "textui/DlgOptions.h"
#include "textui/TextDlgMaker.h"

namespace {

// Each run() builds a new dialog over the same params, so values entered in one run are still
// defined in the next. The tests use this to move from the page with nothing defined to the page
// with everything defined.
class OptionsDialogTest : public ConsoleTest {
protected:
    // A component to be installed with these settings.
    QmComponent* settingsOf(const std::string& name, const std::string& xml)
    {
        QmComponent* c = tree.top(name, TreeFixture::I);
        c->request = REQ_INSTALL;
        TiXmlDocument doc;
        // The wrapper gives the document a single root, so xml may hold several settings side by
        // side. doc is destroyed on return, so params must not keep pointers into it.
        doc.Parse(("<settings>" + xml + "</settings>").c_str());
        // EXPECT and not ASSERT, because ASSERT can be used only in functions that return void.
        EXPECT_FALSE(doc.Error()) << xml;
        params.createComponentSettings(c, doc.RootElement());
        return c;
    }
    std::string value(const std::string& id)
    {
        for (const ParamPtr& p : params.getSettings())
            if (p->getId() == id)
                return p->getValue();
        // Tells a setting that does not exist from one whose value is empty.
        return "(none)";
    }
    int run(const std::string& typed)
    {
        // Loading the input also empties the screen, so what a test finds there afterwards comes
        // from this run alone.
        type(typed);
        std::unique_ptr<DlgOptions> dialog(maker.makeOptions(&params));
        return dialog->run();
    }
    TreeFixture tree;
    ParamManager params;
    TextDlgMaker maker;
};

TEST_F(OptionsDialogTest, TheActionsOfThePageFollowWhatIsDefined)
{
    settingsOf("a", "<setting id='x' type='string'/>");
    // A default value does not make a setting defined: y is still asked, with dy as the proposal.
    settingsOf("b", "<setting id='y' type='string' default-value='dy'/>");
    const std::string refused = text("wizard_listed_only");
    // None defined: R and U are refused, L goes back.
    EXPECT_EQ(Dialog::PREVIOUS, run("r\n\nu\n\nl\n"));
    EXPECT_EQ(2u, count(screen(), refused));
    EXPECT_NE(std::string::npos, screen().find(text("options_page_bottom")));
    // N asks everything.
    EXPECT_EQ(Dialog::NEXT, run("\nvx\nn\n\nn\n"));
    EXPECT_EQ("vx", value("x"));
    EXPECT_EQ("dy", value("y"));
    // All defined: N asks nothing, U and R ask everything again.
    EXPECT_EQ(Dialog::NEXT, run("n\n"));
    // The heading of a component is printed only when its settings are asked, so its absence shows
    // that nothing was asked.
    EXPECT_EQ(std::string::npos, screen().find(") Component: "));
    EXPECT_NE(std::string::npos, screen().find(text("options_page_bottom3")));
    EXPECT_EQ(Dialog::NEXT, run("u\nux\nn\nuy\nn\n"));
    EXPECT_EQ("ux", value("x"));
    EXPECT_EQ("uy", value("y"));
    EXPECT_EQ(Dialog::QUIT, run("x\n\nq\n"));
    EXPECT_EQ(1u, count(screen(), refused));
}

TEST_F(OptionsDialogTest, SomeUndefinedOffersToAskOnlyThose)
{
    settingsOf("a", "<setting id='x' type='string'/>");
    settingsOf("b", "<setting id='y' type='string'/>");
    // Defines x without the dialog, leaving only y open. The settings keep the order in which they
    // were created, so the front one is x.
    ASSERT_TRUE(params.getSettings().front()->setValue("set"));
    EXPECT_EQ(Dialog::NEXT, run("u\nvy\nn\n"));
    EXPECT_NE(std::string::npos, screen().find(text("options_page_bottom2")));
    EXPECT_EQ("set", value("x"));
    EXPECT_EQ("vy", value("y"));
    // The number counts the components that are asked, not all of them: b is the second component
    // but gets 1, since a is skipped.
    EXPECT_NE(std::string::npos, screen().find("1) Component: b description"));
}

// The heading of each component's settings comes from the catalog.
TEST_F(OptionsDialogTest, ComponentHeadingInTheOperatorsLanguage)
{
    settingsOf("b", "<setting id='y' type='string'/>");
    Messages().setLocale("de_DE.UTF-8");
    const int result = run("\nvy\nn\n");
    // The locale outlives the temporary Messages object, so it is put back before the checks and
    // later tests get English again. The screen already holds the German text.
    Messages().setLocale("en_US");
    EXPECT_EQ(Dialog::NEXT, result);
    EXPECT_NE(std::string::npos, screen().find("\n\n1) Komponente: b description\n\n")) << screen();
    EXPECT_EQ(std::string::npos, screen().find("Component")) << screen();
}

TEST_F(OptionsDialogTest, EachKindIsAskedItsOwnWay)
{
    settingsOf("a", "<setting id='db' type='enum'><choice id='pg'><name>PostgreSQL</name></choice>"
                    "<choice id='my'><name>MySQL</name></choice><choice id='no'><name>none</name></choice></setting>"
                    "<setting id='flag' type='boolean' default-value='true'/>"
                    "<setting id='port' type='integer' min='1' max='9'/>"
                    "<setting id='pw' type='password'/>");
    // The password is asked twice, and both answers come from this queue through the console's
    // password reader, not from the typed lines.
    passwords = {"secret", "secret"};
    // 4 and 0 are no choice, the empty line picks the proposed first; the
    // boolean offers yes; 12 is refused for the integer.
    EXPECT_EQ(Dialog::NEXT, run("\n4\n\n0\n\n\n\n12\n7\nn\n"));
    // One prompt each for 4, 0 and the empty line.
    EXPECT_EQ(3u, count(screen(), "Enter a number to select an item [1]: ")) << screen();
    EXPECT_NE(std::string::npos, screen().find("  1) PostgreSQL\n  2) MySQL\n  3) none\n"));
    EXPECT_NE(std::string::npos, screen().find("[yes]: "));
    EXPECT_EQ("pg", value("db"));
    EXPECT_EQ("7", value("port"));
    EXPECT_EQ("secret", value("pw"));
    EXPECT_EQ(std::string::npos, screen().find("secret"));
}

TEST_F(OptionsDialogTest, RedefiningAComponentStartsAgainAtItsFirstSetting)
{
    settingsOf("a", "<setting id='x' type='string'/>");
    settingsOf("b", "<setting id='y' type='string'/><setting id='z' type='string'/>");
    // After vy and vz, r asks b again from y, so vy2 and vz2 replace both values. Component a is
    // not asked again and keeps vx.
    EXPECT_EQ(Dialog::NEXT, run("\nvx\nn\nvy\nvz\nr\nvy2\nvz2\nn\n"));
    const std::string page = screen();
    const size_t second = page.find("2) Component: b description");
    // ASSERT, because second is the starting position of the next search.
    ASSERT_NE(std::string::npos, second) << page;
    // The repeated walk numbers its headings from 1 again, so b is first 2 and then 1.
    EXPECT_NE(std::string::npos, page.find("1) Component: b description", second)) << page;
    EXPECT_EQ("vx", value("x"));
    EXPECT_EQ("vy2", value("y"));
    EXPECT_EQ("vz2", value("z"));
}

}  // namespace
