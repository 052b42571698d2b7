/*
 * Checks the state rules that selection rests on: marks, radio group defaults, the answers derived
 * from install mode and request, relations between two components, and the lists of a changeset.
 * Many tests are tables that push one component through combinations of mode and request and spell
 * the yes/no answers as a string of digits. The same questions are put to a component, which uses
 * its own request, and to a plan, whose entry takes precedence over that request. Internal errors
 * are recognised by source file and line number, so edits to those sources can shift the expected
 * values.
 */
#include <gtest/gtest.h>

#include <functional>

#include "common/Opsys.h"
#include "common/error.h"
#include "common/LogCapture.h"
#include "components/ComponentsChangeset.h"
#include "ComponentTreeFixture.h"
#include "support/ErrorText.h"

namespace {

enum { I = TreeFixture::I, U = TreeFixture::U, S = TreeFixture::S, E = TreeFixture::E };

// The mark shows what will happen, not just the request: an up-to-date component asked to install
// stays '=', since there is nothing to do. A micro update changes that, giving ' ' for LEAVE and
// '*' for INSTALL. In error mode '!' appears for an install, but a removal still gives 'X'.
TEST(ComponentNode, MarksFollowModeAndRequest)
{
    TreeFixture t;
    QmComponent* c = t.top("web", I);
    struct Case {
        int mode;
        int request;
        bool microUpdate;
        char mark;
    } cases[] = {
        {I, REQ_LEAVE, false, ' '},  {I, REQ_INSTALL, false, '*'}, {U, REQ_INSTALL, false, '*'},
        {S, REQ_LEAVE, false, '='},  {S, REQ_INSTALL, false, '='}, {S, REQ_REMOVE, false, 'X'},
        {E, REQ_INSTALL, false, '!'}, {E, REQ_REMOVE, false, 'X'}, {S, REQ_LEAVE, true, ' '},
        {S, REQ_INSTALL, true, '*'},
    };
    for (const Case& k : cases) {
        c->installMode = k.mode;
        c->request = k.request;
        c->microUpdateAvailable = k.microUpdate;
        EXPECT_EQ(c->getMark(), k.mark) << k.mode << " " << k.request << " " << k.microUpdate;
    }
}

TEST(ComponentNode, SubGroupMarkAndSummary)
{
    TreeFixture t;
    QmSubGroup* g = t.group("mail");
    EXPECT_EQ(g->getMark(), ' ');
    EXPECT_EQ(g->getDescription(), "<+> mail group // 0 of 0 components selected");
    QmComponent* a = t.in(g, "webmail", S);
    QmComponent* b = t.in(g, "imap", S);
    EXPECT_EQ(g->getMark(), '=');
    b->installMode = I;
    // a is marked '=' and b now '*'. Members with different marks give the group '.'.
    b->request = REQ_INSTALL;
    EXPECT_EQ(g->getMark(), '.');
    // The three counted children are webmail, imap and the nested group itself; spam is not
    // counted on its own. Its blank mark leaves extras blank, so two of three are selected.
    QmSubGroup* nested = t.group("extras", g);
    t.in(nested, "spam", I);
    EXPECT_EQ(g->getDescription(), "<+> mail group // 2 of 3 components selected")
        << "a nested group counts once, selected only when its mark is not blank";
    // With its request still at LEAVE, the component turns blank once it is no longer installed,
    // and the count drops from 2 to 1.
    a->installMode = I;
    EXPECT_EQ(g->getDescription(), "<+> mail group // 1 of 3 components selected");
    EXPECT_EQ(g->getProductId(), "p");
    EXPECT_FALSE(g->empty());
}

TEST(ComponentNode, RadioGroupSelectionAndDefault)
{
    TreeFixture t;
    QmRadioGroup* g = t.radio("mta");
    QmComponent* legacy = t.member(g, "sendmail", S);
    legacy->legacy = true;
    QmComponent* postfix = t.member(g, "postfix", I);
    QmComponent* exim = t.member(g, "exim", I);
    EXPECT_EQ(postfix->radioGroup, g);
    EXPECT_EQ(g->getMark(), ' ') << "a legacy member never counts as selected";
    EXPECT_EQ(g->getSelected(), nullptr);

    // A default name is used only if it belongs to a member that is not legacy. Otherwise the
    // first such member is taken: sendmail is legacy and nothing is unknown, so both give postfix.
    struct Case {
        std::string defaultName;
        QmComponent* expected;
    } cases[] = {{"", postfix}, {"exim", exim}, {"sendmail", postfix}, {"nothing", postfix}};
    for (const Case& c : cases) {
        g->defaultMemberName = c.defaultName;
        EXPECT_EQ(g->getDefaultMember(), c.expected) << c.defaultName;
        EXPECT_EQ(g->getSelectedOrDefault(), c.expected) << c.defaultName;
    }

    // The default name is still the unknown one, which would give postfix; the installed exim wins
    // over it.
    exim->installMode = S;
    EXPECT_EQ(g->getMark(), '*');
    EXPECT_EQ(g->getSelectedOrDefault(), exim);
    // The plan overrides the live state: exim is installed but planned for removal, so postfix
    // becomes the selected member.
    ComponentsChangeset plan;
    plan.requests[exim] = REQ_REMOVE;
    plan.requests[postfix] = REQ_INSTALL;
    EXPECT_EQ(g->getSelected(&plan), postfix);

    QmRadioGroup* onlyLegacy = t.radio("old");
    t.member(onlyLegacy, "old1", I)->legacy = true;
    // A group with only legacy members has no default to fall back on, which is an internal error
    // and not a null result.
    EXPECT_NE(errorText([&] { onlyLegacy->getDefaultMember(); }).find("QmRadioGroup.cpp, line 129."),
              std::string::npos);
}

// Switch rules say which member may replace the installed one. With a installed, c stays only if a
// rule leads from a to c; in the last row c is dropped although it is installed itself. If no
// member is installed there is no switch to forbid, and the rules drop none.
TEST(ComponentNode, DropNotAllowedSwitchesKeepsInstalledAndAllowed)
{
    struct Case {
        bool hasRules;
        std::vector<std::pair<std::string, std::string> > rules;
        std::string modes; // one letter per member a, b, c: i(nstall), u(pgrade), s (up2date)
        std::string kept;
    } cases[] = {
        {false, {}, "isi", "a b c"},
        {true, {}, "isi", "b"},
        {true, {}, "iii", "a b c"},
        {true, {{"b", "c"}}, "isi", "b c"},
        {true, {{"c", "b"}}, "isi", "b"},       // a rule allows one direction only
        {true, {{"a", "c"}}, "uiu", "a c"},     // the first installed member is the from side
        {true, {}, "uiu", "a"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        TreeFixture t;
        QmRadioGroup* g = t.radio("g");
        const char* names[] = {"a", "b", "c"};
        for (int i = 0; i < 3; ++i)
            t.member(g, names[i], c.modes[i] == 'i' ? I : c.modes[i] == 'u' ? U : S);
        // Having rules is separate from the list being empty: rules switched on with an empty list
        // forbid every switch, while rules switched off drop no member.
        g->hasSwitchRules = c.hasRules;
        for (const auto& r : c.rules)
            g->addSwitchRule(r.first, r.second);
        g->drop_not_allowed_switches();
        std::string kept;
        for (QmComponent* m : g->members)
            kept += (kept.empty() ? "" : " ") + m->name;
        EXPECT_EQ(kept, c.kept) << c.modes << " rules " << c.rules.size();
        // In the isi rows b is the only installed member, so it must be logged as the from side.
        if (c.hasRules && c.modes == "isi") {
            EXPECT_TRUE(log.has("DEBUG: drop_not_allowed_switches: from=b\n"));
        }
    }
}

// Reads digit by digit: an upgradable component with INSTALL gives 1011010, so it is installed,
// will be upgraded, will be present and will be new. With LEAVE it gives 1001100, present but
// older. REMOVE on something not installed is no removal and equals LEAVE, 0000001. An install in
// error mode answers no to all seven, even to being not installed.
TEST(Component, StateQueries)
{
    TreeFixture t;
    QmComponent* c = t.top("web", I);
    // installed, removed, installedOrUpgraded, willBeInstalled, older, new, notInstalled
    struct Case {
        int mode;
        int request;
        const char* expected;
    } cases[] = {
        {I, REQ_LEAVE, "0000001"},   {I, REQ_INSTALL, "0011010"}, {I, REQ_REMOVE, "0000001"},
        {U, REQ_LEAVE, "1001100"},   {U, REQ_INSTALL, "1011010"}, {U, REQ_REMOVE, "1100001"},
        {S, REQ_LEAVE, "1001010"},   {S, REQ_INSTALL, "1001010"}, {S, REQ_REMOVE, "1100001"},
        {E, REQ_INSTALL, "0000000"}, {E, REQ_LEAVE, "0000001"},
    };
    for (const Case& k : cases) {
        c->installMode = k.mode;
        c->request = k.request;
        std::string got;
        // The order of the calls has to match the digits in the table, since a digit is known only
        // by its position.
        for (bool b : {c->isInstalled(), c->willBeRemoved(), c->willBeInstalledOrUpgraded(), c->willBeInstalled(),
                       c->willBeInstalledOlder(), c->willBeInstalledNew(), c->willBeNotInstalled()})
            got += b ? '1' : '0';
        EXPECT_EQ(got, k.expected) << "mode " << k.mode << " " << requestName(k.request);
    }
    c->installMode = S;
    c->request = REQ_LEAVE;
    // The release needs an installed version and the up-to-date mode before a micro update is
    // reported. The component then counts as an upgrade, so leaving it alone means keeping an
    // older version.
    t.releases[0]->installed_version = "1.0";
    t.releases[0]->update_mode = UM_UP2DATE;
    c->setMicroUpdateAvailable();
    EXPECT_EQ(c->getInstallMode(), U);
    EXPECT_EQ(c->getInstallModeName(), "upgrade");
    EXPECT_TRUE(c->willBeInstalledOlder());
    EXPECT_TRUE(t.releases[0]->micro_update_available);
}

// The first three rows expect the same line because getMark and requestInstall run into the same
// check as getInstallMode. The accessors in the header have checks of their own, hence the
// different lines.
TEST(Component, UncheckedStateIsAnInternalError)
{
    TreeFixture t;
    QmComponent* c = t.top("web", QmComponent::NOT_CHECKED);
    struct Case {
        std::function<void()> call;
        std::string where;
    } cases[] = {
        {[&] { c->getInstallMode(); }, "QmComponent.cpp, line 65."},
        {[&] { c->getMark(); }, "QmComponent.cpp, line 65."},
        {[&] { c->requestInstall(); }, "QmComponent.cpp, line 65."},
        {[&] { c->getAvailableBuildTime(); }, "QmComponent.h, line 160."},
        {[&] { c->getInstalledBuildTime(); }, "QmComponent.h, line 166."},
        {[&] { c->getInstalledVersion(); }, "QmComponent.h, line 177."},
        {[&] { c->getAvailableVersion(); }, "QmComponent.h, line 183."},
        {[&] { QmComponent(nullptr, "x", "y"); }, "QmComponent.cpp, line 53."},
    };
    for (const Case& k : cases)
        EXPECT_NE(errorText(k.call).find(k.where), std::string::npos) << k.where;
    c->installMode = E;
    EXPECT_EQ(c->getAvailableVersion(), "") << "the accessors answer in the error mode too";
}

// A required component may not end up absent. Removal is refused when it is installed and now at
// INSTALL, but allowed when it is not installed. Leaving is the reverse: refused when not
// installed, since that would exclude it, and allowed when up to date, since it stays. After a
// refusal the request is unchanged.
TEST(Component, RequestChanges)
{
    TreeFixture t;
    QmComponent* c = t.top("web", I);
    struct Case {
        int mode;
        bool required;
        int before;
        std::function<void()> change;
        int after;
        std::string error;
    } cases[] = {
        {E, false, REQ_LEAVE, [&] { c->requestInstall(); }, REQ_LEAVE, "The component p/web is not available.\n"},
        {E, false, REQ_LEAVE, [&] { c->requestRemove(); }, REQ_LEAVE, "The component p/web is not available.\n"},
        {I, false, REQ_LEAVE, [&] { c->requestInstall(); }, REQ_INSTALL, ""},
        {S, true, REQ_INSTALL, [&] { c->requestRemove(); }, REQ_INSTALL,
         "Unable to remove the component p/web:\nit is required component.\n"},
        {I, true, REQ_INSTALL, [&] { c->requestRemove(); }, REQ_REMOVE, ""},
        {S, true, REQ_REMOVE, [&] { c->requestRemove(); }, REQ_REMOVE, ""},
        {I, true, REQ_INSTALL, [&] { c->requestLeave(); }, REQ_INSTALL,
         "Unable to exclude the component p/web:\nit is required component.\n"},
        {S, true, REQ_INSTALL, [&] { c->requestLeave(); }, REQ_LEAVE, ""},
        {E, true, REQ_INSTALL, [&] { c->requestLeave(); }, REQ_INSTALL,
         "Unable to exclude the component p/web:\nit is required component.\n"},
    };
    for (const Case& k : cases) {
        c->installMode = k.mode;
        c->required = k.required;
        c->request = k.before;
        std::string text;
        try {
            k.change();
        } catch (error& e) {
            text = e.getText();
            // The mode alone does not decide the class: the last row is in error mode too, but is
            // refused for being required and so has class 2.
            EXPECT_EQ(e.e_class, k.mode == E && text.find("available") != std::string::npos ? 1 : 2);
        }
        // The text stays empty if nothing is thrown, so this also catches a refusal that did not
        // happen.
        EXPECT_EQ(text, k.error);
        EXPECT_EQ(c->request, k.after) << k.error;
    }
}

TEST(Component, RelationsHoldOnlyWithinOneProduct)
{
    TreeFixture t;
    QmComponent* webmail = t.top("webmail", I);
    QmComponent* imap = t.top("imap", I);
    QmComponent* pop = t.top("pop", S);
    QmComponent* other = t.top("imap", I, "q");
    webmail->requires.push_back("imap");
    webmail->conflicts.push_back("pop");
    pop->hardwiredWith.push_back("imap");
    // Now pop is installed in an older version with no request to upgrade it, the state in which
    // it can hold back its hardwired partner.
    pop->installMode = U;

    EXPECT_TRUE(webmail->isBrokenBy(imap)) << "imap is not going to be installed";
    EXPECT_FALSE(webmail->isBrokenBy(other)) << "another product's imap";
    imap->request = REQ_INSTALL;
    EXPECT_FALSE(webmail->isBrokenBy(imap));
    EXPECT_TRUE(webmail->conflictsWith(pop));
    // Only webmail declares the conflict, but it is seen from both sides, and it is seen although
    // webmail has no request to be installed.
    EXPECT_TRUE(pop->conflictsWith(webmail));
    EXPECT_TRUE(imap->isHeldBackBy(pop)) << "pop stays at its older version";
    EXPECT_TRUE(imap->isBrokenBy(pop));
    ComponentsChangeset plan;
    plan.requests[pop] = REQ_INSTALL;
    EXPECT_FALSE(imap->isHeldBackBy(pop, &plan));
    // These names exist as components of p, but a relation declared in q does not reach them.
    other->hardwiredWith.push_back("pop");
    other->conflicts.push_back("webmail");
    EXPECT_FALSE(webmail->conflictsWith(other));
}

// webmail requires the group by name, so any selected member satisfies it, not just the default
// one. Once the plan removes exim the group has no selection, and webmail is broken whichever
// member is asked about, until the plan installs postfix.
TEST(Component, BrokenThroughARadioGroup)
{
    TreeFixture t;
    QmComponent* webmail = t.top("webmail", I);
    QmRadioGroup* g = t.radio("mta");
    QmComponent* postfix = t.member(g, "postfix", I);
    QmComponent* exim = t.member(g, "exim", S);
    webmail->requires.push_back("mta");
    g->defaultMemberName = "postfix";

    EXPECT_FALSE(webmail->isBrokenBy(postfix)) << "exim is installed, so the group has a selection";
    ComponentsChangeset plan;
    plan.requests[exim] = REQ_REMOVE;
    EXPECT_TRUE(webmail->isBrokenBy(exim, &plan)) << "the installed member is removed";
    EXPECT_TRUE(webmail->isBrokenBy(postfix, &plan)) << "the default member is not going to be installed";
    plan.requests[postfix] = REQ_INSTALL;
    EXPECT_FALSE(webmail->isBrokenBy(exim, &plan)) << "another member is selected in the plan";
}

// Equal names are not enough: vserver does not fit a vserver machine, though other names fit
// themselves. dedicated fits where no machine is named and is refused where one is.
TEST(Component, FitsEnvironment)
{
    struct Case {
        std::string component;
        std::string machine;
        bool fits;
    } cases[] = {
        {"", "korvane", true},         {"dedicated", "", true},     {"dedicated", "korvane", false},
        {"korvane", "korvane", true},  {"pemrose", "pemrose", true}, {"korvane", "pemrose", false},
        {"vserver", "vserver", false}, {"korvane", "", false},
    };
    TreeFixture t;
    for (const Case& c : cases) {
        QmComponent comp(t.build(), "x", "x", c.component);
        EXPECT_EQ(comp.fitsEnvironment(Opsys("Linux", "Debian", "12", "x86_64", c.machine)), c.fits)
            << c.component << " on " << c.machine;
    }
}

// A listed request decides the answer, and an unlisted component falls back to its own request,
// here LEAVE: an upgradable one gives 1100 either way. An unspecified or unknown request that is
// listed does not fall back; the four answers are no, even for an installed component.
TEST(Changeset, PlannedStateOfListedAndUnlistedComponents)
{
    TreeFixture t;
    QmComponent* c = t.top("web", I);
    // willBeInstalled, older, new, notInstalled
    struct Case {
        int mode;
        int request; // -1: not listed
        const char* expected;
    } cases[] = {
        {I, REQ_INSTALL, "1010"}, {E, REQ_INSTALL, "0000"},    {U, REQ_LEAVE, "1100"},
        {S, REQ_LEAVE, "1010"},   {I, REQ_LEAVE, "0001"},      {S, REQ_REMOVE, "0001"},
        {S, REQ_UNSPECIFIED, "0000"}, {S, 7, "0000"},          {U, -1, "1100"},
        {I, -1, "0001"},
    };
    for (const Case& k : cases) {
        ComponentsChangeset plan;
        c->installMode = k.mode;
        c->request = REQ_LEAVE;
        if (k.request >= 0)
            plan.requests[c] = k.request;
        std::string got;
        for (bool b : {plan.willBeInstalled(c), plan.willBeInstalledOlder(c), plan.willBeInstalledNew(c),
                       plan.willBeNotInstalled(c)})
            got += b ? '1' : '0';
        EXPECT_EQ(got, k.expected) << "mode " << k.mode << " request " << k.request;
    }
    // Both calls must return the same object, so entries put into it would be seen by its other
    // users.
    EXPECT_EQ(ComponentsChangeset::getEmpty(nullptr), ComponentsChangeset::getEmpty(nullptr));
    EXPECT_TRUE(ComponentsChangeset::getEmpty(nullptr)->requests.empty());
}

TEST(Changeset, ListsAndImpliedChanges)
{
    TreeFixture t;
    QmComponent* a = t.top("a", I);
    QmComponent* b1 = t.top("b", I);
    QmComponent* b2 = t.top("b", I, "q");
    QmComponent* k = t.top("k", S);
    QmComponent* r = t.top("r", S);
    ComponentsChangeset plan;
    EXPECT_FALSE(plan.hasImpliedChanges());
    plan.requests[k] = REQ_LEAVE;
    EXPECT_TRUE(plan.hasImpliedChanges()) << "a kept component alone is an implied change";
    plan.requests[a] = REQ_INSTALL;
    plan.requests[b1] = REQ_INSTALL;
    plan.requests[b2] = REQ_INSTALL;
    plan.requests[r] = REQ_REMOVE;
    plan.initialChanges = {"b", "k"};
    EXPECT_EQ(plan.getInstalled(), (std::vector<std::string>{"a", "b", "b"}));
    // An initial name cancels one entry, not every entry of that name: installed a, b, b with b
    // initial leaves a and b, although isInitialChange() below says yes to either b.
    EXPECT_EQ(plan.getAlsoInstalled(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(plan.getAlsoKept(), std::vector<std::string>());
    EXPECT_EQ(plan.getRemoved(), std::vector<std::string>{"r"});
    EXPECT_TRUE(plan.getDeniedImplicitRemovals().empty());
    // A removal is denied only if the component forbids implicit removal and the removal is not an
    // initial change. Adding r to the initial names therefore empties the list again.
    r->denyImplicitRemoval = true;
    EXPECT_EQ(plan.getDeniedImplicitRemovals(), std::vector<QmComponent*>{r});
    plan.initialChanges.insert("r");
    EXPECT_TRUE(plan.getDeniedImplicitRemovals().empty());
    EXPECT_TRUE(plan.isInitialChange(b2)) << "names only";
    EXPECT_FALSE(plan.isInitialChange(nullptr));
    EXPECT_FALSE(plan.isConflicting(a));
    EXPECT_EQ(plan.getRequest(a), REQ_INSTALL);
    EXPECT_EQ(plan.getRequest(t.top("z", I)), REQ_UNSPECIFIED);
}

TEST(Changeset, RequestNames)
{
    EXPECT_STREQ(requestName(REQ_UNSPECIFIED), "REQ_UNSPECIFIED");
    EXPECT_STREQ(requestName(REQ_LEAVE), "REQ_LEAVE");
    EXPECT_STREQ(requestName(REQ_INSTALL), "REQ_INSTALL");
    EXPECT_STREQ(requestName(REQ_REMOVE), "REQ_REMOVE");
    // An unknown value still gets a name with the REQ_ prefix, so code that cuts off the first
    // four characters can print it.
    EXPECT_STREQ(requestName(9), "REQ_UNKNOWN");
}

} // namespace
