/*
 * Checks two ways of splitting a comma-separated line, and how a Component tells its package kind.
 * splitCsv and splitCsvFields both trim items and honour quotes but differ on empty items: the
 * first refuses them or drops a trailing one, the second keeps them. A component judges by the
 * first entry of its package list and throws while that list is empty.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/error.h"
#include "messages/Messages.h"
#include "messages/Text.h"
#include "packages/Component.h"
#include "packages/Package.h"

TEST(SplitCsvTest, Values)
{
    // Text between a closing quote and the next comma is dropped, so "q" junk here, b gives q and
    // b. A backslash escapes a quote but stays before other characters.
    struct Case {
        const char* line;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"a", {"a"}},
        {"a,b,c", {"a", "b", "c"}},
        {"  a ,  b\t,c  ", {"a", "b", "c"}},
        {"a,b,", {"a", "b"}},
        {"\"x y, z\",b", {"x y, z", "b"}},
        {"\"say \\\"hi\\\"\"", {"say \"hi\""}},
        {"\"back\\slash\"", {"back\\slash"}},
        {"\"open to the end", {"open to the end"}},
        {"\"q\" junk here, b", {"q", "b"}},
        {"\"\"", {""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, splitCsv(c.line)) << c.line;
}

TEST(SplitCsvTest, RefusesUnquotedBlanksAndEmptyItems)
{
    // An empty item passes only behind the last comma: a,b, is accepted above, a,,b throws here.
    for (const char* line : {"two words", "a, b c", ",a", "a,,b"}) {
        try {
            splitCsv(line);
            ADD_FAILURE() << "accepted: " << line;
        } catch (const error& e) {
            EXPECT_EQ(0, e.e_class);
            EXPECT_EQ(Messages().getMessage("err_csv_no_quote") + "\n", e.getText()) << line;
        }
    }
}

TEST(SplitCsvTest, FieldsKeepEmptyItems)
{
    // Four commas make five fields, the last one empty, yet an empty line gives none.
    struct Case {
        const char* line;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a,,b", {"a", "", "b"}},
        {",a", {"", "a"}},
        {"t,5,http://h/,u,", {"t", "5", "http://h/", "u", ""}},
        {"t,5,http://h/,u, ", {"t", "5", "http://h/", "u", ""}},
        {"\"x,y\", ,", {"x,y", "", ""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, splitCsvFields(c.line)) << c.line;
    EXPECT_THROW(splitCsvFields("two words"), error);
}

TEST(ComponentTest, KindFollowsTheFirstPackage)
{
    std::unique_ptr<Package> rpm(createPackageObject("a", "1", "a-1.noarch.rpm"));
    std::unique_ptr<Package> deb(createPackageObject("b", "1", "b_1_all.deb"));
    Package plain("c", "1");

    Component c("base", "Base of the product", "env", {});
    std::ostringstream out;
    out << c;
    EXPECT_EQ("base Base of the product", out.str());
    EXPECT_TRUE(c.uninstallSupport);
    EXPECT_FALSE(c.legacy || c.hidden || c.showInstalledHidden || c.fromComponent1);
    for (auto isKind : {&Component::isRPM, &Component::isDeb}) {
        try {
            (c.*isKind)();
            ADD_FAILURE() << "an empty component has a kind";
        } catch (const error& e) {
            EXPECT_EQ(1, e.e_class);
            EXPECT_EQ(formatText("err_empty_comp", {"base"}) + "\n", e.getText());
        }
    }

    struct Case {
        const Package* first;
        bool rpm;
        bool deb;
    } cases[] = {
        {rpm.get(), true, false},
        {deb.get(), false, true},
        {&plain, false, false},
        {nullptr, false, false},
    };
    for (const Case& k : cases) {
        // The second entry is an RPM in each case, so an answer taken from it would show. A null
        // first entry means neither kind, not an error.
        c.packages = {k.first, rpm.get()};
        EXPECT_EQ(k.rpm, c.isRPM());
        EXPECT_EQ(k.deb, c.isDeb());
    }
}
