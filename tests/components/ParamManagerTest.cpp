/*
 * Checks how ParamManager turns an XML description into a tree of settings and what it then does
 * with the tree. Descriptions are parsed into kinds and branches, a visitor walks them, option
 * values are loaded along the chosen branches, and defaults are expanded when read. The boolean
 * and enum settings steer much of this, because their value decides which nested settings take
 * part. Two pieces of state reach beyond a single manager, the message locale and the pointer to
 * the current manager, and both have to be left as the next test expects them.
 */
#include "components/SettingsFixture.h"

#include "fetch/tinybind.h"
#include "messages/Text.h"

namespace {

class ParamManagerTest : public SettingsTest {
protected:
    // Some tests switch the locale, which outlives them. Resetting it here and not at the end of
    // those tests also covers the ones that stop early.
    void TearDown() override
    {
        Messages().setLocale("en_US");
        SettingsTest::TearDown();
    }
};

// The walk as a list of events.
class Recorder : public ParamManager::Visitor {
public:
    // Notation of the log: "v:id" is a visit, "(id" and "id)" enclose all nested settings of one
    // setting, "[value" and "value]" enclose one branch. A missing or misplaced call thus shows up
    // as unbalanced text.
    void visitParam(const ParamPtr& p) override { events += "v:" + p->getId() + " "; }
    void enterSubParams(const ParamPtr& p) override { events += "(" + p->getId() + " "; }
    void enterBranch(const ParamPtr&, const std::string& v) override { events += "[" + v + " "; }
    void leaveBranch(const ParamPtr&, const std::string& v) override { events += v + "] "; }
    void leaveSubParams(const ParamPtr& p) override { events += p->getId() + ") "; }
    std::string events;
};

// Offers each shape a walk can meet: a boolean with one nested setting, an enum branch with a
// direct setting, one whose settings sit in a group, a choice without any settings, and a plain
// setting after them all.
const char* const TREE =
    "<setting id='flag' type='boolean'>"
    "  <setting id='user' type='string'/>"
    "</setting>"
    "<setting id='db' type='enum'>"
    "  <choice id='pgsql'><name>PostgreSQL</name><setting id='pghost' type='host-name'/></choice>"
    "  <choice id='mysql'><name>MySQL</name>"
    "    <group><setting id='myhost' type='host-name'/><setting id='myport' type='integer'/></group>"
    "  </choice>"
    "  <choice id='none'><name>none</name></choice>"
    "</setting>"
    "<setting id='last' type='string'/>";

TEST_F(ParamManagerTest, DescriptionErrors)
{
    // An empty text marks descriptions that the XML layer itself must reject: a detectable setting
    // without read-setting-value, a path without a usable exists attribute, and an empty name
    // element.
    struct Case {
        const char* xml;
        const char* text;  // of the error; empty for an error of the XML layer
    } cases[] = {
        {"<option/>", "Unsupported tag <option> in config."},
        {"<setting id='a.b' type='string'/>", "ERROR: invalid '<setting id=' in config: 'a.b'"},
        {"<setting id='a b' type='string'/>", "ERROR: invalid '<setting id=' in config: 'a b'"},
        {"<setting type='string'/>", "ERROR: invalid '<setting id=' in config: ''"},
        // A per-line match would let the second line through.
        {"<setting id='a&#10;b' type='string'/>", "ERROR: invalid '<setting id=' in config: 'a?b'"},
        {"<setting id='x' type='text'/>", "Unsupported 'setting type' in config: text"},
        {"<setting id='x'/>", "Unsupported 'setting type' in config: "},
        {"<setting id='x' type='string' behaviour='Secure'/>", "Unsupported attribute 'behaviour' value Secure"},
        {"<setting id='x' type='string' behaviour='detectable'/>", ""},
        {"<setting id='x' type='path'/>", ""},
        {"<setting id='x' type='path' exists='1'/>", ""},
        {"<setting id='x' type='string'><name/></setting>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        // A new manager for each row keeps the remains of a failed description out of the next
        // one.
        ParamManager manager;
        try {
            describe(manager, component("p"), c.xml);
            ADD_FAILURE() << "accepted";
        } catch (const error& e) {
            // The error text ends with a line break that the table leaves out.
            EXPECT_EQ(std::string(c.text) + "\n", e.getText());
            EXPECT_EQ(ERR_REPOSITORY, e.e_class);
            EXPECT_EQ(3, e.supp);
        } catch (const tinybind::err& e) {
            // Fails when a row that names a message ends up here, so a mistake caught by the wrong
            // layer is noticed too.
            EXPECT_STREQ("", c.text) << e.message;
        }
    }
}

TEST_F(ParamManagerTest, DescriptionMakesTheDeclaredKinds)
{
    ParamManager manager;
    // The ids also show what is allowed at the start of one: a digit, a hyphen or an underscore.
    // The leading XML comment must be skipped and not reported as an unsupported tag.
    describe(manager, component("p"),
             "<!-- a comment --><setting id='123' type='integer' min='1' max='9'/>"
             "<setting id='-b' type='boolean'/><setting id='_s' type='string' min-length='2'/>"
             "<setting id='pw' type='password' default-value='[_s]'/>"
             "<setting id='f' type='float'/><setting id='e' type='email'/>"
             "<setting id='d' type='domain-name'/><setting id='h' type='host-name'/>"
             "<setting id='st' type='static-text'/><setting id='hi' type='hidden'/>"
             "<setting id='en' type='enum'><choice id='x'/></setting>"
             "<setting id='pa' type='path' exists='yes'/><setting id='u' type='url' default-value=''/>"
             "<setting id='dt' type='string' behaviour='detectable' lock='true'><read-setting-value/></setting>"
             "<setting id='sec' type='string' behaviour='secure'/>");
    std::string types;
    for (const ParamPtr& p : manager.getSettings())
        types += p->getId() + ":" + p->getType() + " ";
    EXPECT_EQ("123:integer -b:boolean _s:string pw:password f:float e:email d:domain-name h:host-name "
              "st:static-text hi:__type_hidden__tei9Rae9__ en:enum pa:path u:url dt:string sec:string ",
              types);
    // The maximum is 9, so 10 is refused only if the attribute was handed on to the integer kind;
    // the one-letter text for _s does the same for min-length 2.
    EXPECT_FALSE(find(manager, "123")->setValue("10")) << "bounds reach the kind";
    EXPECT_FALSE(find(manager, "_s")->setValue("a"));
    EXPECT_TRUE(find(manager, "en")->setValue("x"));
    // An empty default-value attribute is a default, and differs from having no attribute, as f
    // shows.
    EXPECT_TRUE(find(manager, "u")->hasDefault());
    EXPECT_EQ("", find(manager, "u")->getDefault());
    EXPECT_FALSE(find(manager, "f")->hasDefault());
    EXPECT_EQ(Param::DETECTABLE, find(manager, "dt")->getBehaviour());
    EXPECT_EQ(Param::SECURE, find(manager, "sec")->getBehaviour());
    // A string declared secure is confidential even though its kind is not password.
    EXPECT_TRUE(find(manager, "sec")->isConfidential());
    EXPECT_EQ(Param::REGULAR, find(manager, "_s")->getBehaviour());
    EXPECT_TRUE(std::dynamic_pointer_cast<ParamPath>(find(manager, "pa"))->mustExist());
}

TEST_F(ParamManagerTest, NestedDeclarationsHangInTheirBranches)
{
    ParamManager manager;
    // Adds the odd placements: a setting nested in a plain string, a group that carries a type, a
    // group inside a boolean, and a choice without an id.
    describe(manager, component("p"),
             std::string(TREE) +
                 "<setting id='plain' type='string'><setting id='ignored' type='string'/></setting>"
                 "<group type='boolean'><setting id='member' type='string'/></group>"
                 "<setting id='b2' type='boolean'><group><setting id='deep' type='string'/></group></setting>"
                 "<setting id='anon' type='enum'><choice><setting id='empty' type='string'/></choice></setting>");
    // The cast gives null for a kind that cannot have nested settings, so call this only for those
    // that can.
    auto branchIds = [](const ParamPtr& p, const std::string& value) {
        std::string ids;
        for (const ParamPtr& c : std::dynamic_pointer_cast<SubParams>(p)->getBranch(value))
            ids += c->getId() + " ";
        return ids;
    };
    EXPECT_EQ("user ", branchIds(find(manager, "flag"), "true"));
    // The values come back sorted, not in declaration order, and the choice none is missing
    // because it has no settings.
    EXPECT_EQ((std::vector<std::string>{"mysql", "pgsql"}),
              std::dynamic_pointer_cast<SubParams>(find(manager, "db"))->getBranchValues());
    EXPECT_EQ("pghost ", branchIds(find(manager, "db"), "pgsql"));
    EXPECT_EQ("__SUBGROUP ", branchIds(find(manager, "db"), "mysql"));
    // A plain string has no branches, so the setting nested in it is dropped without an error.
    EXPECT_EQ(nullptr, std::dynamic_pointer_cast<SubParams>(find(manager, "plain")));
    EXPECT_EQ(7u, manager.getSettings().size());  // flag db last plain group b2 anon
    // A group cannot be looked up by a unique id, so it is taken by position: index 4, after flag,
    // db, last and plain.
    ParamPtr group = *std::next(manager.getSettings().begin(), 4);
    // The type attribute makes the group hang its settings under "true", as a boolean does; the
    // untyped group below uses the empty value.
    EXPECT_EQ("member ", branchIds(group, "true"));
    ParamPtr inner = std::dynamic_pointer_cast<SubParams>(find(manager, "b2"))->getBranch("true").front();
    EXPECT_EQ("deep ", branchIds(inner, ""));
    // A choice without an id becomes the branch for the empty value.
    EXPECT_EQ("empty ", branchIds(find(manager, "anon"), ""));
}

TEST_F(ParamManagerTest, LocalisedTexts)
{
    // The name has an entry for the locale in use, the description has only foreign ones, and
    // there is no error text at all: match, fallback and empty result.
    const char* xml =
        "<setting id='s' type='string'><name>Plain</name><name lang='de_DE'>Deutsch</name>"
        "<description lang='fr_FR'>Premier</description><description lang='ja_JP'>Second</description>"
        "</setting>";
    // The encoding suffix must be cut off before the lookup, because the lang attributes have
    // none; the log line checked below shows de_DE.
    Messages().setLocale("de_DE.UTF-8");
    {
        ParamManager manager;
        describe(manager, component("p"), xml);
        EXPECT_EQ("Deutsch", find(manager, "s")->getName());
        EXPECT_EQ("Premier", find(manager, "s")->getDescription()) << "the first is the fallback";
        EXPECT_EQ("", find(manager, "s")->getErrorMessage());
    }
    EXPECT_NE(std::string::npos,
              logText().find("DEBUG: ParamManager::get_localized_text_from_subnode. Find for lang=de_DE\n"));
}

TEST_F(ParamManagerTest, WalksFollowTheChosenBranch)
{
    ParamManager manager;
    describe(manager, component("p"), TREE);
    // A null flag or db leaves that setting as it is. All rows share one manager, so the first row
    // works only because nothing has been set yet; put it later and it would see earlier choices.
    struct Case {
        const char* flag;
        const char* db;
        const char* start;
        const char* events;
    } cases[] = {
        {nullptr, nullptr, nullptr,
         "v:flag (flag [true v:user true] flag) v:db (db [mysql v:__SUBGROUP (__SUBGROUP [ v:myhost v:myport ] "
         "__SUBGROUP) mysql] [pgsql v:pghost pgsql] db) v:last "},
        {"false", "pgsql", nullptr, "v:flag (flag flag) v:db (db [pgsql v:pghost pgsql] db) v:last "},
        {"true", "none", nullptr, "v:flag (flag [true v:user true] flag) v:db (db db) v:last "},
        {"true", "pgsql", "pghost", "v:pghost pgsql] db) v:last "},
        {"true", "pgsql", "user", "v:user true] flag) v:db (db [pgsql v:pghost pgsql] db) v:last "},
    };
    // With nothing chosen, every branch that has settings is walked, mysql before pgsql. Once a
    // value is set, only its branch is entered: "false" and "none" have none, so their brackets
    // enclose nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.flag ? c.flag : "-") + " " + (c.db ? c.db : "-"));
        if (c.flag)
            find(manager, "flag")->setValue(c.flag);
        if (c.db)
            find(manager, "db")->setValue(c.db);
        // A walk may start at a nested setting. It then reports the leave calls of the enclosing
        // levels without their enter calls, as in "v:pghost pgsql] db) v:last".
        ParamPtr start;
        if (c.start) {
            // Looks one level below the top only, so a start inside a group, such as myhost, would
            // not be found.
            for (const ParamPtr& p : manager.getSettings())
                if (auto sub = std::dynamic_pointer_cast<SubParams>(p))
                    for (const std::string& v : sub->getBranchValues())
                        for (const ParamPtr& child : sub->getBranch(v))
                            if (child->getId() == c.start)
                                start = child;
            // A null start means a full walk, so a mistyped id has to stop here and not pass as a
            // different case.
            ASSERT_TRUE(start);
        }
        Recorder r;
        manager.accept(r, start, false);
        EXPECT_EQ(c.events, r.events);
    }
}

TEST_F(ParamManagerTest, EditableWalksLeaveOutInstalledAndSkippedComponents)
{
    ParamManager manager;
    describe(manager, component("p", "new"), "<setting id='a' type='string'/>");
    // This component is already up to date and the next is one to be left alone. Neither can still
    // take new values, so an editable walk passes over both.
    describe(manager, component("p", "old", QmComponent::MODE_UP2DATE), "<setting id='b' type='string'/>");
    describe(manager, component("p", "left", QmComponent::MODE_INSTALL, REQ_LEAVE),
             "<setting id='c' type='string'/>");
    Recorder editable, all;
    manager.accept(editable, ParamPtr(), true);
    manager.accept(all, ParamPtr(), false);
    EXPECT_EQ("v:a ", editable.events);
    EXPECT_EQ("v:a v:b v:c ", all.events);
}

TEST_F(ParamManagerTest, LoadingSetsValuesAndReportsEveryRefusal)
{
    ParamManager manager;
    describe(manager, component("p"),
             std::string(TREE) + "<setting id='port' type='integer'/><setting id='mail' type='email'/>"
                                 "<setting id='pw' type='password' min-length='8'/>");
    describe(manager, component("q"), "<setting id='last' type='string'/>");
    describe(manager, component("p", "old", QmComponent::MODE_UPGRADE), "<setting id='kept' type='string'/>");
    // Besides good and bad values there are two that must not be applied: user belongs to the
    // "true" branch while flag is "no", and kept belongs to a component that is being upgraded.
    ComponentOptionValues values = {
        {"p",
         {{"flag", "no"}, {"user", "never loaded"}, {"db", "pgsql"}, {"pghost", "db.example.com"},
          {"port", "eighty"}, {"mail", "nobody"}, {"pw", "s3cr3t"}, {"kept", "x"}, {"last", "p's"}}},
        {"q", {{"last", "q's"}}},
    };
    std::string text;
    try {
        // The error comes after all values have been tried, so the user sees all three refusals at
        // once, and the good values stay set.
        manager.loadFromOptions(values, ComponentOptionValues());
        ADD_FAILURE() << "refused values pass";
    } catch (const error& e) {
        text = e.getText();
        EXPECT_EQ(ERR_USER, e.e_class);
    }
    std::string invalid = Messages().getMessage("err_param_invalid");
    // Refusals are listed in declaration order. Integer and email give no reason, so their lines
    // end after the colon; the password adds one after a hyphen, and its value is masked. One more
    // line break closes the whole text.
    EXPECT_EQ(formatMessage(invalid, {"port", "eighty"}) + " : \n" +
                  formatMessage(invalid, {"mail", "nobody"}) + " : \n" +
                  formatMessage(invalid, {"pw", PARAM_VALUE_MASK}) + " : " + " - " +
                  formatText("param_password_too_short", {"8"}) + "\n\n",
              text);
    EXPECT_EQ("false", find(manager, "flag")->getValue());
    // Reached only because db was given its value before its branch was loaded.
    EXPECT_EQ("db.example.com", std::dynamic_pointer_cast<SubParams>(find(manager, "db"))
                                    ->getBranch("pgsql").front()->getValue());
    EXPECT_FALSE(std::dynamic_pointer_cast<SubParams>(find(manager, "flag"))->getBranch("true").front()->holdsValue());
    EXPECT_FALSE(find(manager, "kept")->holdsValue());
    std::string log = logText();
    EXPECT_NE(std::string::npos, log.find("DEBUG: ParamLoader: skip of set read-only option: [p][kept]=x\n"));
    EXPECT_NE(std::string::npos, log.find("DEBUG: ParamLoader: set component from option: [p][pw]\n"));
    // The refused password must not leak through the log either, although the attempt to set it is
    // logged.
    EXPECT_EQ(std::string::npos, log.find("s3cr3t"));
    // Settings are found by the product of their component.
    std::string lasts;
    // Both products declare an id last, so a lookup by id alone could not tell them apart; the
    // loop collects the two values in declaration order.
    for (const ParamPtr& p : manager.getSettings())
        if (p->getId() == "last")
            lasts += p->getValue() + ";";
    EXPECT_EQ("p's;q's;", lasts);
}

TEST_F(ParamManagerTest, CountsOfComponentsWithSettings)
{
    ParamManager manager;
    QmComponent* a = component("p", "a");
    describe(manager, a, "<setting id='one' type='string'/><setting id='two' type='string'/>");
    describe(manager, component("p", "old", QmComponent::MODE_UP2DATE), "<setting id='x' type='string'/>");
    // The second component is up to date and does not count, so the result is 1 and not 2.
    EXPECT_EQ(1, manager.countComponentsWithParams());
    EXPECT_EQ(0, manager.countComponentsWithAllParamsSet());
    find(manager, "one")->setValue("1");
    // One of two settings is filled, and a component counts as complete only when none is open.
    EXPECT_EQ(0, manager.countComponentsWithAllParamsSet());
    find(manager, "two")->setValue("2");
    EXPECT_EQ(1, manager.countComponentsWithAllParamsSet());
}

TEST_F(ParamManagerTest, DefaultsReferToVariablesAndSettings)
{
    Messages().setLocale("de_DE.UTF-8");
    ParamManager manager;
    // Covers a reference to a setting, to a variable and to an unknown name, then a doubled
    // bracket, a password and two defaults that refer to each other.
    describe(manager, component("p"),
             "<setting id='host' type='host-name' default-value='www.example.com'/>"
             "<setting id='url' type='url' default-value='http://[host]/[LOCALE]/[nope]'/>"
             "<setting id='odd' type='string' default-value='[[LOCALE]'/>"
             "<setting id='pw' type='password' default-value='secret'/>"
             "<setting id='copy' type='string' default-value='is [pw]'/>"
             "<setting id='loop' type='string' default-value='a[loop2]'/>"
             "<setting id='loop2' type='string' default-value='b[loop]'/>");
    // The locale appears with a hyphen, de-DE, and without its encoding. An unknown name is left
    // in place with its brackets.
    EXPECT_EQ("http://www.example.com/de-DE/[nope]", find(manager, "url")->getValue());
    find(manager, "host")->setValue("h.example.com");
    // The reference is resolved on reading, so the new host shows at once although url itself was
    // not touched.
    EXPECT_EQ("http://h.example.com/de-DE/[nope]", find(manager, "url")->getValue());
    EXPECT_EQ("[[LOCALE]", find(manager, "odd")->getValue());
    EXPECT_EQ("is [pw]", find(manager, "copy")->getValue()) << "a password never reaches another text";
    // Expansion goes from loop, "a[loop2]", to loop2, "b[loop]", and stops there because loop is
    // already being expanded. The inner reference stays as text, which keeps the recursion finite.
    EXPECT_EQ("ab[loop]", find(manager, "loop")->getValue());

    // The string is changed in place, and the value set for host is used, not its default.
    std::string text = "[LOCALE] [host]";
    manager.substituteParams(text);
    EXPECT_EQ("de-DE h.example.com", text);
}

TEST_F(ParamManagerTest, TheNewestManagerIsCurrent)
{
    auto first = std::make_unique<ParamManager>();
    EXPECT_EQ(first.get(), ParamManager::current());
    auto second = std::make_unique<ParamManager>();
    EXPECT_EQ(second.get(), ParamManager::current());
    // Destroying an older manager must not clear the pointer, which by now belongs to the newer
    // one.
    first.reset();
    EXPECT_EQ(second.get(), ParamManager::current());
    second.reset();
    EXPECT_EQ(nullptr, ParamManager::current());
    // With no manager there is nothing to look up in, so the text must come back unchanged.
    EXPECT_EQ("[x]", expandParamReferences("[x]"));
}

}  // namespace
