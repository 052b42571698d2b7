/*
 * Each test hangs settings on components from the fixture, gives them accepted and refused texts,
 * and reads back what they hold, show or throw. A setting keeps several answers apart: the value
 * in force, the text last entered, whether it is set and whether the last entry was valid. Its
 * components decide whether it may change, and a branching setting also depends on the settings in
 * its chosen branch. That makes the order of calls part of what is tested, since later checks
 * build on the state left by earlier ones.
 */
#include "components/SettingsFixture.h"

#include <functional>

namespace {

class ParamTest : public SettingsTest {};

// Cuts exactly one character off the end, so it suits errors whose text closes with a line feed.
// An exception of another type passes through, and a call that throws nothing gives "(no error)",
// which fails the comparison with a readable message.
std::string errorText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const error& e) {
        std::string text = e.getText();
        return text.substr(0, text.size() - 1);  // without the final line feed
    }
    return "(no error)";
}

TEST_F(ParamTest, ARefusedTextKeepsTheEarlierValue)
{
    auto p = std::make_shared<ParamInteger>(component("p"), "port", "", "");
    EXPECT_TRUE(p->isValid());
    EXPECT_FALSE(p->isSet());
    EXPECT_TRUE(p->setValue("80"));
    EXPECT_FALSE(p->setValue("eighty"));
    // Being set and being valid are independent: after "80" and then "eighty" the setting still
    // holds 80 and counts as set, while its last entry is invalid and kept for display.
    EXPECT_TRUE(p->isSet());
    EXPECT_FALSE(p->isValid());
    EXPECT_EQ("80", p->getValue());
    EXPECT_EQ("eighty", p->getEnteredText());
}

TEST_F(ParamTest, ARefusedPasswordIsNotKeptToShowBack)
{
    QmComponent* c = component("p");
    auto password = std::make_shared<ParamPassword>(c, "pw", "8", "", "", "");
    EXPECT_FALSE(password->setValue("s3cr"));
    EXPECT_EQ("", password->getEnteredText());
    EXPECT_TRUE(password->setValue("s3cretpass"));
    // Acceptance does not fill the entered text either; the password can be read through
    // getValue() alone.
    EXPECT_EQ("", password->getEnteredText());
    EXPECT_EQ("s3cretpass", password->getValue());

    auto secure = std::make_shared<ParamString>(c, "key", "", "", "^[a-z]+$");
    // The behaviour flag gives an ordinary string setting the same discretion. "Secret1" fails the
    // pattern because of its capital and its digit, yet it is not kept.
    secure->setBehaviour(Param::SECURE);
    EXPECT_FALSE(secure->setValue("Secret1"));
    EXPECT_EQ("", secure->getEnteredText());
}

TEST_F(ParamTest, AReadOnlySettingRefusesAnyChange)
{
    for (int mode : {QmComponent::MODE_UPGRADE, QmComponent::MODE_UP2DATE}) {
        auto p = std::make_shared<ParamString>(component("p", "base", mode), "s", "", "", "");
        EXPECT_EQ("Param::setValue: try to change read-only param", errorText([&] { p->setValue("x"); }));
        // The refusal is an exception and not a failed validation, so nothing about the setting
        // changes: it stays unset, valid and without entered text.
        EXPECT_FALSE(p->isSet());
        EXPECT_EQ("", p->getEnteredText());
        EXPECT_TRUE(p->isValid());
    }
    EXPECT_NE(std::string::npos, logText().find("Param::is_readonly: s return true\n"));

    // A second component that is already installed makes it read-only too.
    auto shared = std::make_shared<ParamString>(component("p", "a"), "s", "", "", "");
    EXPECT_FALSE(shared->is_readonly());
    shared->addComponent(component("p", "b", QmComponent::MODE_UP2DATE));
    EXPECT_TRUE(shared->is_readonly());

    // Before the installed state is known the question cannot be answered.
    auto early = std::make_shared<ParamString>(component("p", "c", QmComponent::NOT_CHECKED), "s", "", "", "");
    EXPECT_THROW(early->setValue("x"), error);
}

TEST_F(ParamTest, SkippedComponents)
{
    auto p = std::make_shared<ParamString>(component("p", "a"), "s", "", "", "");
    EXPECT_FALSE(p->hasSkippedComponent());
    // One component that is left alone is enough, although the first is still to be installed.
    p->addComponent(component("p", "b", QmComponent::MODE_INSTALL, REQ_LEAVE));
    EXPECT_TRUE(p->hasSkippedComponent());
}

TEST_F(ParamTest, AComponentDeclaresASettingOnce)
{
    QmComponent* c = component("p");
    auto p = std::make_shared<ParamString>(c, "s", "", "", "");
    // The same component pointer is added again here, and the refused call must leave the list at
    // one entry. "base" is the fixture's default component name.
    EXPECT_EQ("Component base contains param s twice", errorText([&] { p->addComponent(c); }));
    EXPECT_EQ(1u, p->getComponents().size());
}

TEST_F(ParamTest, ValuesAndDefaults)
{
    QmComponent* c = component("p");
    auto bare = std::make_shared<ParamString>(c, "bare", "", "", "");
    EXPECT_EQ("", bare->getValue());
    // getValue() answers with an empty string when there is neither value nor default, but asking
    // for the default itself is an error.
    EXPECT_EQ("Param::getDefault - default value is not set for opton bare",
              errorText([&] { bare->getDefault(); }));

    auto flag = std::make_shared<ParamBool>(c, "flag");
    flag->setDefault("false");
    auto sub = std::make_shared<ParamString>(c, "sub", "", "", "");
    // Only "true" has a branch. After "yes" the flag counts as unset and answers "false" until sub
    // gets a value; then it answers "true". After "no" there is no branch to wait for, so the new
    // component on sub does not matter.
    flag->addToBranch("true", sub);
    EXPECT_TRUE(flag->setValue("yes"));
    EXPECT_FALSE(flag->isSet());
    EXPECT_EQ("false", flag->getValue()) << "an open branch answers with the default";
    EXPECT_TRUE(sub->setValue("x"));
    EXPECT_TRUE(flag->isSet());
    EXPECT_EQ("true", flag->getValue());
    EXPECT_TRUE(flag->setValue("no"));
    sub->addComponent(component("p", "other"));
    EXPECT_TRUE(flag->isSet());

    auto choice = std::make_shared<ParamEnum>(c, "db");
    choice->setChoices({{"mysql", "MySQL"}, {"pgsql", "PostgreSQL"}, {"none", "None"}});
    choice->addToBranch("pgsql", std::make_shared<ParamString>(c, "pg", "", "", ""));
    choice->addToBranch("mysql", std::make_shared<ParamString>(c, "my", "", "", ""));
    // The values come back with mysql first although the pgsql branch was added first.
    EXPECT_EQ((std::vector<std::string>{"mysql", "pgsql"}), choice->getBranchValues());
    EXPECT_TRUE(choice->setValue("none"));
    EXPECT_TRUE(choice->isSet()) << "a choice without a branch";
    EXPECT_TRUE(choice->setValue("mysql"));
    EXPECT_FALSE(choice->isSet());
    EXPECT_THROW(choice->getBranch("none"), error);
}

TEST_F(ParamTest, ErrorTexts)
{
    QmComponent* c = component("p");
    auto path = std::make_shared<ParamPath>(c, "dir", false);
    path->setTexts("Directory", "Where it goes", "Bad directory");
    EXPECT_FALSE(path->setValue("relative"));
    // The setting's own text comes first, then the detail of this particular failure. The accepted
    // "/opt" that follows must remove the detail again.
    EXPECT_EQ("Bad directory - " + Messages().getMessage("param_path_not_full"), path->getErrorText());
    EXPECT_TRUE(path->setValue("/opt"));
    EXPECT_EQ("Bad directory", path->getErrorText()) << "each validation starts afresh";

    auto url = std::make_shared<ParamUrl>(c, "url");
    url->setTexts("Address", "", "Bad address");
    EXPECT_FALSE(url->setValue("nowhere"));
    EXPECT_EQ("Bad address", url->getErrorText());
}

}  // namespace
